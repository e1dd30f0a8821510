// The page and block API a flash translation layer calls: global page and
// block numbers across the chip selects, the chip select they land on, the
// C-area in the spare bytes, write_status, block marks, timed reads.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "codec_fixture.h"

extern "C" {
#include "hal_bch.h"
#include "hal_nand.h"
#include "hal_nand_gbt.h"
#include "hal_nand_state.h"
}

namespace {

// The operation profiles alone, as the profile load leaves them: enough for
// the chip switch, which touches no chip.
class ChipSwitch : public VellardTest {
protected:
    void SetUp() override {
        VellardTest::SetUp();
        // The symbol is itself a pointer variable, so the extra dereference gives the structure it
        // points to. It can only be read after the base SetUp, which provides the session `s`, and
        // every layout below is written straight through it.
        c = *s.var<hal_nand_control_data_t*>("p_hal_nand_control_data");
    }
    // Chip selects in list order, each with its blocks; 128 pages per block.
    void layout(std::vector<std::pair<u8, u32>> list) {
        // Fills the operation profiles directly, with no chip attached. A list position and a chip
        // select number are two different indexes here: for {{2, 100}, {0, 50}}, supported_cs[0]
        // is 2 and supported_cs[1] is 0, while the 100 blocks go into profile[2] and the 50 into
        // profile[0].
        hal_nand_feature_t& op = c->operation;
        op.number_of_supported_cs = (u8)list.size();
        for (std::size_t i = 0; i < list.size(); ++i) {
            op.supported_cs[i] = list[i].first;
            op.profile[list[i].first].total_block = list[i].second;
            op.profile[list[i].first].page_per_block = 128;
            // Counted in units of 512 bytes: 32 makes the 16,384-byte page that Nand_Getinfo
            // reports further down.
            op.profile[list[i].first].page_size = 32;
        }
        // Comes last, once the count, the list and the profiles are in place. It also puts the
        // selection back on the first chip select of the new list, which the refusal cases rely
        // on.
        CALL(Nand_init_hal_link)();
    }
    // The number of the selected chip select, not its position in the list: with the list {2, 3},
    // switching to position 1 makes this 3.
    u32 selected() { return *s.var<u32>("Nand_Select"); }

    hal_nand_control_data_t* c = nullptr;
};

// The chip selects share one run of global blocks, in list order. With {2: 100 blocks, 0: 50
// blocks}, global blocks 0 to 99 belong to chip select 2, so global block 120 is local block 20 of
// chip select 0 and page 120 * 128 + 3 becomes 20 * 128 + 3. With 10, 20 and 30 blocks, block 35
// lies 5 past the first 30 and lands on chip select 3.
TEST_F(ChipSwitch, GlobalPagesAndBlocksLandOnTheirChipSelect) {
    const struct {
        const char* what;
        std::vector<std::pair<u8, u32>> list;
        u32 page;
        int result;
        // `cs` is the chip select left selected after the call, so it counts for refused pages
        // too. The two local numbers are compared only when the switch succeeds.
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
        // Laid out and linked again for each case, so that the selection of the case before does
        // not carry over. The case before "beyond every cs" leaves chip select 1 selected, yet 0
        // is expected after the refusal.
        layout(t.list);
        u32 local_page = 0, local_block = 0;
        EXPECT_EQ(CALL(Nand_Chip_Switch_By_Page_Addr)(t.page, &local_page, &local_block), t.result);
        EXPECT_EQ(selected(), t.cs);  // nothing selected on a refusal: still the first of the list
        if (t.result == 0) {
            EXPECT_EQ(local_page, t.local_page);
            EXPECT_EQ(local_block, t.local_block);
            // The lookup by global block must agree with the switch by page, as both divide the
            // same range of blocks; the page's block is page / 128.
            EXPECT_EQ(CALL(Nand_Get_Physical_Blk_Cs)(t.page / 128), t.cs);
        } else {
            // 255 is the lookup's answer for a block that no chip select holds, so it can't be
            // mistaken for a list entry.
            EXPECT_EQ(CALL(Nand_Get_Physical_Blk_Cs)(t.page / 128), 255);
        }
        // The pointer to the current profile has to move together with Nand_Select. If it lagged
        // behind, code using it would work with the geometry and callbacks of another chip select.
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
    // Position 2 is the telling one: it is a valid chip select number in this list, but with two
    // entries the positions end at 1. Selection must go by position and leave 3 selected.
    for (u8 index : {2, 4, 255}) {
        SCOPED_TRACE(index);
        // Cleared for each index so that the message found below was logged by this switch.
        s.clear_log();
        CALL(Nand_Chip_Switch)(index);
        EXPECT_EQ(selected(), 3u);
        EXPECT_TRUE(
            logged("Nand_Chip_Switch:no chip select at list position[" + std::to_string(index) + "]"));
    }
    // hal_nand_cs_sel is a list position as well: 0 gives chip select 2 and 1 gives chip select 3.
    // The values 2, -1 and 1000 lie outside the list and must leave the selection alone.
    const struct {
        int cs_sel;
        u32 selected;
    } locks[] = {{0, 2}, {1, 3}, {2, 3}, {-1, 3}, {1000, 3}};
    for (const auto& l : locks) {
        SCOPED_TRACE(l.cs_sel);
        // Start from chip select 3 each time. That makes the first row show a real change to 2,
        // and the rows with an invalid position show that 3 was kept.
        CALL(Nand_Chip_Switch)(1);
        *s.var<int>("hal_nand_cs_sel") = l.cs_sel;
        // The getter hands back the parameter as it was set, even -1 or 1000. The range check
        // takes effect in the selection, not here.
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
    // The block count is the sum over the chip selects, 2 * 2076 = 4152, whereas the logged
    // total_block stays that of a single chip select, 2076.
    EXPECT_EQ(blocks, 2u * 2076);
    EXPECT_TRUE(logged("number_of_supported_cs[2]total_block[2076]page_size[16384]\n"));
    EXPECT_EQ(CALL(Nand_Init)(), 0);
    // Outputs left out are not stored; the others are.
    page_size = pages = 0;
    // Zeroed along with the two sizes, so the values from the first call can't satisfy the checks
    // that follow.
    blocks = 0;
    CALL(Nand_Getinfo)(nullptr, &pages, nullptr);
    EXPECT_EQ(pages, 128);
    CALL(Nand_Getinfo)(&page_size, nullptr, &blocks);
    EXPECT_EQ(page_size, 16384);
    EXPECT_EQ(blocks, 2u * 2076);
    CALL(Nand_Getinfo)(nullptr, nullptr, nullptr);
}

// Two-plane programs by the selected chip select's executed features: either
// two-plane bit, and no other.
TEST_F(ChipSwitch, TwoPlaneProgramsFollowTheSelectedChipSelect) {
    layout({{0, 100}, {1, 100}});
    // The two bits are 0x080 and 0x400, and either one is enough. 0x4FF & ~0x480 comes to 0x07F,
    // the seven lowest bits without a two-plane bit, which must not count as one.
    const struct {
        u32 features;
        bool two_plane;
    } cases[] = {{0x080, true}, {0x400, true}, {0x480, true}, {0x4FF & ~0x480u, false}, {0, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.features);
        // Chip select 0 keeps both two-plane bits throughout. A check that looked at the first
        // chip select instead of the selected one would then answer true in the two rows that
        // expect false.
        c->operation.profile[0].special_features_execute = 0x480;
        c->operation.profile[1].special_features_execute = k.features;
        CALL(Nand_Chip_Switch)(1);
        EXPECT_EQ(CALL(Nand_Use_2P_Program)() != 0, k.two_plane);
    }
}

// Whether a read's retries are used up, asked with extra tries to come:
// large ones count as many, never wrap round to few.
TEST_F(ChipSwitch, TheLastRetryCountsLargeExtrasAsMany) {
    // A retry is the last when attempts + extra reaches levels: 6 + 0 stays below 7, 6 + 1 does
    // not. With one level or none, the answer is last at once. Negative extras count as very large
    // unsigned numbers, and the sum must not wrap: in 32 bits, 254 + (-2) would become 252, below
    // 255, and wrongly promise more tries.
    const struct {
        u8 levels, attempts;
        int extra, last;
    } cases[] = {
        {7, 6, 0, 0},         {7, 6, 1, 1},  {7, 0, 6, 0},         {7, 0, 7, 1},
        {7, 6, INT32_MAX, 1}, {7, 6, -1, 1}, {7, 0, INT32_MIN, 1}, {7, 0, -7, 1},
        {1, 0, 0, 1},         {0, 0, 0, 1},  {255, 254, -2, 1},    {255, 0, 254, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.levels) + "/" + std::to_string(k.attempts) + " extra " +
                     std::to_string(k.extra));
        c->read_retry_levels = k.levels;
        c->read_retry_attempts = k.attempts;
        EXPECT_EQ(CALL(Nand_IsLastRetry)(k.extra), k.last);
    }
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
        // This block ends the first session, and with it the first loaded module, before the
        // second one loads the same module with values.
        kshim::Session s;
        ASSERT_EQ(s.insmod(VELLARD_PATH), 0);
        for (const auto& d : defaults) EXPECT_EQ(*s.var<int>(d.name), d.value) << d.name;
        EXPECT_THAT(s.rmmod(), ::testing::IsEmpty());
    }
    // Builds one argument string, "hal_nand_test_count=7 hal_nand_test_page_addr=7 ...". The value
    // 7 differs from both defaults in use, 0 and 600, so each check on it shows that the value was
    // really taken over.
    std::string params;
    for (const auto& d : defaults) params += std::string(d.name) + "=7 ";
    kshim::Session s;
    ASSERT_EQ(s.insmod(VELLARD_PATH, params), 0);
    for (const auto& d : defaults) EXPECT_EQ(*s.var<int>(d.name), 7) << d.name;
    EXPECT_THAT(s.rmmod(), ::testing::IsEmpty());
}

// Set when the module is loaded only: no parameter is writable through
// sysfs, where a value would pass by the load's range checks.
TEST(ModuleParameters, TheTwelveAreReadOnlyOnceLoaded) {
    const std::vector<std::string> twelve = {
        "hal_nand_test_count",  "hal_nand_test_page_addr",   "hal_nand_test_blk",
        "hal_nand_base_timing", "hal_nand_write_dma_timing", "hal_nand_read_dma_timing",
        "hal_nand_cs_sel",      "hal_nand_run_mode",         "hal_nand_pin_mode",
        "hal_nand_pieces",      "hal_nand_op_clock_rate",    "hal_nand_disable_read_header"};
    kshim::Session s;
    ASSERT_EQ(s.insmod(VELLARD_PATH), 0);
    std::vector<std::string> names;
    for (const kshim::Session::Param& p : s.params()) {
        names.push_back(p.name);
        // 0444 is read permission for everybody and write permission for nobody.
        EXPECT_EQ(p.perm, 0444u) << p.name;
    }
    // Compares in both directions regardless of order: a missing parameter fails the test, and so
    // does a new one that was not added to the list above.
    EXPECT_THAT(names, ::testing::UnorderedElementsAreArray(twelve));
    EXPECT_THAT(s.rmmod(), ::testing::IsEmpty());
}

using Bytes = std::vector<std::uint8_t>;
// One millisecond in the nanoseconds that s.now_ns() counts.
constexpr std::uint64_t kMs = 1000000;

// A single-level chip with room in its spare for every ECC mode: 4 KiB
// pages (the profile says so after the ID's 2 KiB), 512 spare bytes, 64
// pages a block, 64 blocks on chip selects 0 and 1.
const simnand::ChipPreset& roomy_chip(std::uint32_t page = 4096) {
    // One preset for each page size, kept until the program ends. A std::map never moves its
    // elements, so a reference returned earlier stays valid when another size is added. The
    // changes to the geometry are made once, when the entry is new.
    static std::map<std::uint32_t, simnand::ChipPreset> presets;
    auto [it, added] = presets.try_emplace(page, simnand::preset_small_slc());
    if (added) {
        it->second.name = "roomy-slc-" + std::to_string(page);
        it->second.geometry.page_size = page;
        it->second.geometry.spare_size = 512;
        it->second.geometry.blocks_per_die = 64;
    }
    return it->second;
}

// Simulated chips under the real layer, with the page API bound on top. A test goes through
// bring_up, or through attach, fill_by_id, hal_nand_assign_operation_feature and link in that
// order. It then calls the API and compares its results with what the chip holds: cells, bus trace
// and fault knobs. After fresh_layer, the layer has to be brought up again before any page call.
class PageApi : public CodecProfiles {
protected:
    // Kernel memory for page data, as a caller of the page API has it.
    std::uint8_t* kbuf(const Bytes& content) {
        // The descriptor is stored first and filled in place, so bufs_ holds the allocation while
        // the test works with the bare address.
        bufs_.push_back({});
        EXPECT_EQ(CALL(hal_nand_alloc_work_buf)(&bufs_.back(), (u32)content.size(), 0, 0), 0);
        std::memcpy(bufs_.back().vir_addr, content.data(), content.size());
        return static_cast<std::uint8_t*>(bufs_.back().vir_addr);
    }
    // Copies one whole page, so `b` has to point to at least page_bytes() bytes.
    Bytes bytes_of(const std::uint8_t* b) { return Bytes(b, b + page_bytes()); }
    // Chips on the listed chip selects, their profiles loaded and the page
    // API bound; every chip select `blocks` blocks of `sectors` x 512 bytes in
    // ECC mode `mode`.
    void bring_up(std::vector<int> cs_list, u16 sectors = 8, u8 mode = 1, u32 blocks = 64) {
        // The simulated geometry is in bytes, the profile in sectors: 8 sectors give a 4096-byte
        // page and 4 give 2048. Both have to be set to the same size, here and in the loop below.
        for (int cs : cs_list) chips[cs] = &attach(cs, roomy_chip(sectors * 512u));
        ASSERT_EQ(fill_by_id(), (int)cs_list.size());
        for (int cs : cs_list) {
            // The native profile is changed after the ID fill, which would otherwise overwrite the
            // changes, and before hal_nand_assign_operation_feature, which makes the operation
            // profile from it. A change made to the native profile later would not reach the page
            // API.
            hal_nand_chip_profile_t& p = native(cs);
            p.page_size = sectors;
            p.total_block = blocks;
            p.ecc_modes[1] = p.ecc_modes[2] = p.ecc_modes[3] = mode;
            p.special_features_execute &= ~HAL_NAND_EXEC_RANDOMIZER;  // the spare bytes as written
        }
        CALL(hal_nand_assign_operation_feature)();
        link();
        // Recognizing the chips has already caused bus cycles and log lines. Emptying both lets a
        // test read the trace and the log as the work of its own calls alone.
        for (auto& [cs, chip] : chips) chip->trace().clear();
        s.clear_log();
    }
    // The page API bound to a layer these fixtures built step by step: its
    // user counted, as hal_nand_init counts the one it brought it up for.
    void link() {
        c->ref_count = 1;
        CALL(Nand_init_hal_link)();
    }
    // A new image on a new SoC, for a test of several layouts.
    void fresh_layer() {
        // The order matters: the old chips and buffers belong to the image that reboot replaces,
        // so their pointers are dropped before anything new is built. The basics and the BCH unit
        // come next, and the caller then runs bring_up. Buffers from kbuf must be allocated anew
        // as well.
        reboot();
        bufs_.clear();  // they went with the old image
        chips.clear();
        bring_up_basics();
        ASSERT_EQ(CALL(hal_bch_init)(), 0);
    }
    simnand::NandChip& chip(int cs = 0) { return *chips.at(cs); }
    // Reads the layer's variable itself, because nand_write_status_get returns just the bits in
    // 0x81 and would hide the difference between 0x81, 0x83 and 0xFF.
    u8 write_status() { return *s.var<u8>("write_status"); }
    // Looked up at each use, so the reference belongs to the image now loaded, even after
    // fresh_layer.
    u32& flag_l() { return *s.var<u32>("SpareFlagL"); }
    u32& flag_h() { return *s.var<u32>("SpareFlagH"); }
    u8* spare() { return CALL(nand_get_spare_buf)(); }
    u32 page_bytes() { return CALL(nand_page_size_get)(); }
    // Byte i is seed + 7 * i modulo 256. Since 7 is odd, 256 neighbouring bytes are all different,
    // and pages made with different seeds differ at every byte, so a shifted page or a mixed-up
    // page shows. The length comes from the layer, which must be up.
    Bytes page_data(std::uint8_t seed) {
        Bytes b(page_bytes());
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = (std::uint8_t)(seed + i * 7);
        return b;
    }
    // The chip's row of a page of chip select `cs`'s own numbering.
    std::uint32_t row(u32 local_page, int cs = 0) {
        // Holds for the 64-page blocks of roomy_chip: local page 70 is page 6 of block 1. Tests on
        // the chip with 128 pages a block work out their rows themselves.
        return chip(cs).row_of(local_page / 64, local_page % 64);
    }
    std::uint64_t elapsed_since(std::uint64_t t) { return s.now_ns() - t; }
    // Lower case and without leading zeros, like the numbers in the layer's log lines: 510 becomes
    // "1fe".
    static std::string hex(u32 v) {
        char b[16];
        std::snprintf(b, sizeof b, "%x", v);
        return b;
    }

    std::map<int, simnand::NandChip*> chips;
};

TEST_F(PageApi, PagesBeyondEveryChipSelectAreRefusedBeforeAnyBusCycle) {
    bring_up({0, 1});
    std::uint8_t* buf = kbuf(page_data(1));
    // Two chip selects of 64 blocks with 64 pages each hold pages 0 to 8191 and blocks 0 to 127.
    const u32 page = 128 * 64, block = 128;  // the first past chip select 1
    // Erase takes a block number, and its first page has to be worked out without losing bits:
    // 0x4000001 * 64 is 0x100000040, whose low 32 bits are page 0x40, the start of block 1. A
    // cut-off product would erase a good block instead of being refused.
    const struct {
        const char* what;
        std::function<int()> op;
        int result;
        bool read = false;  // leaves what a failed read leaves: the spare buffer 0xFF
    } cases[] = {
        {"read", [&] { return CALL(Nand_ReadPhyPage)(page, buf); }, 1, true},
        {"async read", [&] { return CALL(Nand_ReadPhyPageAsync)(page, buf, 4, 0xFFFFFFFF, nullptr); }, 1,
         true},
        {"cache read",
         [&] { return CALL(Nand_CacheReadPhyPage)(page, buf, 4, 0xFFFFFFFF, nullptr, 0, 0xFFFFFFFF); }, 1,
         true},
        {"write", [&] { return CALL(Nand_WritePhyPage)(page, buf); }, 1},
        {"write with status", [&] { return CALL(Nand_WritePhyPageWithBlkSts)(page, buf, 0x44); }, 1},
        {"cache write", [&] { return CALL(Nand_CacheWritePhyPage)(page, buf, 0x84); }, 1},
        {"ping-pong write", [&] { return CALL(Nand_CacheWritePhyPagePingPong)(page, buf, 0x84); }, 1},
        {"erase", [&] { return CALL(Nand_ErasePhyBlock)(block); }, 1},
        {"erase of a block whose first page passes 32 bits",
         [&] { return CALL(Nand_ErasePhyBlock)(0x4000001); }, 1},
        {"marking", [&] { return CALL(Nand_sw_bad_block_set)(block, buf, 0x44); }, -1},
        {"status", [&] { return (int)CALL(good_block_check)(block, buf); }, 0, true},
    };
    // The loop variable `c` hides the fixture's control data pointer of the same name; inside this
    // loop `c` is the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        *s.var<u8>("write_status") = 0x80;
        // A pattern other than 0xFF, so that an 0xFF found after a refused read must have been put
        // there by that call.
        std::memset(spare(), 0x5A, NAND_SPARE_BUF_SIZE);
        const std::uint64_t t = s.now_ns();
        EXPECT_EQ(c.op(), c.result);
        if (c.read) {
            EXPECT_EQ(Bytes(spare(), spare() + NAND_SPARE_BUF_SIZE), Bytes(NAND_SPARE_BUF_SIZE, 0xFF));
        }
        // Started from 0x80, the status becomes 0x83 for each refused call, the reads included.
        EXPECT_EQ(write_status(), 0x83);
        // The simulated clock has not moved: a refused page skips the 100 ms wait that follows a
        // failure at the chip.
        EXPECT_EQ(elapsed_since(t), 0u);
        EXPECT_EQ(chip(0).trace().str() + chip(1).trace().str(), "");
        EXPECT_EQ(*s.var<u32>("Nand_Select"), 0u) << "still the chip select of the last good page";
    }
    // The last page of chip select 1 is its local page 4,095.
    EXPECT_EQ(CALL(Nand_WritePhyPage)(page - 1, buf), 0);
    // Global page 8191 less the 4096 pages of chip select 0 is local page 4095, and its first cell
    // holds the first byte of the buffer.
    EXPECT_EQ(chip(1).page(row(4095, 1)).front(), buf[0]);
}

TEST_F(PageApi, CAreaFieldsShareTheEightBytes) {
    flag_l() = flag_h() = 0;
    // The logical block number fills bytes 2 and 3 of the area, the upper half of SpareFlagL, so
    // 0xBEEF gives 0xBEEF0000 and leaves the lower half alone.
    CALL(PutCArea)(NAND_C_AREA_LOGIC_BLK_NUM_OFS, 0xBEEF);
    EXPECT_EQ(CALL(GetCArea)(NAND_C_AREA_LOGIC_BLK_NUM_OFS), 0xBEEFu);
    EXPECT_EQ(flag_l(), 0xBEEF0000u);
    // The rows build on one another, so their order counts: `l` and `h` are the sum of the writes
    // so far. Indexes 0, 1, 4 and 5 take one byte, so 0x1FF is cut to 0xFF. Index 6 takes 16 bits,
    // so 0x12345 is cut to 0x2345. Indexes 3 and 7 are the second bytes of the 16-bit fields, and
    // like an index out of range they store nothing and read as 0.
    const struct {
        u32 index, value, read, l, h;
    } cases[] = {
        {0, 0x1FF, 0xFF, 0xBEEF00FF, 0},      {1, 0x22, 0x22, 0xBEEF22FF, 0},
        {3, 0x99, 0, 0xBEEF22FF, 0},          {4, 0x33, 0x33, 0xBEEF22FF, 0x33},
        {5, 0x44, 0x44, 0xBEEF22FF, 0x4433},  {6, 0x12345, 0x2345, 0xBEEF22FF, 0x23454433},
        {7, 0x55, 0, 0xBEEF22FF, 0x23454433}, {0xFFFFFFFF, 1, 0, 0xBEEF22FF, 0x23454433},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        CALL(PutCArea)(c.index, c.value);
        EXPECT_EQ(CALL(GetCArea)(c.index), c.read);
        EXPECT_EQ(flag_l(), c.l);
        EXPECT_EQ(flag_h(), c.h);
    }
    CALL(spare_flag_set_L)(0x01020304);
    CALL(spare_flag_set_H)(0x05060708);
    EXPECT_EQ(CALL(spare_flag_get_L)(), 0x01020304u);
    EXPECT_EQ(CALL(spare_flag_get_H)(), 0x05060708u);
    // Bytes 6 and 7 are the upper half of SpareFlagH, so 0x05060708 gives 0x0506.
    EXPECT_EQ(CALL(GetCArea)(NAND_C_AREA_PAGE_TO_PAGE_OFS), 0x0506u);
}

// Every ECC mode: where the eight bytes stand in the chip's spare, and a
// plain read gives them back.
TEST_F(PageApi, CAreaTravelsInTheSoftwareBytesOfEveryEccMode) {
    const struct {
        const char* what;
        u8 mode;
        u16 sectors;
        std::array<u16, 8> at;  // spare buffer offsets of C-area bytes 0 to 7
    } cases[] = {
        {"BCH-60", 0, 8, {4, 5, 6, 7, 8, 9, 10, 11}},
        {"BCH-40", 1, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"BCH-24", 2, 8, {2, 3, 4, 5, 66, 67, 68, 69}},
        {"BCH-16, 4 KiB", 3, 8, {64, 65, 66, 67, 128, 129, 130, 131}},
        {"BCH-16, 2 KiB", 3, 4, {0, 1, 2, 3, 64, 65, 66, 67}},
        {"BCH-8: 16-bit halves in four slots", 4, 8, {0, 1, 32, 33, 64, 65, 96, 97}},
        {"BCH-4", 5, 8, {0, 1, 2, 3, 4, 8, 6, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Page size and ECC mode are fixed when the layer is brought up, so each mode gets a layer
        // and a chip of its own.
        fresh_layer();
        bring_up({0}, c.sectors, c.mode);
        const hal_bch_mode_param_t& m = s.var<hal_bch_mode_param_t>("hal_bch_apply_mode_param")[c.mode];
        // The spare buffer gives each ECC chunk a slot of parity_area_size bytes, but on the chip
        // the chunks stand packed, each with its software bytes followed by room for the parity.
        // This is the length of one packed chunk.
        const u32 per_chunk = m.parity_byte_number + m.max_software_byte_number;

        const Bytes data = page_data(c.mode);
        std::uint8_t* buf = kbuf(data);
        flag_l() = 0xA4A3A2A1;  // bytes 0 to 3 are A1 to A4
        flag_h() = 0xB4B3B2B1;
        ASSERT_EQ(CALL(Nand_WritePhyPage)(70, buf), 0);
        EXPECT_EQ(write_status(), 0x80);
        const Bytes cells = chip().page(row(70));
        const std::uint8_t expected[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4};
        for (int i = 0; i < 8; ++i) {
            // Turns an offset in the spare buffer into a cell of the chip: the quotient picks the
            // chunk, the remainder the byte in it. With slots of 32 bytes, offset 66 is byte 2 of
            // chunk 2 and is found at page_bytes() + 2 * per_chunk + 2.
            const u32 at =
                page_bytes() + c.at[i] / m.parity_area_size * per_chunk + c.at[i] % m.parity_area_size;
            EXPECT_EQ(cells.at(at), expected[i]) << "C-area byte " << i;
        }
        EXPECT_EQ(Bytes(cells.begin(), cells.begin() + page_bytes()), data);

        // Cleared so that the flags compared after the read can only have come from the chip.
        flag_l() = flag_h() = 0;
        std::uint8_t* back = kbuf(Bytes(page_bytes()));
        // The same page as the 70 written above, given as page 6 of block 1.
        ASSERT_EQ(CALL(Nand_ReadPhyPage)(64 + 6, back), 0);
        EXPECT_EQ(bytes_of(back), data);
        EXPECT_EQ(flag_l(), 0xA4A3A2A1u);
        EXPECT_EQ(flag_h(), 0xB4B3B2B1u);
        EXPECT_EQ(CALL(get_bch_mode)(), c.mode);
        EXPECT_EQ(CALL(nand_bch_err_bits_get)(), 0);
        // Mode 4 splits the area into 16-bit halves spread over four slots. Bytes 2 and 3, the
        // logical block number, share one slot and must not be torn apart or swapped on the way.
        if (c.mode == 4) {  // a logical block number comes back whole
            CALL(PutCArea)(NAND_C_AREA_LOGIC_BLK_NUM_OFS, 0xBEEF);
            ASSERT_EQ(CALL(Nand_WritePhyPage)(71, buf), 0);
            flag_l() = 0;
            ASSERT_EQ(CALL(Nand_ReadPhyPage)(71, back), 0);
            EXPECT_EQ(CALL(GetCArea)(NAND_C_AREA_LOGIC_BLK_NUM_OFS), 0xBEEFu);
        }
    }
}

TEST_F(PageApi, WriteStatusTellsHowAWriteOrEraseEnded) {
    bring_up({0});
    std::uint8_t* buf = kbuf(page_data(3));
    // 5 * 64 + 2 is 322, the 0x142 that the expected failure line names.
    const u32 block = 5, page = block * 64 + 2;
    const struct {
        const char* what;
        std::function<void(simnand::NandChip&)> fault;
        bool erase;
        int result;
        // The raw write_status. Bit 0 is the chip's failure bit and bit 7 is clear when the chip
        // is write-protected, which is how 0x80, 0x81 and 0x00 come about. The layer puts 0x83 for
        // a chip that stays busy and 0xFF for a time-out.
        u8 status;
        const char* line;
    } cases[] = {
        {"program", [](simnand::NandChip&) {}, false, 0, 0x80, nullptr},
        {"erase", [](simnand::NandChip&) {}, true, 0, 0x80, nullptr},
        {"program failure", [&](simnand::NandChip& c) { c.knobs.program_fail_blocks.insert(block); }, false,
         1, 0x81, "========HAL Nand_WritePhyPage Fail 1, page:0x142 cs[0]=========\n"},
        {"erase failure", [&](simnand::NandChip& c) { c.knobs.erase_fail_blocks.insert(block); }, true, 1,
         0x81, "Debug: HAL Erase block failed! Block:0x5 =========\n"},
        {"write protection on a program", [&](simnand::NandChip&) { s.soc().wp_level = 0; }, false, 1, 0x00,
         "HAL Nand_WritePhyPage Fail 1"},
        {"write protection on an erase", [&](simnand::NandChip&) { s.soc().wp_level = 0; }, true, 1, 0x00,
         "HAL Erase block failed"},
        // The chip's status still says busy: the layer's -12005.
        {"stuck busy on a program", [](simnand::NandChip& c) { c.knobs.stuck_busy = true; }, false, 1, 0x83,
         "HAL Nand_WritePhyPage Fail 1"},
        {"stuck busy on an erase", [](simnand::NandChip& c) { c.knobs.stuck_busy = true; }, true, 1, 0x83,
         "HAL Erase block failed"},
        // Done, but the ready line rises after the wait gave up: a time-out.
        {"late ready line on a program", [](simnand::NandChip& c) { c.knobs.long_busy_once = 5000 * kMs; },
         false, 1, 0xFF, "HAL Nand_WritePhyPage Fail 1"},
        {"late ready line on an erase", [](simnand::NandChip& c) { c.knobs.long_busy_once = 5000 * kMs; },
         true, 1, 0xFF, "HAL Erase block failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_layer();
        bring_up({0});
        // Allocated again because the buffer from before the loop went away with the old image.
        buf = kbuf(page_data(3));
        // Set after the bring-up, so that the chip is recognized normally and the fault meets just
        // the program or erase under test.
        c.fault(chip());
        s.clear_log();
        const std::uint64_t t = s.now_ns();
        EXPECT_EQ(c.erase ? CALL(Nand_ErasePhyBlock)(block) : CALL(Nand_WritePhyPage)(page, buf), c.result);
        EXPECT_EQ(write_status(), c.status);
        // The getter leaves bits 7 and 0: 0x83 and 0xFF are both reported as 0x81, while write
        // protection stays visible as 0.
        EXPECT_EQ(CALL(nand_write_status_get)(), c.status & 0x81);
        if (c.line) {
            EXPECT_TRUE(logged(c.line)) << s.log();
            EXPECT_GE(elapsed_since(t), 100 * kMs) << "a failure waits 100 ms";
        } else {
            EXPECT_LT(elapsed_since(t), 100 * kMs);
        }
    }
}

TEST_F(PageApi, AnUncorrectableReadReturnsAtOnceAnyOtherFailureAfter100Ms) {
    bring_up({0});
    const Bytes data = page_data(9);
    std::uint8_t* buf = kbuf(data);
    std::uint8_t* back = kbuf(Bytes(page_bytes()));
    flag_l() = 0x11223344;
    flag_h() = 0x55667788;
    ASSERT_EQ(CALL(Nand_WritePhyPage)(10, buf), 0);
    ASSERT_EQ(CALL(Nand_WritePhyPage)(11, buf), 0);

    // A few bits flipped: corrected, and counted.
    chip().knobs.flip_bits[row(11)] = {3, 100, 8 * 1024 + 5};  // two in the first sector, one in the second
    EXPECT_EQ(CALL(Nand_ReadPhyPage)(11, back), 0);
    EXPECT_EQ(bytes_of(back), data);
    // The three flips are two in the first 1024 bytes and one in the next, as bit 8 * 1024 + 5
    // lies in byte 1024. The count is the worst sector's, 2, and not the sum, 3.
    EXPECT_EQ(CALL(nand_bch_err_bits_get)(), 2) << "the most of one sector";
    chip().knobs.flip_bits.erase(row(11));

    // Far more bits flipped in the first sector than BCH-40 corrects.
    std::vector<std::uint32_t> flips;
    // Flips bits 0, 8, 16 and so on up to 1592: one bit in each of the first 200 bytes, five times
    // what the 40-bit code can correct.
    for (std::uint32_t bit = 0; bit < 8 * 200; bit += 8) flips.push_back(bit);
    chip().knobs.flip_bits[row(10)] = flips;
    // Cleared first, so the value checked below shows that the C-area is taken over from the spare
    // bytes even when the page data can't be corrected.
    flag_l() = flag_h() = 0;
    s.clear_log();
    std::uint64_t t = s.now_ns();
    EXPECT_EQ(CALL(Nand_ReadPhyPage)(10, back), 1);
    // An uncorrectable page is an answer from the chip, so the call comes back without the 100 ms
    // pause.
    EXPECT_LT(elapsed_since(t), 100 * kMs);
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:Nand_ReadPhyPage detect ecc error. page[0x0000000a]cs[0]\n"));
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:========= HAL Nand_ReadPhyPage Fail 2, page:0xa cs[0]========= \n"));
    EXPECT_EQ(flag_l(), 0x11223344u) << "the C-area as the spare bytes came";

    chip().knobs.stuck_busy = true;
    s.clear_log();
    t = s.now_ns();
    EXPECT_EQ(CALL(Nand_ReadPhyPage)(11, back), 1);
    EXPECT_GE(elapsed_since(t), 100 * kMs);
    EXPECT_TRUE(
        logged("<6>QRNAND DEBUG:Nand_ReadPhyPage get other error. page[0x0000000b]hal_ret[-12003]cs[0]\n"))
        << s.log();
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:========= HAL Nand_ReadPhyPage Fail 2, page:0xb cs[0]========= \n"));
    // Here no spare bytes arrived at all, unlike in the uncorrectable read above, so the buffer
    // must read as erased and not show the page before.
    EXPECT_EQ(Bytes(spare(), spare() + NAND_SPARE_BUF_SIZE), Bytes(NAND_SPARE_BUF_SIZE, 0xFF));
}

// The C-area a flash translation layer reads after a read that brought no
// page is that of the 0xFF spare bytes, never the last good page's flags.
TEST_F(PageApi, AReadThatBringsNoPageLeavesNoOtherPagesCArea) {
    bring_up({0});
    std::uint8_t* buf = kbuf(page_data(3));
    std::uint8_t* back = kbuf(Bytes(page_bytes()));
    // With one chip select of 64 blocks, page 4096 is the first that belongs to none.
    const u32 none = 0xFFFFFFFF, beyond = 64 * 64;
    flag_l() = 0x11223344;
    flag_h() = 0x55667788;
    ASSERT_EQ(CALL(Nand_WritePhyPage)(10, buf), 0);
    const struct {
        const char* what;
        bool stuck;  // the chip never gets ready
        std::function<int()> read;
    } cases[] = {
        {"read timed out", true, [&] { return CALL(Nand_ReadPhyPage)(11, back); }},
        {"asynchronous read timed out", true,
         [&] { return CALL(Nand_ReadPhyPageAsync)(11, back, 4, none, nullptr); }},
        {"cache read timed out", true,
         [&] { return CALL(Nand_CacheReadPhyPage)(11, back, 4, none, nullptr, 0, none); }},
        {"read beyond every chip select", false, [&] { return CALL(Nand_ReadPhyPage)(beyond, back); }},
        {"asynchronous read beyond every chip select", false,
         [&] { return CALL(Nand_ReadPhyPageAsync)(beyond, back, 4, none, nullptr); }},
        {"cache read of an unknown kind", false,
         [&] { return CALL(Nand_CacheReadPhyPage)(10, back, 4, none, nullptr, 7, none); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A good read before each case loads the flags with 0x11223344. Without it, a failing read
        // that left the flags untouched could pass on the 0xFF values of the case before.
        ASSERT_EQ(CALL(Nand_ReadPhyPage)(10, back), 0);
        ASSERT_EQ(flag_l(), 0x11223344u);
        chip().knobs.stuck_busy = k.stuck;
        EXPECT_EQ(k.read(), 1);
        chip().knobs.stuck_busy = false;
        if (k.stuck) {
            ASSERT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), 0);  // the chip ready again
        }
        // Both words are checked as well as the field: a translation layer that ignores the result
        // then sees logical block 0xFFFF, the look of an erased page, and not the block number of
        // page 10.
        EXPECT_EQ(flag_l(), 0xFFFFFFFFu);
        EXPECT_EQ(flag_h(), 0xFFFFFFFFu);
        EXPECT_EQ(CALL(GetCArea)(NAND_C_AREA_LOGIC_BLK_NUM_OFS), 0xFFFFu);
        EXPECT_EQ(Bytes(spare(), spare() + NAND_SPARE_BUF_SIZE), Bytes(NAND_SPARE_BUF_SIZE, 0xFF));
    }
}

TEST_F(PageApi, MarkingSucceedsWhenAnyOfItsFourPagesTakesTheMark) {
    const u32 block = 7, first = block * 64;
    // The mark goes into pages 0, 1, 62 and 63 of the 64, the first two and the last two of the
    // block. One that takes it is enough for result 0. An erase that fails beforehand is logged
    // but does not stop the marking.
    const struct {
        const char* what;
        std::vector<u32> failing;  // pages of the block whose program fails
        bool erase_fails;
        int result;
    } cases[] = {
        {"every page", {}, false, 0},
        {"only page N-1", {0, 1, 62}, false, 0},
        {"none", {0, 1, 62, 63}, false, -1},
        {"erase failure goes on", {}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_layer();
        bring_up({0});
        std::uint8_t* buf = kbuf(page_data(4));
        // The knob takes chip rows, so the page within the block is turned into the chip's own
        // numbering first.
        for (u32 p : c.failing) chip().knobs.program_fail_rows.insert(row(first + p));
        if (c.erase_fails) chip().knobs.erase_fail_blocks.insert(block);
        s.clear_log();
        EXPECT_EQ(CALL(Nand_sw_bad_block_set)(block, buf, NAND_USER_UNSTABLE_TAG), c.result);
        EXPECT_TRUE(logged("<6>QRNAND DEBUG:mark block[7] to NAND_USER_UNSTABLE_TAG\n"));
        // Marking fills the eight bytes of the C-area with the tag, 0x77 here. A caller loses what
        // it had put there and has to set its own fields again before its next write.
        EXPECT_EQ(flag_l(), 0x77777777u);
        EXPECT_EQ(flag_h(), 0x77777777u);
        for (u32 p : {0u, 1u, 62u, 63u}) {
            const bool failed = std::find(c.failing.begin(), c.failing.end(), p) != c.failing.end();
            if (!failed) {
                // The mark is the first spare byte, right behind the page data.
                EXPECT_EQ(chip().page(row(first + p)).at(page_bytes()), 0x77) << "page " << p;
            }
            // The log calls pages 0 and 1 both "page1", page 62 "page2" and page 63 "page3".
            const std::string which = p < 2 ? "page1" : p == 62 ? "page2" : "page3";
            // Compared with `failed` and not just expected, so the line must be missing for a page
            // that took the mark. For page 62 it names 0x1fe, as 7 * 64 + 62 is 510.
            EXPECT_EQ(logged("Debug: HAL Set Bad Block " + which + ":0x" + hex(first + p) +
                             " failed <function:Nand_sw_bad_block_set> =========\n"),
                      failed);
        }
        EXPECT_EQ(logged("Debug: HAL Set Bad Block failed:0x7 <function:Nand_sw_bad_block_set> =========\n"),
                  c.result != 0);
        EXPECT_EQ(
            logged("Debug: HAL Erase block failed! Block:0x7 <function:Nand_sw_bad_block_set> =========\n"),
            c.erase_fails);
        EXPECT_EQ(Bytes(spare(), spare() + NAND_SPARE_BUF_SIZE), Bytes(NAND_SPARE_BUF_SIZE, 0xFF));
    }
}

// Stands in for the suite's page read and never brings a page. It has to keep the parameter list
// of the ecc_read_page entry it is assigned to.
extern "C" int timed_out_read(u32, u32, u32, hal_nand_work_buf_t*, hal_nand_work_buf_t*, u16*, u8*) {
    return HAL_NAND_ERR_TIME_OUT;
}

TEST_F(PageApi, BlockStatusAndTheTagReadBack) {
    bring_up({0});
    std::uint8_t* buf = kbuf(page_data(5));
    const struct {
        const char* what;
        // Three kinds of preparation in one field: -2 leaves the block erased, -1 writes its first
        // page, and a value from 0 up is the tag handed to Nand_sw_bad_block_set.
        int tag;  // -1: a page written with the C-area alone
        // good_block_check returns the mark byte as read. GetBadFlagFromNand narrows it: 0xFF,
        // 0x44 and 0x77 pass through, while 0x00 and 0x55 both become 0, the original bad block.
        u8 status, flag;
        const char* warning;
    } cases[] = {
        {"erased", -2, 0xFF, 0xFF, nullptr},
        {"written", -1, 0xFF, 0xFF, nullptr},
        {"user bad", 0x44, 0x44, 0x44,
         "Warning\xA3\xBAUser bad block found!Block: 0x%x <function:GetBadFlagFromNand> sts[0x0044] \n"},
        {"unstable", 0x77, 0x77, 0x77,
         "Warning\xA3\xBAUnstable block found!Block: 0x%x  <function:GetBadFlagFromNand> sts[0x0077] \n"},
        {"factory bad", 0x00, 0x00, 0,
         "Warning\xA3\xBAOrg bad block found!Block: 0x%x  <function:GetBadFlagFromNand> sts[0x0000] \n"},
        {"first scan bad", 0x55, 0x55, 0,
         "Warning\xA3\xBAOrg bad block found!Block: 0x%x  <function:GetBadFlagFromNand> sts[0x0055] \n"},
    };
    u32 block = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new block for each case, so no mark from an earlier one is seen. The six cases use
        // blocks 11 to 16 and the parts below go up to 19, which leaves 30 and 31 erased for the
        // good block table.
        ++block;
        // In this ECC mode byte 0 of the C-area is also the spare byte that holds the mark. The
        // low byte of SpareFlagL must therefore be 0xFF, or the ordinary write below would mark
        // the block bad.
        flag_l() = flag_h() = 0xFFFFFFFF;
        if (c.tag == -1) {
            ASSERT_EQ(CALL(Nand_WritePhyPage)(block * 64, buf), 0);
        } else if (c.tag >= 0) {
            ASSERT_EQ(CALL(Nand_sw_bad_block_set)(block, buf, (u8)c.tag), 0);
        }
        EXPECT_EQ(CALL(good_block_check)(block, buf), c.status);
        // good_block_check has run already; the warnings looked for now have to come from
        // GetBadFlagFromNand.
        s.clear_log();
        EXPECT_EQ(CALL(GetBadFlagFromNand)(block, buf), c.flag);
        if (c.warning) {
            std::string line = c.warning;
            // The expected texts keep a printf placeholder for the block number: the third case
            // runs on block 13 and looks for "Block: 0xd".
            line.replace(line.find("%x"), 2, hex(block));
            EXPECT_TRUE(logged(line)) << s.log();
        } else {
            EXPECT_FALSE(logged("Warning"));
        }
        if (c.status != 0xFF) {
            EXPECT_EQ(Bytes(spare(), spare() + NAND_SPARE_BUF_SIZE), Bytes(NAND_SPARE_BUF_SIZE, 0xFF));
        }
    }
    // Page 0 unreadable: the status comes from the next page that reads.
    ++block;
    // Puts the tag into several pages of the block. Page 0 is then made uncorrectable, so the 0x44
    // has to come from one of the other marked pages.
    ASSERT_EQ(CALL(Nand_sw_bad_block_set)(block, buf, 0x44), 0);
    chip().knobs.flip_bits[row(block * 64)] = [] {
        std::vector<std::uint32_t> f;
        for (std::uint32_t bit = 0; bit < 8 * 200; bit += 8) f.push_back(bit);
        return f;
    }();
    EXPECT_EQ(CALL(good_block_check)(block, buf), 0x44);

    // No page of the block comes, however each fails: no block to use, and
    // the spare buffer 0xFF as after any failure.
    const std::vector<std::uint32_t> ruined = [] {
        std::vector<std::uint32_t> f;
        for (std::uint32_t bit = 0; bit < 8 * 200; bit += 8) f.push_back(bit);
        return f;
    }();
    const struct {
        const char* what;
        std::function<void(u32 block)> fault;
    } unreadable[] = {
        {"every page uncorrectable",
         [&](u32 b) {
             // Ruins all 64 pages, so that the result does not depend on which pages of the block
             // the check tries.
             for (u32 p = 0; p < 64; ++p) chip().knobs.flip_bits[row(b * 64 + p)] = ruined;
         }},
        {"no read comes back",
         [&](u32) { c->operation.profile[0].ecc_suite.ecc_read_page = timed_out_read; }},
    };
    for (const auto& u : unreadable) {
        SCOPED_TRACE(u.what);
        ++block;
        ASSERT_EQ(CALL(Nand_WritePhyPage)(block * 64, buf), 0);  // a good block, spare byte 0 0xFF
        u.fault(block);
        s.clear_log();
        EXPECT_EQ(CALL(GetBadFlagFromNand)(block, buf), 0);
        EXPECT_TRUE(logged("Org bad block found!Block: 0x" + hex(block) +
                           "  <function:GetBadFlagFromNand> sts[0x0000] \n"))
            << s.log().substr(0, 600);
        EXPECT_EQ(Bytes(spare(), spare() + NAND_SPARE_BUF_SIZE), Bytes(NAND_SPARE_BUF_SIZE, 0xFF));
    }
    // Puts the real read entry back from the native profile. Without it the reads of block 31
    // below would time out as well.
    c->operation.profile[0].ecc_suite.ecc_read_page = c->native.profile[0].ecc_suite.ecc_read_page;

    // With a good block table, a block it leaves out is bad without a read.
    hal_nand_gbt_t* gbt = &c->gbt[0];
    ASSERT_EQ(CALL(hal_nand_gbt_buf_alloc)(64, gbt), 0);
    // Appends blocks 0 to 63 in rising order and leaves out 30, so that block is bad by the table
    // although its cells are erased and would read as good.
    for (u32 b = 0; b < 64; ++b)
        if (b != 30) CALL(hal_nand_gbt_append)(gbt, b);
    ASSERT_EQ(CALL(hal_nand_gbt_finish)(0, gbt), 0);
    u8 bad = 0;
    // The return value tells whether the question could be answered, and `bad` holds the answer.
    // Block 64 below has no chip select and gets an error code instead.
    EXPECT_EQ(CALL(Nand_CheckIsFactoryBad)(30, &bad), 0);
    EXPECT_EQ(bad, 1);
    chip().trace().clear();
    EXPECT_EQ(CALL(good_block_check)(30, buf), 0);
    // The table alone decides: no command reached the chip.
    EXPECT_EQ(chip().trace().str(), "");
    EXPECT_EQ(CALL(Nand_CheckIsFactoryBad)(31, &bad), 0);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(CALL(good_block_check)(31, buf), 0xFF);
    EXPECT_EQ(CALL(Nand_CheckIsFactoryBad)(64, &bad), -12015) << "beyond every chip select";
    CALL(hal_nand_gbt_buf_free)(gbt);
}

TEST_F(PageApi, TimedReadsCountTheReadsThatSucceeded) {
    bring_up({0}, 4);  // 2 KiB pages: one fits the SRAM left
    std::uint8_t* buf = kbuf(page_data(6));
    ASSERT_EQ(CALL(Nand_WritePhyPage)(3, buf), 0);
    s.clear_log();
    EXPECT_EQ(CALL(Nand_Test_ReadPhyPage)(3, 5), 0);
    EXPECT_TRUE(logged("read [5] spend[")) << s.log();
    EXPECT_TRUE(logged("], page size[2048]\n"));
    // Asking for no reads counts as a failure, as none succeeded, and the result line is still
    // logged with zeros.
    EXPECT_EQ(CALL(Nand_Test_ReadPhyPage)(3, 0), 1);
    EXPECT_TRUE(logged("read [0] spend[0], page size[2048]\n"));
    chip().knobs.stuck_busy = true;
    EXPECT_EQ(CALL(Nand_Test_ReadPhyPage)(3, 5), 1);
    EXPECT_TRUE(logged("read [0] spend[")) << "the first failure ends the reads";
}

TEST_F(PageApi, ReadsAndWritesSelectTheirTimingOnceUntilAReset) {
    bring_up({0});
    std::uint8_t* buf = kbuf(page_data(7));
    hal_nand_chip_profile_t& p = c->operation.profile[0];
    p.read_dma_timing = 0x35;
    p.write_dma_timing = 0x79;
    const u32 safe = CALL(hal_nand_convert_ac_timing_to_register_value)(HAL_NAND_SAFE_AC_TIMING);
    // The timing word for writes is the safe word with bits 8 to 15 replaced by write_dma_timing,
    // 0x79.
    const u32 write = (safe & ~0xFF00u) | 0x7900u;
    // Reads replace two bytes of the safe word: bits 8 to 15 become read_dma_timing, 0x35, and
    // bits 16 to 23 become 0x02.
    const u32 read = (safe & ~0xFFFF00u) | 0x023500u;
    auto ac = [&] { return s.soc().bus.read32(reg_nand_AC_TIMING); };

    ASSERT_EQ(CALL(Nand_WritePhyPage)(1, buf), 0);
    EXPECT_EQ(ac(), write);
    // Bits 16 to 23 of the timing word are also kept in the wait control register, in the second
    // byte for writes and in the lowest byte for reads. The two registers have to change together.
    EXPECT_EQ(s.soc().bus.read32(reg_nand_SUCMD_WAIT_CTRL) >> 8 & 0xFF, write >> 16 & 0xFF);
    ASSERT_EQ(CALL(Nand_ReadPhyPage)(1, buf), 0);
    EXPECT_EQ(ac(), read);
    EXPECT_EQ(s.soc().bus.read32(reg_nand_SUCMD_WAIT_CTRL) & 0xFF, 0x02u);
    // Programmed only on a change of selection: a timing set behind the page
    // API's back stays until a reset.
    s.soc().bus.write32(reg_nand_AC_TIMING, 0x12345678);
    // The read timing is still the selected one, so this read leaves the register alone and the
    // foreign value survives.
    ASSERT_EQ(CALL(Nand_ReadPhyPage)(1, buf), 0);
    EXPECT_EQ(ac(), 0x12345678u);
    s.clear_log();
    CALL(Nand_Reset_AC_Timing)();
    EXPECT_TRUE(logged("ac timing in register[0x12345678]\n"));
    // After the reset nothing counts as selected, so the next read has to program its timing
    // again.
    ASSERT_EQ(CALL(Nand_ReadPhyPage)(1, buf), 0);
    EXPECT_EQ(ac(), read);
    // The words are kept: a later change of DMA timing does not count.
    p.read_dma_timing = 0x11;
    // Even after a reset the read word still carries 0x35 and not the new 0x11: the reset drops
    // the selection, not the words worked out at first use.
    CALL(Nand_Reset_AC_Timing)();
    ASSERT_EQ(CALL(Nand_ReadPhyPage)(1, buf), 0);
    EXPECT_EQ(ac(), read);
    EXPECT_EQ(CALL(nandAdjustDmaTiming)(0x1234), 0x1234u);
}

// The two-plane chip appears as one plane of double pages: a page of the
// page API is a page in each block of a pair.
TEST_F(PageApi, TwoPlaneChipsTakeDoublePagesInBothPlanes) {
    const simnand::ChipPreset& preset = simnand::known_id_preset("K9GBG08U0A");
    for (int cs : {0, 1}) chips[cs] = &attach(cs, preset);
    ASSERT_EQ(fill_by_id(), 2);
    // Without the randomizer the cells hold the data as written, so they can be compared directly
    // below.
    for (int cs : {0, 1}) native(cs).special_features_execute &= ~HAL_NAND_EXEC_RANDOMIZER;
    CALL(hal_nand_assign_operation_feature)();
    link();
    u16 page_size = 0, pages = 0;
    u32 blocks = 0;
    CALL(Nand_Getinfo)(&page_size, &pages, &blocks);
    EXPECT_EQ(page_size, 16384);
    EXPECT_EQ(pages, 128);
    EXPECT_EQ(blocks, 2u * 2076);
    EXPECT_NE(CALL(Nand_Use_2P_Program)(), 0);
    // The two-plane entry must be installed for chip select 1 too, not just for the first one.
    EXPECT_EQ(c->operation.profile[1].ecc_suite.ecc_write_page,
              s.var<hal_nand_ecc_rw_callback_suite_t>("hal_nand_two_plane_suite")->ecc_write_page);

    // Global block 2079 is pair 3 of chip select 1, since chip select 0 holds the pairs 0 to 2075.
    // Pair 3 stands for the chip's blocks 6 and 7, and both take page 5.
    const u32 pair = 3, page = (2076 + pair) * 128 + 5;  // chip select 1
    const Bytes data = page_data(0x21);
    std::uint8_t* buf = kbuf(data);
    std::uint8_t* back = kbuf(Bytes(page_bytes()));
    CALL(PutCArea)(NAND_C_AREA_LOGIC_BLK_NUM_OFS, 0x1234);
    ASSERT_EQ(CALL(Nand_WritePhyPage)(page, buf), 0);
    EXPECT_EQ(*s.var<u32>("Nand_Select"), 1u);
    const Bytes plane0 = chips[1]->page(chips[1]->row_of(2 * pair, 5));
    const Bytes plane1 = chips[1]->page(chips[1]->row_of(2 * pair + 1, 5));
    // The first 8192 bytes of the double page go to the even block of the pair, the second 8192 to
    // the odd one.
    EXPECT_EQ(Bytes(plane0.begin(), plane0.begin() + 8192), Bytes(data.begin(), data.begin() + 8192));
    EXPECT_EQ(Bytes(plane1.begin(), plane1.begin() + 8192), Bytes(data.begin() + 8192, data.end()));
    EXPECT_EQ(chips[0]->stored_pages(), 0u);
    flag_l() = 0;
    ASSERT_EQ(CALL(Nand_ReadPhyPage)(page, back), 0);
    EXPECT_EQ(bytes_of(back), data);
    EXPECT_EQ(CALL(GetCArea)(NAND_C_AREA_LOGIC_BLK_NUM_OFS), 0x1234u);
    EXPECT_EQ(CALL(Nand_ErasePhyBlock)(2076 + pair), 0);
    EXPECT_EQ(chips[1]->stored_pages(), 0u) << "both blocks of the pair erased";
}

// What the asynchronous and cache reads hand their suite entry, seen by a
// stand-in entry on two chip selects.
struct AsyncCall {
    // Filled through a global because the suite calls its entries as plain C functions, with no
    // room for a pointer to the test. Assigning {} before a call clears the count and the record
    // and sets the result back to success; a test that wants a failure sets `result` after that.
    int calls = 0;
    u32 cs, page, next_page, after_next;
    u8 control, kind;
    hal_nand_work_buf_t *spare, *next_spare;
    int result = 0;
} async_call;

extern "C" int spy_async_read(u32, u32 cs, u32 page, hal_nand_work_buf_t*, hal_nand_work_buf_t* spare, u16*,
                              u8*, u8 control, hal_nand_work_buf_t*, hal_nand_work_buf_t* next_spare,
                              u32 next_page, u32 after_next, u8 kind) {
    AsyncCall& a = async_call;
    a.calls++;
    a.cs = cs, a.page = page, a.next_page = next_page, a.after_next = after_next;
    a.control = control, a.kind = kind, a.spare = spare, a.next_spare = next_spare;
    return a.result;
}

TEST_F(PageApi, ReadControlWordsChooseSpareBuffersTimingAndChipResets) {
    bring_up({0, 1});
    for (int cs : {0, 1}) c->operation.profile[cs].ecc_suite.async_ecc_read_page = spy_async_read;
    std::uint8_t* buf = kbuf(Bytes(page_bytes()));
    std::uint8_t* next_buf = kbuf(Bytes(page_bytes()));
    hal_nand_work_buf_t* spare1 = *s.var<hal_nand_work_buf_t*>("nand_spare1_buf");
    hal_nand_work_buf_t* spare2 = *s.var<hal_nand_work_buf_t*>("nand_spare2_buf");
    // Global page 4095 is the last of chip select 0, so the run crosses over: page 4096 is local
    // page 0 of chip select 1 and 4097 its local page 1.
    const u32 last_of_cs0 = 64 * 64 - 1, sentinel = 0x0BADF00D;
    // Bits 0 and 1 both clear mean a first page, which selects the read timing. Bit 7 is
    // ping-pong, and with bit 0 it picks the second spare buffer. Bit 6 asks for a reset, after
    // which the page starts afresh: bits 0, 1, 3 and 6 are dropped, and bit 7 too when bit 2 marks
    // the last page. So 0xC3 is passed as 0x80, and 0xCD as 0x04.
    const struct {
        u32 control;
        u8 passed;
        bool timing, reset, second;
    } cases[] = {
        {0x04, 0x04, true, false, false}, {0x00, 0x00, true, false, false},
        {0x84, 0x84, true, false, false}, {0x80, 0x80, true, false, false},
        {0x81, 0x81, false, false, true}, {0x82, 0x82, false, false, false},
        {0x83, 0x83, false, false, true}, {0x01, 0x01, false, false, false},
        {0x44, 0x04, true, true, false},  {0xC0, 0x80, true, true, false},
        {0xC6, 0x04, false, true, false}, {0xC2, 0x80, false, true, false},
        {0x42, 0x00, false, true, false}, {0xC3, 0x80, false, true, true},
        {0xCD, 0x04, false, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.control);
        for (u8 mode : {0, 1}) {
            SCOPED_TRACE(mode == 0 ? "asynchronous" : "cache read");
            // Forgets the selected timing and then plants a value that no timing word has, so the
            // register tells whether this call programmed it.
            CALL(Nand_Reset_AC_Timing)();
            s.soc().bus.write32(reg_nand_AC_TIMING, sentinel);
            for (int cs : {0, 1}) chip(cs).trace().clear();
            async_call = {};
            const int ret =
                mode == 0
                    ? CALL(Nand_ReadPhyPageAsync)(last_of_cs0, buf, k.control, last_of_cs0 + 1, next_buf)
                    : CALL(Nand_CacheReadPhyPage)(last_of_cs0, buf, k.control, last_of_cs0 + 1, next_buf, 1,
                                                  last_of_cs0 + 2);
            EXPECT_EQ(ret, 0);
            ASSERT_EQ(async_call.calls, 1);
            EXPECT_EQ(async_call.control, k.passed);
            EXPECT_EQ(async_call.cs, 0u);
            EXPECT_EQ(async_call.page, last_of_cs0);
            EXPECT_EQ(async_call.next_page, 0u) << "the next page is chip select 1's first";
            // One parameter with two meanings: for the asynchronous read it is the chip select of
            // the next page, for the cache read the local number of the third page. Both happen to
            // be 1 here.
            EXPECT_EQ(async_call.after_next, 1u)
                << "its chip select, or the third page, also chip select 1's";
            EXPECT_EQ(async_call.kind, mode);
            const bool ping_pong = k.control & 0x80;
            // The buffers follow the control word as the caller gave it, not the reduced one that
            // is passed on: 0xCD arrives as 0x04 and still uses the second buffer. The next page
            // gets the other buffer of the pair.
            EXPECT_EQ(async_call.spare, k.second && ping_pong ? spare2 : spare1);
            EXPECT_EQ(async_call.next_spare, ping_pong && !k.second ? spare2 : spare1);
            EXPECT_EQ(s.soc().bus.read32(reg_nand_AC_TIMING) != sentinel, k.timing);
            // FF is the NAND reset command. It is expected on both chips or on neither, although
            // the page itself is on chip select 0.
            for (int cs : {0, 1})
                EXPECT_EQ(chip(cs).trace().str().find("FF") != std::string::npos, k.reset) << cs;
            // The switch to the second buffer lasts for the call only. Code that uses the shared
            // pointer afterwards finds the first buffer again.
            EXPECT_EQ(*s.var<hal_nand_work_buf_t*>("nand_spare_buf"), spare1);
        }
    }
    // No next page: nothing to switch to; plain reads name the page's own chip select.
    async_call = {};
    EXPECT_EQ(CALL(Nand_ReadPhyPageAsync)(70 * 64, buf, 4, 0xFFFFFFFF, nullptr), 0);
    // Page 70 * 64 is 4480, which is 384 past the 4096 pages of chip select 0: page 0 of local
    // block 6.
    EXPECT_EQ(async_call.cs, 1u);
    EXPECT_EQ(async_call.page, 6u * 64);
    EXPECT_EQ(async_call.next_page, 0xFFFFFFFFu);
    EXPECT_EQ(async_call.after_next, 1u);

    // Failures: uncorrectable at once, others after 100 ms with the spare 0xFF.
    const struct {
        int result;
        std::uint64_t delay;
        const char* line;
    } failures[] = {
        {-13002, 0, "Nand_ReadPhyPageAsync detect ecc error. page[0x00000005]control[04]cs[0]\n"},
        {-12003, 100 * kMs, "Nand_ReadPhyPageAsync get other error. page[0x00000005]hal_ret[-12003]cs[0]\n"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.result);
        async_call = {};
        async_call.result = f.result;
        // The spy writes no spare bytes, so this pattern stays after the uncorrectable result and
        // is replaced by 0xFF after the other failure.
        std::memset(spare1->vir_addr, 0x5A, NAND_SPARE_BUF_SIZE);
        s.clear_log();
        const std::uint64_t t = s.now_ns();
        EXPECT_EQ(CALL(Nand_ReadPhyPageAsync)(5, buf, 4, 0xFFFFFFFF, nullptr), 1);
        // An exact match is possible because the spy takes no simulated time: what passes is the
        // layer's own wait.
        EXPECT_EQ(elapsed_since(t), f.delay);
        EXPECT_TRUE(logged(f.line)) << s.log();
        EXPECT_TRUE(logged("========= HAL Nand_ReadPhyPageAsync Fail 2, page:0x5 cs[0]========= \n"));
        EXPECT_EQ(static_cast<std::uint8_t*>(spare1->vir_addr)[100], f.delay ? 0xFF : 0x5A);
    }
    // A suite without the entry fails like a chip would, and says so.
    c->operation.profile[0].ecc_suite.async_ecc_read_page = nullptr;
    s.clear_log();
    EXPECT_EQ(CALL(Nand_CacheReadPhyPage)(5, buf, 4, 0xFFFFFFFF, nullptr, 1, 0xFFFFFFFF), 1);
    EXPECT_TRUE(logged("cs[0] has no asynchronous ECC read operation\n"));
}

// What the cache write entry saw at the moment of its call. Protection and spare bytes are copied
// there and then, as both can change before the test gets to look.
struct CacheWriteCall {
    int calls = 0;
    u32 page;
    u8 control;
    hal_nand_work_buf_t* spare;
    bool protected_at_call;
    Bytes spare_bytes;
} cache_write_call;
// Lets the C callback see the layer's protection flag. It points into the loaded image, so a test
// has to set it after bringing the layer up and before the spy is called.
u32* wp_enable_flag = nullptr;

extern "C" int spy_cache_write(u32, u32, u32 page, hal_nand_work_buf_t*, hal_nand_work_buf_t* spare,
                               u8 control) {
    CacheWriteCall& w = cache_write_call;
    w.calls++;
    w.page = page, w.control = control, w.spare = spare, w.protected_at_call = *wp_enable_flag != 0;
    w.spare_bytes.assign(static_cast<std::uint8_t*>(spare->vir_addr),
                         static_cast<std::uint8_t*>(spare->vir_addr) + 16);
    return 0;
}

TEST_F(PageApi, WriteControlWordsChooseSpareBuffersProtectionAndTiming) {
    bring_up({0});
    hal_nand_ecc_rw_callback_suite_t& suite = c->operation.profile[0].ecc_suite;
    // One spy serves both entries; the loop below tells the two apart by the function it calls.
    suite.ecc_cache_write_page = suite.ecc_cache_write_page_ping_pong = spy_cache_write;
    wp_enable_flag = s.var<u32>("hal_nand_wp_enable");
    std::uint8_t* buf = kbuf(page_data(8));
    hal_nand_work_buf_t* spare1 = *s.var<hal_nand_work_buf_t*>("nand_spare1_buf");
    hal_nand_work_buf_t* spare2 = *s.var<hal_nand_work_buf_t*>("nand_spare2_buf");
    const u32 sentinel = 0x0BADF00D;
    // Bits 0 and 1 both clear mean the first page and bit 2 the last. The two calls differ in the
    // second spare buffer: the cache write wants bit 7 together with bit 0, the ping-pong write
    // takes bit 0 alone, so 0x01 gives different buffers.
    const struct {
        u32 control;
        bool first, last, second_cache, second_ping_pong;
    } cases[] = {
        {0x00, true, false, false, false},  {0x04, true, true, false, false},
        {0x80, true, false, false, false},  {0x84, true, true, false, false},
        {0x02, false, false, false, false}, {0x06, false, true, false, false},
        {0x81, false, false, true, true},   {0x01, false, false, false, true},
        {0x87, false, true, true, true},    {0x85, false, true, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.control);
        for (bool ping_pong : {false, true}) {
            SCOPED_TRACE(ping_pong ? "ping-pong" : "cache");
            // Each call starts with protection on. What the spy and the test then see tells
            // whether this control word lifted it.
            CALL(DrvNand_WP_Enable)();
            CALL(Nand_Reset_AC_Timing)();
            s.soc().bus.write32(reg_nand_AC_TIMING, sentinel);
            cache_write_call = {};
            flag_l() = 0x44332211;
            EXPECT_EQ(ping_pong ? CALL(Nand_CacheWritePhyPagePingPong)(9, buf, k.control)
                                : CALL(Nand_CacheWritePhyPage)(9, buf, k.control),
                      0);
            ASSERT_EQ(cache_write_call.calls, 1);
            EXPECT_EQ(cache_write_call.control, k.control);
            EXPECT_EQ(cache_write_call.spare,
                      (ping_pong ? k.second_ping_pong : k.second_cache) ? spare2 : spare1);
            // SpareFlagL 0x44332211 is stored with its low byte first, so byte 1 is 0x22.
            EXPECT_EQ(cache_write_call.spare_bytes[1], 0x22) << "the C-area in the buffer used";
            EXPECT_EQ(cache_write_call.protected_at_call, !k.first);
            // A first page that is not also the last leaves the chip writable for the pages to
            // come. The other rows end protected, either because the last page switches it on
            // again or because a later page never lifted it.
            EXPECT_EQ(CALL(DrvNand_WP_Get)() != 0, k.last || !k.first);
            EXPECT_EQ(s.soc().bus.read32(reg_nand_AC_TIMING) != sentinel, k.first);
            EXPECT_EQ(write_status(), 0x80);
        }
    }
}

// Runs of a block through the API on a one-plane K9GBG08U0A: what the
// cache and ping-pong programs write reads back plainly, with each page's
// C-area, and what plain writes wrote reads back through the asynchronous
// and cache reads.
class PageApiRuns : public PageApi {
protected:
    void SetUp() override {
        PageApi::SetUp();
        chips[0] = &attach(0, simnand::known_id_preset("K9GBG08U0A"));
        ASSERT_EQ(fill_by_id(), 1);
        // Both two-plane features go before the suite is chosen again, and the suite is chosen
        // before the operation profile is made from the native one. In another order the page API
        // would keep the two-plane entries.
        native(0).special_features_execute &= ~HAL_NAND_2P_FEATURES;
        CALL(hal_nand_assign_ecc_rw_callback_suite)(0);  // the one-plane suite again
        CALL(hal_nand_assign_operation_feature)();
        link();
        s.clear_log();
    }
    const hal_nand_ecc_rw_callback_suite_t& suite() { return c->operation.profile[0].ecc_suite; }
    bool protected_now() { return CALL(DrvNand_WP_Get)() != 0; }
    // Control words of page i of n: first page, middle pages (checking the
    // previous one), last page; `pp` the ping-pong bits, alternating the
    // spare buffers.
    static u32 write_control(u32 i, u32 n, bool ping_pong) {
        // For a run of 6, the cache program gets 0x00, then 0x02 four times, then 0x06. In
        // ping-pong the words are 0x80, 0x83, 0x82, 0x83, 0x82 and 0x87, where bit 0 follows the
        // page number and so alternates the buffers.
        const u32 pp = ping_pong ? 0x80u | (i & 1) : 0;
        return i == 0 ? pp : pp | (i + 1 == n ? 6 : 2);
    }
    // A run of 6 reads with 0x80, 0x83, 0x82, 0x83, 0x82 and 0x8D. The last word differs from the
    // one for writes: 0x0C takes the place of 6.
    static u32 read_control(u32 i, u32 n) { return 0x80u | (i & 1) | (i == 0 ? 0 : i + 1 == n ? 0x0C : 2); }

    static constexpr u32 kPages = 6;
    std::vector<Bytes> expected;
    std::vector<std::uint8_t*> bufs;
    // Appends to both lists, so it is meant to be called once in a test, and after SetUp, since
    // the page size comes from the layer. Each page has its own seed, 0x30 to 0x35, so a page read
    // into the wrong place does not match.
    void make_pages() {
        for (u32 i = 0; i < kPages; ++i) {
            expected.push_back(page_data((std::uint8_t)(0x30 + i)));
            bufs.push_back(kbuf(expected.back()));
        }
    }
};

TEST_F(PageApiRuns, CacheAndPingPongProgramsReadBackPlainly) {
    if (!suite().ecc_cache_write_page || !suite().ecc_cache_write_page_ping_pong)
        GTEST_SKIP() << "the cache program entries are not in the suite of this build";
    make_pages();
    std::uint8_t* back = kbuf(Bytes(page_bytes()));
    for (bool ping_pong : {false, true}) {
        SCOPED_TRACE(ping_pong ? "ping-pong" : "cache");
        // Blocks 8 and 9: each run programs a block of its own, as pages can't be programmed a
        // second time without an erase.
        const u32 first = (ping_pong ? 9 : 8) * 128;
        CALL(DrvNand_WP_Enable)();
        for (u32 i = 0; i < kPages; ++i) {
            // The C-area is one shared pair of words that a write takes at its call, so it has to
            // be set before each page and not once for the run.
            CALL(PutCArea)(NAND_C_AREA_LOGIC_BLK_NUM_OFS, 0x100 + i);
            const u32 ctl = write_control(i, kPages, ping_pong);
            EXPECT_EQ(ping_pong ? CALL(Nand_CacheWritePhyPagePingPong)(first + i, bufs[i], ctl)
                                : CALL(Nand_CacheWritePhyPage)(first + i, bufs[i], ctl),
                      0);
            EXPECT_EQ(write_status(), 0x80);
            EXPECT_EQ(protected_now(), i + 1 == kPages) << "lifted from the first page to after the last";
        }
        for (u32 i = 0; i < kPages; ++i) {
            flag_l() = 0;
            ASSERT_EQ(CALL(Nand_ReadPhyPage)(first + i, back), 0);
            EXPECT_EQ(bytes_of(back), expected[i]) << "page " << i;
            EXPECT_EQ(CALL(GetCArea)(NAND_C_AREA_LOGIC_BLK_NUM_OFS), 0x100 + i);
        }
    }
}

TEST_F(PageApiRuns, AsynchronousAndCacheReadsGiveWhatPlainWritesWrote) {
    if (!suite().async_ecc_read_page)
        GTEST_SKIP() << "the asynchronous read entry is not in the suite of this build";
    make_pages();
    const u32 first = 12 * 128;
    for (u32 i = 0; i < kPages; ++i) {
        CALL(PutCArea)(NAND_C_AREA_LOGIC_BLK_NUM_OFS, 0x200 + i);
        ASSERT_EQ(CALL(Nand_WritePhyPage)(first + i, bufs[i]), 0);
    }
    std::vector<std::uint8_t*> back;
    for (u32 i = 0; i < kPages; ++i) back.push_back(kbuf(Bytes(page_bytes())));
    // The last page has no successor. That is told by 0xFFFFFFFF as the page, together with a null
    // buffer from the lambda below.
    auto next = [&](u32 i) { return i + 1 < kPages ? first + i + 1 : 0xFFFFFFFFu; };
    auto next_buf = [&](u32 i) { return i + 1 < kPages ? back[i + 1] : nullptr; };
    const struct {
        const char* what;
        u8 kind;  // 255: asynchronous read
    } runs[] = {{"asynchronous", 255},
                {"plain reads in ping-pong", 0},
                {"sequential cache read", 1},
                {"random cache read", 2}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        // Cleared once before the run and not page by page: in ping-pong a call may already fill
        // the buffer of the page after it, and clearing it between the calls would wipe data that
        // the next call counts on.
        for (u32 i = 0; i < kPages; ++i) std::memset(back[i], 0, page_bytes());
        for (u32 i = 0; i < kPages; ++i) {
            flag_l() = 0;
            const u32 ctl = read_control(i, kPages);
            const int ret =
                r.kind == 255
                    ? CALL(Nand_ReadPhyPageAsync)(first + i, back[i], ctl, next(i), next_buf(i))
                    : CALL(Nand_CacheReadPhyPage)(first + i, back[i], ctl, next(i), next_buf(i), r.kind,
                                                  i + 2 < kPages ? first + i + 2 : 0xFFFFFFFFu);
            ASSERT_EQ(ret, 0) << "page " << i << "\n" << s.log();
            EXPECT_EQ(bytes_of(back[i]), expected[i]) << "page " << i;
            EXPECT_EQ(CALL(GetCArea)(NAND_C_AREA_LOGIC_BLK_NUM_OFS), 0x200 + i) << "page " << i;
            EXPECT_EQ(*s.var<hal_nand_work_buf_t*>("nand_spare_buf"),
                      *s.var<hal_nand_work_buf_t*>("nand_spare1_buf"))
                << "back to the default spare buffer";
        }
    }
}

// A run call that names a next page without its buffer, or asks for a
// cache read mode the layer does not know, is refused before any bus cycle.
TEST_F(PageApiRuns, RunReadsWithoutTheirBuffersOrWithUnknownModesAreRefused) {
    if (!suite().async_ecc_read_page)
        GTEST_SKIP() << "the asynchronous read entry is not in the suite of this build";
    make_pages();
    const u32 first = 14 * 128;
    ASSERT_EQ(CALL(Nand_WritePhyPage)(first, bufs[0]), 0);
    std::uint8_t *back = kbuf(Bytes(page_bytes())), *next = kbuf(Bytes(page_bytes()));
    const struct {
        const char* what;
        std::function<int()> read;
    } cases[] = {
        {"ping-pong asynchronous read, no next buffer",
         [&] { return CALL(Nand_ReadPhyPageAsync)(first, back, 0x80, first + 1, nullptr); }},
        {"ping-pong sequential cache read, no next buffer",
         [&] { return CALL(Nand_CacheReadPhyPage)(first, back, 0x80, first + 1, nullptr, 1, first + 2); }},
        {"mode 3",
         [&] { return CALL(Nand_CacheReadPhyPage)(first, back, 0, first + 1, next, 3, first + 2); }},
        {"mode 7",
         [&] { return CALL(Nand_CacheReadPhyPage)(first, back, 4, 0xFFFFFFFF, nullptr, 7, 0xFFFFFFFF); }},
        {"mode 255",
         [&] { return CALL(Nand_CacheReadPhyPage)(first, back, 0x80, first + 1, next, 255, 0xFFFFFFFF); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        chip().trace().clear();
        EXPECT_EQ(k.read(), 1);
        EXPECT_EQ(chip().trace().str(), "");
        // No run is left pending. A pointer that stayed set would make a later call finish a
        // transfer that never began.
        EXPECT_EQ(*s.var<hal_nand_work_buf_t*>("p_last_read_data_area_work_addr"), nullptr);
    }
    // The page reads with its buffers.
    EXPECT_EQ(CALL(Nand_ReadPhyPageAsync)(first, back, 0x84, 0xFFFFFFFF, nullptr), 0);
    // Control word 0x84, first and last page in one, needs no next buffer. This shows that the
    // refusals above were about the arguments and not about the page.
    EXPECT_EQ(bytes_of(back), expected[0]);
}

// A cache read call takes only the page its run loaded or handed over for
// it: one of another page, one after a read beyond every chip select, one
// after another kind of read into its buffer reads its own page. Runs ended
// or left so leave the randomizer as they found it: a plain read reads.
TEST_F(PageApiRuns, ACacheReadCallReadsItsOwnPageWhateverCameBefore) {
    if (!suite().async_ecc_read_page)
        GTEST_SKIP() << "the asynchronous read entry is not in the suite of this build";
    make_pages();
    const u32 first = 5 * 128, other = 9 * 128, none = 0xFFFFFFFF;
    for (u32 i = 0; i < kPages; ++i) ASSERT_EQ(CALL(Nand_WritePhyPage)(first + i, bufs[i]), 0);
    ASSERT_EQ(CALL(Nand_WritePhyPage)(other, bufs[5]), 0);
    // The page of a call goes into one buffer and the next page into the other, as a caller in
    // ping-pong does it.
    std::uint8_t* b[2] = {kbuf(Bytes(page_bytes())), kbuf(Bytes(page_bytes()))};
    // Reads page first + i (i < kPages; kPages: the other page) and checks it holds that page
    // (a ping-pong page may be in its buffer before the call).
    auto read = [&](u32 i, u32 buffer, u32 control, u32 next, u8 kind, u32 third = 0xFFFFFFFF) {
        // The index kPages stands for the page in the other block, which was written with the data
        // of page 5; hence the same choice in the comparison below.
        const u32 page = i == kPages ? other : first + i;
        EXPECT_EQ(CALL(Nand_CacheReadPhyPage)(page, b[buffer], control, next == none ? none : first + next,
                                              next == none ? nullptr : b[1 - buffer], kind, third),
                  0)
            << page;
        EXPECT_EQ(bytes_of(b[buffer]), expected[i == kPages ? 5 : i]) << page;
    };
    const struct {
        const char* name;
        std::function<void()> calls;
    } cases[] = {
        {"a sequential read continued with another page than the one loaded",
         [&] {
             read(0, 0, 0x00, 1, 1);
             // The run loaded page 1 ahead, but page 5 is asked for. Handing out the loaded page
             // would look like success with the wrong data.
             read(5, 0, 0x01, none, 1);
         }},
        {"a read beyond every chip select between two calls of a sequential read",
         [&] {
             read(0, 0, 0x00, 1, 1);
             // Refused, since no chip select holds the page, and it comes between two calls of a
             // run. The next call carries a control word for a run already under way, yet it has
             // to read page 2 itself.
             EXPECT_EQ(CALL(Nand_CacheReadPhyPage)(0x7FFFFFFF, b[1], 0x01, none, nullptr, 1, none), 1);
             read(2, 0, 0x01, 3, 1);
             read(3, 0, 0x0C, none, 1);
         }},
        {"a single plain read between two calls of a sequential read",
         [&] {
             read(0, 0, 0x00, 1, 1);
             read(kPages, 1, 0x04, none, 0);
             read(1, 0, 0x01, 2, 1);
             read(2, 0, 0x0C, none, 1);
         }},
        {"a page handed over, then a plain read into its buffer",
         [&] {
             read(0, 0, 0x80, 1, 1);
             // Page 1 was handed over into b[1] by the call before, and this plain read overwrites
             // it with page 3. The call for page 1 that follows must notice and read the chip
             // again.
             read(3, 1, 0x04, none, 0);
             read(1, 1, 0x8D, none, 1);
         }},
        {"a two-page run in ping-pong",
         [&] {
             read(0, 0, 0x80, 1, 1);
             // The shortest run: its second call is the last one too, so 0x8D comes right after
             // 0x80.
             read(1, 1, 0x8D, none, 1);
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        k.calls();
        std::memset(b[0], 0, page_bytes());
        // Page 4 is read by none of the cases and the buffer was cleared, so the data must come
        // from this read and with the randomizer in a fitting state.
        EXPECT_EQ(CALL(Nand_ReadPhyPage)(first + 4, b[0]), 0);
        EXPECT_EQ(bytes_of(b[0]), expected[4]);
        EXPECT_EQ(*s.var<hal_nand_work_buf_t*>("p_last_read_data_area_work_addr"), nullptr);
    }
}

// A run call refused inside its run ends the run: the next call reads its
// own page, not the page its buffer held from two calls before.
TEST_F(PageApiRuns, TheCallAfterARefusedOneReadsItsOwnPage) {
    if (!suite().async_ecc_read_page)
        GTEST_SKIP() << "the asynchronous read entry is not in the suite of this build";
    make_pages();
    const u32 first = 5 * 128;
    for (u32 i = 0; i < 4; ++i) ASSERT_EQ(CALL(Nand_WritePhyPage)(first + i, bufs[i]), 0);
    std::uint8_t* back[2] = {kbuf(Bytes(page_bytes())), kbuf(Bytes(page_bytes()))};
    EXPECT_EQ(CALL(Nand_ReadPhyPageAsync)(first, back[0], 0x80, first + 1, back[1]), 0);
    // Names a next page but no buffer for it. Page 1 may be in back[1] already, but the call fails
    // and the run is over.
    EXPECT_EQ(CALL(Nand_ReadPhyPageAsync)(first + 1, back[1], 0x83, first + 2, nullptr), 1);
    // The control word still says "middle of a run", and back[0] holds page 0 from the first call.
    // Trusting the word alone would return that old page in place of page 2.
    EXPECT_EQ(CALL(Nand_ReadPhyPageAsync)(first + 2, back[0], 0x82, first + 3, back[1]), 0);
    EXPECT_EQ(bytes_of(back[0]), expected[2]);
    EXPECT_EQ(CALL(Nand_ReadPhyPageAsync)(first + 3, back[1], 0x8D, 0xFFFFFFFF, nullptr), 0);
    EXPECT_EQ(bytes_of(back[1]), expected[3]);
    EXPECT_EQ(*s.var<hal_nand_work_buf_t*>("p_last_read_data_area_work_addr"), nullptr);
}

// Reads whose control asks for a reset first (bit 6).
class ResetBeforeRead : public PageApiRuns {
protected:
    // Leaves one written page and an empty buffer for the tests. A skip here also keeps the test
    // body from running.
    void SetUp() override {
        PageApiRuns::SetUp();
        if (!suite().async_ecc_read_page)
            GTEST_SKIP() << "the asynchronous read entry is not in the suite of this build";
        make_pages();
        ASSERT_EQ(CALL(Nand_WritePhyPage)(kPage, bufs[0]), 0);
        back = kbuf(Bytes(page_bytes()));
    }
    // A single page read with the reset: -> the page API's result.
    int read(u8 kind) {
        // 0x44 is the reset bit with the bit for the last page: a run of a single page. Clearing
        // the trace first lets the tests check which command the call sent before anything else.
        std::memset(back, 0, page_bytes());
        chip().trace().clear();
        return kind == 255
                   ? CALL(Nand_ReadPhyPageAsync)(kPage, back, 0x44, 0xFFFFFFFF, nullptr)
                   : CALL(Nand_CacheReadPhyPage)(kPage, back, 0x44, 0xFFFFFFFF, nullptr, kind, 0xFFFFFFFF);
    }
    // A chip that hangs in every busy period, until the knob is cleared.
    void read_with_every_reset_hanging(u8 kind) {
        chip().knobs.stuck_busy = true;
        EXPECT_EQ(read(kind), 1);
        chip().knobs.stuck_busy = false;
        const std::string t = chip().trace().str();
        // "00 A(" is the read command with its address cycles and must not appear. "FF W FF W" is
        // two resets, each followed by a wait: the second try is made before the call gives up.
        EXPECT_EQ(t.find("00 A("), std::string::npos) << t;
        EXPECT_NE(t.find("FF W FF W"), std::string::npos) << t;
    }

    // Page 0 of block 5, at 128 pages a block.
    static constexpr u32 kPage = 5 * 128;
    std::uint8_t* back = nullptr;
    // 255: the asynchronous read, else a cache read of that kind.
    const std::vector<std::pair<const char*, u8>> kinds = {{"an asynchronous read", 255},
                                                           {"a sequential cache read", 1}};
};

// A reset that hangs is followed by a second, and the page is read; a chip
// that takes neither is not read (no read command reaches it) and the call
// fails.
TEST_F(ResetBeforeRead, AResetThatHangsIsTriedAgainAndAChipTakingNeitherIsNotRead) {
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        chip().knobs.stuck_busy_at = 1;  // the first reset
        EXPECT_EQ(read(kind), 0);
        EXPECT_EQ(bytes_of(back), expected[0]);
        // rfind with position 0 asks whether the trace starts with this text: the resets must come
        // before the read, not just somewhere in the trace.
        EXPECT_EQ(chip().trace().str().rfind("FF W FF W", 0), 0u) << chip().trace().str();
        EXPECT_TRUE(s.soc().faults.list().empty());
        read_with_every_reset_hanging(kind);
        // A reset of its own brings the chip back for the next case.
        EXPECT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), 0);
    }
}

// After a read whose resets all failed, the layer's next call resets the
// chip before its read command.
TEST_F(ResetBeforeRead, TheCallAfterAReadWhoseResetsAllFailedResetsTheChipFirst) {
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        read_with_every_reset_hanging(kind);
        // Drops the two failed resets from the trace, so that an FF at its start belongs to the
        // next call.
        chip().trace().clear();
        std::memset(back, 0, page_bytes());
        // A plain read, whose arguments ask for no reset. The one expected below can only come
        // from what the layer remembers of the failed call.
        EXPECT_EQ(CALL(Nand_ReadPhyPage)(kPage, back), 0);
        EXPECT_EQ(bytes_of(back), expected[0]);
        EXPECT_EQ(chip().trace().str().rfind("FF W", 0), 0u) << chip().trace().str();
        EXPECT_TRUE(s.soc().faults.list().empty());
        s.soc().faults.clear();  // each case's own
    }
}

}  // namespace
