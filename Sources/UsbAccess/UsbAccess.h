// Low-level access to the printer's USB interface (vtu_ prefix), over libusb-1.0.
//
// Plain functions, plain records and integer results: 0 success, -1 failure,
// -2 time-out, -3 the interface is in use by another program, -4 the device is
// gone. Nothing here writes to a log; the caller turns results into texts.
//
// Finding printers. vtu_list() walks the bus once and lists every device with
// vendor 0x303A and product 0x8C29 that has a vendor-class (255) interface,
// one entry per device (its first such interface). The id packs the bus
// number, the device address and the interface number, so a printer that was
// unplugged and plugged in again gets a new id, and an old id reports -4. The
// serial is read from sysfs without opening the device.
//
// An open handle. vtu_open() claims the interface exclusively (a kernel driver
// bound to it is detached for as long as it is claimed) and starts one thread
// per handle that handles libusb's events. Reading runs on that thread as
// asynchronous bulk IN transfers of up to 16,384 bytes; each received chunk is
// copied into a ring of 64 chunks that vtu_read() drains. The ring never drops
// a byte: while it is full the thread submits no further read, so the printer
// waits (USB flow control) until vtu_read() makes room. A stalled IN pipe is
// cleared and read again up to three times in a row; a fourth stall, any
// other error or an unplugged device ends reading (vtu_read gives -1 once the
// ring is empty).
//
// Threads. vtu_read() may run on one thread while vtu_write() and
// vtu_control_out() run on others (writes are taken one at a time).
// vtu_shutdown() may come from any thread while other calls block: it refuses
// further writes and control requests, cancels a write in flight (asynchronous
// transfers can be cancelled) and wakes waiting reads, which then return what
// is queued and then -1. vtu_close() must not race with other calls on the
// handle: it stops the event thread (cancelling the pending read), waits for
// it, releases the interface and frees everything.
//
// Tests replace libusb: every libusb call goes through a table of functions
// (vtu_ops_t) that vtu_set_ops() swaps.
#pragma once

#include <libusb.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VTU_VENDOR = 0x303A,
    VTU_PRODUCT = 0x8C29,
    VTU_CLASS = 255,
    VTU_RING_SLOTS = 64,
    VTU_READ_SIZE = 16384,
    VTU_CONTROL_TIMEOUT_MS = 3000,
    VTU_MAX_STALLS = 3,
};

enum { VTU_OK = 0, VTU_FAILED = -1, VTU_TIMEOUT = -2, VTU_BUSY = -3, VTU_GONE = -4 };

// One printer interface on the bus.
typedef struct vtu_info {
    uint64_t id;     // the key for vtu_open
    char serial[64]; // NUL-terminated UTF-8; empty when the device reports none
} vtu_info_t;

typedef struct vtu vtu_t;

// Lists up to `max` printer interfaces into `out`; returns how many were written.
int vtu_list(vtu_info_t* out, int max);
// Opens an interface by id; null on failure, with `err` (may be null) set to the result.
vtu_t* vtu_open(uint64_t id, int* err);
// Stops reading, releases the interface and frees the handle; null is ignored.
void vtu_close(vtu_t* handle);
// Sends `len` bytes on the bulk OUT pipe (0 sends a zero-length packet).
// 0 when all was sent, -2 on a time-out, -1 otherwise (a stall is cleared first).
int vtu_write(vtu_t* handle, const void* data, uint32_t len, uint32_t timeout_ms);
// Copies up to `cap` bytes of the oldest received chunk; never mixes two chunks.
// The count (at least 1), -2 when nothing came in time, -1 when reading has ended.
int vtu_read(vtu_t* handle, void* buf, uint32_t cap, uint32_t timeout_ms);
// A vendor request without data to the interface (type 0x41), once more to the
// device (0x40) when the first is refused; 0 or -1.
int vtu_control_out(vtu_t* handle, uint8_t request, uint16_t value, uint16_t index);
// Wakes pending calls and refuses new writes; frees nothing. Any thread; null is ignored.
void vtu_shutdown(vtu_t* handle);

// The libusb functions this library calls, plus one look-up of its own.
typedef struct vtu_ops {
    int (*init)(libusb_context** ctx);
    void (*exit)(libusb_context* ctx);
    ssize_t (*get_device_list)(libusb_context* ctx, libusb_device*** list);
    void (*free_device_list)(libusb_device** list, int unref);
    int (*get_device_descriptor)(libusb_device* dev, struct libusb_device_descriptor* desc);
    int (*get_active_config_descriptor)(libusb_device* dev, struct libusb_config_descriptor** config);
    void (*free_config_descriptor)(struct libusb_config_descriptor* config);
    uint8_t (*get_bus_number)(libusb_device* dev);
    uint8_t (*get_device_address)(libusb_device* dev);
    int (*open)(libusb_device* dev, libusb_device_handle** handle);
    void (*close)(libusb_device_handle* handle);
    int (*set_auto_detach_kernel_driver)(libusb_device_handle* handle, int enable);
    int (*claim_interface)(libusb_device_handle* handle, int number);
    int (*release_interface)(libusb_device_handle* handle, int number);
    int (*clear_halt)(libusb_device_handle* handle, unsigned char endpoint);
    int (*control_transfer)(libusb_device_handle* handle, uint8_t request_type, uint8_t request,
                            uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                            unsigned int timeout_ms);
    struct libusb_transfer* (*alloc_transfer)(int iso_packets);
    void (*free_transfer)(struct libusb_transfer* transfer);
    int (*submit_transfer)(struct libusb_transfer* transfer);
    int (*cancel_transfer)(struct libusb_transfer* transfer);
    int (*handle_events_timeout_completed)(libusb_context* ctx, struct timeval* tv, int* completed);
    void (*interrupt_event_handler)(libusb_context* ctx);
    // The device's serial number without opening it (sysfs); writes a
    // NUL-terminated text of at most cap - 1 bytes, empty when there is none.
    void (*serial)(libusb_device* dev, char* out, size_t cap);
} vtu_ops_t;

// The table over the real libusb.
const vtu_ops_t* vtu_libusb_ops(void);
// Replaces the table (null restores libusb). Only while no handle is open.
void vtu_set_ops(const vtu_ops_t* ops);

#ifdef __cplusplus
}
#endif
