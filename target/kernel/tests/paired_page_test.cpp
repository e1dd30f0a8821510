// Boot pages and a power failure on a multi-level chip: a program cut on an
// upper page takes the lower page that shares its cells with it. Written
// through the strong (lower) pages alone, every page written before the cut
// reads back; the same datum on consecutive pages loses one.
#include <memory>
#include <random>
#include <vector>

#include "profile_fixture.h"

extern "C" {
#include "hal_bch.h"
#include "hal_nand_boot_area.h"
#include "hal_nand_boot_pages.h"
}

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr u32 kBlock = 60, kPages = 12, kSector = 1024;

class PairedPages : public Profiles {
protected:
    std::string params() const override { return "hal_nand_pin_mode=0 hal_nand_disable_read_header=1"; }
    // The layer's profile of the chip, the boot pages strong or plain.
    void bring_up(bool strong) {
        ASSERT_EQ(CALL(hal_bch_init)(), 0);
        attach_on(nullptr);
        ASSERT_EQ(fill_by_id(), 1);
        u32& apply = native(0).special_features_apply;
        apply = strong ? apply | HAL_NAND_EXEC_STRONG_PAGE : apply & ~HAL_NAND_EXEC_STRONG_PAGE;
    }
    // The chip powered again on `cells` (fresh ones when none): the
    // layer's profile of it stays right.
    void attach_on(std::shared_ptr<simnand::ChipCells> cells) {
        chip = &s.soc().attach_chip(0, simnand::known_id_preset("K9GBG08U0A"), std::move(cells));
        chip->knobs.cut_corrupts_paired_page = !gentle;
        s.soc().wp_level = 1;
    }
    const u8* list() {
        return (native(0).special_features_apply & HAL_NAND_EXEC_STRONG_PAGE) ? native(0).strong_page_list
                                                                              : nullptr;
    }

    // Cuts the datum's write at each of its programs in turn; counts the
    // cuts after which a page written before the cut no longer reads back.
    unsigned cuts_that_lose_a_page(bool strong) {
        Bytes data(kPages * kSector);
        std::mt19937 rng(36);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        bring_up(strong);
        const unsigned long before = chip->programs_and_erases();
        EXPECT_EQ(CALL(hal_nand_ecc_60_write_1K_per_page_block)(kBlock, data.data(), kPages, 1), 0);
        EXPECT_EQ(chip->programs_and_erases() - before, kPages + 1);  // the erase, then one program a page

        unsigned losing = 0;
        for (u32 written = 1; written < kPages; ++written) {  // pages programmed before the cut one
            auto cells = std::make_shared<simnand::ChipCells>();
            attach_on(cells);
            chip->cut_power_at(written + 2);
            CALL(hal_nand_ecc_60_write_1K_per_page_block)(kBlock, data.data(), kPages, 1);
            EXPECT_FALSE(chip->powered()) << written;
            attach_on(cells);
            Bytes back(written * kSector);
            const int ret =
                CALL(hal_nand_ecc_60_read_data)(kBlock, HAL_NAND_BOOT_NO_BLOCK, CALL(hal_nand_usable_pages)(),
                                                back.data(), written, list(), 0);
            losing += ret != 0 || back != Bytes(data.begin(), data.begin() + back.size());
        }
        CALL(hal_bch_uninit)();
        return losing;
    }

    simnand::NandChip* chip = nullptr;
    bool gentle = false;
};

TEST_F(PairedPages, StrongPagesSurviveACutAtEveryProgramPlainPagesDoNot) {
    EXPECT_EQ(cuts_that_lose_a_page(true), 0u);
    EXPECT_GT(cuts_that_lose_a_page(false), 0u);
}

// The gentle part: a cut leaves the lower pages alone.
TEST_F(PairedPages, WithoutPairedDamagePlainPagesSurviveToo) {
    gentle = true;
    EXPECT_EQ(cuts_that_lose_a_page(false), 0u);
}

}  // namespace
