// The protocol key of the tests. It is no printer's key: it exists only so the
// client and the printer emulator can prove and check AUTH in tests.
#pragma once

#include "Base/Bytes.h"

namespace vantrel::test {

Bytes testKey();
// Points the process's configuration at a private file that holds the test key.
void useTestKey();

} // namespace vantrel::test
