// Reads and writes on descriptors (files, pipes, sockets) that retry a call a
// signal interrupted, shared by both ends of the spool connection.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace vantrel {

// One read(): the byte count, 0 at the end, or -1 with errno set.
ssize_t readSome(int fd, void* buffer, std::size_t size);
// One recv() with `flags`: the byte count, 0 when the peer closed, or -1 with errno set.
ssize_t receiveSome(int fd, void* buffer, std::size_t size, int flags = 0);
// write() until every byte is out; false (errno set) when one write fails.
bool writeAll(int fd, std::string_view bytes);
// send() until every byte is out, never raising SIGPIPE; false (errno set) when one send fails.
bool sendAll(int fd, std::string_view bytes);

} // namespace vantrel
