/*
 * Stands in for libusb through a table of functions that share one State, guarded by its mutex.
 * Listing and opening hand out records that carry the context and the device. A submitted transfer
 * is either parked or given a status at once, and then queued under its context; fHandleEvents
 * alone takes it from there and runs its callback. The test's side pushes answers, sets the write
 * mode or unplugs, and reads back the recorded writes, requests and live counts. The fake must
 * outlast the contexts made through it.
 */
#include "Support/FakeLibusb.h"

#include "UsbAccess/UsbAccess.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>
#include <variant>

namespace vantrel::test {

namespace {

// Only its address matters: it keys the due transfers and wake-ups in State.
struct Ctx {
    int unused = 0;
};

struct Dev {
    FakeLibusb::Device d;
};

// What a libusb_device pointer really points to. Each listing makes its own, so that opening one
// knows the context that listed it.
struct DevRef {
    Ctx* ctx;
    Dev* dev;
};

// Has its own copy of both pointers, so it works on after the device list it came from is freed.
struct Handle {
    Ctx* ctx;
    Dev* dev;
};

// Owns the arrays that the descriptors point into, so they are all freed together when the config
// is erased.
struct Config {
    libusb_config_descriptor config{};
    std::vector<libusb_interface> interfaces;
    std::vector<libusb_interface_descriptor> alts;
    std::vector<std::vector<libusb_endpoint_descriptor>> endpoints;
};

using InAnswer = std::variant<Bytes, libusb_transfer_status>;

} // namespace

struct FakeLibusb::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Held by pointer, so the Dev addresses kept in DevRef and Handle stay good when another
    // device is added.
    std::vector<std::unique_ptr<Dev>> devices;
    // Keyed by the address handed out, which is all that the free call gets back.
    std::map<libusb_config_descriptor*, std::unique_ptr<Config>> configs;
    bool gone = false;

    // Answers wait here only while no read is pending, and a read is parked only when this is
    // empty, so at most one of the two is in use.
    std::deque<InAnswer> inQueue;
    libusb_transfer* pendingIn = nullptr;
    OutMode outMode = OutMode::complete;
    std::vector<libusb_transfer*> pendingOut;
    std::vector<Bytes> writes;
    std::vector<unsigned> writeTimeouts;
    std::deque<int> controlResults;
    std::vector<Control> controls;
    std::vector<unsigned char> clearedHalts;

    // Per context: transfers whose callbacks are due, and a pending wake-up.
    std::map<Ctx*, std::deque<libusb_transfer*>> completed;
    // Kept until the next fHandleEvents of that context, so an interrupt sent before the wait
    // begins is not lost.
    std::map<Ctx*, bool> interrupted;

    int contexts = 0;
    int handles = 0;
    int transfers = 0;
    int claimed = 0;
    bool autoDetach = false;

    // Called with the mutex held. It only queues the transfer; the context comes from the
    // transfer's handle, which must therefore still be open.
    void complete(libusb_transfer* t, libusb_transfer_status status) {
        t->status = status;
        auto* h = reinterpret_cast<Handle*>(t->dev_handle);
        completed[h->ctx].push_back(t);
        changed.notify_all();
    }
    // Called with the mutex held. Bytes beyond the transfer's buffer are dropped, not kept for the
    // next read: 600 pushed bytes that meet a 512-byte transfer give 512. An empty push completes
    // with length 0.
    void answerIn(libusb_transfer* t, InAnswer answer) {
        t->actual_length = 0;
        if (auto* bytes = std::get_if<Bytes>(&answer)) {
            auto n = std::min<std::size_t>(bytes->size(), static_cast<std::size_t>(t->length));
            if (n > 0)
                std::memcpy(t->buffer, bytes->data(), n);
            t->actual_length = static_cast<int>(n);
            complete(t, LIBUSB_TRANSFER_COMPLETED);
        } else {
            complete(t, std::get<libusb_transfer_status>(answer));
        }
    }
};

namespace {

// The table's functions get no user data, so they find the installed fake through this pointer.
FakeLibusb::State* current = nullptr;

FakeLibusb::State& st() {
    if (!current)
        throw std::logic_error("no FakeLibusb installed");
    return *current;
}

int fInit(libusb_context** ctx) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    *ctx = reinterpret_cast<libusb_context*>(new Ctx{});
    ++s.contexts;
    return 0;
}

void fExit(libusb_context* ctx) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    auto* c = reinterpret_cast<Ctx*>(ctx);
    // A later context may be allocated at the same address and must not inherit these.
    s.completed.erase(c);
    s.interrupted.erase(c);
    delete c;
    --s.contexts;
}

ssize_t fGetDeviceList(libusb_context* ctx, libusb_device*** list) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    std::vector<Dev*> present;
    for (auto& d : s.devices)
        if (!s.gone)
            present.push_back(d.get());
    // One slot more for the null at which fFreeDeviceList stops; the returned count leaves it out.
    // After an unplug the list holds the null alone and the count is 0.
    auto** out = new libusb_device*[present.size() + 1];
    for (std::size_t i = 0; i < present.size(); ++i)
        out[i] = reinterpret_cast<libusb_device*>(new DevRef{reinterpret_cast<Ctx*>(ctx), present[i]});
    out[present.size()] = nullptr;
    *list = out;
    return static_cast<ssize_t>(present.size());
}

void fFreeDeviceList(libusb_device** list, int) {
    for (auto** p = list; *p; ++p)
        delete reinterpret_cast<DevRef*>(*p);
    delete[] list;
}

Dev* devOf(libusb_device* dev) {
    return reinterpret_cast<DevRef*>(dev)->dev;
}

int fGetDeviceDescriptor(libusb_device* dev, libusb_device_descriptor* desc) {
    std::memset(desc, 0, sizeof *desc);
    desc->idVendor = devOf(dev)->d.vendor;
    desc->idProduct = devOf(dev)->d.product;
    desc->bNumConfigurations = 1;
    return 0;
}

int fGetActiveConfig(libusb_device* dev, libusb_config_descriptor** out) {
    const auto& d = devOf(dev)->d;
    auto c = std::make_unique<Config>();
    auto n = d.interfaceClasses.size();
    // Sized before the loop, since the descriptors store addresses of these elements and later
    // growth would move them.
    c->alts.resize(n);
    c->interfaces.resize(n);
    c->endpoints.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& eps = c->endpoints[i];
        // An interrupt endpoint first, so only bulk ones are taken.
        eps.push_back({});
        eps.back().bEndpointAddress = 0x83;
        eps.back().bmAttributes = LIBUSB_TRANSFER_TYPE_INTERRUPT;
        if (d.bulkIn) {
            eps.push_back({});
            eps.back().bEndpointAddress = 0x81;
            eps.back().bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        }
        if (d.bulkOut) {
            eps.push_back({});
            eps.back().bEndpointAddress = 0x02;
            eps.back().bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        }
        auto& alt = c->alts[i];
        alt.bInterfaceNumber = static_cast<std::uint8_t>(i);
        alt.bInterfaceClass = d.interfaceClasses[i];
        alt.bNumEndpoints = static_cast<std::uint8_t>(eps.size());
        // Taken after the last push_back, which may move the array. With both bulk pipes there are
        // 3 endpoints, with neither 1.
        alt.endpoint = eps.data();
        c->interfaces[i].altsetting = &alt;
        c->interfaces[i].num_altsetting = 1;
    }
    c->config.bNumInterfaces = static_cast<std::uint8_t>(n);
    c->config.interface = c->interfaces.data();
    *out = &c->config;
    auto& s = st();
    std::lock_guard lock(s.mutex);
    // Moving the unique_ptr leaves the Config where it is, so the pointer already put in *out
    // stays good until fFreeConfig.
    s.configs[&c->config] = std::move(c);
    return 0;
}

void fFreeConfig(libusb_config_descriptor* config) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    s.configs.erase(config);
}

std::uint8_t fBus(libusb_device* dev) {
    return devOf(dev)->d.bus;
}
std::uint8_t fAddress(libusb_device* dev) {
    return devOf(dev)->d.address;
}

int fOpen(libusb_device* dev, libusb_device_handle** handle) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    auto* ref = reinterpret_cast<DevRef*>(dev);
    // An unplug wins over the device's own openResult. Either failure leaves *handle alone and
    // counts nothing.
    if (s.gone)
        return LIBUSB_ERROR_NO_DEVICE;
    if (ref->dev->d.openResult != 0)
        return ref->dev->d.openResult;
    *handle = reinterpret_cast<libusb_device_handle*>(new Handle{ref->ctx, ref->dev});
    ++s.handles;
    return 0;
}

void fClose(libusb_device_handle* handle) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    delete reinterpret_cast<Handle*>(handle);
    --s.handles;
}

int fAutoDetach(libusb_device_handle*, int enable) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    s.autoDetach = enable != 0;
    return 0;
}

int fClaim(libusb_device_handle* handle, int) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    // Only a successful claim counts, so the number returns to 0 when each of those is released
    // once.
    int r = reinterpret_cast<Handle*>(handle)->dev->d.claimResult;
    if (r == 0)
        ++s.claimed;
    return r;
}

int fRelease(libusb_device_handle*, int) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    --s.claimed;
    return 0;
}

int fClearHalt(libusb_device_handle*, unsigned char endpoint) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    s.clearedHalts.push_back(endpoint);
    return s.gone ? LIBUSB_ERROR_NO_DEVICE : 0;
}

int fControl(libusb_device_handle*, std::uint8_t type, std::uint8_t request, std::uint16_t value,
             std::uint16_t index, unsigned char*, std::uint16_t, unsigned) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    // Recorded before the result is chosen, so a request that fails shows in controls() too. After
    // an unplug no scripted result is used up.
    s.controls.push_back({type, request, value, index});
    s.changed.notify_all();
    if (s.gone)
        return LIBUSB_ERROR_NO_DEVICE;
    if (s.controlResults.empty())
        return 0;
    int r = s.controlResults.front();
    s.controlResults.pop_front();
    return r;
}

libusb_transfer* fAlloc(int) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    ++s.transfers;
    // The packet count is ignored, so there is no room for isochronous packet descriptors.
    return static_cast<libusb_transfer*>(std::calloc(1, sizeof(libusb_transfer)));
}

void fFree(libusb_transfer* t) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    --s.transfers;
    std::free(t);
}

int fSubmit(libusb_transfer* t) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    // A refused transfer is neither recorded nor queued, so its callback does not run.
    if (s.gone)
        return LIBUSB_ERROR_NO_DEVICE;
    if (t->endpoint & LIBUSB_ENDPOINT_IN) {
        if (s.pendingIn)
            throw std::logic_error("a second read transfer was submitted");
        if (s.inQueue.empty()) {
            s.pendingIn = t;
            s.changed.notify_all();
        } else {
            auto answer = std::move(s.inQueue.front());
            s.inQueue.pop_front();
            s.answerIn(t, std::move(answer));
        }
        return 0;
    }
    // Copied at submit, as the caller may reuse the buffer after the callback. Writes that go on
    // to time out or stall are recorded too, so writes() shows attempts, not deliveries.
    s.writes.emplace_back(t->buffer, t->buffer + t->length);
    s.writeTimeouts.push_back(t->timeout);
    t->actual_length = 0;
    switch (s.outMode) {
    case FakeLibusb::OutMode::complete:
        t->actual_length = t->length;
        s.complete(t, LIBUSB_TRANSFER_COMPLETED);
        break;
    case FakeLibusb::OutMode::hold:
        // No callback is due until fCancel or unplug takes the transfer from here; a later
        // setOutMode does not release it.
        s.pendingOut.push_back(t);
        s.changed.notify_all();
        break;
    case FakeLibusb::OutMode::timeout:
        s.complete(t, LIBUSB_TRANSFER_TIMED_OUT);
        break;
    case FakeLibusb::OutMode::stall:
        s.complete(t, LIBUSB_TRANSFER_STALL);
        break;
    }
    return 0;
}

// Ends only a transfer that is still parked. One already queued for its callback gives
// LIBUSB_ERROR_NOT_FOUND and keeps its status, so cancelling cannot bring a second callback.
int fCancel(libusb_transfer* t) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    if (s.pendingIn == t) {
        s.pendingIn = nullptr;
        s.complete(t, LIBUSB_TRANSFER_CANCELLED);
        return 0;
    }
    auto it = std::find(s.pendingOut.begin(), s.pendingOut.end(), t);
    if (it == s.pendingOut.end())
        return LIBUSB_ERROR_NOT_FOUND;
    s.pendingOut.erase(it);
    s.complete(t, LIBUSB_TRANSFER_CANCELLED);
    return 0;
}

int fHandleEvents(libusb_context* ctx, timeval* tv, int*) {
    auto& s = st();
    auto* c = reinterpret_cast<Ctx*>(ctx);
    std::deque<libusb_transfer*> due;
    {
        std::unique_lock lock(s.mutex);
        // A null tv waits up to 60 seconds; tv_sec 1 with tv_usec 500000 waits up to 1.5 seconds.
        auto limit =
            std::chrono::seconds(tv ? tv->tv_sec : 60) + std::chrono::microseconds(tv ? tv->tv_usec : 0);
        s.changed.wait_for(lock, limit, [&] { return !s.completed[c].empty() || s.interrupted[c]; });
        // Taking the whole queue leaves transfers that complete during the callbacks to the next
        // call.
        due.swap(s.completed[c]);
        s.interrupted[c] = false;
    }
    // Run without the mutex, because a callback that submits or frees a transfer locks it again
    // and std::mutex is not recursive. Nothing touches t after its callback, which may free it.
    for (auto* t : due)
        t->callback(t);
    return 0;
}

void fInterrupt(libusb_context* ctx) {
    auto& s = st();
    std::lock_guard lock(s.mutex);
    s.interrupted[reinterpret_cast<Ctx*>(ctx)] = true;
    // All contexts share one condition variable, so all are woken; the others find their own flag
    // unset and wait on.
    s.changed.notify_all();
}

void fSerial(libusb_device* dev, char* out, std::size_t cap) {
    const auto& serial = devOf(dev)->d.serial;
    // Cuts the serial to leave room for the null, so cap must be at least 1: "vt24a0001234" with
    // cap 8 gives "vt24a00".
    auto n = std::min(serial.size(), cap - 1);
    std::memcpy(out, serial.data(), n);
    out[n] = '\0';
}

const vtu_ops_t fakeOps = {
    .init = fInit,
    .exit = fExit,
    .get_device_list = fGetDeviceList,
    .free_device_list = fFreeDeviceList,
    .get_device_descriptor = fGetDeviceDescriptor,
    .get_active_config_descriptor = fGetActiveConfig,
    .free_config_descriptor = fFreeConfig,
    .get_bus_number = fBus,
    .get_device_address = fAddress,
    .open = fOpen,
    .close = fClose,
    .set_auto_detach_kernel_driver = fAutoDetach,
    .claim_interface = fClaim,
    .release_interface = fRelease,
    .clear_halt = fClearHalt,
    .control_transfer = fControl,
    .alloc_transfer = fAlloc,
    .free_transfer = fFree,
    .submit_transfer = fSubmit,
    .cancel_transfer = fCancel,
    .handle_events_timeout_completed = fHandleEvents,
    .interrupt_event_handler = fInterrupt,
    .serial = fSerial,
};

} // namespace

FakeLibusb::FakeLibusb() : s_(std::make_shared<State>()) {
    if (current)
        throw std::logic_error("a FakeLibusb is already installed");
    current = s_.get();
    vtu_set_ops(&fakeOps);
}

// Contexts, handles and transfers made through the fake must be gone by now, since the functions
// that end them need the current State.
FakeLibusb::~FakeLibusb() {
    vtu_set_ops(nullptr);
    current = nullptr;
}

void FakeLibusb::addDevice(Device device) {
    std::lock_guard lock(s_->mutex);
    s_->devices.push_back(std::make_unique<Dev>(Dev{std::move(device)}));
}

std::uint64_t FakeLibusb::idOf(const Device& device, std::uint8_t interfaceNumber) {
    // Bus 1, address 7 and interface 0 give 0x010700: the bus from bit 16 up, the address in bits
    // 8 to 15, the interface in the low byte.
    return (std::uint64_t{device.bus} << 16) | (std::uint64_t{device.address} << 8) | interfaceNumber;
}

void FakeLibusb::pushIn(ByteView bytes) {
    std::lock_guard lock(s_->mutex);
    Bytes copy(bytes.begin(), bytes.end());
    if (s_->pendingIn) {
        // pendingIn is cleared as the answer is given, so the callback can submit the next read
        // without being taken for a second one.
        s_->answerIn(std::exchange(s_->pendingIn, nullptr), std::move(copy));
    } else {
        s_->inQueue.emplace_back(std::move(copy));
    }
}

// Shares the queue with pushed bytes, so order holds: bytes followed by a stall let one read
// complete and the next one fail.
void FakeLibusb::pushInStatus(libusb_transfer_status status) {
    std::lock_guard lock(s_->mutex);
    if (s_->pendingIn) {
        s_->answerIn(std::exchange(s_->pendingIn, nullptr), status);
    } else {
        s_->inQueue.emplace_back(status);
    }
}

// Answers still queued are not delivered afterwards, because fSubmit fails first. Transfers that
// had already completed keep their status and still get their callbacks.
void FakeLibusb::unplug() {
    std::lock_guard lock(s_->mutex);
    s_->gone = true;
    if (auto* t = std::exchange(s_->pendingIn, nullptr))
        s_->complete(t, LIBUSB_TRANSFER_NO_DEVICE);
    for (auto* t : std::exchange(s_->pendingOut, {}))
        s_->complete(t, LIBUSB_TRANSFER_NO_DEVICE);
}

bool FakeLibusb::inPending() const {
    std::lock_guard lock(s_->mutex);
    return s_->pendingIn != nullptr;
}

std::size_t FakeLibusb::inQueued() const {
    std::lock_guard lock(s_->mutex);
    return s_->inQueue.size();
}

void FakeLibusb::setOutMode(OutMode mode) {
    std::lock_guard lock(s_->mutex);
    s_->outMode = mode;
}

// A copy, so the test can look through it while another thread submits more.
std::vector<Bytes> FakeLibusb::writes() const {
    std::lock_guard lock(s_->mutex);
    return s_->writes;
}

std::vector<unsigned> FakeLibusb::writeTimeouts() const {
    std::lock_guard lock(s_->mutex);
    return s_->writeTimeouts;
}

bool FakeLibusb::outPending() const {
    std::lock_guard lock(s_->mutex);
    return !s_->pendingOut.empty();
}

// Replaces what is left of an earlier script. After {0, -9} the first request returns 0, the
// second -9 and later ones 0.
void FakeLibusb::scriptControl(std::vector<int> results) {
    std::lock_guard lock(s_->mutex);
    s_->controlResults.assign(results.begin(), results.end());
}

std::vector<FakeLibusb::Control> FakeLibusb::controls() const {
    std::lock_guard lock(s_->mutex);
    return s_->controls;
}

std::vector<unsigned char> FakeLibusb::clearedHalts() const {
    std::lock_guard lock(s_->mutex);
    return s_->clearedHalts;
}

int FakeLibusb::liveContexts() const {
    std::lock_guard lock(s_->mutex);
    return s_->contexts;
}

int FakeLibusb::openHandles() const {
    std::lock_guard lock(s_->mutex);
    return s_->handles;
}

int FakeLibusb::liveTransfers() const {
    std::lock_guard lock(s_->mutex);
    return s_->transfers;
}

int FakeLibusb::claimedInterfaces() const {
    std::lock_guard lock(s_->mutex);
    return s_->claimed;
}

bool FakeLibusb::autoDetached() const {
    std::lock_guard lock(s_->mutex);
    return s_->autoDetach;
}

// Calls done() without the mutex, so it may use the getters here, which lock it. It is checked at
// least once, even with a time-out of 0.
bool FakeLibusb::waitUntil(const std::function<bool()>& done, int timeoutMs) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::unique_lock lock(s_->mutex);
        // Wakes after 5 ms at the latest, since some changes, such as a closed handle or a freed
        // transfer, do not notify.
        s_->changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace vantrel::test
