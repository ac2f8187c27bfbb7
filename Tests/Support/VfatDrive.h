// A FAT drive of the test's own, as the printer's update drive appears: an image made by
// mkfs.vfat, attached to a free loop device (detached by itself once the test lets go of
// it) and mounted in a mount namespace private to the test process, so nothing of it is
// seen outside. The kernel's vfat driver mounts it where the kernel has one, otherwise
// fusefat does (a "fuseblk" mount of the loop device, as user-space drivers of removable
// drives appear). Needs root; tests skip with unavailable()'s reason elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace vantrel::test {

// Moves the test process into a mount namespace of its own, whose mounts nothing else
// sees. Only a single-threaded process can: call it before the test starts a thread.
// Empty when done, otherwise why not.
std::string enterPrivateMounts();

class VfatDrive {
public:
    // Why no drive can be made on this machine (not root, no loop devices, no mkfs.vfat,
    // neither vfat in the kernel nor fusefat), or empty.
    static std::string unavailable();

    // Formats an image of `bytes` under `dir` with `label`, attaches it and mounts it at
    // `dir`/"drive" (in the private namespace: call enterPrivateMounts() first). Throws
    // std::runtime_error when a step fails.
    VfatDrive(const std::filesystem::path& dir, const std::string& label, std::int64_t bytes = 1 << 20);
    ~VfatDrive();
    VfatDrive(const VfatDrive&) = delete;
    VfatDrive& operator=(const VfatDrive&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The loop device, "/dev/loopN": what the mount table names as the volume's source.
    const std::filesystem::path& device() const { return device_; }
    bool mounted() const { return mounted_; }

    // Takes the volume away (the printer restarts) and brings it back.
    void unmount();
    void mount();

private:
    std::filesystem::path image_;
    std::filesystem::path root_;
    std::filesystem::path device_;
    int loopFd_ = -1;
    pid_t fuse_ = -1;
    bool mounted_ = false;
};

} // namespace vantrel::test
