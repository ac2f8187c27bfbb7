// Moves the calling thread (and every thread and program it starts later) into
// a network namespace of its own with only the loopback interface, up. Tests
// that must use a fixed port (the spool port) do this first, so that test runs
// side by side on one machine never meet.
#pragma once

namespace vantrel::test {

// False when the system does not allow it (it needs root).
bool enterPrivateNetwork();

} // namespace vantrel::test
