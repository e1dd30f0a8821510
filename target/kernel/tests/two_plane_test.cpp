// Two-plane transfers on the simulated two-plane chip: pair addressing, the
// pair erase's bus sequence and its effect on both blocks, and its failures.
#include <string>
#include <vector>

#include "profile_fixture.h"

extern "C" {
#include "hal_nand_2p.h"
}

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kEraseFail = -12008, kOutOfRange = -12015;

class TwoPlane : public Profiles {
protected:
    void SetUp() override {
        Profiles::SetUp();
        chip_ = &attach(0, simnand::known_id_preset("K9GBG08U0A"));
        ASSERT_EQ(fill_by_id(), 1);
        ASSERT_EQ(p().page_per_block, 128u);
        chip_->trace().clear();
        s.clear_log();
    }
    hal_nand_chip_profile_t& p() { return native(0); }
    std::uint32_t row(u32 page) {
        return chip_->row_of(page / p().page_per_block, page % p().page_per_block);
    }
    std::string block_row(u32 block) { return std::to_string(row(block * p().page_per_block)); }
    Bytes written() { return Bytes(chip_->page(row(0)).size(), 0x5A); }
    bool erased(u32 page) {
        const Bytes b = chip_->page(row(page));
        return b == Bytes(b.size(), 0xFF);
    }

    simnand::NandChip* chip_ = nullptr;
};

TEST_F(TwoPlane, PairPagesNameTheSameOffsetInBothBlocksOfThePair) {
    const struct {
        u32 pair_page, p0, p1;
    } cases[] = {
        {0, 0, 128},
        {127, 127, 255},
        {128, 256, 384},
        {3 * 128 + 5, 773, 901},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.pair_page);
        u32 p0 = 0, p1 = 0;
        ASSERT_EQ(CALL(hal_nand_2p_pair_pages)(0, k.pair_page, &p0, &p1), 0);
        EXPECT_EQ(p0, k.p0);
        EXPECT_EQ(p1, k.p1);
    }
    // The last pair of the chip still fits; the next would wrap onto other rows.
    const u32 pairs = p().total_block / 2;
    u32 p0 = 0, p1 = 0;
    EXPECT_EQ(CALL(hal_nand_2p_pair_pages)(0, pairs * 128 - 1, &p0, &p1), 0);
    EXPECT_EQ(p1, p().total_block * 128 - 1);
    EXPECT_EQ(CALL(hal_nand_2p_pair_pages)(0, pairs * 128, &p0, &p1), kOutOfRange);
}

TEST_F(TwoPlane, EraseOfAPairErasesBothBlocksInOneChain) {
    for (u32 block : {19u, 20u, 21u, 22u}) chip_->set_page(row(block * 128 + 7), written());
    chip_->trace().clear();
    ASSERT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, 10), 0);
    EXPECT_EQ(chip_->trace().str(),
              "60 A(" + block_row(20) + ") | 60 A(" + block_row(21) + ") D0 W | 70 R(1) |");
    EXPECT_TRUE(erased(20 * 128 + 7));
    EXPECT_TRUE(erased(21 * 128 + 7));
    EXPECT_FALSE(erased(19 * 128 + 7));
    EXPECT_FALSE(erased(22 * 128 + 7));
}

TEST_F(TwoPlane, EraseFailuresAreReportedForThePair) {
    const struct {
        const char* name;
        u32 failing_block, pair;
        int ret;
        bool bus;
    } cases[] = {
        {"plane 0 fails", 20, 10, kEraseFail, true},
        {"plane 1 fails", 21, 10, kEraseFail, true},
        {"a pair beyond the chip", ~0u, 0, kOutOfRange, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        chip_->knobs.erase_fail_blocks.clear();
        if (k.failing_block != ~0u) chip_->knobs.erase_fail_blocks.insert(k.failing_block);
        const u32 pair = k.bus ? k.pair : p().total_block / 2;
        chip_->trace().clear();
        s.clear_log();
        EXPECT_EQ(CALL(hal_nand_2p_erase_block)(0, 0, pair), k.ret);
        EXPECT_EQ(chip_->trace().str().empty(), !k.bus);
        if (k.bus) {
            EXPECT_TRUE(logged("erase fail.cs[0]blk[" + std::to_string(pair) + "]ret[" +
                               std::to_string(k.ret) + "]"));
        }
    }
}

}  // namespace
