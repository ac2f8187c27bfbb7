// Large pixel buffers are first touched page by page: 4 KiB pages cost a fault each, a
// 35 MB page of gray some 9,000 of them. Where the system lets a program ask for them,
// 2 MiB pages take that to a few dozen.
#pragma once

#include <cstddef>

namespace vantrel::HugePages {

// The smallest buffer worth asking for: one huge page.
inline constexpr std::size_t from = std::size_t{2} << 20;

// Asks for huge pages behind [data, data + bytes) (whole system pages inside it), before
// its memory is touched; buffers smaller than `from` and systems that refuse go on as they
// are.
void advise(void* data, std::size_t bytes);

} // namespace vantrel::HugePages
