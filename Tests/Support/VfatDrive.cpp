/*
 * Makes a FAT image file, attaches it to a free loop device and mounts it, through the kernel's
 * vfat driver or else a fusefat child process. enterPrivateMounts() and unavailable() answer with
 * a reason in words, or an empty string when the test can go on; the drive itself throws on
 * failure. mount() and unmount() can alternate on one drive, because `loopFd_` stays open in
 * between and keeps the device attached.
 */
#include "Support/VfatDrive.h"

#include "Support/TestProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/loop.h>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantrel::test {

namespace fs = std::filesystem;

namespace {

std::runtime_error failure(const std::string& what, int error = errno) {
    return std::runtime_error(what + ": " + std::strerror(error));
}

// A program on PATH or in the system folders root's PATH has (mkfs.vfat lives in sbin).
std::optional<fs::path> program(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        // The last piece has no colon after it, so its end is cut to the length. In `/a::/b` the
        // pieces are 0 to 2, 3 to 3 and 4 to 6, and the empty middle one is passed over.
        const std::size_t end = std::min(path.find(':', start), path.size());
        const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

bool kernelHasVfat() {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        // The name follows a tab in this table, so a longer name that ends in vfat does not match.
        // A driver module that is not loaded is not listed and counts as absent.
        if (line.ends_with("\tvfat"))
            return true;
    }
    return false;
}

bool isMountPoint(const fs::path& where) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    const std::string needle = " " + where.string() + " ";
    while (std::getline(in, line)) {
        // Field 5 is the mount point; test folders hold no characters the table escapes.
        std::size_t at = 0;
        // Four steps lead to the space before field 5: in `36 35 98:0 / /mnt rw` they stop at 2,
        // 5, 10 and 12, where ` /mnt ` matches. The spaces around the needle keep /mnt from
        // matching /mnt2.
        for (int field = 0; field < 4 && at != std::string::npos; ++field)
            at = line.find(' ', at + 1);
        if (at != std::string::npos && line.compare(at, needle.size(), needle) == 0)
            return true;
    }
    return false;
}

} // namespace

std::string enterPrivateMounts() {
    if (geteuid() != 0)
        return "a private mount namespace needs root";
    if (unshare(CLONE_NEWNS) != 0) {
        if (errno == EINVAL)
            return "the test process already runs threads, so it cannot take a mount namespace of its own";
        return std::string("no mount namespace of our own: ") + std::strerror(errno);
    }
    // Nothing mounted from now on travels back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("the mounts could not be made private: ") + std::strerror(errno);
    return {};
}

std::string VfatDrive::unavailable() {
    if (geteuid() != 0)
        return "a FAT drive needs root (loop devices and mounts)";
    if (access("/dev/loop-control", R_OK | W_OK) != 0)
        return "no loop devices here (/dev/loop-control)";
    if (!program("mkfs.vfat"))
        return "mkfs.vfat (dosfstools) is not installed";
    // Either way will do, but fusefat counts only together with a /dev/fuse that can be opened.
    if (!kernelHasVfat() && !(program("fusefat") && access("/dev/fuse", R_OK | W_OK) == 0))
        return "neither the kernel's vfat driver nor fusefat with /dev/fuse is here";
    return {};
}

VfatDrive::VfatDrive(const fs::path& dir, const std::string& label, std::int64_t bytes)
    : image_(dir / "drive.img"), root_(dir / "drive") {
    { std::ofstream create(image_, std::ios::binary); }
    // Most file systems store the grown file sparsely, so a large drive takes little space until
    // it is written.
    fs::resize_file(image_, static_cast<std::uintmax_t>(bytes));
    const ProgramResult made =
        runProgram({program("mkfs.vfat").value_or("mkfs.vfat").string(), "-n", label, image_.string()});
    if (made.status != 0)
        throw std::runtime_error("mkfs.vfat failed: " + made.err);

    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        throw failure("/dev/loop-control");
    const int backing = open(image_.c_str(), O_RDWR | O_CLOEXEC);
    // Another test may take the free device first: then ask again.
    for (int attempt = 0; attempt < 20 && loopFd_ < 0 && backing >= 0; ++attempt) {
        // This names a free device without reserving it. If another process takes it first,
        // LOOP_CONFIGURE fails with EBUSY, and that error alone leads to another attempt.
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0)
            break;
        device_ = "/dev/loop" + std::to_string(number);
        const int fd = open(device_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            break;
        loop_config config{};
        config.fd = static_cast<__u32>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR; // detached when the last user closes it
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            loopFd_ = fd;
        } else {
            // close may change errno, so the error is put back for the message after the loop.
            const int error = errno;
            close(fd);
            if (error != EBUSY) {
                errno = error;
                break;
            }
        }
    }
    const int error = errno;
    close(control);
    // The loop device holds its own reference to the image, so this descriptor is no longer
    // needed.
    if (backing >= 0)
        close(backing);
    if (loopFd_ < 0)
        throw failure("no loop device for " + image_.string() + " (" + device_.string() + ")", error);
    fs::create_directory(root_);
    // No destructor runs for an object whose constructor throws, so the loop device must be let go
    // here.
    try {
        mount();
    } catch (...) {
        close(loopFd_);
        throw;
    }
}

VfatDrive::~VfatDrive() {
    try {
        unmount();
    } catch (const std::exception&) {
        // A lazy unmount takes the volume out of the folder tree even while files on it are open.
        umount2(root_.c_str(), MNT_DETACH);
    }
    // Still set only when unmount() threw before it could reap the process.
    if (fuse_ > 0) {
        kill(fuse_, SIGKILL);
        waitpid(fuse_, nullptr, 0);
    }
    // With autoclear set, closing the last descriptor also detaches the device.
    close(loopFd_);
}

void VfatDrive::mount() {
    if (mounted_)
        return;
    if (kernelHasVfat()) {
        if (::mount(device_.c_str(), root_.c_str(), "vfat", MS_NOSUID | MS_NODEV, nullptr) != 0)
            throw failure("mounting " + device_.string());
        mounted_ = true;
        return;
    }
    // fusefat in the foreground, its chatter dropped; it dies with the test.
    const std::string fusefat = program("fusefat").value_or("fusefat").string();
    std::vector<std::string> args{
        fusefat, "-f", "-o", "rw+,blkdev,fsname=" + device_.string(), device_.string(), root_.string()};
    // Built before the fork, because allocating memory in the child could hang if another thread
    // held the heap's lock at that moment.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    fuse_ = fork();
    if (fuse_ < 0)
        throw failure("fork");
    if (fuse_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test ended before prctl took effect, no death signal would come; the changed
        // parent pid shows it.
        if (getppid() != parent)
            _exit(126);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffers that the child
        // copied from the test.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // fusefat runs in the foreground and its output is dropped, so the mount table has to show
    // when the volume is ready.
    while (!isMountPoint(root_)) {
        int status = 0;
        // An early end is noticed at the next look, not after 20 s. The process is reaped by then,
        // so its pid is forgotten.
        if (waitpid(fuse_, &status, WNOHANG) == fuse_) {
            fuse_ = -1;
            throw std::runtime_error("fusefat ended before it mounted " + device_.string());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(fuse_, SIGKILL);
            waitpid(fuse_, nullptr, 0);
            fuse_ = -1;
            throw std::runtime_error("fusefat did not mount " + device_.string() + " in 20 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mounted_ = true;
}

void VfatDrive::unmount() {
    if (!mounted_)
        return;
    // Without flags a volume in use fails with EBUSY, so a file left open shows up in the test.
    // `mounted_` stays true, and the call can be made again.
    if (umount2(root_.c_str(), 0) != 0)
        throw failure("unmounting " + root_.string());
    mounted_ = false;
    if (fuse_ > 0) {
        // fusefat ends once its volume is gone; one that does not is ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Zero means it still runs. After 10 s it is killed and then waited for, so no zombie
        // stays behind.
        while (waitpid(fuse_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(fuse_, SIGKILL);
                waitpid(fuse_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fuse_ = -1;
    }
}

} // namespace vantrel::test
