// A layer brought up as far as its chip profiles need: command and
// read/write buffers, controller, interrupt; chips attached per test.
#pragma once

#include <string>

#ifdef FABRINO_HEDMAKER_SAMPLE
#include <fstream>
#include <iterator>

#include "boot_header.h"
#include "ini_file.h"
#endif

#include "simnand/presets.h"
#include "vellard_fixture.h"

extern "C" {
#include "hal_nand_basic.h"
#include "hal_nand_profile.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"
}

#define CALL(name) fn<decltype(name)>(#name)

class Profiles : public VellardTest {
protected:
    // Four chip selects wired; the boot header is not read.
    std::string params() const override { return "hal_nand_pin_mode=2 hal_nand_disable_read_header=1"; }

    void SetUp() override {
        VellardTest::SetUp();
        bring_up_basics();
        s.clear_log();
    }
    // On the layer image of the moment (also after a reboot): its state, the
    // flash not protected, the command and read/write buffers, the
    // controller and its interrupt.
    void bring_up_basics() {
        c = *s.var<hal_nand_control_data_t*>("p_hal_nand_control_data");
        s.soc().wp_level = 1;                 // not protected
        c->native.profile[0].page_size = 32;  // the page size the layer assumes before any profile
        ASSERT_EQ(CALL(hal_nand_alloc_command_work_buffer)(), 0);
        ASSERT_EQ(CALL(hal_nand_alloc_read_write_work_buffer)(), 0);
        ASSERT_EQ(CALL(hal_nand_controller_init)(), 0);
        ASSERT_EQ(CALL(hal_nand_init_intr)(), 0);
    }
    void TearDown() override {
        CALL(hal_nand_uninit_intr)();
        CALL(hal_nand_free_all_cache_program_work_buf)();
        CALL(hal_nand_free_2p_read_sram_work_buf)();
        CALL(hal_nand_free_read_write_work_buffer)();
        CALL(hal_nand_free_command_work_buffer)();
        VellardTest::TearDown();
    }

    // A chip wired in, in place of any before it: the retry level a read
    // left the one before at is not this chip's.
    simnand::NandChip& attach(int cs, const simnand::ChipPreset& preset) {
        native(cs).read_retry_level = 0;
        return s.soc().attach_chip(cs, preset);
    }
    // A preset with other ID bytes.
    static simnand::ChipPreset with_id(simnand::ChipPreset preset, std::vector<std::uint8_t> id) {
        preset.id = std::move(id);
        return preset;
    }
    int fill_by_id() { return CALL(hal_nand_fill_profile_by_id_info)(); }
    hal_nand_chip_profile_t& native(int cs) { return c->native.profile[cs]; }
    // DMA timing bytes as the profile keeps them: in register form.
    u16 dma(u32 header_form) { return (u16)CALL(hal_nand_convert_dma_timing_to_register_value)(header_form); }

#ifdef FABRINO_HEDMAKER_SAMPLE
    // The boot header maker's sample project INI, empty when it cannot be read.
    static std::string sample_project_ini() {
        std::ifstream ini(std::string(FABRINO_HEDMAKER_SAMPLE) + "/SampleProject/bootheader.ini",
                          std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    }
#endif

    hal_nand_control_data_t* c = nullptr;
};
