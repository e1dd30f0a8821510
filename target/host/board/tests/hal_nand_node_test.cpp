// The /dev/hal_nand node with a layer that only echoes its records: bring-up
// and take-down per descriptor, routing of every request code, caller
// addresses for the record and inside it, and one call at a time.
#include "board/hal_nand_node.h"

#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "board_io/board_io.h"
#include "board_io/host.h"
#include "hal_nand_ioctl_records.h"
#include "kshim/session.h"
#include "kshim/user_memory.h"

namespace {

// Each test gets a freshly loaded fake layer and a node at kPath bound to that module's entries
// through the session. Calls go in through the board_io functions, and what reached the layer is
// read back from the module's counters by symbol name. A test has to close its descriptors and
// release its user addresses, because teardown fails on leftovers.
class HalNandNode : public ::testing::Test {
protected:
    void SetUp() override { load(""); }
    void TearDown() override {
        board_io::remove_node(board::HalNandNode::kPath);
        EXPECT_EQ(board_io::open_descriptors(), 0u);
        EXPECT_EQ(kshim::user_mapped(), 0u);
        EXPECT_THAT(s.rmmod(), ::testing::IsEmpty());
    }
    // Also swaps a loaded module for one with other parameters: add_node then replaces the path's
    // node, whose entries belonged to the unloaded module. A failed insmod returns before add_node
    // and leaves the node table as it was.
    void load(const std::string& params) {
        if (s.loaded()) s.rmmod();
        ASSERT_EQ(s.insmod(FAKE_LAYER_PATH, params), 0);
        board_io::add_node(board::HalNandNode::kPath,
                           std::make_shared<board::HalNandNode>(board::LayerEntries::of(s)));
    }
    // Reads the module's variable at the time of the call. It fits int variables only, so
    // fake_last_entry (char) and fake_last_code (u32) go through s.var directly.
    int var(const char* name) { return *s.var<int>(name); }
    int open() { return board_io_open("/dev/hal_nand", O_RDWR); }

    kshim::Session s;
};

TEST_F(HalNandNode, OpenBringsTheLayerUpAndCloseTakesItDown) {
    int a = open(), b = open();
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(var("fake_ref_count"), 2);
    EXPECT_EQ(board_io_close(a), 0);
    EXPECT_EQ(var("fake_ref_count"), 1);
    EXPECT_EQ(open(), 3);  // the lowest free descriptor again
    EXPECT_EQ(board_io_close(3), 0);
    EXPECT_EQ(board_io_close(b), 0);
    EXPECT_EQ(var("fake_ref_count"), 0);
    EXPECT_EQ(var("fake_uninit_calls"), 3);
    // The number left the table at the first close, so this one fails before it reaches the node.
    EXPECT_EQ(board_io_close(b), -1);
    EXPECT_EQ(errno, EBADF);
}

// The fake counts a reference even when its init reports failure, so the node has to call uninit
// once for the count to return to 0.
TEST_F(HalNandNode, AFailedBringUpIsBalancedAndRefusesTheOpen) {
    struct Case {
        int init_result;
        int errno_seen;
    };
    // -19 is a kernel errno and reaches the caller as ENODEV; -12001 is the layer's own code and
    // is seen as EIO.
    for (Case c : {Case{-19, ENODEV}, Case{-12001, EIO}}) {
        // Reloading starts the counters from zero, so each case can expect exactly one init and
        // one uninit.
        load("fake_init_result=" + std::to_string(c.init_result));
        errno = 0;
        EXPECT_EQ(open(), -1);
        EXPECT_EQ(errno, c.errno_seen);
        EXPECT_EQ(var("fake_init_calls"), 1);
        EXPECT_EQ(var("fake_uninit_calls"), 1);
        EXPECT_EQ(var("fake_ref_count"), 0);
    }
}

TEST_F(HalNandNode, RoutesEachRequestCodeToItsEntry) {
    int fd = open();
    for (unsigned code = 0; code <= 101; ++code) {
        SCOPED_TRACE(code);
        // Zeroed, so request 4 finds a header address of 0 and its copy fails, and the bytes after
        // the version string can be checked for stray writes.
        std::array<std::uint8_t, 128> record{};
        int before = var("fake_requests");
        errno = 0;
        int ret = board_io_ioctl(fd, code, record.data());
        bool isp = code >= 1 && code <= 15, debug = code == 70 || code == 71 || code == 78;
        if (code == 100) {
            EXPECT_EQ(ret, 0);
            EXPECT_STREQ(reinterpret_cast<const char*>(record.data()), board::HalNandNode::kVersion);
            EXPECT_EQ(record[31], 0);  // the answer fills 32 bytes, NUL-terminated
            EXPECT_EQ(record[32], 0);  // and no more
        } else if (isp || debug) {
            // Request 4 reads the headers its record points to; this one points nowhere.
            EXPECT_EQ(ret, code == NAND_IOCTL_ISP_WRITE_HEADER ? -1 : 0);
            // The fake counts a request before it copies the record, so the failing request 4 is
            // counted too.
            EXPECT_EQ(var("fake_requests"), before + 1);
            EXPECT_EQ(*s.var<char>("fake_last_entry"), isp ? 'i' : 'd');
            EXPECT_EQ(*s.var<std::uint32_t>("fake_last_code"), code);
        } else {
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(errno, ENOTTY);
            // The fake turns down unknown codes before counting, so the count must stay put
            // whether the node or the layer refuses.
            EXPECT_EQ(var("fake_requests"), before);
        }
    }
    board_io_close(fd);
}

TEST_F(HalNandNode, TheRecordIsACallerAddressForItsCallOnly) {
    int fd = open();
    hal_nand_isp_erase_all_t erase{};
    erase.action = HAL_NAND_ISP_ACTION_START;
    EXPECT_EQ(board_io_ioctl(fd, NAND_IOCTL_ISP_ERASE_ALL, &erase), 0);
    // Code 11 times 100, the fake's default answer.
    EXPECT_EQ(erase.ret, 1100);  // copied in and back
    EXPECT_EQ(kshim::user_mapped(), 0u);

    EXPECT_EQ(board_io_ioctl(fd, NAND_IOCTL_ISP_ERASE_ALL, nullptr), -1);  // no record at all
    EXPECT_EQ(errno, EFAULT);
    // The log line comes from the fake's own copy, which shows that a null record still reaches
    // the layer and fails there.
    EXPECT_THAT(s.log(), ::testing::HasSubstr("fake request 11 copy_from_user fail\n"));
    board_io_close(fd);
}

TEST_F(HalNandNode, AddressesInsideARecordReachOnlyWhatTheCallerMapped) {
    int fd = open();
    std::vector<std::array<std::uint8_t, HAL_NAND_DRIVER_HEADER_SLOT>> headers(4);
    for (auto& h : headers) h.fill(1);
    std::uint32_t p_headers[4];
    // Only the header's size is mapped, not the whole slot, so the mapping's end is where a longer
    // read must fail.
    for (int i = 0; i < 4; ++i)
        p_headers[i] = board_io_user_addr(headers[i].data(), HAL_NAND_DRIVER_HEADER_SIZE);
    hal_nand_isp_write_header_t write{};
    write.p_headers = board_io_user_addr(p_headers, sizeof p_headers);
    EXPECT_EQ(board_io_ioctl(fd, NAND_IOCTL_ISP_WRITE_HEADER, &write), 0);
    // Every header byte is 1, so the sum over the four headers equals the number of bytes read.
    EXPECT_EQ(write.ret, 4 * static_cast<int>(HAL_NAND_DRIVER_HEADER_SIZE));

    // A header address that was released, and one that runs past its buffer.
    std::uint32_t kept = p_headers[2];
    board_io_user_release(p_headers[2]);
    // The second address starts inside the mapping of header 3, but a full header read from there
    // ends one byte past it.
    for (std::uint32_t bad : {kept, p_headers[3] + 1}) {
        p_headers[2] = bad;
        // A mark that survives only if the failed request writes no record back.
        write.ret = 7;
        EXPECT_EQ(board_io_ioctl(fd, NAND_IOCTL_ISP_WRITE_HEADER, &write), -1);
        EXPECT_EQ(errno, EFAULT);
        EXPECT_EQ(write.ret, 7);  // nothing copied back
    }
    // Header 2 was released above, and its slot now holds a bad address that must not be released.
    for (int i : {0, 1, 3}) board_io_user_release(p_headers[i]);
    board_io_user_release(write.p_headers);
    board_io_close(fd);
}

TEST_F(HalNandNode, ThreadsSharingADescriptorEnterTheLayerOneAtATime) {
    int fd = open();
    constexpr int kPerThread = 200;
    auto client = [fd](unsigned code) {
        for (int i = 0; i < kPerThread; ++i) {
            hal_nand_isp_user_partition_t r{};
            EXPECT_EQ(board_io_ioctl(fd, code, &r), 0);
            EXPECT_EQ(r.ret, static_cast<int>(code) * 100);
        }
    };
    // One request from each of the layer's two entries, so a lock per entry would not be enough:
    // both share fake_inside.
    std::thread a(client, NAND_IOCTL_ISP_USER_PARTITION), b(client, NAND_IOCTL_HAL_NAND_DEBUG_CLOSE);
    a.join();
    b.join();
    // The fake's counter is a plain increment, so an exact 400 also depends on the calls not
    // overlapping.
    EXPECT_EQ(var("fake_requests"), 2 * kPerThread);
    EXPECT_EQ(var("fake_overlaps"), 0);
    board_io_close(fd);
}

TEST_F(HalNandNode, ADetachedNodeRefusesEverything) {
    auto node = std::make_shared<board::HalNandNode>(board::LayerEntries::of(s));
    // Replaces the fixture's node at the same path, to keep a pointer on which detach can be
    // called.
    board_io::add_node("/dev/hal_nand", node);
    int fd = open();
    node->detach();
    hal_nand_isp_close_t close{};
    EXPECT_EQ(board_io_ioctl(fd, NAND_IOCTL_ISP_CLOSE, &close), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(board_io_close(fd), 0);
    // The one reference is from the open before detach: the refused open added none and the close
    // gave none back.
    EXPECT_EQ(var("fake_ref_count"), 1);  // the layer is no longer reached
}

TEST(BoardIoHost, PathsWithoutANodeAreAbsent) {
    EXPECT_EQ(board_io_open("/dev/hal_nand", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    // No descriptor 5 is open, so the call fails before the null argument matters.
    EXPECT_EQ(board_io_ioctl(5, 1, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
