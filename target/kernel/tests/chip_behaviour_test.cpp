// What the simulated chips do as real parts do, and what the layer sees of it:
// factory-bad blocks that stay bad, bad-block marks where each check kind
// reads them, the program order of multi-level cells and when a cache program
// is done.
#include "nand_core_fixture.h"

namespace {

using BadMarkPages = simnand::NandChip::BadMarkPages;

class ChipBehaviour : public NandCore {
protected:
    // The chip's status after the last operation, as the layer judges it.
    int status_result(u32 kind, u32 cs = 0) {
        u8 status = 0;
        int ret = CALL(hal_nand_read_status)(0, cs, &status);
        return ret ? ret : CALL(hal_nand_explain_simple_status_byte)(kind, status);
    }
    int erase(u32 block, u32 cs = 0) {
        page_desc(TEMPLATE(command_auto_erase), CALL(hal_nand_block_to_row)(cs, block), 3, nullptr, cs);
        int ret = run();
        return ret ? ret : status_result(HAL_NAND_STATUS_ERASE, cs);
    }
    int program(const hal_nand_cmd_desc_t* tmpl, u32 page, hal_nand_work_buf_t* data, u32 cs = 0) {
        page_desc(tmpl, CALL(hal_nand_page_to_row)(cs, page), 5, data, cs);
        return run();
    }
    // The bad-block mark byte (spare byte 0) of a page of chip select 0, read raw.
    u8 mark_of(u32 page) {
        hal_nand_work_buf_t* data = buffer(2048);
        hal_nand_work_buf_t* spare = buffer(64);
        hal_nand_cmd_desc_t* d =
            page_desc(TEMPLATE(command_auto_read), CALL(hal_nand_page_to_row)(0, page), 5, data);
        EXPECT_EQ(CALL(hal_nand_desc_set_redunt)(d, 64, spare->bus_addr, 64), 0);
        EXPECT_EQ(run(), 0);
        CALL(hal_nand_sync_work_buf_for_cpu)(spare);
        return static_cast<u8*>(spare->vir_addr)[0];
    }
};

TEST_F(ChipBehaviour, FactoryBadBlocksStayBad) {
    const struct {
        bool erase_fails, keeps_marks;
        int erase_result;
        u8 mark_after;
    } cases[] = {
        {true, false, HAL_NAND_ERR_ERASE_FAIL, 0x00},
        {false, true, 0, 0x00},
        {false, false, 0, 0xFF},  // a part that forgets its marks: the block now looks good
    };
    u32 block = 10;
    for (const auto& k : cases) {
        SCOPED_TRACE(block);
        chip->knobs.factory_bad_erase_fails = k.erase_fails;
        chip->knobs.factory_bad_keeps_marks = k.keeps_marks;
        chip->mark_factory_bad(block);
        EXPECT_EQ(erase(block), k.erase_result);
        EXPECT_EQ(mark_of(64 * block), k.mark_after);
        EXPECT_EQ(mark_of(64 * block + 1), k.mark_after);
        ++block;
    }
}

// The check kinds read the first and last pages (1), the last two (2) or the
// first two (3) of a block.
TEST_F(ChipBehaviour, MarksStandWhereTheCheckKindsReadThem) {
    const u32 first = 0, last = 63;
    const std::vector<u32> kinds[] = {{first, last}, {last, last - 1}, {first, first + 1}};
    const struct {
        BadMarkPages where;
        bool found_by_kind[3];
    } cases[] = {{BadMarkPages::First, {true, false, true}}, {BadMarkPages::Last, {true, true, false}}};
    u32 block = 20;
    for (const auto& k : cases) {
        chip->mark_factory_bad(block, k.where);
        for (int kind = 0; kind < 3; ++kind) {
            bool found = false;
            for (u32 page : kinds[kind]) found = found || mark_of(64 * block + page) != 0xFF;
            EXPECT_EQ(found, k.found_by_kind[kind]) << "block " << block << " kind " << kind + 1;
        }
        ++block;
    }
}

// A multi-level part on chip select 1 programs each page of a block once, in
// page order; anything else fails the program.
TEST_F(ChipBehaviour, MultiLevelPagesAreProgrammedOnceAndInOrder) {
    simnand::NandChip& mlc = s.soc().attach_chip(1, simnand::preset_mlc_2plane());
    set_profile(1, 16, 128);
    hal_nand_work_buf_t* data = buffer(8192);
    const struct {
        u32 page;
        bool order_checked;
        int result;
    } steps[] = {
        {5, true, 0},
        {6, true, 0},
        {6, true, HAL_NAND_ERR_PROGRAM_FAIL},  // again without an erase
        {3, true, HAL_NAND_ERR_PROGRAM_FAIL},  // below a programmed page
        {2, false, 0},                         // the knob off: the part keeps quiet
        {128 + 0, true, 0},                    // the next block starts afresh
    };
    for (const auto& step : steps) {
        mlc.knobs.mlc_program_order = step.order_checked;
        ASSERT_EQ(program(TEMPLATE(command_auto_program), step.page, data, 1), 0);
        EXPECT_EQ(status_result(HAL_NAND_STATUS_PROGRAM, 1), step.result) << "page " << step.page;
    }
    mlc.knobs.mlc_program_order = true;
    ASSERT_EQ(erase(0, 1), 0);
    ASSERT_EQ(program(TEMPLATE(command_auto_program), 6, data, 1), 0);
    EXPECT_EQ(status_result(HAL_NAND_STATUS_PROGRAM, 1), 0) << "erased: programmable again";
}

// Pages queued by cache programs: the last program is ready only when the
// array has programmed all of them, and a read before that is a protocol fault.
TEST_F(ChipBehaviour, CacheProgramIsReadyWhenTheArrayHasEveryQueuedPage) {
    hal_nand_work_buf_t* data = buffer(2048);
    const simnand::Ns start = s.now_ns(), tPROG = chip->preset().timing.tPROG;
    ASSERT_EQ(program(TEMPLATE(command_auto_cache_program), 64, data), 0);
    ASSERT_EQ(program(TEMPLATE(command_auto_cache_program), 65, data), 0);
    ASSERT_EQ(program(TEMPLATE(command_auto_program), 66, data), 0);
    EXPECT_GE(s.now_ns() - start, 3 * tPROG);
    u8 status = 0;
    ASSERT_EQ(CALL(hal_nand_read_status)(0, 0, &status), 0);
    EXPECT_EQ(status, 0xE0);
    EXPECT_EQ(CALL(hal_nand_explain_simple_status_byte)(HAL_NAND_STATUS_2P_CACHE_PROGRAM, status), 0);

    ASSERT_EQ(program(TEMPLATE(command_auto_cache_program), 67, data), 0);
    page_desc(TEMPLATE(command_auto_read), CALL(hal_nand_page_to_row)(0, 64), 5, data);
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(s.soc().faults.contains("read while the array still programs"));
    s.soc().faults.clear();
}

}  // namespace
