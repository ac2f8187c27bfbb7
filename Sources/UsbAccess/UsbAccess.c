/*
 * Finds the printer's USB interface, opens it and moves data through it with one event thread per
 * handle. event_main keeps at most one bulk IN transfer submitted; in_done queues its bytes in a
 * ring, which vtu_read drains, waking the thread when a full ring gets room. vtu_write submits a
 * transfer of its own and sleeps until out_done reports its end. The callbacks take the handle's
 * mutex, so libusb is called with that mutex released. Closing joins the event thread before it
 * frees anything the thread uses.
 */
#include "UsbAccess/UsbAccess.h"

#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// ---- the function table -----------------------------------------------------

static void sysfs_serial(libusb_device* dev, char* out, size_t cap) {
    // Without room for the terminator, cap - 1 below would wrap around.
    if (cap == 0)
        return;
    out[0] = '\0';
    uint8_t ports[8];
    // The sysfs name is the bus and the chain of ports: bus 1, ports 2 and 3 give "1-2.3". A root
    // hub has no ports, so its serial stays empty.
    int n = libusb_get_port_numbers(dev, ports, (int)sizeof ports);
    if (n <= 0)
        return;
    char path[128];
    int at = snprintf(path, sizeof path, "/sys/bus/usb/devices/%u-", (unsigned)libusb_get_bus_number(dev));
    for (int i = 0; i < n && at > 0 && (size_t)at < sizeof path; ++i)
        at += snprintf(path + at, sizeof path - (size_t)at, i == 0 ? "%u" : ".%u", (unsigned)ports[i]);
    // "/serial" and its terminator take 8 bytes, so the path so far must leave that much room.
    if (at <= 0 || (size_t)at >= sizeof path - 8)
        return;
    memcpy(path + at, "/serial", 8);
    FILE* f = fopen(path, "re");
    if (!f)
        return;
    size_t len = fread(out, 1, cap - 1, f);
    fclose(f);
    while (len > 0 && (out[len - 1] == '\n' || out[len - 1] == '\r'))
        --len;
    // A text cut by the size limit ends on a whole character.
    if (len == cap - 1) {
        // Steps back over continuation bytes (10xxxxxx) to the lead byte and cuts before it. With
        // cap 64, a lead byte at position 62 is the last one read, and len goes from 63 to 62. An
        // ASCII ending is kept.
        size_t keep = len;
        while (keep > 0 && ((unsigned char)out[keep - 1] & 0xC0) == 0x80)
            --keep;
        if (keep > 0 && ((unsigned char)out[keep - 1] & 0x80))
            len = keep - 1;
    }
    out[len] = '\0';
}

static int real_init(libusb_context** ctx) {
    return libusb_init(ctx);
}

static const vtu_ops_t libusb_table = {
    .init = real_init,
    .exit = libusb_exit,
    .get_device_list = libusb_get_device_list,
    .free_device_list = libusb_free_device_list,
    .get_device_descriptor = libusb_get_device_descriptor,
    .get_active_config_descriptor = libusb_get_active_config_descriptor,
    .free_config_descriptor = libusb_free_config_descriptor,
    .get_bus_number = libusb_get_bus_number,
    .get_device_address = libusb_get_device_address,
    .open = libusb_open,
    .close = libusb_close,
    .set_auto_detach_kernel_driver = libusb_set_auto_detach_kernel_driver,
    .claim_interface = libusb_claim_interface,
    .release_interface = libusb_release_interface,
    .clear_halt = libusb_clear_halt,
    .control_transfer = libusb_control_transfer,
    .alloc_transfer = libusb_alloc_transfer,
    .free_transfer = libusb_free_transfer,
    .submit_transfer = libusb_submit_transfer,
    .cancel_transfer = libusb_cancel_transfer,
    .handle_events_timeout_completed = libusb_handle_events_timeout_completed,
    .interrupt_event_handler = libusb_interrupt_event_handler,
    .serial = sysfs_serial,
};

// Loaded once per listing and once per opened handle, so neither mixes functions from two tables.
static _Atomic(const vtu_ops_t*) current_ops = &libusb_table;

const vtu_ops_t* vtu_libusb_ops(void) {
    return &libusb_table;
}

void vtu_set_ops(const vtu_ops_t* ops) {
    atomic_store(&current_ops, ops ? ops : &libusb_table);
}

// ---- the handle ---------------------------------------------------------------

typedef struct chunk {
    uint8_t* data;
    uint32_t len;
    uint32_t taken;
} chunk_t;

// Allocated zeroed, and zero means "not made yet" for its resources. free_handle relies on this to
// undo an open that stopped halfway.
struct vtu {
    const vtu_ops_t* ops;
    libusb_context* ctx;
    libusb_device_handle* dev;
    int iface;
    int claimed;
    uint8_t ep_in;
    uint8_t ep_out;

    int started;
    pthread_t thread;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int sync_ready; // mutex and cond were made

    // Guarded by mutex.
    chunk_t ring[VTU_RING_SLOTS];
    // Slot of the oldest chunk; the used slots run on from it and wrap around. With first 62 and
    // count 3 they are 62, 63 and 0.
    uint32_t first;
    uint32_t count;
    int stop;        // the event thread must end
    int shut;        // writes and control requests are refused
    int failed;      // reading is over
    int in_flight;   // the IN transfer is submitted and has not called back
    int in_canceled; // the IN transfer was cancelled for stop
    int in_clear;    // the IN pipe stalled: clear it before reading again
    int stalls;      // stalls in a row
    int out_flight;  // a write's transfer is submitted
    int out_done;    // the write's transfer has called back

    struct libusb_transfer* in_xfer;
    uint8_t* in_buf;
    // Taken before mutex when both are needed; the opposite order could deadlock.
    pthread_mutex_t write_lock; // one write at a time
    struct libusb_transfer* out_xfer;
};

// Ids pack the bus, the device address and the interface number.
static uint64_t make_id(uint8_t bus, uint8_t address, uint8_t iface) {
    // Bus 1, address 5, interface 2 give 0x10502. The casts widen before shifting, so no bits are
    // lost.
    return ((uint64_t)bus << 16) | ((uint64_t)address << 8) | iface;
}

// The printer's vendor-class interface of a device and its first bulk pipes;
// -1 when the device is not a printer of ours.
static int printer_interface(const vtu_ops_t* ops, libusb_device* dev, uint8_t* ep_in, uint8_t* ep_out) {
    struct libusb_device_descriptor desc;
    if (ops->get_device_descriptor(dev, &desc) != 0 || desc.idVendor != VTU_VENDOR ||
        desc.idProduct != VTU_PRODUCT)
        return -1;
    struct libusb_config_descriptor* config = NULL;
    if (ops->get_active_config_descriptor(dev, &config) != 0 || !config)
        return -1;
    int found = -1;
    for (int i = 0; i < config->bNumInterfaces && found < 0; ++i) {
        const struct libusb_interface* itf = &config->interface[i];
        // Only the first alternate setting is looked at, and the count is checked before it is
        // indexed.
        if (itf->num_altsetting < 1 || itf->altsetting[0].bInterfaceClass != VTU_CLASS)
            continue;
        const struct libusb_interface_descriptor* alt = &itf->altsetting[0];
        // This also ends the outer loop, so the first matching interface is taken even if it lacks
        // a bulk pipe; that pipe's address then stays 0 and vtu_open refuses it. The descriptor's
        // own number is used because it may differ from the index i.
        found = alt->bInterfaceNumber;
        *ep_in = 0;
        *ep_out = 0;
        for (int e = 0; e < alt->bNumEndpoints; ++e) {
            const struct libusb_endpoint_descriptor* ep = &alt->endpoint[e];
            if ((ep->bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            // Bit 7 of the address gives the direction: 0x81 is IN, 0x02 is OUT. Zero can mean
            // "none yet" because endpoint 0 is the control pipe, never a bulk one.
            if ((ep->bEndpointAddress & LIBUSB_ENDPOINT_IN) && !*ep_in)
                *ep_in = ep->bEndpointAddress;
            else if (!(ep->bEndpointAddress & LIBUSB_ENDPOINT_IN) && !*ep_out)
                *ep_out = ep->bEndpointAddress;
        }
    }
    ops->free_config_descriptor(config);
    return found;
}

int vtu_list(vtu_info_t* out, int max) {
    if (!out || max <= 0)
        return 0;
    const vtu_ops_t* ops = atomic_load(&current_ops);
    libusb_context* ctx = NULL;
    if (ops->init(&ctx) != 0)
        return 0;
    libusb_device** list = NULL;
    ssize_t n = ops->get_device_list(ctx, &list);
    int count = 0;
    for (ssize_t i = 0; i < n && count < max; ++i) {
        uint8_t in = 0, outp = 0;
        int iface = printer_interface(ops, list[i], &in, &outp);
        if (iface < 0)
            continue;
        vtu_info_t* info = &out[count++];
        memset(info, 0, sizeof *info);
        info->id = make_id(ops->get_bus_number(list[i]), ops->get_device_address(list[i]), (uint8_t)iface);
        ops->serial(list[i], info->serial, sizeof info->serial);
        info->serial[sizeof info->serial - 1] = '\0';
    }
    // A negative count means no list was made. The 1 also drops the list's reference to each
    // device.
    if (n >= 0)
        ops->free_device_list(list, 1);
    ops->exit(ctx);
    return count;
}

// ---- reading on the event thread --------------------------------------------

// The handle whose event thread this is, on that thread.
static _Thread_local vtu_t* event_thread_of = NULL;

static int on_event_thread(vtu_t* h) {
    return event_thread_of == h;
}

// Called back by libusb on whichever thread handles events.
static void in_done(struct libusb_transfer* t) {
    vtu_t* h = t->user_data;
    int wake = 0;
    pthread_mutex_lock(&h->mutex);
    // Cleared whatever the outcome, because event_main neither submits again nor ends while this
    // is set.
    h->in_flight = 0;
    if (h->stop) {
        // Nothing more is read; vtu_close frees the rest.
    } else if (t->status == LIBUSB_TRANSFER_COMPLETED) {
        h->stalls = 0;
        // An empty transfer is not queued, so a chunk in the ring has at least one byte and
        // vtu_read never returns 0.
        if (t->actual_length > 0) {
            // in_buf is reused by the next transfer, so the bytes need memory of their own;
            // vtu_read or free_handle frees it.
            uint8_t* copy = malloc((size_t)t->actual_length);
            if (!copy) {
                h->failed = 1;
            } else {
                memcpy(copy, t->buffer, (size_t)t->actual_length);
                // This slot is free: a read is submitted only while the ring has room, and no
                // second one runs beside it. With first 62 and count 3 the slot is 65 % 64 = 1.
                chunk_t* c = &h->ring[(h->first + h->count) % VTU_RING_SLOTS];
                c->data = copy;
                c->len = (uint32_t)t->actual_length;
                c->taken = 0;
                ++h->count;
            }
        }
        wake = 1;
    } else if (t->status == LIBUSB_TRANSFER_STALL && h->stalls < VTU_MAX_STALLS) {
        // A completed read resets the count, so only stalls in a row add up. The fourth finds
        // stalls at 3 and takes the branch below.
        ++h->stalls;
        h->in_clear = 1;
        wake = 1;
    } else {
        // Ends reading but leaves the ring alone; vtu_read looks at failed only when no chunk is
        // queued.
        h->failed = 1;
    }
    pthread_cond_broadcast(&h->cond);
    pthread_mutex_unlock(&h->mutex);
    // When another thread ran this callback, the event thread may still be asleep inside libusb
    // and must be woken to go on. On the event thread itself, the loop goes round anyway.
    if (wake && !on_event_thread(h))
        h->ops->interrupt_event_handler(h->ctx);
}

// Each pass looks at the state under the mutex and takes one step with it released. The state may
// have changed by then, so the step ends in a fresh look instead of acting on what was seen
// before.
static void* event_main(void* arg) {
    vtu_t* h = arg;
    const vtu_ops_t* ops = h->ops;
    event_thread_of = h;
    pthread_mutex_lock(&h->mutex);
    for (;;) {
        if (h->stop) {
            // libusb may use in_xfer and in_buf until the callback has run, and free_handle frees
            // both once this thread has ended.
            if (!h->in_flight)
                break;
            if (!h->in_canceled) {
                // Set before unlocking so the cancel is asked for once per transfer. It only
                // starts the cancelling; the end comes through in_done while events are handled
                // below.
                h->in_canceled = 1;
                pthread_mutex_unlock(&h->mutex);
                ops->cancel_transfer(h->in_xfer);
                pthread_mutex_lock(&h->mutex);
                continue;
            }
        } else if (!h->in_flight && !h->failed && h->count < VTU_RING_SLOTS) {
            if (h->in_clear) {
                // The result of clear_halt is not looked at: a pipe that is still halted stalls
                // the next read, and that counts towards the limit.
                h->in_clear = 0;
                pthread_mutex_unlock(&h->mutex);
                ops->clear_halt(h->dev, h->ep_in);
                pthread_mutex_lock(&h->mutex);
                continue;
            }
            // Must come before the submission, since another thread handling events may run
            // in_done before submit_transfer returns. Setting it afterwards would overwrite the
            // callback's 0 and reading would hang.
            h->in_flight = 1;
            h->in_canceled = 0;
            // The time limit 0 means none: an idle read stays submitted until data, an error or a
            // cancel ends it.
            libusb_fill_bulk_transfer(h->in_xfer, h->dev, h->ep_in, h->in_buf, VTU_READ_SIZE, in_done, h, 0);
            pthread_mutex_unlock(&h->mutex);
            int r = ops->submit_transfer(h->in_xfer);
            pthread_mutex_lock(&h->mutex);
            if (r != 0) {
                h->in_flight = 0;
                h->failed = 1;
                pthread_cond_broadcast(&h->cond);
            }
            continue;
        }
        // Wait for a callback or a wake-up (vtu_read made room, vtu_close);
        // the time limit only bounds a wake-up that libusb might miss.
        pthread_mutex_unlock(&h->mutex);
        struct timeval tv = {1, 0};
        ops->handle_events_timeout_completed(h->ctx, &tv, NULL);
        pthread_mutex_lock(&h->mutex);
    }
    pthread_cond_broadcast(&h->cond);
    pthread_mutex_unlock(&h->mutex);
    return NULL;
}

// ---- opening and closing ------------------------------------------------------

static void free_handle(vtu_t* h) {
    // Undoes whatever part of vtu_open succeeded. The thread goes first because it uses everything
    // else, the interface is released before its device is closed, and the context goes after all
    // that was made in it.
    const vtu_ops_t* ops = h->ops;
    if (h->started) {
        pthread_mutex_lock(&h->mutex);
        h->stop = 1;
        // stop must be set before the wake-up, or the thread could wake, see no change and sleep
        // again.
        pthread_mutex_unlock(&h->mutex);
        ops->interrupt_event_handler(h->ctx);
        pthread_join(h->thread, NULL);
        h->started = 0;
    }
    if (h->claimed)
        ops->release_interface(h->dev, h->iface);
    if (h->dev)
        ops->close(h->dev);
    if (h->in_xfer)
        ops->free_transfer(h->in_xfer);
    if (h->out_xfer)
        ops->free_transfer(h->out_xfer);
    free(h->in_buf);
    // Chunks that were received but never read still own their memory.
    for (uint32_t i = 0; i < h->count; ++i)
        free(h->ring[(h->first + i) % VTU_RING_SLOTS].data);
    if (h->ctx)
        ops->exit(h->ctx);
    if (h->sync_ready) {
        pthread_mutex_destroy(&h->mutex);
        pthread_mutex_destroy(&h->write_lock);
        pthread_cond_destroy(&h->cond);
    }
    free(h);
}

// The condition uses the monotonic clock because vtu_read builds its deadline from it; setting the
// wall clock then cannot stretch or cut a wait. On failure, whatever was made is destroyed here,
// and sync_ready stays 0 so that free_handle does not destroy it again.
static int init_sync(vtu_t* h) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return -1;
    int ok =
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&h->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok)
        return -1;
    if (pthread_mutex_init(&h->mutex, NULL) != 0) {
        pthread_cond_destroy(&h->cond);
        return -1;
    }
    if (pthread_mutex_init(&h->write_lock, NULL) != 0) {
        pthread_mutex_destroy(&h->mutex);
        pthread_cond_destroy(&h->cond);
        return -1;
    }
    h->sync_ready = 1;
    return 0;
}

// Finds the device with that id and opens it; the result code.
static int open_device(vtu_t* h, uint64_t id) {
    const vtu_ops_t* ops = h->ops;
    libusb_device** list = NULL;
    ssize_t n = ops->get_device_list(h->ctx, &list);
    if (n < 0)
        return VTU_FAILED;
    // Stands when no device matches, which is how an id from before a replug is answered.
    int result = VTU_GONE;
    for (ssize_t i = 0; i < n; ++i) {
        uint8_t in = 0, out = 0;
        int iface = printer_interface(ops, list[i], &in, &out);
        if (iface < 0 ||
            make_id(ops->get_bus_number(list[i]), ops->get_device_address(list[i]), (uint8_t)iface) != id)
            continue;
        h->iface = iface;
        h->ep_in = in;
        h->ep_out = out;
        int r = ops->open(list[i], &h->dev);
        // Keeps free_handle from closing a device that did not open.
        if (r != 0)
            h->dev = NULL;
        result = r == 0 ? VTU_OK : r == LIBUSB_ERROR_NO_DEVICE ? VTU_GONE : VTU_FAILED;
        break;
    }
    // An opened handle holds its own reference to the device, so dropping the list's references is
    // harmless.
    ops->free_device_list(list, 1);
    return result;
}

// Takes resources step by step, and each failure after the allocation goes through free_handle,
// which releases only those obtained so far.
vtu_t* vtu_open(uint64_t id, int* err) {
    int dummy;
    if (!err)
        err = &dummy;
    *err = VTU_FAILED;
    vtu_t* h = calloc(1, sizeof *h);
    if (!h)
        return NULL;
    h->ops = atomic_load(&current_ops);
    const vtu_ops_t* ops = h->ops;
    if (ops->init(&h->ctx) != 0) {
        // Null tells free_handle that there is no context to exit.
        h->ctx = NULL;
        free_handle(h);
        return NULL;
    }
    int r = open_device(h, id);
    if (r != VTU_OK) {
        *err = r;
        free_handle(h);
        return NULL;
    }
    // Detaching a kernel driver is not supported everywhere; the claim decides.
    ops->set_auto_detach_kernel_driver(h->dev, 1);
    r = ops->claim_interface(h->dev, h->iface);
    if (r != 0) {
        *err = r == LIBUSB_ERROR_BUSY ? VTU_BUSY : r == LIBUSB_ERROR_NO_DEVICE ? VTU_GONE : VTU_FAILED;
        free_handle(h);
        return NULL;
    }
    h->claimed = 1;
    // Both pipes are required. The claim already made is given back by free_handle.
    if (!h->ep_in || !h->ep_out || init_sync(h) != 0) {
        free_handle(h);
        return NULL;
    }
    h->in_xfer = ops->alloc_transfer(0);
    h->out_xfer = ops->alloc_transfer(0);
    h->in_buf = malloc(VTU_READ_SIZE);
    if (!h->in_xfer || !h->out_xfer || !h->in_buf) {
        free_handle(h);
        return NULL;
    }
    // Taken back if the thread does not start; free_handle would otherwise join a thread that does
    // not exist.
    h->started = 1;
    if (pthread_create(&h->thread, NULL, event_main, h) != 0) {
        h->started = 0;
        free_handle(h);
        return NULL;
    }
    *err = VTU_OK;
    return h;
}

void vtu_close(vtu_t* handle) {
    if (handle)
        free_handle(handle);
}

void vtu_shutdown(vtu_t* h) {
    if (!h || !h->sync_ready)
        return;
    pthread_mutex_lock(&h->mutex);
    // Set under the same mutex hold that reads out_flight. A write therefore either sees shut and
    // gives up, or is seen here and cancelled.
    h->shut = 1;
    // Keeps event_main from submitting another read. One already submitted runs on and may still
    // add a chunk.
    h->failed = 1;
    int writing = h->out_flight;
    pthread_cond_broadcast(&h->cond);
    pthread_mutex_unlock(&h->mutex);
    // The transfer lives as long as the handle, so cancelling one that has
    // just ended does no harm.
    if (writing)
        h->ops->cancel_transfer(h->out_xfer);
}

// ---- reading, writing, control requests ---------------------------------------

int vtu_read(vtu_t* h, void* buf, uint32_t cap, uint32_t timeout_ms) {
    if (!h || !h->started || !buf || cap == 0)
        return VTU_FAILED;
    // One absolute deadline covers the whole call, so wake-ups that bring no data do not restart
    // the time-out.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    // Carries into seconds, as tv_nsec must stay below one second: 700,000,000 ns plus 500 ms
    // gives 1,200,000,000, which becomes 1 s and 200,000,000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&h->mutex);
    while (h->count == 0) {
        if (h->failed) {
            pthread_mutex_unlock(&h->mutex);
            return VTU_FAILED;
        }
        // A zero time-out only polls and never waits.
        if (timeout_ms == 0 || pthread_cond_timedwait(&h->cond, &h->mutex, &deadline) == ETIMEDOUT) {
            // A chunk may have arrived just as the wait ran out; it is delivered instead of
            // reporting a time-out.
            if (h->count > 0)
                break;
            int r = h->failed ? VTU_FAILED : VTU_TIMEOUT;
            pthread_mutex_unlock(&h->mutex);
            return r;
        }
    }
    chunk_t* c = &h->ring[h->first];
    // With a 100-byte chunk and cap 64, the first call gives 64 bytes and the next the other 36,
    // which frees the slot.
    uint32_t n = c->len - c->taken;
    if (n > cap)
        n = cap;
    memcpy(buf, c->data + c->taken, n);
    c->taken += n;
    // Only the step from a full ring to one free slot needs a wake-up, because event_main pauses
    // for room in no other case. It is sent after unlocking, so the woken thread can take the
    // mutex at once.
    int resume = 0;
    if (c->taken == c->len) {
        free(c->data);
        memset(c, 0, sizeof *c);
        h->first = (h->first + 1) % VTU_RING_SLOTS;
        // The reader paused on a full ring: it may read again.
        resume = h->count-- == VTU_RING_SLOTS && !h->in_flight && !h->stop;
    }
    pthread_mutex_unlock(&h->mutex);
    if (resume)
        h->ops->interrupt_event_handler(h->ctx);
    return (int)n;
}

static void out_done(struct libusb_transfer* t) {
    vtu_t* h = t->user_data;
    pthread_mutex_lock(&h->mutex);
    // Wakes the writer and nothing more; vtu_write reads the transfer's status itself once it sees
    // this flag.
    h->out_done = 1;
    pthread_cond_broadcast(&h->cond);
    pthread_mutex_unlock(&h->mutex);
}

int vtu_write(vtu_t* h, const void* data, uint32_t len, uint32_t timeout_ms) {
    // libusb takes the length as an int, hence the upper limit.
    if (!h || !h->ep_out || !h->started || (len > 0 && !data) || len > INT32_MAX)
        return VTU_FAILED;
    const vtu_ops_t* ops = h->ops;
    // Held to the end of the call, because the handle has a single out_xfer and a single out_done
    // flag. A second write would refill a transfer still in use.
    pthread_mutex_lock(&h->write_lock);
    pthread_mutex_lock(&h->mutex);
    if (h->shut) {
        pthread_mutex_unlock(&h->mutex);
        pthread_mutex_unlock(&h->write_lock);
        return VTU_FAILED;
    }
    // Both flags are set before submitting: the callback may run before submit_transfer returns,
    // and clearing out_done later would lose its signal and leave the wait below without end.
    h->out_flight = 1;
    h->out_done = 0;
    pthread_mutex_unlock(&h->mutex);

    // Sends straight from the caller's buffer, so the function must not return before the
    // callback, not even after a cancel. libusb applies the time limit, where 0 means none.
    libusb_fill_bulk_transfer(h->out_xfer, h->dev, h->ep_out, (unsigned char*)(uintptr_t)data, (int)len,
                              out_done, h, timeout_ms);
    int r = ops->submit_transfer(h->out_xfer);
    pthread_mutex_lock(&h->mutex);
    if (r != 0) {
        h->out_flight = 0;
        pthread_mutex_unlock(&h->mutex);
        pthread_mutex_unlock(&h->write_lock);
        return VTU_FAILED;
    }
    // A shutdown that came between the check and the submission did not see
    // this transfer; cancel it here.
    int cancel = h->shut;
    pthread_mutex_unlock(&h->mutex);
    if (cancel)
        ops->cancel_transfer(h->out_xfer);
    pthread_mutex_lock(&h->mutex);
    // Needs no deadline of its own, since completion, time-out, error and cancel are all reported
    // through out_done.
    while (!h->out_done)
        pthread_cond_wait(&h->cond, &h->mutex);
    h->out_flight = 0;
    pthread_mutex_unlock(&h->mutex);

    int result;
    switch (h->out_xfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        // A transfer can complete with fewer bytes than asked for; that counts as a failure.
        result = h->out_xfer->actual_length == (int)len ? VTU_OK : VTU_FAILED;
        break;
    case LIBUSB_TRANSFER_TIMED_OUT:
        result = VTU_TIMEOUT;
        break;
    case LIBUSB_TRANSFER_STALL:
        // Without this the pipe would stay halted and later writes would fail too.
        ops->clear_halt(h->dev, h->ep_out);
        result = VTU_FAILED;
        break;
    default:
        result = VTU_FAILED;
        break;
    }
    pthread_mutex_unlock(&h->write_lock);
    return result;
}

int vtu_control_out(vtu_t* h, uint8_t request, uint16_t value, uint16_t index) {
    if (!h || !h->started)
        return VTU_FAILED;
    pthread_mutex_lock(&h->mutex);
    // Looked at once, before sending. A shutdown during the request does not cancel it; the
    // request's own time limit bounds the wait.
    int shut = h->shut;
    pthread_mutex_unlock(&h->mutex);
    if (shut)
        return VTU_FAILED;
    const uint8_t to_interface =
        LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_INTERFACE | LIBUSB_ENDPOINT_OUT;
    const uint8_t to_device = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE | LIBUSB_ENDPOINT_OUT;
    // This blocking call handles libusb events while it waits, so in_done and out_done may run on
    // this thread. With no data to send, success is 0 and errors are negative.
    int r = h->ops->control_transfer(h->dev, to_interface, request, value, index, NULL, 0,
                                     VTU_CONTROL_TIMEOUT_MS);
    if (r >= 0)
        return VTU_OK;
    // Refused as addressed to the interface: a stall, a rejected parameter,
    // or usbfs refusing an index that names no interface of ours (an I/O error).
    if (r != LIBUSB_ERROR_PIPE && r != LIBUSB_ERROR_INVALID_PARAM && r != LIBUSB_ERROR_IO)
        return VTU_FAILED;
    // Only the recipient changes. Since a time-out or a lost device has already returned above,
    // the request is repeated only after a refusal.
    r = h->ops->control_transfer(h->dev, to_device, request, value, index, NULL, 0, VTU_CONTROL_TIMEOUT_MS);
    return r >= 0 ? VTU_OK : VTU_FAILED;
}
