// The USB access library over the real libusb of this machine, where no
// printer is attached: listing finds none, opening an id that is not on the
// bus reports the device gone, and no thread is left behind.
#include "UsbAccess/UsbAccess.h"

#include <dirent.h>
#include <gtest/gtest.h>

namespace {

int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

void round() {
    vtu_info_t out[8];
    EXPECT_EQ(vtu_list(out, 8), 0);
    int err = 1;
    EXPECT_EQ(vtu_open(0xFFFFFF, &err), nullptr);
    EXPECT_EQ(err, VTU_GONE);
}

} // namespace

TEST(UsbAccessRealLibusb, ListsNoPrinterAndAnUnknownIdIsGone) {
    // A sanitizer may start a helper thread of its own the first time a thread
    // is made: count from after a first round.
    round();
    const int before = threadCount();
    for (int i = 0; i < 3; ++i)
        round();
    EXPECT_EQ(threadCount(), before);
}
