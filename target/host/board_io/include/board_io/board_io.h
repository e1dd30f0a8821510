/* The board's system interface as the target tools use it: device nodes
 * (open, ioctl, close, mmap), the 32-bit caller addresses that request
 * records carry, file-system sync, and running a tool such as insmod.
 *
 * Two forms behind the one interface: on the board the calls go straight to
 * the C library (board_io_libc.c); on the host to fake device nodes that
 * tests or a simulated board register (board_io_host.cpp). Results follow the
 * C library's rules in both: -1 (MAP_FAILED for a mapping) with errno set. */
#ifndef BOARD_IO_BOARD_IO_H
#define BOARD_IO_BOARD_IO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int board_io_open(const char* path, int flags);
int board_io_close(int fd);
/* The driver's own result (0 or more), or -1 with errno = its error. */
int board_io_ioctl(int fd, unsigned long request, void* arg);
/* Physical offsets above 2 GiB fit: the offset is 64 bits wide. */
void* board_io_mmap(size_t length, int prot, int flags, int fd, uint64_t offset);
int board_io_munmap(void* addr, size_t length);

/* The caller address of [data, data + size) for a request record; 0 for
 * NULL. On the board the pointer itself (pointers are 32 bits there); on the
 * host an address that stays valid until released. Mapping a buffer that is
 * already mapped gives the same address; each call needs one release. */
uint32_t board_io_user_addr(const void* data, size_t size);
void board_io_user_release(uint32_t addr);

/* Flushes the file systems' buffers. */
void board_io_sync(void);

/* Waits `seconds` seconds. The host form does not wait: it records the wait
 * (see host.h), so that tests of tools that wait run at once. */
void board_io_sleep(unsigned seconds);

/* Runs the tool argv[0] (an absolute path) with the argument list argv
 * (NULL-terminated), without a shell, and waits for it: its exit status, or
 * -1 when it could not be run or did not exit normally. */
int board_io_run(const char* const argv[]);
/* The running kernel's release text into buf (NUL-terminated): 0, or -1. */
int board_io_kernel_release(char* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
