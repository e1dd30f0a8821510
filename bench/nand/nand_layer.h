// A NAND layer image brought up on a simulated chip (a K9GBG08U0A unless
// named) for the benchmarks: buffers, controller, interrupt, the chip's
// profile from its ID, the BCH codec, and a page of random data with its
// spare.
#pragma once

#include <cstring>
#include <random>

#include "kshim/session.h"
#include "simnand/presets.h"

extern "C" {
#include "hal_bch.h"
#include "hal_nand_basic.h"
#include "hal_nand_page.h"
#include "hal_nand_profile.h"
}

namespace nandbench {

template <typename F>
F* fn(kshim::Session& s, const char* name) {
    return s.fn<F>(name);
}
#define CALL(s, name) fn<decltype(name)>(s, #name)

// A layer brought up on one chip, with a page's data and spare buffers.
struct Layer {
    kshim::Session s;
    hal_nand_control_data_t* c = nullptr;
    simnand::NandChip* chip = nullptr;
    hal_nand_work_buf_t data{}, spare{};

    explicit Layer(const char* chip_name = "K9GBG08U0A") {
        s.insmod(VELLARD_PATH, "hal_nand_pin_mode=2 hal_nand_disable_read_header=1");
        c = *s.var<hal_nand_control_data_t*>("p_hal_nand_control_data");
        s.soc().wp_level = 1;
        c->native.profile[0].page_size = 32;
        CALL(s, hal_nand_alloc_command_work_buffer)();
        CALL(s, hal_nand_alloc_read_write_work_buffer)();
        CALL(s, hal_nand_controller_init)();
        CALL(s, hal_nand_init_intr)();
        chip = &s.soc().attach_chip(0, simnand::known_id_preset(chip_name));
        CALL(s, hal_nand_fill_profile_by_id_info)();
        CALL(s, hal_bch_init)();
        CALL(s, hal_nand_alloc_work_buf)(&data, 8192, 0, 0);
        CALL(s, hal_nand_alloc_work_buf)(&spare, 8 * 96, 0, 0);
        std::mt19937 rng(1);
        for (unsigned i = 0; i < 8192; ++i)
            static_cast<std::uint8_t*>(data.vir_addr)[i] = (std::uint8_t)rng();
        std::memset(spare.vir_addr, 0xFF, spare.size);
    }
    ~Layer() {
        CALL(s, hal_nand_free_work_buf)(&spare);
        CALL(s, hal_nand_free_work_buf)(&data);
        CALL(s, hal_bch_uninit)();
        CALL(s, hal_nand_uninit_intr)();
        CALL(s, hal_nand_free_read_write_work_buffer)();
        CALL(s, hal_nand_free_command_work_buffer)();
        CALL(s, nand_platform_uninit_sram_zone)();
        s.rmmod();
    }
    hal_nand_chip_profile_t& p() { return c->native.profile[0]; }
};

}  // namespace nandbench
