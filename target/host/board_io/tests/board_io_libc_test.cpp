// The board's form of the system interface, where pointers are 32 bits: the C
// library's calls, caller addresses as the pointers themselves, tools run
// without a shell.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "board_io/board_io.h"

namespace {

TEST(BoardIoLibc, DeviceCallsReachTheCLibrary) {
    char path[] = "/tmp/board_io_XXXXXX";
    int made = mkstemp(path);
    ASSERT_GE(made, 0);
    ASSERT_EQ(write(made, "sram bytes", 10), 10);
    close(made);

    int fd = board_io_open(path, O_RDONLY);
    ASSERT_GE(fd, 0);
    void* map = board_io_mmap(4096, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(std::memcmp(map, "sram bytes", 10), 0);
    EXPECT_EQ(board_io_munmap(map, 4096), 0);
    EXPECT_EQ(board_io_ioctl(fd, 100, nullptr), -1);  // a file has no requests
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(board_io_close(fd), 0);
    EXPECT_EQ(board_io_open("/nonexistent/node", O_RDWR), -1);
    unlink(path);
}

TEST(BoardIoLibc, CallerAddressesAreThePointers) {
    int value = 0;
    std::uint32_t addr = board_io_user_addr(&value, sizeof value);
    EXPECT_EQ(addr, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&value)));
    board_io_user_release(addr);
    EXPECT_EQ(board_io_user_addr(nullptr, 4), 0u);
}

TEST(BoardIoLibc, ToolsRunWithTheirArgumentListAndGiveTheirExitStatus) {
    const char* ok[] = {"/bin/sh", "-c", "exit 0", nullptr};
    const char* three[] = {"/bin/sh", "-c", "exit 3", nullptr};
    const char* missing[] = {"/nonexistent/insmod", "x.ko", nullptr};
    EXPECT_EQ(board_io_run(ok), 0);
    EXPECT_EQ(board_io_run(three), 3);
    EXPECT_EQ(board_io_run(missing), -1);
    char release[128];
    EXPECT_EQ(board_io_kernel_release(release, sizeof release), 0);
    EXPECT_GT(std::strlen(release), 0u);
    EXPECT_EQ(board_io_kernel_release(release, 1), -1);  // no room for it
}

}  // namespace
