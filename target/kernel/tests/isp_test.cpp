// In-system programming and the debug requests through /dev/hal_nand: the
// protocol (signatures, unknown codes and actions, requests before an open,
// records and buffers outside the caller's memory, bounds), erase-all over
// bad blocks and failing erases, driver headers, the boot partitions' info
// and the user partitions' lists.
#include <algorithm>
#include <random>
#include <thread>

#include "isp_fixture.h"
#include "simnand/presets.h"

namespace isp {
namespace {

// Each test sends request records to the NAND layer on a simulated board and checks the record
// that comes back, and often the log, the layer's own state or the flash as well. The fixtures
// stack up: Isp brings up a board and opens the node, EraseAll puts off that bring-up so blocks
// can be marked first, and Store adds an open session, a full erase and a placed boot area. A
// session must be opened before other session requests work, and an erase or a streamed write goes
// start, continue, end. Outcomes travel in the record's ret field, while the node's own answer
// stays 0. Some tests call layer functions directly or edit the layer's state to reach cases that
// a normal request cannot.
constexpr int kNotOpen = -12, kFault = -14, kInvalid = -22, kNothingLeft = -75;

// SetUp stops at an open node and leaves the session closed, so a test can check the answers
// before an open; a test that needs a session calls isp_open() itself.
class Isp : public Layer {
protected:
    void SetUp() override {
        load_one(small_chip());
        ASSERT_EQ(open_node(), 3);
    }
    // One 12-byte entry list in caller memory.
    static std::vector<nand_user_partition_t> parts(std::initializer_list<std::uint32_t> sizes,
                                                    std::uint16_t attri = 0) {
        std::vector<nand_user_partition_t> v;
        // Half of each partition counts as filled, so data size and partition size can be told
        // apart: parts({1000}) gives one entry with data_size 500 and partition_size 1000.
        for (std::uint32_t size : sizes) v.push_back({size / 2, size, 0x11, 0, attri});
        return v;
    }
    // Returns the whole record, because a count comes back in nr_partition and not in ret. ret
    // starts at 1, so a result of 0 has to have been written by the layer. What nr means depends
    // on the action: the list's length for a configure, an entry's index for a get or an update.
    hal_nand_isp_user_partition_t user_partition(std::uint8_t action, std::uint8_t kind, std::uint16_t nr,
                                                 std::uint32_t list = 0) {
        hal_nand_isp_user_partition_t r{};
        r.ret = 1;
        r.action = action;
        r.partition_kind = kind;
        r.nr_partition = nr;
        r.p_user_partition_list = list;
        return call(NAND_IOCTL_ISP_USER_PARTITION, r);
    }
    int configure(std::uint8_t kind, const std::vector<nand_user_partition_t>& list) {
        // An empty list still maps one byte, since an empty vector may have no storage to map; the
        // copy below is skipped for the same reason. The mapping ends when this method returns, so
        // the layer can reach the list during this one request and not later.
        UserBuffer buf(std::max<std::size_t>(1, list.size() * sizeof(nand_user_partition_t)));
        if (!list.empty()) std::memcpy(buf.data(), list.data(), list.size() * sizeof(nand_user_partition_t));
        return user_partition(HAL_NAND_ISP_USER_PARTITION_CONFIG, kind, (std::uint16_t)list.size(),
                              buf.addr())
            .ret;
    }
    // Sends 999 as the count, a value no list can hold, so an answer the layer failed to fill in
    // would show. Kind 1 is the APP list, kind 2 the DATA list and kind 0 both added together.
    std::uint16_t count(std::uint8_t kind) {
        auto r = user_partition(HAL_NAND_ISP_USER_PARTITION_COUNT, kind, 999);
        EXPECT_EQ(r.ret, 0);
        return r.nr_partition;
    }
};

// ------------------------------------------------------------ protocol

TEST_F(Isp, OpenWithAWrongSignatureAllocatesNothingAndLeavesTheSessionClosed) {
    // Taken after the bring-up, so that the comparison below covers the refused open alone and not
    // the allocations made while loading.
    const unsigned long before = s().kmalloc_calls();
    EXPECT_EQ(call(NAND_IOCTL_ISP_OPEN, hal_nand_isp_open_t{0x12345678, 7}).ret, -1);
    EXPECT_EQ(s().kmalloc_calls(), before);
    EXPECT_TRUE(logged("NAND_IOCTL_ISP_OPEN isp_sig not match[12345678]\n"));
    // The request after the refused open shows that no half-open session stays behind.
    EXPECT_EQ(erase(HAL_NAND_ISP_ACTION_START).ret, kNotOpen);
}

// The session's own lines stand as they are, whatever the debug threshold.
TEST_F(Isp, SessionLinesAreWholeAndOutliveTheDebugThreshold) {
    s32* threshold = s().var<s32>("nand_log_level_threshold");
    for (int kind = 0; kind < 8; ++kind) threshold[kind] = 0;
    // Stricter than logged(): the text must stand at the very start of the log or right after a
    // newline, so a line that gained a prefix fails here although logged() would still find it.
    // The texts passed in end with a newline, which pins the end of the line as well.
    auto logged_line = [this](const std::string& line) {
        const std::string& log = s().log();
        return log.compare(0, line.size(), line) == 0 || log.find("\n" + line) != std::string::npos;
    };
    EXPECT_EQ(call(NAND_IOCTL_ISP_OPEN, hal_nand_isp_open_t{0x1234, 7}).ret, -1);
    EXPECT_TRUE(logged_line("NAND_IOCTL_ISP_OPEN isp_sig not match[1234]\n")) << s().log();
    ASSERT_EQ(isp_open(), 0);
    EXPECT_TRUE(logged_line("NAND_IOCTL_ISP_OPEN success allocate [65536] buffer\n"));
    EXPECT_TRUE(logged_line("NAND_IOCTL_ISP_OPEN nr_data_user_partition[0]nr_app_user_partition[0]\n"));
    // Action 7 is unknown to this request, so ret comes back as the 1 that was sent, yet the line
    // naming the action is still logged.
    EXPECT_EQ(call(NAND_IOCTL_ISP_HANDLE_GBT, hal_nand_isp_handle_gbt_t{1, 7, {}, 0}).ret, 1);
    EXPECT_TRUE(logged_line("hal_nand_ioctl_isp_handle_gbt. action[7]\n"));
    EXPECT_EQ(erase(HAL_NAND_ISP_ACTION_START, 1, 64).ret, 0);
    EXPECT_TRUE(logged_line("erase_option[1]nr_per_continue[64]\n"));
    // Called directly, because the bring-up has already run it. Nothing has been stored on this
    // chip, so it must fail; its result is kept because the logged line has to show that same
    // number.
    const int loaded = s().fn<int()>("hal_nand_user_partition_info_init")();
    ASSERT_NE(loaded, 0) << "no second header on this chip";
    EXPECT_TRUE(logged_line("check hal_nand_user_partition_info_init ret[" + std::to_string(loaded) +
                            "]ver[0]nr_app[0]nr_data[0]\n"));
    EXPECT_FALSE(logged("QRNAND DEBUG:NAND_IOCTL_ISP_OPEN"));
}

TEST_F(Isp, RequestsBeforeAnOpenAnswerNoMemoryAndChangeNothing) {
    // Walks the codes from the header read to the last one, so a new request added inside that
    // range is covered without a change here. The open request lies outside it.
    for (unsigned code = NAND_IOCTL_ISP_READ_HEADER; code <= NAND_IOCTL_ISP_LAST; ++code) {
        std::uint8_t record[128] = {};
        record[0] = 1;  // an action where the record has one first
        // Records that begin with ret, such as hal_nand_isp_handle_gbt_t, carry their action right
        // after it, at offset 4. Setting both places gives either layout an action of 1.
        record[4] = 1;
        ASSERT_EQ(board_io_ioctl(fd_, code, record), 0) << code;
        s32 ret;
        // The place of ret differs between records, so it is looked up by code. It is copied out
        // because the record here is a plain byte array, not an object of the record's type.
        std::memcpy(&ret, record + hal_nand_ioctl_ret_offset(code), sizeof ret);
        EXPECT_EQ(ret, kNotOpen) << code;
    }
    EXPECT_EQ(isp_open(), 0);
    EXPECT_EQ(isp_close(), 0);
    EXPECT_EQ(erase(HAL_NAND_ISP_ACTION_START).ret, kNotOpen);  // closed again
}

TEST_F(Isp, UnknownCodesAndActionsAndRecordsOutsideTheCallersMemory) {
    // The entry points are called directly, since an address of the test's own choosing has to be
    // passed as the record. When the record cannot be read there is no ret to fill, so the failure
    // is the function's return value.
    auto isp = s().fn<int(u32, u32, u32)>("hal_nand_ioctl_isp");
    auto debug = s().fn<int(u32, u32, u32)>("hal_nand_ioctl_debug");
    EXPECT_EQ(isp(0, 0, 0), -25);
    EXPECT_EQ(isp(0, 16, 0), -25);
    EXPECT_EQ(debug(0, 72, 0), -25);
    // No session is open yet, and still the answer is kFault rather than kNotOpen: the record is
    // fetched before the session is looked at.
    EXPECT_EQ(isp(0, NAND_IOCTL_ISP_ERASE_ALL, 0x7FFF0000u), kFault);  // nobody's record
    EXPECT_TRUE(logged("NAND_IOCTL_ISP_ERASE_ALL copy_from_user fail[36]\n"));
    EXPECT_EQ(debug(0, NAND_IOCTL_HAL_NAND_DEBUG_COMMAND, 0x7FFF0000u), kFault);
    {
        // The address itself is mapped, but 8 bytes cannot supply 36, so a record that is only
        // partly there counts as unreadable too.
        UserBuffer short_record(8);  // an erase-all record is 36 bytes
        EXPECT_EQ(isp(0, NAND_IOCTL_ISP_ERASE_ALL, short_record.addr()), kFault);
    }

    ASSERT_EQ(isp_open(), 0);
    for (std::uint8_t action : {0, 4, 200}) EXPECT_EQ(erase(action).ret, 1) << int(action);  // ret as sent
    hal_nand_isp_handle_driver_header_t headers{1234, 9, {}, 0};
    EXPECT_EQ(call(NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER, headers).ret, 1234);
    // A nested pointer nobody handed over.
    headers = {0, HAL_NAND_ISP_HEADER_GET, {}, 0x7FFF0000u};
    EXPECT_EQ(call(NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER, headers).ret, kFault);
    EXPECT_EQ(user_partition(HAL_NAND_ISP_USER_PARTITION_CONFIG, 1, 2, 0x7FFF0000u).ret, kFault);
    // The configure that could not read its list must not leave two empty entries behind.
    EXPECT_EQ(count(0), 0);
    hal_nand_isp_read_header_t read{};
    read.header_buf = 0x7FFF0000u;
    read.header_buf_size = 16;
    // The read's own failure comes first; a read that worked would report the copy.
    EXPECT_EQ(call(NAND_IOCTL_ISP_READ_HEADER, read).ret, -12017);
}

TEST_F(Isp, CallerValuesAreBoundedBeforeUse) {
    ASSERT_EQ(isp_open(), 0);
    // One byte more than the 65,536-byte buffer that an open allocates. The whole size is mapped,
    // so the refusal of 65,537 below comes from the bound and not from a failed copy.
    UserBuffer big(65537);
    struct ReadCase {
        std::uint8_t cs;
        std::uint32_t size;
        int ret;
    };
    // Chip selects run from 0 to 3, so 4 is the first one out of range and 255 the largest the
    // field can carry. Size 16 is acceptable, which leaves the chip select as the sole reason for
    // those two refusals.
    for (ReadCase c :
         {ReadCase{4, 16, kInvalid}, ReadCase{255, 16, kInvalid}, ReadCase{0, 65537, kInvalid}}) {
        hal_nand_isp_read_header_t r{};
        r.which_cs = c.cs;
        r.header_buf = big.addr();
        r.header_buf_size = c.size;
        r.ret = 1;
        EXPECT_EQ(call(NAND_IOCTL_ISP_READ_HEADER, r).ret, c.ret) << int(c.cs) << " " << c.size;
    }
    EXPECT_EQ(erase(HAL_NAND_ISP_ACTION_START, 0, 0).ret, kInvalid);  // a loop until nonzero would never end
    // The refused start left no erase behind to continue.
    EXPECT_EQ(erase(HAL_NAND_ISP_ACTION_CONTINUE).ret, kNothingLeft);

    EXPECT_EQ(configure(1, parts({1000, 2000})), 0);
    // Room for all 43 entries is mapped, so the refusal can only be about the count. A list holds
    // 42, as the accepted configure a few lines further down shows.
    UserBuffer list(43 * sizeof(nand_user_partition_t));
    EXPECT_EQ(user_partition(HAL_NAND_ISP_USER_PARTITION_CONFIG, 1, 43, list.addr()).ret, kInvalid);
    EXPECT_EQ(count(1), 2);  // refused before anything changed
    EXPECT_EQ(configure(2, std::vector<nand_user_partition_t>(42, {1, 1000, 0, 0, 0})), 0);
    EXPECT_EQ(count(2), 42);

    // Driver headers whose copy counts would index past the address table.
    UserBuffer headers(4 * HAL_NAND_DRIVER_HEADER_SIZE);
    // The request takes an address of an array of four addresses, one per chip select, so both the
    // headers and this array have to be mapped.
    std::uint32_t pointers[4];
    for (int cs = 0; cs < 4; ++cs) pointers[cs] = headers.addr() + cs * HAL_NAND_DRIVER_HEADER_SIZE;
    UserBuffer p_headers(sizeof pointers);
    std::memcpy(p_headers.data(), pointers, sizeof pointers);
    auto put = [&] {
        return call(NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER,
                    hal_nand_isp_handle_driver_header_t{1, HAL_NAND_ISP_HEADER_PUT, {}, p_headers.addr()})
            .ret;
    };
    // Headers with all copy counts at zero are accepted, so the refusals that follow come from the
    // single field changed before each.
    EXPECT_EQ(put(), 0);
    NandProfileHeader_st* second =
        reinterpret_cast<NandProfileHeader_st*>(headers.data() + HAL_NAND_DRIVER_HEADER_SIZE);
    second->BtLdrBlkCopies = 3;
    // Gives the layer's copy a value that neither the earlier put (0) nor the refused one (3)
    // would leave, so any write to it shows.
    control()->driver_header[1].header.boot.BtLdrBlkCopies = 1;
    EXPECT_EQ(put(), kInvalid);
    EXPECT_EQ(control()->driver_header[1].header.boot.BtLdrBlkCopies, 1) << "nothing taken";
    // Back to an accepted count, so that MAX_CS alone is the cause of the next refusal. The
    // fixture's headers use 0x11 for chip select 0 alone and active.
    second->BtLdrBlkCopies = 2;
    second->MAX_CS = 0x15;
    EXPECT_EQ(put(), kInvalid);
}

TEST_F(Isp, ASecondOpenRenewsTheBuffersAndCloseProtectsTheFlash) {
    ASSERT_EQ(isp_open(), 0);
    EXPECT_EQ(s().soc().wp_level, 1);
    const unsigned long before = s().kmalloc_calls();
    ASSERT_EQ(isp_open(), 0);  // a client that died with the session open
    // An open allocates two buffers, and an open on top of an open session allocates both anew
    // instead of failing, so a client can start over without a close.
    EXPECT_EQ(s().kmalloc_calls() - before, 2u);
    // Set by hand so that the close has something to clear. With the mark cleared, the next
    // erase-all searches the timing again.
    control()->native.profile[0].auto_timing_found = 1;
    EXPECT_EQ(isp_close(), 0);
    EXPECT_EQ(s().soc().wp_level, 0);
    EXPECT_EQ(control()->native.profile[0].auto_timing_found, 0);
    // Closing without a record still protects.
    ASSERT_EQ(isp_open(), 0);
    // The record is unreadable and the call reports it, but the write-protect level must drop all
    // the same: protecting the flash may not depend on the caller's memory.
    EXPECT_EQ(s().fn<int(u32, u32, u32)>("hal_nand_ioctl_isp")(0, NAND_IOCTL_ISP_CLOSE, 0x7FFF0000u), kFault);
    EXPECT_EQ(s().soc().wp_level, 0);
}

TEST_F(Isp, EraseAllSearchesTheTimingAgainAndWritesItIntoTheHeaders) {
    ASSERT_EQ(isp_open(), 0);
    // A reference into the layer's live state, as is the header below, so the checks after the
    // erase request see what the layer wrote.
    hal_nand_chip_profile_t& p = control()->native.profile[0];
    ASSERT_EQ(p.auto_timing_found, 1);  // the bring-up's search
    p.auto_timing_found = 0;            // as a close leaves it
    NandDriverHeader_st& h = control()->driver_header[0].header;
    h.boot.ACReadTiming = 0x1F02FF44;  // no override
    h.boot.ACwriteTiming = 0x1F2AFF44;
    EXPECT_EQ(erase(HAL_NAND_ISP_ACTION_START).ret, 0);
    // A chip that takes any cycle: the fastest entries, the write one with its margin.
    EXPECT_TRUE(logged("hal_nand_auto_set_ac_timing:read[0x01]write[0x11]\n"));
    EXPECT_EQ(p.auto_timing_found, 1);
    // The cycle found lands in bits 8 to 15: 0x01 from the logged read value in 0x1F2A0144, 0x11
    // from the write value in 0x1F2A1144. Both fields held 0xFF there before.
    EXPECT_EQ(h.boot.ACReadTiming, 0x1F2A0144u);
    EXPECT_EQ(h.boot.ACwriteTiming, 0x1F2A1144u);
    // The header changed, so its checksum has to be computed again; 0 means that it matches.
    EXPECT_EQ(s().fn<int(const NandProfileHeader_st*)>("hal_nand_check_header_checksum")(&h.boot), 0);
}

TEST_F(Isp, ReadHeaderSendsZerosPastWhatTheReadFilled) {
    ASSERT_EQ(isp_open(), 0);
    // Filled with 0xAB so that bytes the layer did not send stand out. The read fails on this
    // chip, and still the full 4,096 bytes are sent, as zeros rather than whatever the work buffer
    // held.
    UserBuffer out(4096, 0xAB);
    hal_nand_isp_read_header_t r{};
    r.header_buf = out.addr();
    r.header_buf_size = 4096;
    r = call(NAND_IOCTL_ISP_READ_HEADER, r);
    EXPECT_NE(r.ret, 0);  // a chip without headers
    EXPECT_EQ(out.bytes(), Bytes(4096, 0));
}

// ------------------------------------------------------------ debug requests

TEST_F(Isp, DebugRequestsCountChipSelectsOnlyWhileOpen) {
    hal_nand_debug_command_t count{};
    count.action = HAL_NAND_DEBUG_ACTION_NUM_OF_CS;
    EXPECT_EQ(call(NAND_IOCTL_HAL_NAND_DEBUG_COMMAND, count).ret, kNotOpen);
    // The two kinds of open have signatures of their own: the one that opens a programming session
    // is refused here and logged in hexadecimal.
    EXPECT_EQ(call(NAND_IOCTL_HAL_NAND_DEBUG_OPEN, hal_nand_debug_open_t{HAL_NAND_ISP_OPEN_SIGNATURE, 7}).ret,
              -1);
    EXPECT_TRUE(logged("NAND_IOCTL_HAL_NAND_DEBUG_OPEN debug_sig not match[49535031]\n"));
    EXPECT_EQ(
        call(NAND_IOCTL_HAL_NAND_DEBUG_OPEN, hal_nand_debug_open_t{HAL_NAND_DEBUG_OPEN_SIGNATURE, 7}).ret, 0);
    EXPECT_EQ(s().soc().wp_level, 1);
    count.ret = 5;
    count = call(NAND_IOCTL_HAL_NAND_DEBUG_COMMAND, count);
    EXPECT_EQ(count.ret, 0);
    EXPECT_EQ(count.num_of_cs, 1);
    hal_nand_debug_command_t other{};
    other.action = 99;
    other.ret = 5;
    // An unknown debug action answers 0 over the 5 that was sent, unlike the unknown session
    // actions, which leave ret alone.
    EXPECT_EQ(call(NAND_IOCTL_HAL_NAND_DEBUG_COMMAND, other).ret, 0);
    EXPECT_EQ(call(NAND_IOCTL_HAL_NAND_DEBUG_CLOSE, hal_nand_debug_close_t{7}).ret, 0);
    EXPECT_EQ(s().soc().wp_level, 0);
    EXPECT_EQ(call(NAND_IOCTL_HAL_NAND_DEBUG_COMMAND, count).ret, kNotOpen);
}

// ------------------------------------------------------------ erase-all

class EraseAll : public Isp {
protected:
    // Replaces the bring-up of Isp with nothing, because the marks must be on the chip before the
    // node is opened. Each test calls with_tags() first; until then there is no board, and s() or
    // chip() would follow a null pointer.
    void SetUp() override {}
    // A small chip with a block of each tag and the faults a test wants.
    void with_tags(std::function<void(simnand::NandChip&)> faults = nullptr) {
        load_one(small_chip(), {5});  // the maker's mark, 0x00
        put_tag(9, 0x44);             // marked bad by a system
        put_tag(13, 0x55);            // found bad at a first scan
        put_tag(17, 0x5A);
        put_tag(21, 0x77);  // unstable: erased and used again
        // Runs between the load and the open, so a fault set here is in force from the layer's
        // first access through the node.
        if (faults) faults(chip());
        ASSERT_EQ(open_node(), 3);
        ASSERT_EQ(isp_open(), 0);
    }
    // Writes the mark into the first page of the block at byte 2048, the first byte behind the 2
    // KiB of data. The rest of the page is 0xFF, as after an erase, so the mark is all that sets
    // the block apart.
    void put_tag(std::uint32_t block, std::uint8_t tag) {
        Bytes page(chip().page_bytes(), 0xFF);
        page[2048] = tag;
        chip().set_page(chip().row_of(block, 0), page);
    }
    hal_nand_gbt_t& gbt() { return control()->gbt[0]; }
    // The table stores each good block as an offset from a base that 128 entries share, so entry
    // 300 is base[2] + offset[300]. Only the first good_block entries count; what lies behind them
    // is not looked at.
    bool in_table(std::uint32_t block) {
        hal_nand_gbt_t& t = gbt();
        for (std::uint32_t g = 0; g < t.good_block; ++g)
            if (t.base[g / 128] + t.offset[g] == block) return true;
        return false;
    }
};

TEST_F(EraseAll, BuildsTheTableAroundBadBlocksOfEveryTag) {
    with_tags();
    // 1,024 blocks at 256 per continue make four batches. The bad blocks 5, 9, 13 and 17 all lie
    // in the first, so that batch reports four and the others none.
    auto start = erase(HAL_NAND_ISP_ACTION_START, 0, 256);
    EXPECT_EQ(start.ret, 0);
    EXPECT_EQ(start.total_blk, 1024u);
    auto first = erase(HAL_NAND_ISP_ACTION_CONTINUE);
    EXPECT_EQ(first.ret, 0);
    EXPECT_EQ(first.acc_bad_blk, 4u);
    // An end sent too early succeeds without ending anything: the totals stay as sent and the
    // continues below carry on with the second batch.
    auto early_end = erase(HAL_NAND_ISP_ACTION_END);
    EXPECT_EQ(early_end.ret, 0);
    EXPECT_EQ(early_end.total_bad_blk, 0u) << "totals as sent before the last block";
    // Starts at 1 for the batch already done above. The call that answers kNothingLeft leaves the
    // loop before the count goes up, so four batches give 4.
    int continues = 1;
    for (;; ++continues) {
        auto r = erase(HAL_NAND_ISP_ACTION_CONTINUE);
        if (r.ret == kNothingLeft) break;
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(r.acc_bad_blk, 0u);
    }
    EXPECT_EQ(continues, 4);
    // Empties the record of chip traffic, so that whatever the next continue sent to the chip
    // would be the only thing in it.
    chip().trace().clear();
    EXPECT_EQ(erase(HAL_NAND_ISP_ACTION_CONTINUE).ret, kNothingLeft);
    EXPECT_EQ(chip().trace().str(), "") << "nothing touched after the last block";
    auto end = erase(HAL_NAND_ISP_ACTION_END);
    EXPECT_EQ(end.total_bad_blk, 4u);
    EXPECT_EQ(end.total_later_bad_blk, 0u);
    EXPECT_TRUE(gbt().valid);
    EXPECT_EQ(gbt().good_block, 1020u);
    EXPECT_EQ(control()->driver_header[0].header.boot.BadBlockNum, 4);
    for (std::uint32_t b : {5u, 9u, 13u, 17u}) EXPECT_FALSE(in_table(b)) << b;
    for (std::uint32_t b : {0u, 21u, 1023u}) EXPECT_TRUE(in_table(b)) << b;
    EXPECT_TRUE(logged("blk_addr[1023] good table set to valid.cs[0]bad[4]good[1020]\n"));
    EXPECT_EQ(s().soc().wp_level, 0) << "protected between continues";
}

TEST_F(EraseAll, AnEraseThatFailsCountsAsBadAndOneThatHangsIsReportedForItsBatch) {
    with_tags([](simnand::NandChip& c) { c.knobs.erase_fail_blocks = {30}; });
    // With option 2 the marks do not count: blocks 5, 9, 13 and 17 are erased like the rest, which
    // is why the total at the end is 2 and not 6.
    ASSERT_EQ(erase(HAL_NAND_ISP_ACTION_START, 2, 16).ret, 0);  // plain erases
    auto first = erase(HAL_NAND_ISP_ACTION_CONTINUE);           // blocks 0-15
    EXPECT_EQ(first.ret, 0);
    auto second = erase(HAL_NAND_ISP_ACTION_CONTINUE);  // 16-31: 30 fails its erase
    EXPECT_EQ(second.ret, 0);
    EXPECT_EQ(second.acc_bad_blk, 1u);
    // Block 32 hangs; 33-47 erase well after it.
    chip().knobs.long_busy_once = 1500 * simnand::kMs;  // beyond the erase's wait
    auto third = erase(HAL_NAND_ISP_ACTION_CONTINUE);
    // A block whose erase fails is counted and its batch still answers 0; a block that never gets
    // ready makes its batch answer an error, and a different one from kEraseFail. In both cases
    // the erase goes on with the following blocks.
    EXPECT_NE(third.ret, 0);
    EXPECT_NE(third.ret, kEraseFail);
    EXPECT_FALSE(in_table(32));
    int ret;
    while ((ret = erase(HAL_NAND_ISP_ACTION_CONTINUE).ret) != kNothingLeft) ASSERT_EQ(ret, 0);
    auto end = erase(HAL_NAND_ISP_ACTION_END);
    EXPECT_EQ(end.total_bad_blk, 2u);  // the failed erase and the hung block
    EXPECT_TRUE(gbt().valid);
    EXPECT_TRUE(in_table(31));
    EXPECT_TRUE(in_table(33));
    EXPECT_EQ(control()->driver_header[0].header.boot.BadBlockNum, 2);
}

TEST_F(EraseAll, StartClearsTheSessionsUserPartitions) {
    with_tags();
    // Configured but not stored, so the list lives in the session alone, and that is the copy a
    // start has to empty.
    ASSERT_EQ(configure(1, parts({1000})), 0);
    EXPECT_EQ(count(0), 1);
    ASSERT_EQ(erase(HAL_NAND_ISP_ACTION_START).ret, 0);
    EXPECT_EQ(count(0), 0);
}

// ------------------------------------------------------------ headers and the boot area

TEST_F(Isp, DriverHeadersPutTakeTheirTimingsAndComeBackWithGet) {
    ASSERT_EQ(isp_open(), 0);
    UserBuffer in(4 * HAL_NAND_DRIVER_HEADER_SIZE), out(4 * HAL_NAND_DRIVER_HEADER_SIZE);
    // A pattern in every byte, so that a field lost or moved on the way in or out shows in the
    // final comparison. The copy counts and MAX_CS are then overwritten, because a put refuses
    // values out of range.
    for (std::size_t i = 0; i < in.bytes().size(); ++i) in.bytes()[i] = std::uint8_t(i * 7);
    for (int cs = 0; cs < 4; ++cs) {
        auto* h = reinterpret_cast<NandProfileHeader_st*>(in.data() + cs * HAL_NAND_DRIVER_HEADER_SIZE);
        h->SecondHdrBlkCopies = h->ScanRamBlkCopies = h->SmallBLBlkCopies = h->HWPreInit_BlkCopies =
            h->BtLdrBlkCopies = 2;
        h->MAX_CS = 0x11;
    }
    auto* boot = reinterpret_cast<NandDriverHeader_st*>(in.data());
    struct TimingCase {
        std::uint8_t read_byte, write_byte, aux_read, aux_write;
    };
    const hal_nand_chip_profile_t& p = control()->native.profile[0];
    auto dma = s().fn<u32(u32)>("hal_nand_convert_dma_timing_to_register_value");
    // The first case carries timing bytes in the header fields and they win over the aux ones. The
    // second has 0xFF there, which means no value given, so the aux bytes 0x29 and 0x30 are used.
    for (TimingCase c : {TimingCase{0x45, 0x41, 0x29, 0x30}, TimingCase{0xFF, 0xFF, 0x29, 0x30}}) {
        // Replaces bits 8 to 15 and keeps the rest: 0x12345678 with a read byte of 0x45 becomes
        // 0x12344578.
        boot->boot.ACReadTiming = (boot->boot.ACReadTiming & ~0xFF00u) | c.read_byte << 8;
        boot->boot.ACwriteTiming = (boot->boot.ACwriteTiming & ~0xFF00u) | c.write_byte << 8;
        boot->aux.read_dma_timing = c.aux_read;
        boot->aux.write_dma_timing = c.aux_write;
        std::uint32_t ptrs[4], outs[4];
        for (int cs = 0; cs < 4; ++cs) {
            ptrs[cs] = in.addr() + cs * HAL_NAND_DRIVER_HEADER_SIZE;
            outs[cs] = out.addr() + cs * HAL_NAND_DRIVER_HEADER_SIZE;
        }
        UserBuffer p_in(sizeof ptrs), p_out(sizeof outs);
        std::memcpy(p_in.data(), ptrs, sizeof ptrs);
        std::memcpy(p_out.data(), outs, sizeof outs);
        EXPECT_EQ(call(NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER,
                       hal_nand_isp_handle_driver_header_t{1, HAL_NAND_ISP_HEADER_PUT, {}, p_in.addr()})
                      .ret,
                  0);
        const bool from_header = c.read_byte != 0xFF;
        // The profile holds the register form of a timing, not the byte from the header, so the
        // expected value goes through the layer's own conversion.
        EXPECT_EQ(p.read_dma_timing, dma(from_header ? c.read_byte : c.aux_read));
        EXPECT_EQ(p.write_dma_timing, dma(from_header ? c.write_byte : c.aux_write));
        EXPECT_EQ(logged("use input header read timing value[0x45] now. cs[0]\n"), true);
        EXPECT_EQ(call(NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER,
                       hal_nand_isp_handle_driver_header_t{1, HAL_NAND_ISP_HEADER_GET, {}, p_out.addr()})
                      .ret,
                  0);
        // A put takes timings out of the headers but must hand the headers themselves back
        // unchanged, for all four chip selects.
        EXPECT_EQ(out.bytes(), in.bytes());
    }
}

TEST_F(Isp, BootPartitionInfoRefusesUnknownPartitions) {
    ASSERT_EQ(isp_open(), 0);
    hal_nand_isp_boot_partition_t r{};
    r.action = HAL_NAND_ISP_BOOT_PARTITION_EACH_INFO;
    r.each_partition.which_partition = 6;
    EXPECT_EQ(call(NAND_IOCTL_ISP_BOOT_PARTITION, r).ret, kInvalid);
    r.each_partition.which_partition = HAL_NAND_BOOT_PART_HEADER;
    r = call(NAND_IOCTL_ISP_BOOT_PARTITION, r);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.each_partition.nr_block_copies, 2);
    EXPECT_EQ(r.each_partition.sector_size_in_byte, 1792u);
    // A header counting more block copies than the address table holds.
    control()->driver_header[0].header.boot.BtLdrBlkCopies = 168;
    // Cleared of the previous answer, so that end_phy_block can only be nonzero if this request
    // filled it.
    r.each_partition = {};
    r.each_partition.which_partition = HAL_NAND_BOOT_PART_BOOTLOADER;
    r = call(NAND_IOCTL_ISP_BOOT_PARTITION, r);
    EXPECT_EQ(r.ret, kInvalid);
    EXPECT_EQ(r.each_partition.end_phy_block, 0u) << "nothing read past the table";
}

// ------------------------------------------------------------ user partitions

TEST_F(Isp, UserPartitionListsCountGetAndUpdateWithinTheirPartitions) {
    ASSERT_EQ(isp_open(), 0);
    ASSERT_EQ(configure(1, parts({1000, 2000, 3000})), 0);
    ASSERT_EQ(configure(2, parts({4000})), 0);
    EXPECT_EQ(count(1), 3);
    EXPECT_EQ(count(2), 1);
    EXPECT_EQ(count(0), 4);
    // Kinds end at 2; anything above is invalid rather than an empty list.
    EXPECT_EQ(user_partition(HAL_NAND_ISP_USER_PARTITION_COUNT, 3, 0).ret, kInvalid);

    UserBuffer one(sizeof(nand_user_partition_t));
    auto entry = [&] {
        nand_user_partition_t e;
        std::memcpy(&e, one.data(), sizeof e);
        return e;
    };
    EXPECT_EQ(user_partition(HAL_NAND_ISP_USER_PARTITION_GET, 1, 2, one.addr()).ret, 0);
    EXPECT_EQ(entry().partition_size, 3000u);
    // Indexes start at 0, so 3 is one past a list of three. The DATA list with its single entry
    // ends at index 1, whatever the APP list holds.
    EXPECT_EQ(user_partition(HAL_NAND_ISP_USER_PARTITION_GET, 1, 3, one.addr()).ret, kNothingLeft);
    EXPECT_EQ(user_partition(HAL_NAND_ISP_USER_PARTITION_GET, 2, 1, one.addr()).ret, kNothingLeft);

    struct Update {
        std::uint8_t kind;
        std::uint16_t index;
        std::uint32_t data_size;
        int ret;
    };
    // An update may fill its partition exactly, 2000 of 2000 sectors, but not go one over. An
    // index past the end gets the same answer as too much data.
    for (Update u : {Update{1, 1, 2000, 0}, Update{1, 1, 2001, kNothingLeft}, Update{1, 3, 1, kNothingLeft},
                     Update{2, 0, 4000, 0}, Update{2, 1, 1, kNothingLeft}}) {
        // Fields other than data_size carry odd values, so the checks below can tell which ones an
        // update takes: the user byte changes, the partition size and attri stay.
        nand_user_partition_t e{u.data_size, 12345, 0x99, 0x77, 0x5555};
        std::memcpy(one.data(), &e, sizeof e);
        EXPECT_EQ(user_partition(HAL_NAND_ISP_USER_PARTITION_UPDATE, u.kind, u.index, one.addr()).ret, u.ret)
            << int(u.kind) << " " << u.index << " " << u.data_size;
    }
    EXPECT_EQ(user_partition(HAL_NAND_ISP_USER_PARTITION_GET, 1, 1, one.addr()).ret, 0);
    // Still 2000 from the first case: the refused 2001 did not reach the entry.
    EXPECT_EQ(entry().data_size, 2000u);
    EXPECT_EQ(entry().user_byte, 0x99);
    EXPECT_EQ(entry().partition_size, 2000u) << "the layout stays";
    EXPECT_EQ(entry().attri, 0);
}

// Layout of a list after the boot area: spare shares and the first entry's minimum.
TEST_F(Isp, ListsAreLaidOutAfterTheBootAreaWithTheirSpareBlocks) {
    ASSERT_EQ(isp_open(), 0);
    hal_nand_isp_boot_partition_t totals{};
    totals.action = HAL_NAND_ISP_BOOT_PARTITION_TOTAL_INFO;
    totals = call(NAND_IOCTL_ISP_BOOT_PARTITION, totals);
    ASSERT_EQ(totals.ret, 0);
    // A gap of 20 good blocks separates the last boot block from the first user partition.
    const std::uint32_t start = totals.total_partition.end_good_block + 20;
    const std::uint32_t block = 256;  // sectors of a 128 KiB block
    auto configure_in = s().fn<int(NandUserPartitionHeader_st*, u32, const nand_user_partition_t*, u32)>(
        "hal_nand_user_partition_configure");
    struct Case {
        std::vector<std::uint32_t> blocks;
        std::uint16_t attri;
        std::vector<std::uint16_t> spare;
    };
    // The spare share is 2 percent for attri 0 and 10 percent for attri 1, rounded down, with at
    // least 2 blocks for the first entry. So 10 blocks get 0.2, raised to 2 when first and cut to
    // 0 when second; 49 blocks get 0 and 50 get 1; with attri 1, 20 blocks get 2.
    for (const Case& c : {Case{{10, 10, 100}, 0, {2, 0, 2}}, Case{{100, 20, 9}, 1, {10, 2, 0}},
                          Case{{150, 49, 50}, 0, {3, 0, 1}}}) {
        std::vector<nand_user_partition_t> list;
        // Five sectors short of a whole number of blocks, to show that sizes are rounded up: 10 *
        // 256 - 5 = 2,555 sectors still take 10 blocks.
        for (std::uint32_t n : c.blocks) list.push_back({1, n * block - 5, 0, 0, c.attri});
        NandUserPartitionHeader_st h{};
        for (std::uint32_t kind : {1u, 2u}) {
            ASSERT_EQ(configure_in(&h, kind, list.data(), (u32)list.size()), 0);
            const nand_user_partition_info_t* e = kind == 2 ? h.data : h.app;
            std::uint32_t at = start;
            for (std::size_t i = 0; i < list.size(); ++i) {
                EXPECT_EQ(e[i].start, at) << i;
                EXPECT_EQ(e[i].nr, c.blocks[i]) << i;
                EXPECT_EQ(e[i].spare, c.spare[i]) << i << " of " << c.blocks[0];
                // Each entry begins behind the blocks and spares of the one before. For the first
                // case that puts the entries at start, start + 12 and start + 22.
                at += e[i].nr + e[i].spare;
            }
        }
        EXPECT_EQ(h.nr_app, list.size());
        EXPECT_EQ(h.nr_data, list.size());
    }
}

// Sizes whose block or spare counts the list cannot hold are refused and
// the configured list stays.
TEST_F(Isp, UserPartitionSizesBeyondTheListsCountsAreRefused) {
    ASSERT_EQ(isp_open(), 0);
    ASSERT_EQ(configure(1, parts({1000, 2000})), 0);
    // 0xFFFFFFFF sectors round up to 16,777,216 blocks of 256. In the second list the first entry
    // is fine, so the whole list has to be checked before any of it replaces the old one.
    for (std::vector<nand_user_partition_t> list :
         {std::vector<nand_user_partition_t>{{1, 0xFFFFFFFFu, 0, 0, 0}},
          std::vector<nand_user_partition_t>{{1, 1000, 0, 0, 0}, {1, 0xFFFFFF00u, 0, 0, 1}}})
        EXPECT_EQ(configure(1, list), kInvalid);
    EXPECT_EQ(count(1), 2);
    UserBuffer one(sizeof(nand_user_partition_t));
    EXPECT_EQ(user_partition(HAL_NAND_ISP_USER_PARTITION_GET, 1, 1, one.addr()).ret, 0);
    nand_user_partition_t e;
    std::memcpy(&e, one.data(), sizeof e);
    EXPECT_EQ(e.partition_size, 2000u);
}

TEST_F(Isp, WithoutUserPartitionsTheAccessorsReportTheDefaults) {
    // Runs without opening a session: the accessors have to answer even when no partition was ever
    // stored.
    auto sectors = s().fn<void(int, u32*, u8*)>("GetPartSectorInfoFromBth");
    EXPECT_EQ(s().fn<int()>("GetPartNumFromBth")(), 0);
    // Part 0 gets defaults of its own and the later ones share theirs; 5 shows that no index is
    // treated as out of range here.
    for (int part : {0, 1, 5}) {
        u32 n = 0;
        u8 attr = 0;
        sectors(part, &n, &attr);
        EXPECT_EQ(n, part == 0 ? 65536u : 20480u);
        EXPECT_EQ(attr, part == 0 ? 1 : 3);
    }
    nand_user_partition_t out;
    EXPECT_EQ(s().fn<int(u32, u32, nand_user_partition_t*)>("hal_nand_user_partition_get_info")(1, 0, &out),
              kInvalid);
    EXPECT_EQ(s().fn<int()>("GetDataBankLogicSizeFromBth")(), 512);
    EXPECT_EQ(s().fn<int()>("GetDataBankRecycleSizeFromBth")(), 64);
    EXPECT_EQ(s().fn<int()>("GetAppPercentFromBth")(), 2);
}

TEST_F(Isp, AHeaderIsCheckedBySumMarkerAndCounts) {
    auto sum = s().fn<void(NandUserPartitionHeader_st*)>("hal_nand_cal_user_partition_header_checksum");
    auto check =
        s().fn<int(const NandUserPartitionHeader_st*)>("hal_nand_check_user_partition_header_checksum");
    NandUserPartitionHeader_st h{};
    h.version = 3;
    h.nr_app = 2;
    // The last entry of the DATA list, with a value that makes the sum overflow. The sum wraps at
    // 32 bits: 3 + 2 + 0xFFFFFFFF gives 4.
    h.data[41].part.data_size = 0xFFFFFFFF;
    sum(&h);
    EXPECT_EQ(check(&h), 0);
    EXPECT_EQ(h.checksum, 3u + 2u + 0xFFFFFFFFu);
    h.data_rest[15] = 1;  // the last word counts too
    EXPECT_EQ(check(&h), kChecksum);
}

// ------------------------------------------------------------ storing user partitions

class Store : public Isp {
protected:
    // The order matters: the erase needs the session, and the boot area is placed on the
    // good-block tables that the erase builds. At 1,024 blocks per continue the whole chip takes a
    // single batch.
    void SetUp() override {
        Isp::SetUp();
        ASSERT_EQ(isp_open(), 0);
        for (int ret : erase_all(2, 1024)) ASSERT_EQ(ret, 0);
        place_boot_area();
    }
    // Driver headers with two copies of everything, and the boot area placed
    // from them on the fresh tables.
    void place_boot_area() {
        // The put comes before the sizes, since the placement takes its copy counts from the
        // layer's headers. The caller's headers are unmapped when this method returns, after both
        // requests are done.
        HeaderSet headers;
        headers.set_counts();
        ASSERT_EQ(driver_headers(HAL_NAND_ISP_HEADER_PUT, headers.addr()), 0);
        ASSERT_EQ(configure_boot_partitions({3000, 2000, 4000, 7000}), 0);
    }
    // One store writes both lists, whichever kind is passed: the first test below stores once and
    // finds its APP and DATA entries together.
    int store() { return user_partition(HAL_NAND_ISP_USER_PARTITION_STORE, 1, 0).ret; }
    // A reference to the layer's own header, not a snapshot, so it shows the state after the
    // latest store or reload. A value needed for a later comparison has to be copied out.
    const NandUserPartitionHeader_st& committed() {
        return *s().fn<NandUserPartitionHeader_st*()>("hal_nand_user_partition_header")();
    }
    int reload() { return s().fn<int()>("hal_nand_user_partition_info_init")(); }
};

TEST_F(Store, TheFirstStoreAfterEraseAllIsVersionOneAndTheLayerReloadsIt) {
    ASSERT_EQ(configure(1, parts({1000, 2000})), 0);
    ASSERT_EQ(configure(2, parts({4000})), 0);
    EXPECT_EQ(store(), 0);
    EXPECT_EQ(committed().version, 1u);
    EXPECT_EQ(committed().nr_app, 2);
    EXPECT_EQ(committed().nr_data, 1);
    EXPECT_EQ(s().fn<int()>("GetPartNumFromBth")(), 3);
    nand_user_partition_t info{};
    EXPECT_EQ(s().fn<int(u32, u32, nand_user_partition_t*)>("hal_nand_user_partition_get_info")(1, 1, &info),
              0);
    EXPECT_EQ(info.partition_size, 2000u);
    u32 sectors = 0;
    u8 attr = 0x42;
    // Parts are numbered through both lists, APP first: with two APP entries, part 2 is the first
    // DATA entry. For a DATA part the size is given but the attribute byte is not written.
    s().fn<void(int, u32*, u8*)>("GetPartSectorInfoFromBth")(2, &sectors, &attr);  // DATA[0]
    EXPECT_EQ(sectors, committed().data[0].nr * 256u);
    EXPECT_EQ(attr, 0x42) << "left as it was";
    nand_user_partition_info_t priv{};
    // Kind 0 indexes across both lists in the same way, so index 2 is the DATA entry of 4000
    // sectors.
    EXPECT_EQ(s().fn<int(u32, u32, nand_user_partition_info_t*)>("hal_nand_partition_priv_get")(0, 2, &priv),
              0);
    EXPECT_EQ(priv.part.partition_size, 4000u);
    // The APP area starts 20 good blocks after the boot area.
    hal_nand_isp_boot_partition_t totals{};
    totals.action = HAL_NAND_ISP_BOOT_PARTITION_TOTAL_INFO;
    totals = call(NAND_IOCTL_ISP_BOOT_PARTITION, totals);
    EXPECT_EQ(s().fn<u16()>("GetAppStartBlkFromBth")(), totals.total_partition.end_good_block + 20);

    // A further store raises the version, and the reload must then pick version 2 from flash, not
    // the first one.
    EXPECT_EQ(store(), 0);
    EXPECT_EQ(committed().version, 2u);
    EXPECT_EQ(reload(), 0);
    EXPECT_EQ(committed().version, 2u);
}

TEST_F(Store, AHeaderThatCountsBeyondItsListsIsNotTaken) {
    ASSERT_EQ(configure(1, parts({1000})), 0);
    ASSERT_EQ(store(), 0);
    // The layer's own header serves as the template for a forged one. The checksum has to be
    // computed last, after the count, marker and version are set, or the reload would refuse the
    // header for its sum and never get to the count.
    auto* h = s().fn<NandUserPartitionHeader_st*()>("hal_nand_user_partition_header")();
    // Flash holding a header whose sum matches but whose count no list holds.
    h->nr_app = 43;
    h->marker = HAL_NAND_USER_PART_MARKER;
    h->version = 5;
    s().fn<void(NandUserPartitionHeader_st*)>("hal_nand_cal_user_partition_header_checksum")(h);
    std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(h),
                                    reinterpret_cast<std::uint8_t*>(h) + HAL_NAND_USER_PART_HEADER_SIZE);
    EXPECT_EQ(s().fn<int(const u8*, u32)>("hal_nand_write_secondhdr")(bytes.data(), (u32)bytes.size()), 0);
    EXPECT_EQ(reload(), kInvalidHeader);
    // The refused header must not linger in memory either, so the accessors see no partitions
    // rather than 43.
    EXPECT_EQ(committed().nr_app, 0);
    EXPECT_EQ(committed().version, 0u);
    EXPECT_EQ(s().fn<int()>("GetPartNumFromBth")(), 0);
}

TEST_F(Store, APowerCutMidStoreLeavesOneWholeCopy) {
    ASSERT_EQ(configure(1, parts({1000})), 0);
    ASSERT_EQ(store(), 0);
    // A full copy of the flash with the one-partition version stored. Each round starts from a new
    // copy of it, so no round sees what an earlier cut left.
    const simnand::ChipCells before = *chip().cells();
    ASSERT_EQ(configure(1, parts({1000, 2000, 3000})), 0);
    int cuts = 0;
    // Moves the cut one step later per round until a store gets through before its cut comes. That
    // uncut round ends the loop.
    for (unsigned long n = 1;; ++n) {
        auto cells = std::make_shared<simnand::ChipCells>(before);
        s().soc().attach_chip(0, small_chip(), cells).cut_power_at(n);
        const int ret = store();
        // Has to be read before the chip is attached again, since the chip attached next is a
        // powered one.
        const bool cut = !chip().powered();
        // The same cells on a chip with power: the reload sees exactly what the interrupted store
        // left on flash.
        s().soc().attach_chip(0, small_chip(), cells);  // power comes back
        ASSERT_EQ(reload(), 0) << "cut at " << n;
        const std::uint16_t nr = committed().nr_app;
        // Either the old list of one or the new list of three; any other count would be a mix of
        // the two. The reload above must succeed as well, so at no moment may both copies be
        // unusable.
        EXPECT_TRUE(nr == 1 || nr == 3) << "cut at " << n << ": " << nr;
        if (!cut) {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(nr, 3);
            break;
        }
        ++cuts;
    }
    // Makes sure that the loop did interrupt stores. Without it, a cut that never took effect
    // would pass in the first round.
    EXPECT_GT(cuts, 4);
}

TEST_F(Store, BootPartitionsAreWrittenAndReadBack) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    auto random_buffer = [&](std::size_t n) {
        auto b = std::make_unique<UserBuffer>(n);
        for (auto& byte : b->bytes()) byte = (std::uint8_t)rng();
        return b;
    };
    auto scanram = random_buffer(3000), smallbl = random_buffer(2000), bl = random_buffer(7000);
    const NandProfileHeader_st& header = control()->driver_header[0].header.boot;
    // The header counts in units of 1,024 bytes, rounded up: 3,000 bytes take 3 and 7,000 take 7.
    EXPECT_EQ(header.ScanRamDataSector, 3);
    EXPECT_EQ(header.BtLdrDataSector, 7);
    EXPECT_EQ(header.RFU_10, 2);
    EXPECT_EQ(control()->driver_header[3].header.boot.SaveParameterStartBlock,
              header.SaveParameterStartBlock);
    hal_nand_isp_boot_partition_t totals{};
    totals.action = HAL_NAND_ISP_BOOT_PARTITION_TOTAL_INFO;
    totals = call(NAND_IOCTL_ISP_BOOT_PARTITION, totals);
    EXPECT_EQ(header.SaveParameterStartBlock, totals.total_partition.end_phy_block + 1);
    // Sizes the header or the work buffer cannot hold.
    for (hal_nand_boot_partition_size_t z :
         {hal_nand_boot_partition_size_t{65537, 1, 1, 1}, hal_nand_boot_partition_size_t{1, 65537, 1, 1},
          hal_nand_boot_partition_size_t{1, 1, 65536u * 1024u + 1, 1},
          hal_nand_boot_partition_size_t{1, 1, 1, 0xFFFFFFFFu}})
        EXPECT_EQ(configure_boot_partitions(z), kInvalid);
    EXPECT_EQ(header.BtLdrDataSector, 7) << "nothing changed";
    auto write_small = [&](unsigned code, std::uint32_t data, std::uint32_t size) {
        return call(code, hal_nand_isp_write_scanram_t{data, size, 1}).ret;
    };
    EXPECT_EQ(write_small(NAND_IOCTL_ISP_WRITE_SCANRAM, scanram->addr(), 0), kInvalid);
    // The caller's buffer holds 3,000 bytes, so copying 65,537 would answer kFault; kInvalid shows
    // that the size is judged before the copy.
    EXPECT_EQ(write_small(NAND_IOCTL_ISP_WRITE_SCANRAM, scanram->addr(), 65537), kInvalid);
    EXPECT_EQ(write_small(NAND_IOCTL_ISP_WRITE_SMALLBL, 0x7FFF0000u, 16), kFault);
    EXPECT_EQ(write_small(NAND_IOCTL_ISP_WRITE_SCANRAM, scanram->addr(), 3000), 0);
    EXPECT_EQ(write_small(NAND_IOCTL_ISP_WRITE_SMALLBL, smallbl->addr(), 2000), 0);

    auto stream = [&](std::uint8_t action, std::uint32_t data = 0, std::uint32_t size = 0) {
        hal_nand_isp_write_bl_t r{};
        r.action = action;
        r.data = data;
        r.bulk_size_in_byte = size;
        r.ret = 1;
        return call(NAND_IOCTL_ISP_WRITE_BL, r).ret;
    };
    EXPECT_EQ(stream(HAL_NAND_ISP_ACTION_START), 0);
    // The 7,000 bytes arrive in two pieces of 4,096 and 2,904, and the layer has to join them:
    // neither piece is a whole number of the header's 1 KiB units except the first.
    EXPECT_EQ(stream(HAL_NAND_ISP_ACTION_CONTINUE, bl->addr(), 4096), 0);
    EXPECT_EQ(stream(HAL_NAND_ISP_ACTION_CONTINUE, bl->addr() + 4096, 7000 - 4096), 0);
    EXPECT_EQ(stream(HAL_NAND_ISP_ACTION_END), 0);
    EXPECT_EQ(stream(7), 1) << "ret as sent";

    hal_nand_isp_handle_gbt_t gbt{5, 1, {}, 0};
    EXPECT_EQ(call(NAND_IOCTL_ISP_HANDLE_GBT, gbt).ret, 5);
    gbt.action = HAL_NAND_ISP_HEADER_STORE;
    EXPECT_EQ(call(NAND_IOCTL_ISP_HANDLE_GBT, gbt).ret, 0);
    EXPECT_TRUE(logged("write gbt good block.ret[0]cs[0]\n"));

    auto read = [&](std::uint16_t which, std::uint32_t start, std::uint32_t sectors, UserBuffer& out) {
        hal_nand_isp_read_boot_partition_t r{};
        r.ret = 1;
        r.which_partition = which;
        r.which_block_copy = 1;
        r.start_sector = start;
        r.bulk_size_in_sector = sectors;
        // 99 shows whether the layer filled in the returned size at all, which the read of an
        // unsupported partition further down relies on.
        r.ret_size_in_sector = 99;
        r.data = out.addr();
        return call(NAND_IOCTL_ISP_READ_BOOT_PARTITION, r);
    };
    UserBuffer out(8192, 0xEE);
    // Requests count in 512-byte sectors while the datum is laid out in 1 KiB units, so start
    // sector 1 falls in the middle of the first unit and the data begins 512 bytes in.
    auto r = read(HAL_NAND_BOOT_PART_SCANRAM, 1, 4, out);  // from inside the first sector
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.ret_size_in_sector, 4u);
    EXPECT_TRUE(std::equal(out.data(), out.data() + 2048, scanram->data() + 512));
    EXPECT_EQ(out.bytes()[2048], 0xEE) << "nothing past what was asked";
    r = read(HAL_NAND_BOOT_PART_BOOTLOADER, 0, 16, out);  // more than the datum holds
    EXPECT_EQ(r.ret, 0);
    // The datum is 7 units of 1 KiB, which is 14 sectors, so the 16 asked for are cut to 14. The
    // last 168 bytes are padding, which is why 7,000 bytes are compared.
    EXPECT_EQ(r.ret_size_in_sector, 14u);
    EXPECT_TRUE(std::equal(out.data(), out.data() + 7000, bl->data()));
    // The start and the count add up past 32 bits, 0xFFFFFFF0 + 0x40 giving 0x30, so an end
    // computed that way would look small. The answer must still be zero sectors.
    r = read(HAL_NAND_BOOT_PART_SMALLBL, 0xFFFFFFF0u, 0x40, out);  // far past the datum: nothing
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.ret_size_in_sector, 0u);
    r = read(HAL_NAND_BOOT_PART_HEADER, 0, 4, out);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(r.ret_size_in_sector, 99u) << "the record comes back as sent";
    // The read itself can succeed, but 100 bytes cannot take two sectors, and that failure has to
    // reach ret.
    UserBuffer small(100);
    EXPECT_EQ(read(HAL_NAND_BOOT_PART_SMALLBL, 0, 2, small).ret, kFault);

    hal_nand_isp_boot_partition_t each{};
    each.action = HAL_NAND_ISP_BOOT_PARTITION_EACH_INFO;
    each.each_partition.which_partition = HAL_NAND_BOOT_PART_BOOTLOADER;
    each = call(NAND_IOCTL_ISP_BOOT_PARTITION, each);
    EXPECT_EQ(each.ret, 0);
    EXPECT_EQ(each.each_partition.nr_block_copies, 2);
    EXPECT_EQ(each.each_partition.content_size_in_byte, 7u * 1024u);
    EXPECT_EQ(each.each_partition.nr_cs, 1);
    EXPECT_EQ(each.each_partition.acvtive_cs, 1);
    // The address table has one entry per block copy, so with two copies the partition runs from
    // its first entry to the one right after it.
    EXPECT_EQ(each.each_partition.start_phy_block,
              control()->bl_partition_addr[HAL_NAND_BL_INDEX_BL].physical_block);
    EXPECT_EQ(each.each_partition.end_phy_block,
              control()->bl_partition_addr[HAL_NAND_BL_INDEX_BL + 1].physical_block);
}

// ------------------------------------------------------------ driver headers on flash

TEST_F(Store, HeadersFromTheProfileAreWrittenReadStoredAndLoaded) {
    HeaderSet mine;
    mine.set_counts();
    // A different address per chip select, so that headers swapped or written from one copy four
    // times would show.
    for (int cs = 0; cs < 4; ++cs) mine[cs].boot.ScanRamLoadAddress = 0x12340000u + cs;
    // The request fills in the caller's headers in place: mine now holds the chip's geometry,
    // signature and checksum, and the fields the profile does not supply are left alone.
    ASSERT_EQ(headers_request(NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER, mine.addr()), 0);
    auto signature = s().fn<int(const NandProfileHeader_st*)>("hal_nand_check_header_signature");
    auto checksum = s().fn<int(const NandProfileHeader_st*)>("hal_nand_check_header_checksum");
    EXPECT_EQ(signature(&mine[0].boot), 0);
    EXPECT_EQ(checksum(&mine[0].boot), 0);
    EXPECT_EQ(mine[0].boot.PagePerBlock, 64u) << "the chip's own geometry";
    EXPECT_EQ(mine[0].boot.MAX_CS, 0x11);
    EXPECT_EQ(mine[3].boot.ScanRamLoadAddress, 0x12340003u) << "the caller's own fields stay";

    ASSERT_EQ(headers_request(NAND_IOCTL_ISP_WRITE_HEADER, mine.addr()), 0);
    for (int cs = 0; cs < 4; ++cs) {
        UserBuffer out(2048, 0xAB);
        EXPECT_EQ(read_header((std::uint8_t)cs, HAL_NAND_HEADER_READ_BOTH, out), 0) << cs;
        EXPECT_EQ(Bytes(out.data(), out.data() + HAL_NAND_DRIVER_HEADER_SIZE), mine.bytes(cs)) << cs;
        EXPECT_EQ(Bytes(out.data() + HAL_NAND_DRIVER_HEADER_SIZE, out.data() + 2048),
                  Bytes(2048 - HAL_NAND_DRIVER_HEADER_SIZE, 0))
            << "zeros past what the read filled";
    }
    // The read worked, the caller's buffer did not take it.
    hal_nand_isp_read_header_t lost{};
    lost.header_buf = 0x7FFF0000u;
    lost.header_buf_size = HAL_NAND_DRIVER_HEADER_SIZE;
    EXPECT_EQ(call(NAND_IOCTL_ISP_READ_HEADER, lost).ret, kFault);

    // Store writes the layer's headers as put; load brings them back.
    mine[0].boot.ScanRamLoadAddress = 0x5555u;
    ASSERT_EQ(driver_headers(HAL_NAND_ISP_HEADER_PUT, mine.addr()), 0);
    ASSERT_EQ(driver_headers(HAL_NAND_ISP_HEADER_STORE), 0);
    // Kept before the layer's copy is spoiled. The address is then zeroed in memory, so the load
    // has to fetch it from flash to make the two equal again.
    const Bytes stored = layer_header(0);
    control()->driver_header[0].header.boot.ScanRamLoadAddress = 0;
    ASSERT_EQ(driver_headers(HAL_NAND_ISP_HEADER_LOAD), 0);
    EXPECT_EQ(layer_header(0), stored);
    EXPECT_EQ(control()->driver_header[0].header.boot.ScanRamLoadAddress, 0x5555u);
}

TEST_F(Store, HeaderRequestsRefuseWhatTheyCannotReadOrUse) {
    HeaderSet good;
    good.set_counts();
    ASSERT_EQ(headers_request(NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER, good.addr()), 0);
    ASSERT_EQ(headers_request(NAND_IOCTL_ISP_WRITE_HEADER, good.addr()), 0);
    const Bytes flash = good.bytes(0);

    // Chip selects 0 to 2 can be read and only the last cannot. A request that handled the headers
    // one by one would have written or filled in three before it failed.
    HeaderSet last_unreadable;
    last_unreadable.set_counts();
    last_unreadable[0].boot.ScanRamLoadAddress = 0x7777u;
    last_unreadable.point(3, 0x7FFF0000u);
    struct Case {
        const char* what;
        unsigned code;
        std::uint32_t p_headers;
    };
    for (Case c :
         {Case{"write, no pointer array", NAND_IOCTL_ISP_WRITE_HEADER, 0x7FFF0000u},
          Case{"write, chip select 3 unreadable", NAND_IOCTL_ISP_WRITE_HEADER, last_unreadable.addr()},
          Case{"profile, no pointer array", NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER, 0x7FFF0000u},
          Case{"profile, chip select 3 unreadable", NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER,
               last_unreadable.addr()}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(headers_request(c.code, c.p_headers), kFault);
        UserBuffer out(HAL_NAND_DRIVER_HEADER_SIZE);
        EXPECT_EQ(read_header(0, HAL_NAND_HEADER_READ_BOTH, out), 0);
        EXPECT_EQ(out.bytes(), flash) << "nothing written";
        EXPECT_EQ(last_unreadable[0].boot.ScanRamLoadAddress, 0x7777u) << "nothing filled in";
    }

    // A header on flash whose copy counts would index past the address table
    // is not taken by a load; the others are.
    good[2].boot.BtLdrBlkCopies = 3;
    good[1].boot.ScanRamLoadAddress = 0x4242u;
    // The write takes the header with three copies as it is; the count is judged when a load wants
    // to use it.
    ASSERT_EQ(headers_request(NAND_IOCTL_ISP_WRITE_HEADER, good.addr()), 0);
    const Bytes cs2 = layer_header(2);
    // The load reports the refused header but does not stop at the result: chip select 2 keeps
    // what the layer had, while chip select 1 receives its new address.
    EXPECT_EQ(driver_headers(HAL_NAND_ISP_HEADER_LOAD), kInvalid);
    EXPECT_EQ(layer_header(2), cs2);
    EXPECT_EQ(control()->driver_header[1].header.boot.ScanRamLoadAddress, 0x4242u);

    // No chip the layer knows by its ID: nothing to make headers from.
    simnand::ChipPreset unknown = small_chip();
    unknown.id[0] = 0x01;
    const std::shared_ptr<simnand::ChipCells> cells = chip().cells();
    // The same cells behind an ID the layer does not know, so the failure is down to the
    // identification and not to what the flash holds.
    s().soc().attach_chip(0, unknown, cells);
    EXPECT_EQ(headers_request(NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER, good.addr()), -19);
}

TEST_F(Store, ALoadThatFindsNoHeaderKeepsTheLayersHeaders) {
    // The fixture has put headers into the layer but never stored them, so the flash has none to
    // offer and the failed load must not touch the copy in memory.
    const Bytes before = layer_header(0);
    EXPECT_EQ(driver_headers(HAL_NAND_ISP_HEADER_LOAD), -12017);  // erased header blocks
    EXPECT_EQ(layer_header(0), before);
}

// ------------------------------------------------------------ a fresh bring-up

TEST_F(Layer, ABringUpOnWhatASessionWroteFindsItsHeadersTablesAndPartitions) {
    const simnand::ChipPreset& preset = small_chip();
    std::mt19937 rng(11);
    // Caller buffers are mapped per board: each board starts a new session.
    Bytes scanram(3000), smallbl(2000), hwpreinit(4000), bl(7000);
    for (Bytes* b : {&scanram, &smallbl, &hwpreinit, &bl})
        for (auto& byte : *b) byte = (std::uint8_t)rng();
    auto mapped = [](const Bytes& b) {
        auto buf = std::make_unique<UserBuffer>(b.size());
        // The sizes are equal, so the assignment fills the storage already there. A longer vector
        // would move to new storage, and the mapped address would no longer lead to it.
        buf->bytes() = b;
        return buf;
    };
    // Filled inside the session below and kept out here, because the first board and the layer's
    // state are gone once flash_after() returns.
    Bytes headers[4];
    std::vector<std::uint32_t> good;
    std::uint16_t nr_app = 0, nr_data = 0;
    auto good_blocks = [this] {
        const hal_nand_gbt_t& t = control()->gbt[0];
        std::vector<std::uint32_t> blocks;
        for (std::uint32_t g = 0; g < t.good_block; ++g) blocks.push_back(t.base[g / 128] + t.offset[g]);
        return blocks;
    };
    auto partitions = [this] {
        return s().fn<NandUserPartitionHeader_st*()>("hal_nand_user_partition_header")();
    };

    // The client's whole sequence on a chip with a factory-bad block.
    auto cells = flash_after(
        preset,
        [&] {
            HeaderSet mine;
            place_headers(mine, {3000, 2000, 4000, 7000}, 0);  // the factory-bad check
            for (auto [code, data] : {std::pair{NAND_IOCTL_ISP_WRITE_SCANRAM, &scanram},
                                      std::pair{NAND_IOCTL_ISP_WRITE_SMALLBL, &smallbl}}) {
                auto buf = mapped(*data);
                EXPECT_EQ(
                    call(code, hal_nand_isp_write_scanram_t{buf->addr(), (std::uint32_t)data->size(), 1}).ret,
                    0)
                    << code;
            }
            for (auto [code, data] : {std::pair{NAND_IOCTL_ISP_WRITE_HWPREINIT, &hwpreinit},
                                      std::pair{NAND_IOCTL_ISP_WRITE_BL, &bl}}) {
                // The buffer lives for one pass of the loop, which is long enough, since the
                // requests that read it are made within it.
                auto buf = mapped(*data);
                const std::uint32_t size = (std::uint32_t)data->size();
                for (hal_nand_isp_write_bl_t r :
                     {hal_nand_isp_write_bl_t{HAL_NAND_ISP_ACTION_START, {}, 0, 0, 1},
                      hal_nand_isp_write_bl_t{HAL_NAND_ISP_ACTION_CONTINUE, {}, buf->addr(), size, 1},
                      hal_nand_isp_write_bl_t{HAL_NAND_ISP_ACTION_END, {}, 0, 0, 1}})
                    EXPECT_EQ(call(code, r).ret, 0) << code << " " << int(r.action);
            }
            // The table, the driver headers and the user partitions each need a store of their
            // own; without these requests they would exist in the layer's memory alone and go down
            // with the board.
            EXPECT_EQ(call(NAND_IOCTL_ISP_HANDLE_GBT,
                           hal_nand_isp_handle_gbt_t{1, HAL_NAND_ISP_HEADER_STORE, {}, 0})
                          .ret,
                      0);
            EXPECT_EQ(driver_headers(HAL_NAND_ISP_HEADER_STORE), 0);
            UserBuffer app(2 * sizeof(nand_user_partition_t)), data(sizeof(nand_user_partition_t));
            const nand_user_partition_t entries[] = {{500, 1000, 0x11, 0, 0}, {1000, 2000, 0x12, 0, 0}};
            std::memcpy(app.data(), entries, sizeof entries);
            std::memcpy(data.data(), entries, sizeof entries[0]);
            for (hal_nand_isp_user_partition_t r :
                 {hal_nand_isp_user_partition_t{1, HAL_NAND_ISP_USER_PARTITION_CONFIG, 1, 2, app.addr()},
                  hal_nand_isp_user_partition_t{1, HAL_NAND_ISP_USER_PARTITION_CONFIG, 2, 1, data.addr()},
                  hal_nand_isp_user_partition_t{1, HAL_NAND_ISP_USER_PARTITION_STORE, 0, 0, 0}})
                EXPECT_EQ(call(NAND_IOCTL_ISP_USER_PARTITION, r).ret, 0) << int(r.action);
            // Taken after the last request, so these are the headers and tables as the session
            // leaves them.
            for (int cs = 0; cs < 4; ++cs) headers[cs] = layer_header(cs);
            good = good_blocks();
            nr_app = partitions()->nr_app;
            nr_data = partitions()->nr_data;
        },
        {30});
    ASSERT_EQ(nr_app, 2);
    ASSERT_EQ(nr_data, 1);

    // A new layer that reads what is on flash.
    load_on(preset, cells, "hal_nand_pin_mode=2 hal_nand_disable_read_header=0");
    ASSERT_EQ(open_node(), 3) << s().log();
    EXPECT_EQ(layer_header(0), headers[0]) << "the one chip select the header counts";
    EXPECT_TRUE(control()->gbt[0].valid);
    EXPECT_EQ(good_blocks(), good);
    EXPECT_EQ(std::count(good.begin(), good.end(), 30u), 0) << "the factory-bad block stays out";
    EXPECT_EQ(partitions()->version, 1u);
    EXPECT_EQ(partitions()->nr_app, 2);
    EXPECT_EQ(partitions()->nr_data, 1);
    EXPECT_EQ(partitions()->app[1].part.partition_size, 2000u);

    // Its own session reads the boot partitions and loads the same headers.
    ASSERT_EQ(isp_open(), 0);
    struct ReadCase {
        std::uint16_t which;
        const Bytes* written;
        std::uint32_t start_sector;
    };
    for (ReadCase c : {ReadCase{HAL_NAND_BOOT_PART_SCANRAM, &scanram, 1},
                       ReadCase{HAL_NAND_BOOT_PART_SMALLBL, &smallbl, 0},
                       ReadCase{HAL_NAND_BOOT_PART_HWPREINIT, &hwpreinit, 3},
                       ReadCase{HAL_NAND_BOOT_PART_BOOTLOADER, &bl, 0}}) {
        // Start sectors other than 0 check the offset as well: 1 skips 512 bytes and 3 skips
        // 1,536, and the comparison begins at the same place in what was written.
        const std::uint32_t skip = c.start_sector * 512, size = (std::uint32_t)c.written->size();
        UserBuffer out(16 * 512);
        hal_nand_isp_read_boot_partition_t r{};
        r.which_partition = c.which;
        r.which_block_copy = 1;
        r.start_sector = c.start_sector;
        r.bulk_size_in_sector = 16;
        r.data = out.addr();
        r = call(NAND_IOCTL_ISP_READ_BOOT_PARTITION, r);
        EXPECT_EQ(r.ret, 0) << c.which;
        // At least, not exactly, because the answer counts whole sectors of padded data: from
        // sector 1 the 3,000-byte datum has 2,488 bytes left, which need 5 sectors or 2,560 bytes.
        EXPECT_GE(r.ret_size_in_sector * 512, size - skip) << c.which;
        EXPECT_TRUE(std::equal(c.written->begin() + skip, c.written->end(), out.data())) << c.which;
    }
    // The bring-up was checked for chip select 0 alone; an explicit load brings back all four
    // headers.
    EXPECT_EQ(driver_headers(HAL_NAND_ISP_HEADER_LOAD), 0);
    for (int cs = 0; cs < 4; ++cs) EXPECT_EQ(layer_header(cs), headers[cs]) << cs;
}

// ------------------------------------------------------------ threads

TEST_F(Isp, TwoThreadsShareTheNodeOneCallAtATime) {
    ASSERT_EQ(isp_open(), 0);
    ASSERT_EQ(configure(1, parts({1000, 2000})), 0);
    // Each round sends two different requests, with records of its own on the thread's stack. The
    // list and the header stay unchanged meanwhile, so a wrong count or result could only come
    // from the calls of the two threads getting mixed up.
    auto worker = [this](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            hal_nand_isp_user_partition_t r{};
            r.action = HAL_NAND_ISP_USER_PARTITION_COUNT;
            r.partition_kind = 0;
            EXPECT_EQ(board_io_ioctl(fd_, NAND_IOCTL_ISP_USER_PARTITION, &r), 0);
            EXPECT_EQ(r.nr_partition, 2);
            hal_nand_isp_boot_partition_t b{};
            b.action = HAL_NAND_ISP_BOOT_PARTITION_EACH_INFO;
            b.each_partition.which_partition = HAL_NAND_BOOT_PART_HEADER;
            EXPECT_EQ(board_io_ioctl(fd_, NAND_IOCTL_ISP_BOOT_PARTITION, &b), 0);
            EXPECT_EQ(b.ret, 0);
        }
    };
    std::thread a(worker, 200), b(worker, 200);
    // Both threads use the fixture's descriptor through this, so they have to finish before the
    // test ends and the board is taken down.
    a.join();
    b.join();
}

}  // namespace
}  // namespace isp
