// The page and block API a flash translation layer calls: global page and
// block numbers across the chip selects, and the chip select they land on.
#include "vellard_fixture.h"

extern "C" {
#include "hal_nand.h"
#include "hal_nand_state.h"
}

#define CALL(name) fn<decltype(name)>(#name)

namespace {

// The operation profiles alone, as the profile load leaves them: enough for
// the chip switch, which touches no chip.
class ChipSwitch : public VellardTest {
protected:
    void SetUp() override {
        VellardTest::SetUp();
        c = *s.var<hal_nand_control_data_t*>("p_hal_nand_control_data");
    }
    // Chip selects in list order, each with its blocks; 128 pages per block.
    void layout(std::vector<std::pair<u8, u32>> list) {
        hal_nand_feature_t& op = c->operation;
        op.number_of_supported_cs = (u8)list.size();
        for (std::size_t i = 0; i < list.size(); ++i) {
            op.supported_cs[i] = list[i].first;
            op.profile[list[i].first].total_block = list[i].second;
            op.profile[list[i].first].page_per_block = 128;
            op.profile[list[i].first].page_size = 32;
        }
        CALL(Nand_init_hal_link)();
    }
    u32 selected() { return *s.var<u32>("Nand_Select"); }

    hal_nand_control_data_t* c = nullptr;
};

TEST_F(ChipSwitch, GlobalPagesAndBlocksLandOnTheirChipSelect) {
    const struct {
        const char* what;
        std::vector<std::pair<u8, u32>> list;
        u32 page;
        int result;
        u32 cs, local_page, local_block;
    } cases[] = {
        {"first page", {{0, 4096}, {1, 4096}}, 0, 0, 0, 0, 0},
        {"last page of cs 0", {{0, 4096}, {1, 4096}}, 4096 * 128 - 1, 0, 0, 4096 * 128 - 1, 4095},
        {"page 524,300 is cs 1 page 12", {{0, 4096}, {1, 4096}}, 524300, 0, 1, 12, 0},
        {"last page of cs 1", {{0, 4096}, {1, 4096}}, 8192 * 128 - 1, 0, 1, 4096 * 128 - 1, 4095},
        {"beyond every cs", {{0, 4096}, {1, 4096}}, 8192 * 128, -1, 0, 0, 0},
        {"list order, not cs number", {{2, 100}, {0, 50}}, 120 * 128 + 3, 0, 0, 20 * 128 + 3, 20},
        {"ranges of their own size", {{0, 10}, {1, 20}, {3, 30}}, 35 * 128, 0, 3, 5 * 128, 5},
        {"the largest page", {{0, 4096}}, 0xFFFFFFFFu, -1, 0, 0, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        layout(t.list);
        u32 local_page = 0, local_block = 0;
        EXPECT_EQ(CALL(Nand_Chip_Switch_By_Page_Addr)(t.page, &local_page, &local_block), t.result);
        EXPECT_EQ(selected(), t.cs);  // nothing selected on a refusal: still the first of the list
        if (t.result == 0) {
            EXPECT_EQ(local_page, t.local_page);
            EXPECT_EQ(local_block, t.local_block);
            EXPECT_EQ(CALL(Nand_Get_Physical_Blk_Cs)(t.page / 128), t.cs);
        } else {
            EXPECT_EQ(CALL(Nand_Get_Physical_Blk_Cs)(t.page / 128), 255);
        }
        EXPECT_EQ(*s.var<hal_nand_chip_profile_t*>("p_operation_nand_cs_feature"),
                  &c->operation.profile[selected()]);
    }
    // The outputs are optional.
    layout({{0, 4096}, {1, 4096}});
    EXPECT_EQ(CALL(Nand_Chip_Switch_By_Page_Addr)(524300, nullptr, nullptr), 0);
    EXPECT_EQ(selected(), 1u);
}

TEST_F(ChipSwitch, ListPositionsBeyondTheSupportedCountSelectNothing) {
    layout({{2, 100}, {3, 100}});
    CALL(Nand_Chip_Switch)(1);
    EXPECT_EQ(selected(), 3u);
    for (u8 index : {2, 4, 255}) {
        SCOPED_TRACE(index);
        s.clear_log();
        CALL(Nand_Chip_Switch)(index);
        EXPECT_EQ(selected(), 3u);
        EXPECT_TRUE(
            logged("Nand_Chip_Switch:no chip select at list position[" + std::to_string(index) + "]"));
    }
    const struct {
        int cs_sel;
        u32 selected;
    } locks[] = {{0, 2}, {1, 3}, {2, 3}, {-1, 3}, {1000, 3}};
    for (const auto& l : locks) {
        SCOPED_TRACE(l.cs_sel);
        CALL(Nand_Chip_Switch)(1);
        *s.var<int>("hal_nand_cs_sel") = l.cs_sel;
        EXPECT_EQ(CALL(hal_nand_cs_sel_get)(), l.cs_sel);
        CALL(hal_nand_os_lock)();
        CALL(hal_nand_os_unlock)();
        EXPECT_EQ(selected(), l.selected);
    }
}

TEST_F(ChipSwitch, InfoCountsEverySupportedChipSelect) {
    layout({{0, 2076}, {1, 2076}});
    c->operation.profile[0].page_size = 32;
    u16 page_size = 0, pages = 0;
    u32 blocks = 0;
    CALL(Nand_Getinfo)(&page_size, &pages, &blocks);
    EXPECT_EQ(page_size, 16384);
    EXPECT_EQ(pages, 128);
    EXPECT_EQ(blocks, 2u * 2076);
    EXPECT_TRUE(logged("number_of_supported_cs[2]total_block[2076]page_size[16384]\n"));
    EXPECT_EQ(CALL(Nand_Init)(), 0);
}

TEST(ModuleParameters, TheSevenOfThePageApiAndSelfTestsTakeTheirDefaultsAndValues) {
    const struct {
        const char* name;
        int value;
    } defaults[] = {
        {"hal_nand_test_count", 0},  {"hal_nand_test_page_addr", 0},   {"hal_nand_test_blk", 600},
        {"hal_nand_base_timing", 0}, {"hal_nand_write_dma_timing", 0}, {"hal_nand_read_dma_timing", 0},
        {"hal_nand_cs_sel", 0}};
    {
        kshim::Session s;
        ASSERT_EQ(s.insmod(VELLARD_PATH), 0);
        for (const auto& d : defaults) EXPECT_EQ(*s.var<int>(d.name), d.value) << d.name;
        EXPECT_THAT(s.rmmod(), ::testing::IsEmpty());
    }
    std::string params;
    for (const auto& d : defaults) params += std::string(d.name) + "=7 ";
    kshim::Session s;
    ASSERT_EQ(s.insmod(VELLARD_PATH, params), 0);
    for (const auto& d : defaults) EXPECT_EQ(*s.var<int>(d.name), 7) << d.name;
    EXPECT_THAT(s.rmmod(), ::testing::IsEmpty());
}

}  // namespace
