// Loaded into a program under test (LD_PRELOAD), makes its waits take no time: every sleep returns
// at once and moves the program's clocks (monotonic and wall) on by its length, so that a program
// that waits a minute and a half on its own clock does so in a moment. At the end it writes the
// milliseconds it skipped to the file VANTREL_SKIPPED_SLEEPS names, for the test to check.
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static _Atomic long long skipped; // nanoseconds

static int shifted(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW ||
           id == CLOCK_REALTIME_COARSE || id == CLOCK_MONOTONIC_COARSE || id == CLOCK_BOOTTIME;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    if (syscall(SYS_clock_gettime, id, ts) != 0)
        return -1;
    if (shifted(id)) {
        const long long at = (long long)ts->tv_sec * 1000000000LL + ts->tv_nsec + atomic_load(&skipped);
        ts->tv_sec = (time_t)(at / 1000000000LL);
        ts->tv_nsec = (long)(at % 1000000000LL);
    }
    return 0;
}

static int skip(const struct timespec* length) {
    if (length->tv_sec < 0 || length->tv_nsec < 0 || length->tv_nsec >= 1000000000L)
        return EINVAL;
    atomic_fetch_add(&skipped, (long long)length->tv_sec * 1000000000LL + length->tv_nsec);
    return 0;
}

int nanosleep(const struct timespec* length, struct timespec* left) {
    (void)left;
    const int error = skip(length);
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

int clock_nanosleep(clockid_t id, int flags, const struct timespec* length, struct timespec* left) {
    (void)left;
    if (!(flags & TIMER_ABSTIME))
        return skip(length);
    struct timespec now;
    if (clock_gettime(id, &now) != 0)
        return errno;
    long long rest =
        ((long long)length->tv_sec - now.tv_sec) * 1000000000LL + (length->tv_nsec - now.tv_nsec);
    if (rest > 0)
        atomic_fetch_add(&skipped, rest);
    return 0;
}

__attribute__((destructor)) static void report(void) {
    const char* file = getenv("VANTREL_SKIPPED_SLEEPS");
    FILE* out = file ? fopen(file, "w") : NULL;
    if (out) {
        fprintf(out, "%lld\n", atomic_load(&skipped) / 1000000LL);
        fclose(out);
    }
}
