/* Makes every fsync and fdatasync of a process slow, as an SD card under
 * wear syncs: the call sleeps, then syncs. Load it with LD_PRELOAD; the delay
 * is SLOW_FSYNC_MS (milliseconds, 0 by default), or what a program that
 * looks the setter up with dlsym sets while it runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>

static atomic_int delayMs;

__attribute__((constructor)) static void readDelay(void)
{
    const char* text = getenv("SLOW_FSYNC_MS");
    atomic_store(&delayMs, text ? atoi(text) : 0);
}

void slow_fsync_set_delay_ms(int ms)
{
    atomic_store(&delayMs, ms);
}

static void waitDelay(void)
{
    const int ms = atomic_load(&delayMs);
    if (ms <= 0)
        return;
    struct timespec left = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    waitDelay();
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    waitDelay();
    return real(fd);
}
