// The controller core on the simulated SoC: descriptor builders, start and
// wait, the status byte, resets, initialisation and the failure paths.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "nand_core_fixture.h"

namespace {

using simnand::Nfc;

// Resumes one character after each hit, so overlapping occurrences are counted as well.
int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(NandCore, TemplatesHoldTheDescriptorBytesTheControllerExpects) {
    // bytes 0-3, 6, 10, 15 and 18; every other byte is 0
    const struct {
        const char* name;
        std::array<u8, 8> bytes;
    } cases[] = {
        {"command_super_one_code_with_address", {0x00, 0x00, 0x02, 0xD1, 0x00, 0x02, 0xC3, 0x00}},
        {"command_super_read", {0x30, 0x00, 0x0F, 0xD1, 0x00, 0x02, 0xFC, 0x00}},
        {"command_super_reset", {0x00, 0xFF, 0x04, 0xD1, 0x00, 0x02, 0xE0, 0x00}},
        {"command_read_status", {0x00, 0x70, 0x00, 0x41, 0x00, 0x02, 0xE4, 0x00}},
        {"command_auto_erase", {0xD0, 0x60, 0x00, 0x31, 0x00, 0x02, 0xE3, 0x00}},
        {"command_auto_read", {0x30, 0x00, 0x00, 0x11, 0x00, 0x02, 0xFC, 0x00}},
        {"command_auto_cache_program", {0x15, 0x80, 0x00, 0x21, 0x00, 0x02, 0xF4, 0x00}},
        {"command_auto_program", {0x10, 0x80, 0x00, 0x21, 0x00, 0x02, 0xF4, 0x00}},
        {"command_super_read_parameter", {0x00, 0xEC, 0x0E, 0xD1, 0xFF, 0x02, 0xE0, 0x00}},
        {"command_super_get_timing_mode", {0x00, 0xEE, 0x0E, 0xD1, 0x03, 0x02, 0xE0, 0x01}},
        {"command_super_set_timing_mode", {0x00, 0xEF, 0x16, 0xD1, 0x03, 0x02, 0xE0, 0x01}},
        {"command_super_read_id", {0x00, 0x90, 0x0A, 0xD1, 0x1F, 0x02, 0xE4, 0x00}},
    };
    const std::array<int, 8> at = {0, 1, 2, 3, 6, 10, 15, 18};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const auto* tmpl = s.var<const hal_nand_cmd_desc_t>(t.name);
        ASSERT_NE(tmpl, nullptr);
        // Starts from zero so that the whole 32-byte descriptor is compared: a stray value in a
        // byte the table does not list fails too. For command_auto_erase, byte 0 becomes 0xD0,
        // byte 1 0x60, byte 3 0x31, byte 10 0x02 and byte 15 0xE3.
        std::array<u8, 32> want{};
        for (std::size_t i = 0; i < at.size(); ++i) want[at[i]] = t.bytes[i];
        std::array<u8, 32> got;
        std::memcpy(got.data(), tmpl, got.size());
        EXPECT_EQ(got, want);
    }
}

TEST_F(NandCore, AddressPlacementByModeAndCycleCount) {
    // Each byte differs, so a misplaced one shows where it came from: 0x11 is the lowest row byte
    // and 0x55 the lowest column byte.
    const u32 row = 0x44332211, col = 0x6655;
    // bytes 16, 17, 18, 19, 12, 13 after placement
    const struct {
        u32 mode, cycles;
        // In these rows a count of four or more puts the first address byte at 16, and three or
        // fewer puts it at 18. HAL_NAND_ADDR_COL_ROW is the exception and starts at 16 even for
        // two cycles. Bytes beyond the count are still written: one row cycle places 0x11, 0x22
        // and 0x33.
        std::array<u8, 6> bytes;
    } cases[] = {
        {HAL_NAND_ADDR_COL_ROW, 5, {0x55, 0x66, 0x11, 0x22, 0x33, 0x44}},
        {HAL_NAND_ADDR_COL_ROW, 2, {0x55, 0x66, 0x11, 0x22, 0x33, 0x44}},
        {HAL_NAND_ADDR_ONE_COL_BYTE, 5, {0x55, 0x11, 0x22, 0x33, 0x44, 0}},
        {HAL_NAND_ADDR_ONE_COL_BYTE, 3, {0, 0, 0x55, 0x11, 0x22, 0}},
        {HAL_NAND_ADDR_COLUMN, 4, {0x55, 0x66, 0, 0, 0, 0}},
        {HAL_NAND_ADDR_COLUMN, 2, {0, 0, 0x55, 0x66, 0, 0}},
        {HAL_NAND_ADDR_ROW, 4, {0x11, 0x22, 0x33, 0x44, 0, 0}},
        {HAL_NAND_ADDR_ROW, 3, {0, 0, 0x11, 0x22, 0x33, 0}},
        {HAL_NAND_ADDR_ROW, 1, {0, 0, 0x11, 0x22, 0x33, 0}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE("mode " + std::to_string(t.mode) + " cycles " + std::to_string(t.cycles));
        hal_nand_cmd_desc_t* d = desc(TEMPLATE(command_super_read_id));
        CALL(hal_nand_desc_set_addr)(d, row, col, t.cycles, t.mode);
        const u8* b = reinterpret_cast<const u8*>(d);
        EXPECT_EQ((std::array<u8, 6>{b[16], b[17], b[18], b[19], b[12], b[13]}), t.bytes);
        // The low three bits hold the count less one, so five cycles are stored as 4.
        EXPECT_EQ(d->desc_control & 7u, t.cycles - 1);
        EXPECT_EQ(d->super_flags & HAL_NAND_SUPER_ADDR, HAL_NAND_SUPER_ADDR);
    }
    hal_nand_cmd_desc_t* d = desc(TEMPLATE(command_super_read_id));
    // Zero cycles would read as the count field of one cycle, so the address flag must be off to
    // tell the two apart.
    CALL(hal_nand_desc_set_addr)(d, 0, 0, 0, HAL_NAND_ADDR_COL_ROW);
    EXPECT_EQ(d->desc_control & 7u, 0u);
    EXPECT_EQ(d->super_flags & HAL_NAND_SUPER_ADDR, 0);
}

TEST_F(NandCore, AddressCyclesReachTheChipInPlacementOrder) {
    // The controller sends 18, 19, 12 for three cycles and 16..19, 12 for five.
    hal_nand_work_buf_t* data = buffer(2048);
    // Block 3, page 5, which is page 197 in the trace below; the vector covers 2048 data bytes and
    // 64 spare bytes.
    chip->set_page(64 * 3 + 5, std::vector<u8>(2048 + 64, 0x3C));
    page_desc(TEMPLATE(command_auto_read), CALL(hal_nand_page_to_row)(0, 64 * 3 + 5), 5, data);
    ASSERT_EQ(run(), 0);
    // An erase names a block by its first page, 64 * 3 = 192, in three row cycles and with no
    // column.
    page_desc(TEMPLATE(command_auto_erase), CALL(hal_nand_block_to_row)(0, 3), 3, nullptr);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(chip->trace().str(), "00 A(197) 30 W R(2048) | 60 A(192) D0 W |");
}

// A reset, then a page read in super steps: one chain, waited for on its
// last descriptor, built whole or in two parts.
TEST_F(NandCore, AChainOfStepsIsLinkedAndWaitedForOnItsLastDescriptor) {
    hal_nand_work_buf_t* data = buffer(2048);
    chip->set_page(65, std::vector<u8>(2048 + 64, 0x5A));
    // Zero-initialised, so the reset step asks for no address, no data and no wake-up, and its
    // operand index is 0. ops[0] can therefore stay empty.
    hal_nand_chain_step_t steps[2] = {};
    steps[0].template_desc = TEMPLATE(command_super_reset);
    hal_nand_chain_step_t& read = steps[1];
    read.template_desc = TEMPLATE(command_super_read);
    read.command_count = 2;
    read.command_1 = HAL_NAND_CMD_READ0;
    read.command_2 = HAL_NAND_CMD_READSTART;
    read.address = HAL_NAND_STEP_ADDR_PAGE;
    read.placement = HAL_NAND_ADDR_COL_ROW;
    read.data = HAL_NAND_STEP_DATA_IN;
    read.wake = 1;
    // Picks ops[1], which carries the page, length and bus address, so a step describes the shape
    // of a command and the operand its target.
    read.operand = 1;
    // The template announces a spare transfer; with no spare buffer given, the bit has to be taken
    // out.
    read.clear_control = HAL_NAND_DESC_REDUNT;
    CALL(hal_nand_sync_work_buf_for_device)(data);
    hal_nand_chain_operand_t ops[2] = {};
    ops[1].page = 65;
    ops[1].length = 2048;
    ops[1].bus_addr = data->bus_addr;
    for (bool in_parts : {false, true}) {
        SCOPED_TRACE(in_parts ? "in two parts" : "whole");
        std::memset(data->vir_addr, 0, 2048);
        chip->trace().clear();
        hal_nand_cmd_desc_t* first = nullptr;
        if (in_parts) {
            // The first call builds what is, for the moment, the last descriptor. The second
            // starts at index 1 and must link descriptor 0 to it, or the chain would stop after
            // the reset. The operand array is passed whole both times because step 1 still refers
            // to ops[1].
            ASSERT_EQ(CALL(hal_nand_chain_build)(0, 0, steps, 1, ops, 2, &first), 0);
            ASSERT_EQ(CALL(hal_nand_chain_build)(1, 0, steps + 1, 1, ops, 2, nullptr), 0);
        } else {
            ASSERT_EQ(CALL(hal_nand_chain_build)(0, 0, steps, 2, ops, 2, &first), 0);
        }
        ASSERT_EQ(first, CALL(hal_nand_desc_at)(0));
        // Offsets are in bytes from the start of the buffer: descriptor 1 lies at 32, one
        // descriptor size on, and 0 in the last one goes with the end bit.
        EXPECT_EQ(first[0].next_desc_offset, 32);
        EXPECT_EQ(first[0].desc_control & HAL_NAND_DESC_END, 0);
        // The reset step must not wake the waiter, or the wait could return before the page has
        // been read.
        EXPECT_EQ(first[0].interrupt_mask, 0);
        EXPECT_EQ(first[1].next_desc_offset, 0);
        EXPECT_EQ(first[1].desc_control & (HAL_NAND_DESC_END | HAL_NAND_DESC_REDUNT), HAL_NAND_DESC_END);
        EXPECT_EQ(first[1].interrupt_mask, 2);
        // Lengths are stored less one, so 2048 bytes become 2047.
        EXPECT_EQ(first[1].payload_length, 2047);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(chip->trace().str(), "FF W | 00 A(65) 30 W R(2048) |");
        CALL(hal_nand_sync_work_buf_for_cpu)(data);
        // The last byte of the transfer. The buffer was zeroed in this round, so 0x5A shows that
        // the whole page arrived in this run.
        EXPECT_EQ(static_cast<const u8*>(data->vir_addr)[2047], 0x5A);
    }
}

TEST_F(NandCore, AChainThatCannotBeBuiltIsRefused) {
    hal_nand_chain_step_t reset{}, second_operand{}, data_in{};
    reset.template_desc = second_operand.template_desc = TEMPLATE(command_super_reset);
    second_operand.operand = 1;
    data_in.template_desc = TEMPLATE(command_super_read);
    data_in.data = HAL_NAND_STEP_DATA_IN;
    // One more than the 20 descriptors the buffer holds. The same array serves for too many steps
    // from index 0 and for two steps from index 19, where the second would be number 21.
    const std::vector<hal_nand_chain_step_t> resets(21, reset);
    hal_nand_chain_operand_t one{}, too_long{};
    // The 16-bit length field stores length less one, so 0x10000 is the largest that fits and this
    // is one too many.
    too_long.length = 0x10001;
    const struct {
        const char* name;
        u32 index, count;
        const hal_nand_chain_step_t* steps;
        const hal_nand_chain_operand_t* operand;
    } cases[] = {
        {"no steps", 0, 0, resets.data(), &one},
        {"more than the buffer holds", 0, 21, resets.data(), &one},
        {"past the buffer's end", 19, 2, resets.data(), &one},
        {"an operand not given", 0, 1, &second_operand, &one},
        {"data a descriptor cannot hold", 0, 1, &data_in, &too_long},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // One operand is passed, so index 0 is valid and the step asking for index 1 is refused.
        EXPECT_EQ(CALL(hal_nand_chain_build)(t.index, 0, t.steps, t.count, t.operand, 1, nullptr),
                  HAL_NAND_ERR_FAIL);
    }
    // Exactly full is accepted, which fixes the limit at 20 and shows that a refused build does
    // not prevent a later one.
    EXPECT_EQ(CALL(hal_nand_chain_build)(0, 0, resets.data(), 20, &one, 1, nullptr), 0);
}

TEST_F(NandCore, StatusByteByOperationKind) {
    // The rows show the order of the checks. With 0x80 clear the result is write protected,
    // whatever else is set: 0x41 also has the fail bit, and 0x20 also lacks 0x40. Next comes busy,
    // on 0x40, or on 0x20 as well for the two-plane cache kind, which is why 0xC0 is busy there
    // but good for a plain program. The fail bits come last: 0x01 for plain kinds, 0x02 for cache
    // programs, either for two-plane ones. An unknown kind such as 7 reports no failure.
    const struct {
        u32 kind;
        u8 status;
        int result;
    } cases[] = {
        {HAL_NAND_STATUS_PROGRAM, 0xC0, 0},
        {HAL_NAND_STATUS_PROGRAM, 0xC1, HAL_NAND_ERR_PROGRAM_FAIL},
        {HAL_NAND_STATUS_ERASE, 0xC1, HAL_NAND_ERR_ERASE_FAIL},
        {HAL_NAND_STATUS_READ, 0xC1, HAL_NAND_ERR_READ_FAIL},
        {HAL_NAND_STATUS_READ, 0xE0, 0},
        {7, 0xC1, 0},
        {HAL_NAND_STATUS_PROGRAM, 0x80, HAL_NAND_ERR_NAND_BUSY},
        {HAL_NAND_STATUS_ERASE, 0x40, HAL_NAND_ERR_WRITE_PROTECTED},
        {HAL_NAND_STATUS_ERASE, 0x41, HAL_NAND_ERR_WRITE_PROTECTED},
        {HAL_NAND_STATUS_CACHE_PROGRAM, 0xE0, 0},
        {HAL_NAND_STATUS_CACHE_PROGRAM, 0xE2, HAL_NAND_ERR_PROGRAM_FAIL},
        {HAL_NAND_STATUS_CACHE_PROGRAM, 0x60, HAL_NAND_ERR_WRITE_PROTECTED},
        {HAL_NAND_STATUS_CACHE_PROGRAM, 0xA0, HAL_NAND_ERR_NAND_BUSY},
        {HAL_NAND_STATUS_CACHE_PROGRAM, 0xE1, 0},  // the current page is the next status read's business
        {HAL_NAND_STATUS_2P_CACHE_PROGRAM, 0xE0, 0},
        {HAL_NAND_STATUS_2P_CACHE_PROGRAM, 0xC0, HAL_NAND_ERR_NAND_BUSY},
        {HAL_NAND_STATUS_2P_CACHE_PROGRAM, 0xE2, HAL_NAND_ERR_PROGRAM_FAIL},
        {HAL_NAND_STATUS_2P_CACHE_PROGRAM, 0xE1, HAL_NAND_ERR_PROGRAM_FAIL},
        {HAL_NAND_STATUS_2P_CACHE_PROGRAM, 0x20, HAL_NAND_ERR_WRITE_PROTECTED},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE("kind " + std::to_string(t.kind) + " status " + std::to_string(t.status));
        EXPECT_EQ(CALL(hal_nand_explain_simple_status_byte)(t.kind, t.status), t.result);
    }
    EXPECT_TRUE(logged("HAL_NAND_ERR_PROGRAM_FAIL:1 previous page status[0xe2]\n"));
    EXPECT_TRUE(logged("HAL_NAND_ERR_WRITE_PROTECTED!status[0x60]\n"));
}

TEST_F(NandCore, ProgramReadEraseEndToEndOnTheChip) {
    hal_nand_work_buf_t* data = buffer(2048);
    hal_nand_work_buf_t* spare = buffer(64);
    // The product is cut to a byte, so i = 20 gives 260 - 256 = 4. Since 13 is odd, the 256 values
    // of a run all differ, and data shifted by a few bytes would not compare equal.
    for (u32 i = 0; i < 2048; ++i) static_cast<u8*>(data->vir_addr)[i] = static_cast<u8>(i * 13);
    std::memset(spare->vir_addr, 0xA5, 64);
    const u32 page = 64 * 2 + 7;

    hal_nand_cmd_desc_t* d =
        page_desc(TEMPLATE(command_auto_program), CALL(hal_nand_page_to_row)(0, page), 5, data);
    CALL(hal_nand_sync_work_buf_for_device)(spare);
    // Must follow page_desc(), whose last step switches the spare transfer off. One chunk of 64
    // bytes is written after the page data.
    ASSERT_EQ(CALL(hal_nand_desc_set_redunt)(d, 64, spare->bus_addr, 64), 0);
    ASSERT_EQ(run(), 0);
    u8 status = 0;
    ASSERT_EQ(CALL(hal_nand_read_status)(0, 0, &status), 0);
    // Not write protected, ready and no fail bit; the protected bit depends on the wp_level set in
    // SetUp.
    EXPECT_EQ(status, 0xE0);
    EXPECT_EQ(CALL(hal_nand_explain_simple_status_byte)(HAL_NAND_STATUS_PROGRAM, status), 0);
    // The chip keeps data and spare in one run, so index 2048 is the first spare byte.
    EXPECT_EQ(chip->page(page)[2048], 0xA5);

    // Cleared so that the comparison below cannot pass on the bytes left from programming.
    std::memset(data->vir_addr, 0, 2048);
    d = page_desc(TEMPLATE(command_auto_read), CALL(hal_nand_page_to_row)(0, page), 5, data);
    ASSERT_EQ(run(), 0);
    CALL(hal_nand_sync_work_buf_for_cpu)(data);
    for (u32 i = 0; i < 2048; ++i)
        ASSERT_EQ(static_cast<u8*>(data->vir_addr)[i], static_cast<u8>(i * 13)) << i;
    // The controller writes this bit back into the descriptor on completion, so it has to be read
    // before the next page_desc() reuses the slot.
    EXPECT_NE(d->desc_control & HAL_NAND_DESC_NOT_ALL_FF, 0) << "the data were not all 0xFF";

    page_desc(TEMPLATE(command_auto_erase), CALL(hal_nand_block_to_row)(0, 2), 3, nullptr);
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(CALL(hal_nand_read_status)(0, 0, &status), 0);
    EXPECT_EQ(CALL(hal_nand_explain_simple_status_byte)(HAL_NAND_STATUS_ERASE, status), 0);
    d = page_desc(TEMPLATE(command_auto_read), CALL(hal_nand_page_to_row)(0, page), 5, data);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(d->desc_control & HAL_NAND_DESC_NOT_ALL_FF, 0) << "an erased page reads all 0xFF";

    // Page 135 is 64 * 2 + 7, and the erase goes to 128, the first page of block 2. The program
    // carries its spare bytes, while neither read does.
    EXPECT_EQ(chip->trace().str(),
              "80 A(135) D(2048+64) 10 W | 70 R(1) | 00 A(135) 30 W R(2048) | 60 A(128) D0 W | 70 R(1) | "
              "00 A(135) 30 W R(2048) |");
    EXPECT_EQ(rd(reg_nand_INTRMSK), 2u);
}

TEST_F(NandCore, FailedEraseShowsInTheStatusByte) {
    chip->knobs.erase_fail_blocks.insert(5);
    page_desc(TEMPLATE(command_auto_erase), CALL(hal_nand_block_to_row)(0, 5), 3, nullptr);
    // The run succeeds although the erase fails: completion says that the controller has finished,
    // and the chip's own verdict comes from the status read alone. A caller that skipped it would
    // miss the failure.
    ASSERT_EQ(run(), 0);
    u8 status = 0;
    ASSERT_EQ(CALL(hal_nand_read_status)(0, 0, &status), 0);
    EXPECT_EQ(CALL(hal_nand_explain_simple_status_byte)(HAL_NAND_STATUS_ERASE, status),
              HAL_NAND_ERR_ERASE_FAIL);
}

TEST_F(NandCore, ResetAndOneCommandReachTheChip) {
    ASSERT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), 0);
    // The flags decide what is sent: both commands, the row address and a wait for ready. Page 65
    // appears in the trace as A(65).
    ASSERT_EQ(CALL(hal_nand_send_one_command)(
                  0, 0, 64 + 1, HAL_NAND_CMD_READ0, HAL_NAND_CMD_READSTART,
                  HAL_NAND_ONE_COMMAND_BOTH | HAL_NAND_ONE_COMMAND_WAIT | HAL_NAND_ONE_COMMAND_ROW),
              0);
    // With no flags, the second command, the address and the wait are all left out, so the trace
    // shows a bare 70.
    ASSERT_EQ(CALL(hal_nand_send_one_command)(0, 0, 0, 0x70, 0, 0), 0);
    EXPECT_EQ(chip->trace().str(), "FF W | 00 A(65) 30 W | 70 |");
}

TEST_F(NandCore, StuckBusyChipTimesOutAndTheControllerIsResetKeepingItsSettings) {
    chip->knobs.stuck_busy = true;
    // Taken before the timeout, because the reset that follows must put these values back.
    std::uint32_t ac = rd(reg_nand_AC_TIMING), sucmd = rd(reg_nand_SUCMD_WAIT_CTRL);
    std::uint64_t t0 = s.now_ns();
    EXPECT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), HAL_NAND_ERR_TIME_OUT);
    // Simulated time: the full 100 ms must have passed, expressed in nanoseconds.
    EXPECT_GE(s.now_ns() - t0, 100u * 1000 * 1000);
    EXPECT_TRUE(logged("<2>QRNAND CRIT:hal_nand_desc_wait_complete, wait next time out\n"));
    EXPECT_TRUE(logged("hal_nand_controller_reset.ret_2[0]\n"));
    EXPECT_TRUE(logged("reg_nand_INTR_STS["));  // registers dumped: not quiet
    // A chain still running after the timeout could go on writing to buffers the caller has since
    // given up.
    EXPECT_FALSE(s.soc().nfc_engine.running());
    expect_registers(9, 2, 1, ac, sucmd);

    s.clear_log();
    // Quiet drops the register dump; the error code stays the same.
    EXPECT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, HAL_NAND_WAIT_QUIET), HAL_NAND_ERR_TIME_OUT);
    EXPECT_FALSE(logged("reg_nand_INTR_STS["));
}

TEST_F(NandCore, AbsentChipSelectTimesOut) {
    // The fixture attaches a chip to chip select 0 alone, so nothing on 1 ever reports ready.
    EXPECT_EQ(CALL(hal_nand_reset_nand)(0, 1, 100, HAL_NAND_WAIT_QUIET | HAL_NAND_WAIT_SHORT_OWNER),
              HAL_NAND_ERR_TIME_OUT);
    ASSERT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), 0);  // the controller works again
}

TEST_F(NandCore, OwnerBitNeverClearedGivesControllerBusyWithTheRoundCount) {
    // The chain finishes but its descriptors still look owned by the controller, so the wait polls
    // the owner bit for a bounded number of rounds: 1000 here, 10 with HAL_NAND_WAIT_SHORT_OWNER
    // below.
    s.soc().nfc_engine.knobs.keep_owner_bits = true;
    EXPECT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), HAL_NAND_ERR_CONTROLLER_BUSY);
    EXPECT_TRUE(logged("<2>QRNAND CRIT:end_desc is 1, but owner bit is 1.[1000]\n"));
    EXPECT_TRUE(logged("\ndump aft desc:\n"));
    EXPECT_EQ(count_of(s.log(), "reg_nand_HW_DBG1["), 1);
    s.clear_log();
    EXPECT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, HAL_NAND_WAIT_QUIET | HAL_NAND_WAIT_SHORT_OWNER),
              HAL_NAND_ERR_CONTROLLER_BUSY);
    EXPECT_TRUE(logged("owner bit is 1.[10]\n"));
    EXPECT_FALSE(logged("dump aft desc"));
}

TEST_F(NandCore, ControllerStayingBusyAfterTheChainIsReset) {
    s.soc().nfc_engine.knobs.stay_busy_after_chain = true;
    EXPECT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, HAL_NAND_WAIT_QUIET), HAL_NAND_ERR_CONTROLLER_BUSY);
    EXPECT_TRUE(logged("nand controller is busy or time out.ret[-12004]"));
    EXPECT_EQ(rd(reg_nand_INTR_STS) & HAL_NAND_INTR_BUSY, 0u) << "the reset ended the busy state";
}

TEST_F(NandCore, BusyControllerBeforeStartIsResetAfterItsPollsAndLoggedTwice) {
    s.soc().nfc.set_busy(true);
    ASSERT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), 0);
    // Logged at the first poll and again at count 20480, not at each poll in between. The
    // operation then goes through, so this state costs time but is no error for the caller.
    EXPECT_EQ(count_of(s.log(), "nand controller is busy sts["), 2);
    EXPECT_TRUE(logged("nand controller is busy sts[0x00000080]k[0]\n"));
    EXPECT_TRUE(logged("nand controller is busy sts[0x00000080]k[20480]\n"));
}

TEST_F(NandCore, IgnoredInterruptClearsAreRetriedAndReported) {
    // The count is the number of clearing writes the simulated register ignores. One is retried
    // silently; two are reported with their number; 25 exceeds the limit of 20 tries, so the clear
    // gives up and the bit stays pending.
    const struct {
        unsigned ignored;
        const char* line;
    } cases[] = {
        {1, nullptr},
        {2, "<6>QRNAND DEBUG:interrupt clear after [2] time\n"},
        {25, "<6>QRNAND DEBUG:nand warning:interrupt not clear after 20 time\n"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.ignored);
        s.clear_log();
        s.soc().nfc.raise_status(4);
        s.soc().nfc.knobs.ignore_w1c_writes = t.ignored;
        CALL(hal_nand_clear_interrupt)(0xFFFF);
        if (t.line)
            EXPECT_TRUE(logged(t.line)) << s.log();
        else
            EXPECT_EQ(s.log(), "");
        // The last row leaves its bit set, so the knob is put back and the bit cleared for real
        // before anything else runs.
        s.soc().nfc.knobs.ignore_w1c_writes = 0;
        CALL(hal_nand_clear_interrupt)(0xFFFF);
    }
    // A start with pending bits that will not clear goes on after a reset.
    s.soc().nfc.raise_status(4);
    // Far more than the clear's own retries can use up, so the start has to deal with a bit that
    // stays.
    s.soc().nfc.knobs.ignore_w1c_writes = 1000;
    s.clear_log();
    hal_nand_cmd_desc_t* d = desc(TEMPLATE(command_super_reset));
    // The chain is started by hand here, without hal_nand_reset_nand, so the wake-up flag must be
    // set before the trigger for the wait below to end.
    CALL(hal_nand_set_wake_up_flag)(d, 2);
    EXPECT_EQ(CALL(hal_nand_desc_basic_trigger)(0, 0), 0);
    // One line for each of 21 looks at the status; after them the start carries on and still
    // returns 0.
    EXPECT_EQ(count_of(s.log(), "nand controller is still busy sts[0x00000004]"), 21);
    s.soc().nfc.knobs.ignore_w1c_writes = 0;
    EXPECT_EQ(CALL(hal_nand_desc_wait_complete)(0, 0, 1000, 0), 0);
}

TEST_F(NandCore, DmaNotIdleAfterResetFailsTheHardwareReset) {
    s.soc().nfc.knobs.dma_stuck_after_reset = true;
    // The failure is passed up: a hardware reset that fails makes the controller initialisation
    // below fail with the same code.
    EXPECT_EQ(CALL(hal_nand_hw_reset)(), HAL_NAND_ERR_FAIL);
    EXPECT_TRUE(logged("<2>QRNAND CRIT:hal_nand_hw_reset line["));
    EXPECT_TRUE(logged(":nand hw reset fail. bk[2] old_pll[3]\n"));
    EXPECT_EQ(CALL(hal_nand_controller_init)(), HAL_NAND_ERR_FAIL);
    // Bits 8 and 9 both set are the value 3, which the log line above gives as old_pll[3]. The
    // failure path must put it back, or the controller would stay on the other clock source.
    EXPECT_EQ(rd(reg_scua_clk_src_mux_selection) & 0x300, 0x300u)
        << "the peripheral clock source is restored";
    s.clear_log();
    u8 status = 0;
    // The result is ignored on purpose; the check is on the log line alone.
    CALL(hal_nand_read_status)(0, 0, &status);
    EXPECT_TRUE(logged("NAND DETECT DMA NO IDLE!!!!\n"));
}

TEST_F(NandCore, ControllerResetRestoresOrClearsTheRegisters) {
    wr(reg_nand_CSR, 9);
    wr(reg_nand_INTRMSK, 2);
    wr(reg_nand_RDYBSY_EN, 0xF);
    CALL(hal_nand_get_ac_timing)();
    // Bits 16 to 23 of the timing word, 0x37 here, are the wait byte, and mode 3 copies it to both
    // halves, hence 0x3737 below.
    CALL(hal_nand_set_ac_timing)(0x1F375533, 3);
    EXPECT_EQ(CALL(hal_nand_controller_reset)(1), 0);
    expect_registers(9, 2, 0xF, 0x1F375533, 0x3737);
    // With 0 the settings are dropped, so a caller must program the controller again before using
    // it.
    EXPECT_EQ(CALL(hal_nand_controller_reset)(0), 0);
    expect_registers(0, 0, 0, 0, 0);
}

TEST_F(NandCore, AcTimingModesSetEitherWaitByteAndModeZeroRestores) {
    wr(reg_nand_SUCMD_WAIT_CTRL, 0x1122);
    // The returned word is the AC timing alone, yet restoring with mode 0 also brings back 0x1122,
    // so the wait register's value has to be kept on the module's side.
    u32 saved = CALL(hal_nand_get_ac_timing)();
    // The wait byte is 0x44. Mode 1 replaces the high byte of 0x1122, giving 0x4422, mode 2 the
    // low byte, giving 0x1144, and mode 3 both.
    const struct { u32 mode, sucmd; } cases[] = {{1, 0x4422}, {2, 0x1144}, {3, 0x4444}};
    for (const auto& t : cases) {
        // Written again for each mode, so that a byte changed by the previous one does not carry
        // over.
        wr(reg_nand_SUCMD_WAIT_CTRL, 0x1122);
        CALL(hal_nand_set_ac_timing)(0x00440000, t.mode);
        EXPECT_EQ(rd(reg_nand_SUCMD_WAIT_CTRL), t.sucmd) << t.mode;
    }
    CALL(hal_nand_set_ac_timing)(saved, 0);
    EXPECT_EQ(rd(reg_nand_SUCMD_WAIT_CTRL), 0x1122u);
    EXPECT_EQ(rd(reg_nand_AC_TIMING), saved);
}

TEST_F(NandCore, InitialisationProgramsTheControllerByPinMode) {
    // 297 MHz: header 0x1F2A5544 becomes register 0x3F55BB99, its wait byte in both halves.
    expect_registers(9, 2, 1, 0x3F55BB99, 0x5555);
    EXPECT_EQ(s.soc().pins.function(32), 1);
    const std::uint32_t rdy[] = {0x1, 0x3, 0xF, 0x3, 0x1, 0x1};
    // The variable is set directly in the loaded image, which bypasses the range check at load
    // time; that is how 5 gets this far. Its expected value equals that of mode 0.
    for (int mode = 0; mode <= 5; ++mode) {
        *s.var<int>("hal_nand_pin_mode") = mode;  // 5 is out of the table and taken as 0
        ASSERT_EQ(CALL(hal_nand_controller_init)(), 0);
        EXPECT_EQ(rd(reg_nand_RDYBSY_EN), rdy[mode]) << mode;
    }
    EXPECT_TRUE(s.soc().pins.cs_routed(3));
}

TEST_F(NandCore, ReadStatusRepeatsOnZeroAndStopsAfterTwentyReads) {
    // Nothing answers on chip select 2: the data lines read 0.
    u8 status = 0xAA;
    EXPECT_EQ(CALL(hal_nand_read_status)(0, 2, &status), 0);
    EXPECT_EQ(status, 0);
    // Twenty reads make 19 repeats, numbered from 0, so the last line carries 18. Running out of
    // repeats is not an error: the call returns 0 with the status still 0.
    EXPECT_EQ(count_of(s.log(), "read status repeat time["), 19);
    EXPECT_TRUE(logged("read status repeat time[18]\n"));
    EXPECT_EQ(rd(reg_nand_AC_TIMING), 0x3F55BB99u) << "the AC timing is restored";
}

TEST_F(NandCore, ReadStatusUsesTheSafeTimingWithTheChipsReadDmaTiming) {
    u8 status = 0;
    // A value unlike the timing the status read uses, so finding it again afterwards proves a
    // restore.
    wr(reg_nand_AC_TIMING, 0x12345678);
    ASSERT_EQ(CALL(hal_nand_read_status)(0, 0, &status), 0);
    EXPECT_EQ(status, 0xE0);
    EXPECT_EQ(rd(reg_nand_AC_TIMING), 0x12345678u);
    EXPECT_EQ(rd(reg_nand_SUCMD_WAIT_CTRL), 0x5555u);
}

TEST_F(NandCore, RowAddressOfPagesAcrossDies) {
    // Chip select 1 has no chip attached; the conversion is arithmetic on the profile, so none is
    // needed.
    hal_nand_chip_profile_t& p = c->native.profile[1];
    p.page_per_block = 192;
    p.page_per_block_with_gap = 256;
    p.internal_die_number = 2;
    p.die_extended_flag = 1;
    p.die_block_number = 1024;
    p.die_block_shift = 10;
    p.page_shift = 8;
    // Page 192 opens block 1, whose row starts at 256 because of the gap. Page 192 * 1024 opens
    // block 1024, which is block 0 of die 1, and the die bit sits at 10 + 8 = 18. Page 192 * 1025
    // + 1 is die 1, block 1, page 1: (1 << 18) + 256 + 1.
    const struct {
        u32 page, row;
    } cases[] = {
        {0, 0},
        {191, 191},
        {192, 256},
        {192 * 1023 + 5, 1023 * 256 + 5},
        {192 * 1024, 1u << 18},
        {192 * 1025 + 1, (1u << 18) + 257},
    };
    for (const auto& t : cases) EXPECT_EQ(CALL(hal_nand_page_to_row)(1, t.page), t.row) << t.page;
    EXPECT_EQ(CALL(hal_nand_block_to_row)(1, 1025), (1u << 18) + 256);
    p.die_extended_flag = 0;
    // Without the extended flag the block number is not split into die and block. 1024 * 256 is
    // again 1 << 18, now from the multiplication alone.
    EXPECT_EQ(CALL(hal_nand_page_to_row)(1, 192 * 1024), 1024u * 256);
    p.die_extended_flag = 1;
    // 24 + 8 makes 32. Block 1024 is still block 0 within its die, so with the die part dropped
    // the row is 0.
    p.die_block_shift = 24;  // a shift of 32 or more adds nothing
    EXPECT_EQ(CALL(hal_nand_page_to_row)(1, 192 * 1024), 0u);
}

TEST_F(NandCore, PayloadLongerThanADescriptorCanHoldIsRefused) {
    hal_nand_cmd_desc_t* d = desc(TEMPLATE(command_auto_read));
    // The largest length that fits: 65536 less one is 0xFFFF.
    EXPECT_EQ(CALL(hal_nand_desc_set_payload)(d, 0x10000, 0x100000), 0);
    EXPECT_EQ(d->payload_length, 0xFFFF);
    EXPECT_EQ(CALL(hal_nand_desc_set_payload)(d, 0x10001, 0x200000), HAL_NAND_ERR_FAIL);
    // The length has to be checked before any field is written; otherwise a refused call would
    // leave a descriptor with a new address and an old length.
    EXPECT_EQ(d->payload_addr, 0x100000u) << "a refused length leaves the descriptor alone";
    EXPECT_EQ(CALL(hal_nand_desc_set_redunt)(d, 0x10001, 0x200000, 32), HAL_NAND_ERR_FAIL);
    // A zero length is a request to have no spare transfer, not an error, and it clears the bit
    // whatever address and stride are given.
    EXPECT_EQ(CALL(hal_nand_desc_set_redunt)(d, 0, 0x200000, 32), 0);
    EXPECT_EQ(d->desc_control & HAL_NAND_DESC_REDUNT, 0);
}

TEST_F(NandCore, TransfersThatDoNotFitTheirBufferAreRefused) {
    hal_nand_work_buf_t* data = buffer(2048);
    hal_nand_work_buf_t* spare = buffer(128);
    hal_nand_cmd_desc_t* d = desc(TEMPLATE(command_auto_read));
    // Here the limit is the buffer's own size rather than the descriptor's length field, so 2048
    // passes and 2049 fails.
    EXPECT_EQ(CALL(hal_nand_desc_set_payload_buf)(d, data, 2048), 0);
    EXPECT_EQ(d->payload_addr, data->bus_addr);
    EXPECT_EQ(CALL(hal_nand_desc_set_payload_buf)(d, data, 2049), HAL_NAND_ERR_FAIL);
    // Still the accepted 2048, less one.
    EXPECT_EQ(d->payload_length, 2047);
    // Four chunks of 30 spare bytes at stride 32 end at byte 126; at stride 40 at 150.
    EXPECT_EQ(CALL(hal_nand_desc_set_redunt_buf)(d, spare, 30, 4, 32), 0);
    EXPECT_EQ(d->redunt_length, 29);
    EXPECT_EQ(CALL(hal_nand_desc_set_redunt_buf)(d, spare, 30, 4, 40), HAL_NAND_ERR_FAIL);
    EXPECT_EQ(d->redunt_stride, 32);
    EXPECT_TRUE(logged("over buffer size[128]"));
}

TEST_F(NandCore, StatusReadWithoutItsInterruptTimesOutByPolling) {
    // With the handler gone nobody records the completion, so the chain's end goes unseen even
    // though the chip answers.
    CALL(hal_nand_uninit_intr)();
    u8 status = 0;
    EXPECT_EQ(CALL(hal_nand_read_status)(0, 0, &status), HAL_NAND_ERR_TIME_OUT);
    // A failed read must not leave the caller's 0 in place.
    EXPECT_EQ(status, 0xFF);
    EXPECT_TRUE(logged("<2>QRNAND CRIT:hal_nand_polling_desc_done, polling time out[100].\n"));
    // The status is 0 because no handler ran, while the flag shows the 2 that was being waited
    // for.
    EXPECT_TRUE(logged("dump_intr_sts nStatus[0x00000000]int_wake_up_flag[0x00000002]"));
    EXPECT_EQ(count_of(s.log(), "read status repeat"), 0) << "a failed read is not repeated";
}

TEST_F(NandCore, DescriptorBufferWithoutAnEndOrWithANextOffsetIsReported) {
    // All zeros means no end bit in any descriptor, so a search has to stop at the buffer's size.
    std::memset(c->desc_buf.vir_addr, 0, HAL_NAND_DESC_BUF_SIZE);
    CALL(hal_nand_sync_work_buf_for_device)(&c->desc_buf);
    EXPECT_EQ(CALL(hal_nand_check_nfc_finish_last_desc)(0), -22);
    CALL(hal_nand_dump_desc)("title\n");
    // One line comes from the check and one from the dump; each searches the buffer for itself.
    EXPECT_EQ(count_of(s.log(), "<2>QRNAND CRIT:didn't found end_desc is 1\n"), 2);
    EXPECT_EQ(count_of(s.log(), "[00000010]"), 20) << "all 20 descriptors dumped";

    s.clear_log();
    // Descriptor 0 stays without an end bit, so the search must step over it before it finds this
    // one.
    hal_nand_cmd_desc_t* d = CALL(hal_nand_desc_at)(1);
    d->desc_control = HAL_NAND_DESC_END;
    // The end bit wins: a leftover offset is warned about but not followed, and the check still
    // returns 0.
    d->next_desc_offset = 64;
    CALL(hal_nand_sync_work_buf_for_device)(&c->desc_buf);
    EXPECT_EQ(CALL(hal_nand_check_nfc_finish_last_desc)(0), 0);
    CALL(hal_nand_dump_desc)("title\n");
    // These are two messages, not a repeat: they differ in the space after the colon.
    EXPECT_TRUE(logged("<4>QRNAND WARN: end_desc is 1, but next_desc_offset != 0\n"));
    EXPECT_TRUE(logged("<4>QRNAND WARN:end_desc is 1, but next_desc_offset != 0\n"));
    EXPECT_EQ(count_of(s.log(), "[00000010]"), 2) << "the dump stops at the end";
}

TEST_F(NandCore, InterruptRecordsTheStatusAndWakesOnlyOnTheWakeFlag) {
    hal_nand_isr_proc_data_t* proc = s.var<hal_nand_isr_proc_data_t>("hal_nand_isr_proc_data");
    ASSERT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), 0);
    // The handler keeps what it saw in nStatus and counts its runs; complete_status is what the
    // waiter looks at.
    EXPECT_EQ(proc->nStatus, 2u);
    EXPECT_EQ(proc->int_count, 1u);
    EXPECT_EQ(c->complete_status, 2u);
    // Bits that are not the wake flag are recorded but wake nobody.
    c->complete_status = 0;
    proc->nStatus = 0;
    s.soc().nfc.raise_status(2);  // masked in: the handler runs
    EXPECT_EQ(proc->nStatus, 0u) << "not delivered before the next kernel call";
    // Its result is not used. It is a kernel call, and that is where the simulation delivers the
    // pending interrupt.
    CALL(hal_nand_get_interrupt_mask)();
    EXPECT_EQ(c->complete_status, 2u);
    // Two bits are now required, and the interrupt brings just one of them. A partial match is
    // recorded in nStatus but must not complete the wait.
    c->int_wake_up_flag = 6;
    c->complete_status = 0;
    proc->nStatus = 0;
    s.soc().nfc.raise_status(2);
    CALL(hal_nand_get_interrupt_mask)();
    EXPECT_EQ(proc->nStatus, 2u);
    EXPECT_EQ(c->complete_status, 0u);
}

// The handler may run on another processor at any point of a chain's start
// and wait. Wherever it comes, the chain completes, and the status it brings
// is either cleared whole by the start (it came before) or kept whole: the
// start's clear and the handler's update never interleave.
TEST_F(NandCore, InterruptAtAnyPointOfAChainIsClearedOrKeptWhole) {
    auto* proc = s.var<hal_nand_isr_proc_data_t>("hal_nand_isr_proc_data");
    // A plain run counts the kernel calls one chain makes, and each of them becomes a point for
    // the interrupt below. This relies on later runs making the same calls.
    const unsigned long first = s.kernel_calls();
    ASSERT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), 0);
    const unsigned long points = s.kernel_calls() - first;
    const u32 stray = 0x100;  // a status bit nobody waits for
    std::vector<bool> kept;
    for (unsigned long k = 1; k <= points; ++k) {
        // Armed afresh for each round, counting from here, so point k falls inside the reset that
        // follows.
        s.at_kernel_call(k, [&] {
            s.soc().nfc.raise_status(stray);
            s.interrupt_on_other_processor(HAL_NAND_IRQ);
        });
        ASSERT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), 0) << "interrupt at point " << k;
        // The chain's own completion bit must be there however the stray interrupt fell.
        EXPECT_EQ(c->complete_status & 2u, 2u) << k;
        // Records whether the stray bit survived this run: false if the start cleared it, true if
        // it arrived after the clear.
        kept.push_back((proc->nStatus & stray) != 0);
    }
    // The first point lies before the start's clear and the last one after it, so both outcomes
    // must occur.
    EXPECT_FALSE(kept.front());
    EXPECT_TRUE(kept.back());
    // false sorts before true, so the list must change over once. A result such as false, true,
    // false would mean that a clear had wiped a status from the running chain.
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end())) << "one cut, at the start's clear";
}

// The completion wait queue is ready from the load on, before any interrupt
// is requested.
class NandCoreWithoutInterrupt : public NandCore {
protected:
    // SetUp asks this before hal_nand_init_intr, so the rest of the setup stays the same and the
    // handler alone is missing.
    bool request_interrupt() const override { return false; }
};

TEST_F(NandCoreWithoutInterrupt, WaitQueueIsReadyFromTheLoad) {
    // Nobody will wake the waiter, so a timeout is the right result. The point is that it sleeps
    // on the queue at all.
    EXPECT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, HAL_NAND_WAIT_QUIET), HAL_NAND_ERR_TIME_OUT);
    // The simulation notes the use of a queue that was never set up, which the timeout alone would
    // not reveal.
    EXPECT_FALSE(s.soc().faults.contains("never initialised"));
}

}  // namespace
