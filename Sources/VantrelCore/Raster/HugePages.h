// Large pixel buffers are first touched page by page: 4 KiB pages cost a fault each, a
// 35 MB page of gray some 9,000 of them. Where the system lets a program ask for them,
// 2 MiB pages take that to a few dozen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::HugePages {

// The smallest buffer worth asking for: one huge page.
inline constexpr std::size_t from = std::size_t{2} << 20;

// Asks for huge pages behind [data, data + bytes) (whole system pages inside it), before
// its memory is touched; buffers smaller than `from` and systems that refuse go on as they
// are.
void advise(void* data, std::size_t bytes);

// Memory of a mapping of its own, left as the system gives it (zeroes), aligned to huge pages
// and asking for them: a buffer of a few MB is first touched in a few faults, not in one a
// 4 KiB page (its tail beyond the last whole huge page in small pages).
class Buffer {
public:
    Buffer() = default;
    // Throws std::bad_alloc when the system has no memory to map.
    explicit Buffer(std::size_t bytes);
    ~Buffer();
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

    // Working memory used again and again: at least `bytes` long from now on. A buffer that
    // is too short is mapped anew (what it held goes); one long enough stays as it is, so its
    // memory, touched already, costs no faults again.
    void atLeast(std::size_t bytes) {
        if (size_ < bytes)
            *this = Buffer(bytes);
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

} // namespace vantrel::HugePages
