/* The board's form of the system interface: the C library's own calls. */
#define _FILE_OFFSET_BITS 64 /* physical offsets above 2 GiB */

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board_io/board_io.h"

extern char** environ;

/* Caller addresses are the caller's pointers: the records have 32 bits for them. */
_Static_assert(sizeof(void*) == sizeof(uint32_t), "the board form needs 32-bit pointers");

int board_io_open(const char* path, int flags) {
    return open(path, flags);
}

int board_io_close(int fd) {
    return close(fd);
}

int board_io_ioctl(int fd, unsigned long request, void* arg) {
    return ioctl(fd, request, arg);
}

void* board_io_mmap(size_t length, int prot, int flags, int fd, uint64_t offset) {
    return mmap(NULL, length, prot, flags, fd, (off_t)offset);
}

int board_io_munmap(void* addr, size_t length) {
    return munmap(addr, length);
}

uint32_t board_io_user_addr(const void* data, size_t size) {
    (void)size;
    return (uint32_t)(uintptr_t)data;
}

void board_io_user_release(uint32_t addr) {
    (void)addr;
}

void board_io_sync(void) {
    sync();
}

void board_io_sleep(unsigned seconds) {
    /* sleep() returns early on a signal: the rest is waited for again. */
    while (seconds) seconds = sleep(seconds);
}

int board_io_run(const char* const argv[]) {
    pid_t pid;
    /* posix_spawn takes the lists as char* const[]; it changes neither. */
    if (posix_spawn(&pid, argv[0], NULL, NULL, (char* const*)argv, environ) != 0) return -1;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int board_io_kernel_release(char* buf, size_t size) {
    struct utsname name;
    if (size == 0 || uname(&name) != 0) return -1;
    size_t n = strnlen(name.release, sizeof name.release);
    if (n >= size) return -1;
    memcpy(buf, name.release, n);
    buf[n] = '\0';
    return 0;
}
