// Bringing the layer up and down: each step that can fail, the failure kept
// while it is counted, reference counts, nothing left at unload, and resume.
#include <cctype>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "bch_block.h"
#include "isp_fixture.h"
#include "simnand/presets.h"

extern "C" {
#include "hal_nand.h"
#include "hal_nand_retry.h"
}

namespace isp {
namespace {

irqreturn_t other_handler(int, void*) {
    return IRQ_HANDLED;
}
int other_cookie;

struct FailingStep {
    const char* name;
    std::function<void(kshim::Session&)> arrange;  // after the load, before the first init
    std::function<void(kshim::Session&)> undo;
    bool chip = true;
    bool headers_without_tables = false;  // on flash an in-system-programming session left
    const char* params = "hal_nand_pin_mode=2 hal_nand_disable_read_header=1";
    int result;
    const char* line;
};

void PrintTo(const FailingStep& c, std::ostream* out) {
    *out << c.name;
}

class Bringup : public Layer, public ::testing::WithParamInterface<FailingStep> {
protected:
    int init() { return s().fn<int()>("hal_nand_init")(); }
    int uninit() { return s().fn<int()>("hal_nand_uninit")(); }
    int ref_count() { return control()->ref_count; }
};

const FailingStep kSteps[] = {
    {.name = "controller",
     .arrange = [](kshim::Session& s) { s.soc().nfc.knobs.dma_stuck_after_reset = true; },
     .undo = [](kshim::Session& s) { s.soc().nfc.knobs.dma_stuck_after_reset = false; },
     .result = -12001,
     .line = "<6>QRNAND DEBUG:hal_nand_controller_init fail ret[-12001]\n"},
    {.name = "interrupt",
     .arrange =
         [](kshim::Session&) { ASSERT_EQ(request_irq(47, other_handler, 0, "other", &other_cookie), 0); },
     .undo = [](kshim::Session&) { free_irq(47, &other_cookie); },
     .result = -16,
     .line = "<6>QRNAND DEBUG:hal_nand_init_intr fail ret[-16]\n"},
    {.name = "codec_reset",
     .arrange = [](kshim::Session& s) { simnand::bch_block(s.soc()).knobs.software_clear_stuck = true; },
     .undo = [](kshim::Session& s) { simnand::bch_block(s.soc()).knobs.software_clear_stuck = false; },
     .result = -13001,
     .line = "<6>QRNAND DEBUG:hal_bch_init fail ret[-13001]\n"},
    {.name = "no_chip",
     .arrange = [](kshim::Session&) {},
     .undo = nullptr,
     .chip = false,
     .result = -12001,
     .line = "<6>QRNAND DEBUG:hal_nand_smart_load_profile fail ret[-12001]\n"},
    {.name = "no_tables_read_on",
     .arrange = [](kshim::Session&) {},
     .undo = nullptr,
     .headers_without_tables = true,
     .params = "hal_nand_pin_mode=2 hal_nand_disable_read_header=0",
     .result = -12017,
     .line = "<6>QRNAND DEBUG:hal_nand_gbt_load fail ret[-12017]\n"},
};

TEST_P(Bringup, AFailingStepIsReportedKeptWhileCountedAndUndoneByTheBalancingUninit) {
    const FailingStep& c = GetParam();
    if (c.headers_without_tables) {
        auto cells = flash_after(simnand::preset_small_slc(), [this] {
            HeaderSet headers;
            place_headers(headers, {3000, 2000, 4000, 7000}, 2);
            ASSERT_EQ(driver_headers(HAL_NAND_ISP_HEADER_STORE), 0);
        });
        load_on(simnand::preset_small_slc(), cells, c.params);
    } else if (c.chip) {
        load_one(simnand::preset_small_slc(), {}, c.params);
    } else {
        load({}, c.params);
    }
    c.arrange(s());

    EXPECT_EQ(init(), c.result);
    EXPECT_TRUE(logged(c.line)) << s().log();
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_nand_init ret[" + std::to_string(c.result) + "], ref_count[1]"));
    EXPECT_EQ(ref_count(), 1);
    // Counted but down: a second user gets the same failure, requests are refused.
    EXPECT_EQ(init(), c.result);
    hal_nand_isp_open_t open{HAL_NAND_ISP_OPEN_SIGNATURE, 7};
    UserBuffer record(sizeof open);
    std::memcpy(record.data(), &open, sizeof open);
    EXPECT_EQ(s().fn<int(u32, u32, u32)>("hal_nand_ioctl_isp")(0, NAND_IOCTL_ISP_OPEN, record.addr()), 0);
    std::memcpy(&open, record.data(), sizeof open);
    EXPECT_EQ(open.ret, kLayerDown);
    EXPECT_EQ(uninit(), 0);
    EXPECT_EQ(uninit(), 0);
    EXPECT_EQ(ref_count(), 0);
    EXPECT_EQ(control()->init_failure, 0);
    if (!c.undo) return;
    c.undo(s());
    s().clear_log();
    EXPECT_EQ(init(), 0);
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_nand_init ret[0], ref_count[1]"));
    EXPECT_EQ(uninit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, Bringup, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

class Counts : public Bringup {};

TEST_F(Counts, LaterInitsOnlyCountAndUninitBelowZeroIsRefusedAndReset) {
    load_one(simnand::preset_small_slc());
    EXPECT_EQ(init(), 0);
    const unsigned long allocations = s().kmalloc_calls();
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(s().kmalloc_calls(), allocations);
    EXPECT_EQ(ref_count(), 2);
    EXPECT_EQ(uninit(), 0);
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_nand_uninit > 0 ret[0] ref_count[1]"));
    EXPECT_NE(control()->desc_buf.vir_addr, nullptr);
    EXPECT_EQ(uninit(), 0);
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_nand_uninit == 0 ret[0]"));
    EXPECT_EQ(control()->desc_buf.vir_addr, nullptr);
    EXPECT_EQ(control()->intr_registered, 0);
    EXPECT_EQ(uninit(), kLayerDown);
    EXPECT_TRUE(logged("<2>QRNAND CRIT:hal_nand_uninit < 0 ret[-12001] ref_count[-1]"));
    EXPECT_EQ(ref_count(), 0);
    s().clear_log();
    EXPECT_EQ(init(), 0);  // the layer comes up again from 0
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_nand_init ret[0], ref_count[1]"));
    EXPECT_EQ(uninit(), 0);
}

TEST_F(Counts, WithoutTablesTheBringUpGoesOnOnlyWhenReadingThemIsSwitchedOff) {
    load_one(simnand::preset_small_slc());
    EXPECT_EQ(init(), 0);
    EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_nand_gbt_load fail ret[-12017]\n"));  // blank: none written
    EXPECT_EQ(control()->native.number_of_supported_cs, 1);
    EXPECT_EQ(control()->native.profile[0].total_block, 2048u);
    EXPECT_EQ(uninit(), 0);
}

TEST_F(Counts, UnloadAfterAnOpenSessionLeavesNothing) {
    load_one(simnand::preset_small_slc());
    ASSERT_EQ(open_node(), 3);
    EXPECT_EQ(isp_open(), 0);
    EXPECT_EQ(
        call(NAND_IOCTL_HAL_NAND_DEBUG_OPEN, hal_nand_debug_open_t{HAL_NAND_DEBUG_OPEN_SIGNATURE, 7}).ret, 0);
    // The client goes away without closing either: the node's close takes
    // the layer down and with it both sessions' buffers (TearDown checks).
}

TEST_F(Counts, ResumeResetsEachChipSelectOnceAndKeepsTheFirstFailure) {
    load({{0, &simnand::preset_small_slc(), {}, {}, {}}, {1, &simnand::preset_small_slc(), {}, {}, {}}});
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(control()->native.number_of_supported_cs, 2);
    chip(0).trace().clear();
    chip(1).trace().clear();
    s().clear_log();
    // No user partitions on the chip: reading them is the one failure.
    const int no_partitions = s().fn<int()>("hal_nand_user_partition_info_init")();
    ASSERT_NE(no_partitions, 0);
    s().clear_log();
    EXPECT_EQ(s().fn<int()>("hal_nand_resume")(), no_partitions);
    EXPECT_TRUE(logged("hal_nand_resume cs[0]reset_nand[0]\n"));
    EXPECT_TRUE(logged("hal_nand_resume cs[1]reset_nand[0]\n"));
    EXPECT_EQ(chip(0).trace().str(), "FF W |");
    EXPECT_EQ(chip(1).trace().str(), "FF W |");

    chip(1).knobs.stuck_busy = true;
    chip(1).trace().clear();
    const int reset = s().fn<int(u32, u32, u32, u32)>("hal_nand_reset_nand")(0, 1, 100, 3);
    ASSERT_NE(reset, 0);
    EXPECT_EQ(s().fn<int()>("hal_nand_resume")(), reset);  // the reset's own code, not ORed with the next
    chip(1).knobs.stuck_busy = false;
    EXPECT_EQ(s().fn<int()>("hal_nand_suspend")(), 0);
    EXPECT_EQ(uninit(), 0);
}

// Before its first bring-up and after its last user left, the layer has no
// buffers and no controller: every page and block operation is refused at
// once, without a bus cycle, as a page beyond every chip select is.
TEST_F(Counts, ThePageApiOfALayerThatIsDownRefusesAtOnce) {
    load_one(simnand::preset_small_slc());
    std::vector<std::uint8_t> buf(2048, 0x5A);
    u8* data = buf.data();
#define LAYER(name) s().fn<decltype(name)>(#name)
    const struct {
        const char* what;
        std::function<int()> op;
        int result;
    } cases[] = {
        {"read", [&] { return LAYER(Nand_ReadPhyPage)(1, data); }, 1},
        {"async read", [&] { return LAYER(Nand_ReadPhyPageAsync)(1, data, 4, ~0u, nullptr); }, 1},
        {"cache read", [&] { return LAYER(Nand_CacheReadPhyPage)(1, data, 4, ~0u, nullptr, 1, ~0u); }, 1},
        {"write", [&] { return LAYER(Nand_WritePhyPage)(1, data); }, 1},
        {"cache write", [&] { return LAYER(Nand_CacheWritePhyPage)(1, data, 0x84); }, 1},
        {"ping-pong write", [&] { return LAYER(Nand_CacheWritePhyPagePingPong)(1, data, 0x84); }, 1},
        {"erase", [&] { return LAYER(Nand_ErasePhyBlock)(1); }, 1},
        {"marking", [&] { return LAYER(Nand_sw_bad_block_set)(1, data, 0x44); }, -1},
        {"status", [&] { return (int)LAYER(good_block_check)(1, data); }, 0},
        {"timed reads", [&] { return LAYER(Nand_Test_ReadPhyPage)(1, 3); }, 1},
    };
    for (const char* when : {"before the first bring-up", "after an open and a close"}) {
        SCOPED_TRACE(when);
        if (when[0] == 'a') {
            ASSERT_EQ(open_node(), 3);
            board_io_close(fd_);
            fd_ = -1;
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            chip().trace().clear();
            *s().var<u8>("write_status") = 0x80;
            const std::uint64_t t = s().now_ns();
            EXPECT_EQ(c.op(), c.result);
            EXPECT_EQ(*s().var<u8>("write_status"), 0x83);
            EXPECT_EQ(s().now_ns(), t) << "at once";
            EXPECT_EQ(chip().trace().str(), "");
        }
        EXPECT_EQ(buf, std::vector<std::uint8_t>(2048, 0x5A)) << "the caller's buffer untouched";
        LAYER(Nand_Getinfo)(nullptr, nullptr, nullptr);
    }
#undef LAYER
}

// The page API numbers pages with one geometry for every chip select: a
// board whose chip selects hold chips of another page size, block size or
// block count, as loaded or as operated, is refused at bring-up, having sent
// its chips nothing beyond what identifies them (no read-retry or SLC
// register set-up, no timing search, no feature set), and its balancing
// uninit leaves nothing behind
// (boards of one chip on several chip selects come up: the other tests here
// have them).
TEST_F(Counts, ChipSelectsOfAnotherGeometryAreRefusedHavingSeenOnlyTheirIdentification) {
    // The small chip with one thing other at a time, at twice its capacity.
    static const simnand::ChipPreset big_blocks = [] {
        simnand::ChipPreset p = simnand::preset_small_slc();
        p.name = "small-slc-128-pages";  // 128 pages a block, as many blocks
        p.id[1] = 0xDC;
        p.id[3] = 0xA5;
        p.geometry.pages_per_block = p.geometry.pages_per_block_with_gap = 128;
        return p;
    }();
    static const simnand::ChipPreset big_pages = [] {
        simnand::ChipPreset p = simnand::preset_small_slc();
        p.name = "small-slc-4k-pages";  // 4 KiB pages, as many in a block, as many blocks
        p.id[1] = 0xDC;
        p.id[3] = 0xA6;
        p.geometry.page_size = 4096;
        p.geometry.spare_size = 128;
        return p;
    }();
    const simnand::ChipPreset& small = simnand::preset_small_slc();
    const struct {
        const char* what;
        const simnand::ChipPreset *first, *second;
        const char* line;
    } cases[] = {
        {"page size", &small, &simnand::known_id_preset("K9GAG08U0E"),
         "cs[1] page_size[8192]page_per_block[128]total_block[2076] differs from cs[0] "
         "page_size[2048]page_per_block[64]total_block[2048]: chips of different geometry are not supported\n"},
        {"block count", &small, &small_chip(),
         "cs[1] page_size[2048]page_per_block[64]total_block[1024] differs"},
        {"pages per block", &small, &big_blocks,
         "cs[1] page_size[2048]page_per_block[128]total_block[2048] differs"},
        {"page size alone", &small, &big_pages,
         "cs[1] page_size[4096]page_per_block[64]total_block[2048] differs"},
        // Chips whose read-retry set-up reads their OTP area and writes their registers.
        {"a read-retry chip first", &simnand::known_id_preset("H27UBG8T2CTR"), &small,
         "cs[1] page_size[2048]page_per_block[64]total_block[2048] differs"},
        {"two read-retry chips", &simnand::known_id_preset("H27UCG8T2ATR"),
         &simnand::known_id_preset("H27UBG8T2CTR"), "cs[1] page_size[8192]page_per_block[256]"},
        // A chip whose parameter page gives its timing modes (set by SET FEATURES once up), beside a
        // small-block chip (the parameter page of chip select 0 shapes every big-block chip's profile).
        {"a parameter page chip first", &simnand::preset_onfi_micron(), &simnand::preset_small_block(),
         "cs[1] page_size[512]page_per_block[32]total_block[2048] differs"},
        // Alike as loaded, not as operated: one plane of double pages on one chip select, two
        // planes on the other (the timing search would erase and program chip select 0's test block).
        {"two planes, then one", &simnand::known_id_preset("K9GAG08U0F"),
         &simnand::known_id_preset("K9GAG08U0E"),
         "cs[1] page_size[8192]page_per_block[128]total_block[2076] differs from cs[0] "
         "page_size[16384]page_per_block[128]total_block[1038] as operated: chips of different geometry"},
        {"one plane, then two", &simnand::known_id_preset("K9GAG08U0E"),
         &simnand::known_id_preset("K9GAG08U0F"),
         "cs[1] page_size[16384]page_per_block[128]total_block[1038] differs from cs[0] "
         "page_size[8192]page_per_block[128]total_block[2076] as operated: chips of different geometry"},
    };
    // Reset, read ID, read parameter page.
    const std::set<std::string> identification = {"FF", "90", "EC"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        close_board();
        load({{0, c.first, {}, {}, {}}, {1, c.second, {}, {}, {}}});
        EXPECT_EQ(init(), kLayerDown);
        EXPECT_TRUE(logged(c.line)) << s().log();
        EXPECT_TRUE(logged("chips of different geometry are not supported\n"));
        EXPECT_TRUE(logged("<6>QRNAND DEBUG:hal_nand_smart_load_profile fail ret[-12001]\n"));
        for (int cs : {0, 1}) {
            std::istringstream bus(chip(cs).trace().str());
            for (std::string token; bus >> token;) {
                const bool command = token.size() == 2 && std::isxdigit((unsigned char)token[0]) &&
                                     std::isxdigit((unsigned char)token[1]);
                EXPECT_TRUE(!command || identification.count(token)) << "cs " << cs << " saw " << token;
            }
        }
        EXPECT_EQ(chip(0).stored_pages() + chip(1).stored_pages(), 0u);
        // Down while counted: the page API touches neither chip, also bound.
        s().fn<void()>("Nand_init_hal_link")();
        chip(0).trace().clear();
        chip(1).trace().clear();
        void* page = kmalloc(8192, GFP_KERNEL);
        EXPECT_EQ(s().fn<decltype(Nand_WritePhyPage)>("Nand_WritePhyPage")(0, page), 1);
        EXPECT_EQ(s().fn<decltype(Nand_ReadPhyPage)>("Nand_ReadPhyPage")(2048 * 64, page), 1);
        EXPECT_EQ(chip(0).trace().str() + chip(1).trace().str(), "");
        kfree(page);
        EXPECT_EQ(uninit(), 0);
        EXPECT_EQ(control()->desc_buf.vir_addr, nullptr);
        EXPECT_EQ(control()->intr_registered, 0);
    }
}

// Each listed chip select's read-retry and SLC set-up is its own chip's, with
// its undo: on a board of two and of four chips alike by their ID, each with
// power-on values of its own, every profile holds its chip's values and
// levels, every chip stands at its own level once the layer is up, and a
// level set on one chip select reaches its chip alone.
TEST_F(Counts, EachChipSelectOfAlikeChipsIsSetUpForItsOwnChip) {
    auto values = [this](int cs, const std::vector<std::uint8_t>& addrs) {
        Bytes out;
        for (std::uint8_t a : addrs) out.push_back(chip(cs).maker_register(a).value_or(0xEE));
        return out;
    };
    for (int n : {2, 4}) {
        SCOPED_TRACE(std::to_string(n) + " chips");
        close_board();
        std::vector<board::ChipSetup> chips;
        for (int cs = 0; cs < n; ++cs)
            chips.push_back({cs, &simnand::known_id_preset_own_power_on("H27UBG8T2CTR", cs), {}, {}, {}});
        load(chips);
        ASSERT_EQ(init(), 0) << s().log();
        ASSERT_EQ(control()->native.number_of_supported_cs, n);
        for (int cs = 0; cs < n; ++cs) {
            SCOPED_TRACE(cs);
            const simnand::HynixRegisters& h = *chip(cs).preset().hynix;
            const hal_nand_chip_profile_t& q = control()->native.profile[cs];
            const hal_nand_read_retry_t& rr = q.read_retry;
            ASSERT_TRUE(q.special_features_execute & HAL_NAND_HAVE_READ_RETRY);
            ASSERT_EQ(rr.reg_count, h.retry_registers.size());
            EXPECT_EQ(Bytes(rr.power_on_value, rr.power_on_value + rr.reg_count), h.retry_power_on);
            for (unsigned level = 1; level <= h.retry_levels(); ++level)
                EXPECT_EQ(
                    Bytes(rr.level_table + (level - 1) * rr.reg_count, rr.level_table + level * rr.reg_count),
                    h.level_values(level))
                    << level;
            const hal_nand_enhance_slc_t& slc = q.enhance_slc;
            EXPECT_EQ(Bytes(slc.power_on_value, slc.power_on_value + slc.reg_count), h.slc_power_on);
            EXPECT_EQ(chip(cs).read_retry_level, 0);
            EXPECT_EQ(values(cs, h.retry_registers), h.retry_power_on);
            EXPECT_EQ(values(cs, h.slc_registers), h.slc_power_on);
        }
        auto execute = s().fn<int(u32, u32, u32)>("hal_nand_execute_read_retry");
        for (int cs = 0; cs < n; ++cs) ASSERT_EQ(execute(0, cs, cs), 0);
        for (int cs = 0; cs < n; ++cs) {
            EXPECT_EQ(chip(cs).read_retry_level, cs + 1) << cs;
            EXPECT_EQ(values(cs, chip(cs).preset().hynix->retry_registers),
                      chip(cs).preset().hynix->level_values(cs + 1))
                << cs;
        }
        EXPECT_EQ(uninit(), 0);
    }
}

// A read that needed a retry level leaves its chip there for the reads after
// it. The headers made from the chips afterwards (profile to header, also
// after a header read) and the profiles of a bring-up after the layer let
// its chips go carry each chip's own power-on values, never a level's, and
// every chip is back at its own level.
TEST_F(Counts, AfterReadsAtRetryLevelsHeadersAndBringUpsTakeEachChipsOwnPowerOnValues) {
    load({{0, &simnand::known_id_preset_own_power_on("H27UCG8T2M", 0), {}, {}, {}},
          {1, &simnand::known_id_preset_own_power_on("H27UCG8T2M", 1), {}, {}, {}}});
    ASSERT_EQ(open_node(), 3) << s().log();
    auto power_on = [this](int cs) { return chip(cs).preset().hynix->retry_power_on; };
    // Where reads that needed levels 2 and 5 leave the chips.
    auto at_levels = [this] {
        auto next = s().fn<void(u32, u32, u32)>("hal_nand_next_read_retry_position");
        const int levels[2] = {2, 5};
        for (int cs : {0, 1}) {
            for (int i = 0; i < levels[cs]; ++i) next(0, cs, 7);
            ASSERT_EQ(chip(cs).read_retry_level, levels[cs]) << cs;
        }
    };
    auto profile_to_header = [this, &power_on](bool read_header_first) {
        ASSERT_EQ(isp_open(), 0);
        if (read_header_first) {
            UserBuffer out(HAL_NAND_DRIVER_HEADER_SIZE);
            read_header(0, 0, out);  // none on the blank chip
        }
        HeaderSet headers;
        ASSERT_EQ(headers_request(NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER, headers.addr()), 0);
        for (int cs : {0, 1}) {
            const aux_header_t& a = headers[cs].aux;
            EXPECT_EQ(Bytes(a.read_retry_power_on_value, a.read_retry_power_on_value + 4), power_on(cs))
                << cs;
        }
        EXPECT_EQ(isp_close(), 0);
    };
    const struct {
        const char* what;
        std::function<void()> fill_again;
    } cases[] = {
        {"profile to header", [&] { profile_to_header(false); }},
        {"profile to header after a header read", [&] { profile_to_header(true); }},
        {"a bring-up after the layer let its chips go",
         [&] {
             board_io_close(fd_);
             fd_ = -1;
             ASSERT_EQ(open_node(), 3) << s().log();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        at_levels();
        c.fill_again();
        for (int cs : {0, 1}) {
            SCOPED_TRACE(cs);
            const hal_nand_chip_profile_t& q = control()->native.profile[cs];
            EXPECT_EQ(Bytes(q.read_retry.power_on_value, q.read_retry.power_on_value + 4), power_on(cs));
            EXPECT_EQ(q.read_retry_level, 0);
            EXPECT_EQ(chip(cs).read_retry_level, 0);
        }
    }
}

// A board whose only chip is on chip select 1: the page API binds the first
// listed chip select, whatever its number, and its pages are that chip's.
TEST_F(Counts, AChipOnChipSelect1AloneTakesThePageApi) {
    load({{1, &simnand::preset_small_slc(), {}, {}, {}}});
    ASSERT_EQ(open_node(), 3) << s().log();
    u16 page_size = 0, pages = 0;
    u32 blocks = 0;
    s().fn<decltype(Nand_Getinfo)>("Nand_Getinfo")(&page_size, &pages, &blocks);
    EXPECT_EQ(page_size, 2048);
    EXPECT_EQ(pages, 64);
    EXPECT_EQ(blocks, 2048u);
    auto* data = static_cast<std::uint8_t*>(kmalloc(2048, GFP_KERNEL));
    auto* back = static_cast<std::uint8_t*>(kmalloc(2048, GFP_KERNEL));
    for (int i = 0; i < 2048; ++i) data[i] = (std::uint8_t)(i * 7 + 3);
    EXPECT_EQ(s().fn<decltype(Nand_WritePhyPage)>("Nand_WritePhyPage")(5 * 64 + 1, data), 0);
    const Bytes cells = chip(1).page(chip(1).row_of(5, 1));
    EXPECT_EQ(Bytes(cells.begin(), cells.begin() + 2048), Bytes(data, data + 2048));
    EXPECT_EQ(s().fn<decltype(Nand_ReadPhyPage)>("Nand_ReadPhyPage")(5 * 64 + 1, back), 0);
    EXPECT_EQ(Bytes(back, back + 2048), Bytes(data, data + 2048));
    kfree(data);
    kfree(back);
}

// A layer that is down has nothing to carry over a sleep: neither before its
// first bring-up nor after its last user left.
TEST_F(Counts, SuspendAndResumeLeaveALayerThatIsDownAlone) {
    load_one(simnand::preset_small_slc());
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        chip().trace().clear();
        s().clear_log();
        EXPECT_EQ(s().fn<int()>("hal_nand_suspend")(), 0);
        EXPECT_EQ(s().fn<int()>("hal_nand_resume")(), 0);
        EXPECT_FALSE(logged("hal_nand_suspend")) << s().log();
        EXPECT_FALSE(logged("hal_nand_resume")) << s().log();
        EXPECT_EQ(chip().trace().str(), "");
        ASSERT_EQ(init(), 0);
        ASSERT_EQ(uninit(), 0);
    }
}

// Every chip select, wired or not, holds the one-plane suite after a
// bring-up, also a two-plane chip, whose operation profile (double pages)
// takes the two-plane suite; a bring-up by IDs leaves no driver header with
// what an earlier one held.
TEST_F(Counts, BringUpByIdsLeavesTheOnePlaneSuiteAndNoStaleDriverHeader) {
    load_one(simnand::known_id_preset("K9GBG08U0A"));
    for (int cs = 0; cs < 4; ++cs)
        std::memset(&control()->driver_header[cs].header, 0xA5, sizeof control()->driver_header[cs].header);
    ASSERT_EQ(init(), 0);
    const auto* one = s().var<const hal_nand_ecc_rw_callback_suite_t>("hal_nand_one_plane_suite");
    const auto* two = s().var<const hal_nand_ecc_rw_callback_suite_t>("hal_nand_two_plane_suite");
    ASSERT_NE(one->ecc_read_page, nullptr);
    for (int cs = 0; cs < 4; ++cs) {
        SCOPED_TRACE(cs);
        const auto* op = cs == 0 ? two : one;
        EXPECT_EQ(std::memcmp(&control()->native.profile[cs].ecc_suite, one, sizeof *one), 0);
        EXPECT_EQ(std::memcmp(&control()->operation.profile[cs].ecc_suite, op, sizeof *op), 0);
        EXPECT_EQ(layer_header(cs), Bytes(HAL_NAND_DRIVER_HEADER_SIZE, 0));
    }
    EXPECT_EQ(uninit(), 0);
}

// Counting chip selects while the layer runs and an in-system-programming
// session is open keeps the profiles, the tables and the boot area as they
// are: an erase-all afterwards still covers the whole chip.
TEST_F(Counts, CountingChipSelectsOnARunningLayerKeepsItsState) {
    load({{0, &simnand::preset_small_slc(), {}, {}, {}}, {1, &simnand::preset_small_slc(), {}, {}, {}}});
    ASSERT_EQ(open_node(), 3);
    ASSERT_EQ(isp_open(), 0);
    const hal_nand_feature_t native = control()->native, operation = control()->operation;
    const hal_nand_gbt_t gbt = control()->gbt[0];
    ASSERT_EQ(
        call(NAND_IOCTL_HAL_NAND_DEBUG_OPEN, hal_nand_debug_open_t{HAL_NAND_DEBUG_OPEN_SIGNATURE, 7}).ret, 0);
    hal_nand_debug_command_t count{};
    count.action = HAL_NAND_DEBUG_ACTION_NUM_OF_CS;
    count = call(NAND_IOCTL_HAL_NAND_DEBUG_COMMAND, count);
    EXPECT_EQ(count.ret, 0);
    EXPECT_EQ(count.num_of_cs, 2);
    EXPECT_EQ(std::memcmp(&control()->native, &native, sizeof native), 0);
    EXPECT_EQ(std::memcmp(&control()->operation, &operation, sizeof operation), 0);
    EXPECT_EQ(std::memcmp(&control()->gbt[0], &gbt, sizeof gbt), 0);
    EXPECT_EQ(call(NAND_IOCTL_HAL_NAND_DEBUG_CLOSE, hal_nand_debug_close_t{7}).ret, 0);

    hal_nand_isp_erase_all_t start = erase(HAL_NAND_ISP_ACTION_START);
    EXPECT_EQ(start.ret, 0);
    EXPECT_EQ(start.total_blk, 2 * 2048u);
}

// No chip select with a profile: an erase-all that would erase nothing is an
// error, not a success over 0 blocks.
TEST_F(Counts, AnEraseAllOverNoBlockIsAnError) {
    load_one(simnand::preset_small_slc());
    ASSERT_EQ(open_node(), 3);
    ASSERT_EQ(isp_open(), 0);
    const u8 supported = control()->native.number_of_supported_cs;
    control()->native.number_of_supported_cs = 0;
    hal_nand_isp_erase_all_t start = erase(HAL_NAND_ISP_ACTION_START);
    EXPECT_EQ(start.ret, kLayerDown);
    EXPECT_EQ(start.total_blk, 0u);
    EXPECT_EQ(erase(HAL_NAND_ISP_ACTION_CONTINUE).ret, -75);
    control()->native.number_of_supported_cs = supported;
}

// A raw read that fails never leaves the erased flag of an earlier read.
TEST_F(Counts, AFailedRawReadClearsTheErasedFlag) {
    load_one(simnand::preset_small_slc());
    ASSERT_EQ(init(), 0);
    u32* all_ff = s().var<u32>("hal_nand_raw_data_is_all_ff_flag");
    auto read =
        s().fn<int(u32, u32, u32, hal_nand_work_buf_t*, hal_nand_work_buf_t*)>("hal_nand_read_physical_page");
    ASSERT_EQ(s().fn<int(u32)>("hal_nand_use_physical_init")(0), 0);
    hal_nand_work_buf_t* data = &control()->page_buf[0];
    EXPECT_EQ(read(0, 0, 64, data, nullptr), 0);
    EXPECT_EQ(*all_ff, 1u);  // an erased page
    chip().knobs.stuck_busy = true;
    EXPECT_NE(read(0, 0, 64, data, nullptr), 0);
    EXPECT_EQ(*all_ff, 0u);
    chip().knobs.stuck_busy = false;
    EXPECT_EQ(s().fn<int(u32, u32, u32, u32)>("hal_nand_reset_nand")(0, 0, 100, 0), 0);
    EXPECT_EQ(uninit(), 0);
}

// Erasing the maker's mark away would make a bad block pass for good from
// then on (the simulated chips clear marks on an erase, as many parts do):
// erase-all, checked or smart, counts a factory-bad block bad and leaves it
// unerased, with and without the randomizer, on every pass.
TEST_F(Counts, EraseAllLeavesAFactoryBadBlockUnerasedAndBad) {
    const struct {
        const simnand::ChipPreset* preset;
        std::uint32_t option;
    } cases[] = {{&simnand::preset_small_slc(), 0},
                 {&simnand::preset_small_slc(), 1},
                 {&simnand::known_id_preset("K9GBG08U0A"), 0},
                 {&simnand::known_id_preset("K9GBG08U0A"), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset->name + " option " + std::to_string(c.option));
        if (fd_ >= 0) board_io_close(fd_), fd_ = -1;
        if (board_) {
            EXPECT_THAT(board_->shut_down(), ::testing::IsEmpty());
            board_.reset();
        }
        load_one(*c.preset, {2});
        ASSERT_FALSE(chip().knobs.factory_bad_keeps_marks);
        ASSERT_EQ(open_node(), 3);
        ASSERT_EQ(isp_open(), 0);
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(erase(HAL_NAND_ISP_ACTION_START, c.option, 8).ret, 0);
            hal_nand_isp_erase_all_t first = erase(HAL_NAND_ISP_ACTION_CONTINUE);
            EXPECT_EQ(first.ret, 0) << pass;
            EXPECT_EQ(first.acc_bad_blk, 1u) << pass;
            EXPECT_EQ(erase(HAL_NAND_ISP_ACTION_END).ret, 0);
        }
        const std::uint32_t mark = chip().geometry().page_size;
        EXPECT_EQ(chip().page(chip().row_of(2, 0))[mark], 0x00);
    }
}

// An unstable block is used again only when it reads good after its erase: a
// read that fails at that point leaves it bad (-12008), never passes the
// read's own error on. The chip hangs busy once the erase's status is read.
TEST_F(Counts, AnUnstableBlockWhoseReadFailsAfterTheEraseIsBad) {
    load_one(simnand::preset_small_slc());
    ASSERT_EQ(init(), 0);
    const u32 block = 21;
    std::vector<std::uint8_t> page(chip().page_bytes(), 0xFF);
    page[chip().geometry().page_size] = 0x77;
    chip().set_page(chip().row_of(block, 0), page);
    chip().trace().clear();
    s().clear_log();
    std::function<void()> watch = [&] {
        const std::string t = chip().trace().str();
        const std::size_t erase = t.find("D0");
        if (erase != std::string::npos && t.find("70 R(1)", erase) != std::string::npos)
            chip().knobs.stuck_busy = true;
        else
            s().at_kernel_call(1, watch);
    };
    s().at_kernel_call(1, watch);
    s().fn<void()>("DrvNand_WP_Disable")();  // as erase-all lifts it
    u8 sts = 0;
    EXPECT_EQ(
        s().fn<int(u32, s32, u32, u8*)>("hal_nand_erase_block_with_factory_bad_checking")(0, 0, block, &sts),
        kEraseFail);
    EXPECT_TRUE(chip().knobs.stuck_busy);
    EXPECT_TRUE(logged("1 hal_nand_detect_factory_bad read fail at blk[21]")) << s().log();
    chip().knobs.stuck_busy = false;
    EXPECT_EQ(s().fn<int(u32, u32, u32, u32)>("hal_nand_reset_nand")(0, 0, 100, 0), 0);
    s().fn<void()>("DrvNand_WP_Enable")();
    EXPECT_EQ(uninit(), 0);
}

}  // namespace
}  // namespace isp
