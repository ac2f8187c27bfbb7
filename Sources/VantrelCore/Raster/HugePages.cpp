#include "Raster/HugePages.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace vantrel::HugePages {

void advise(void* data, std::size_t bytes) {
    if (data == nullptr || bytes < from)
        return;
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE); // advice only
}

Buffer::Buffer(std::size_t bytes) : size_(bytes) {
    if (bytes == 0)
        return;
    if (bytes > SIZE_MAX - 2 * from)
        throw std::bad_alloc();
    // Whole system pages: the huge pages cover the whole 2 MiB parts, the tail takes small
    // pages, so a buffer a little over a huge page holds no more memory than it uses.
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (bytes + page - 1) / page * page;
    // A mapping one huge page longer, cut to the aligned part.
    void* base = mmap(nullptr, mapped_ + from, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const auto aligned = (start + from - 1) / from * from;
    if (aligned > start)
        munmap(base, aligned - start);
    if (const std::uintptr_t tail = start + mapped_ + from - (aligned + mapped_); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + mapped_), tail);
    data_ = reinterpret_cast<std::uint8_t*>(aligned);
    madvise(data_, mapped_, MADV_HUGEPAGE); // advice only
}

Buffer::~Buffer() {
    if (data_ != nullptr)
        munmap(data_, mapped_);
}

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr)
            munmap(data_, mapped_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

} // namespace vantrel::HugePages
