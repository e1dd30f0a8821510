// The controller core of a fresh layer image on the simulated SoC, with a
// small single-level chip on chip select 0: descriptors built as the page
// operations build them, started and waited for.
#pragma once

#include <cstring>
#include <vector>

#include "vellard_fixture.h"

extern "C" {
#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_result.h"
#include "hal_scua.h"
}

// The header supplies just the type, through an unevaluated decltype; the function itself is
// looked up by its stringised name, so a misspelt name fails to compile.
#define CALL(name) fn<decltype(name)>(#name)
// Templates live in the module image.
#define TEMPLATE(name) s.var<const hal_nand_cmd_desc_t>(#name)

class NandCore : public VellardTest {
protected:
    // The order matters: the base class loads the layer before any symbol can be looked up, the
    // chip is attached before the controller starts, and the log is cleared last so that a test
    // sees its own lines.
    void SetUp() override {
        VellardTest::SetUp();
        // The module variable is itself a pointer, so its value is read once here, after the load.
        c = *s.var<hal_nand_control_data_t*>("p_hal_nand_control_data");
        chip = &s.soc().attach_chip(0, simnand::preset_small_slc());
        s.soc().wp_level = 1;  // not protected
        ASSERT_EQ(CALL(hal_nand_alloc_command_work_buffer)(), 0);
        ASSERT_EQ(CALL(hal_nand_controller_init)(), 0);
        if (request_interrupt()) {
            ASSERT_EQ(CALL(hal_nand_init_intr)(), 0);
        }
        set_profile(0, 4, 64);
        c->safe_ac_timing = CALL(hal_nand_convert_ac_timing_to_register_value)(HAL_NAND_SAFE_AC_TIMING);
        s.clear_log();
    }
    void TearDown() override {
        // Runs for each test, even where no interrupt was requested or the test has already
        // released it, so the call has to tolerate both. It comes before the buffers go, and the
        // base class comes last because the frees are module functions.
        CALL(hal_nand_uninit_intr)();
        for (hal_nand_work_buf_t* b : bufs) CALL(hal_nand_free_work_buf)(b);
        CALL(hal_nand_free_command_work_buffer)();
        VellardTest::TearDown();
    }

    virtual bool request_interrupt() const { return true; }
    // The profile fields the controller core reads, for a one-die chip.
    void set_profile(u32 cs, u16 sectors, u16 pages_per_block) {
        hal_nand_chip_profile_t& p = c->native.profile[cs];
        p.page_size = sectors;
        // Equal values mean no gap between blocks, so on this chip a page's row is its page
        // number: block 3, page 5 is row 64 * 3 + 5 = 197.
        p.page_per_block = p.page_per_block_with_gap = pages_per_block;
        p.internal_die_number = 1;
        p.addr_cycle = 5;
        p.erase_addr_cycle = 3;
        p.read_dma_timing = p.write_dma_timing = 0x23;
    }
    std::uint32_t rd(std::uint32_t addr) { return s.soc().bus.read32(addr); }
    void wr(std::uint32_t addr, std::uint32_t v) { s.soc().bus.write32(addr, v); }
    hal_nand_cmd_desc_t* desc(const hal_nand_cmd_desc_t* tmpl, u32 cs = 0) {
        return CALL(hal_nand_desc_from_template)(0, tmpl, cs);
    }
    hal_nand_work_buf_t* buffer(u32 size) {
        // Stored before the allocation, so TearDown also sees a buffer whose allocation failed.
        bufs.push_back(new hal_nand_work_buf_t{});
        EXPECT_EQ(CALL(hal_nand_alloc_work_buf)(bufs.back(), size, 1, 0), 0);
        return bufs.back();
    }
    // Builds one page or block descriptor as the page operations do.
    hal_nand_cmd_desc_t* page_desc(const hal_nand_cmd_desc_t* tmpl, u32 row, u32 cycles,
                                   hal_nand_work_buf_t* data, u32 cs = 0) {
        hal_nand_cmd_desc_t* d = desc(tmpl, cs);
        // The same bit value 2 that the tests expect in the interrupt mask and the recorded
        // status; a descriptor without it would give the wait nothing to wake on.
        CALL(hal_nand_set_wake_up_flag)(d, 2);
        CALL(hal_nand_desc_set_addr)(d, row, 0, cycles, HAL_NAND_ADDR_COL_ROW);
        if (data) {
            CALL(hal_nand_sync_work_buf_for_device)(data);
            EXPECT_EQ(CALL(hal_nand_desc_set_payload)(d, data->size, data->bus_addr), 0);
        }
        CALL(hal_nand_desc_set_redunt)(d, 0, 0, 0);  // the templates announce a spare transfer
        return d;
    }
    int run(u32 flags = 0, u32 timeout_ms = 1000) {
        // A failed start is returned at once, without waiting for a chain that never began. The
        // flags reach the wait alone.
        int ret = CALL(hal_nand_desc_basic_trigger)(0, 0);
        return ret ? ret : CALL(hal_nand_desc_wait_complete)(0, 0, timeout_ms, flags);
    }
    void expect_registers(std::uint32_t csr, std::uint32_t mask, std::uint32_t rdy, std::uint32_t ac,
                          std::uint32_t sucmd) {
        EXPECT_EQ(rd(reg_nand_CSR), csr);
        EXPECT_EQ(rd(reg_nand_INTRMSK), mask);
        EXPECT_EQ(rd(reg_nand_RDYBSY_EN), rdy);
        EXPECT_EQ(rd(reg_nand_AC_TIMING), ac);
        EXPECT_EQ(rd(reg_nand_SUCMD_WAIT_CTRL), sucmd);
    }

    hal_nand_control_data_t* c = nullptr;
    simnand::NandChip* chip = nullptr;
    std::vector<hal_nand_work_buf_t*> bufs;
    // TearDown gives back the memory through the module; the structs came from new in buffer() and
    // are deleted here, after the module has finished with them.
    ~NandCore() override {
        for (auto* b : bufs) delete b;
    }
};
