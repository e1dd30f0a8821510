// Runs of page reads and programs: the bus sequences of cache reads, every
// mode against plain page reads and programs, the failures inside a run and
// the randomizer's seeds for pages that a cache read hands over.
#include <algorithm>
#include <functional>

#include "cache_fixture.h"

namespace {

constexpr u32 kNone = HAL_NAND_NO_PAGE;

struct Mode {
    const char* name;
    u8 kind;
    bool ping_pong;
};
const Mode kReadModes[] = {
    {"plain reads in ping-pong", 0, true},           {"sequential cache read", 1, false},
    {"sequential cache read in ping-pong", 1, true}, {"random cache read", 2, false},
    {"random cache read in ping-pong", 2, true},
};

class CacheRead : public CacheRun {
protected:
    // The controls the page API passes: a run's first page, its middle pages,
    // its last page (with the cache end); a run of one page is a single page.
    static u8 control(u32 i, u32 count, bool ping_pong) {
        const u8 pp = ping_pong ? 0x80 : 0x00;
        if (count == 1) return (u8)(pp | 0x04);
        if (i == 0) return pp;
        return i + 1 == count ? (u8)(pp | 0x0C) : (u8)(pp | 0x01);
    }
    struct PageRead {
        int ret;
        u16 max_bits;
        u8 erased;
        Bytes contents;
    };
    // A run over `pages` read through the suite's asynchronous ECC read, in
    // the two buffer pairs a ping-pong run alternates. `between` runs after
    // each call; `slot`, when given, says what call i passes after the next
    // page (kind 0: the next page's chip select).
    std::vector<PageRead> run(const std::vector<u32>& pages, const Mode& m,
                              const std::function<void(u32)>& between = nullptr,
                              const std::function<u32(u32)>& slot = nullptr) {
        Page b[2] = {page_bufs(), page_bufs()};
        std::vector<PageRead> out;
        const u32 n = (u32)pages.size();
        for (u32 i = 0; i < n; ++i) {
            const Page& cur = b[m.ping_pong ? i % 2 : 0];
            const Page& next = b[m.ping_pong ? (i + 1) % 2 : 1];
            const u32 next_page = i + 1 < n ? pages[i + 1] : kNone;
            const u32 after = slot ? slot(i) : m.kind == 0 ? 0 : i + 2 < n ? pages[i + 2] : kNone;
            PageRead r{};
            r.ret = CALL(hal_nand_async_ecc_read_physical_page)(
                0, 0, pages[i], cur.data, cur.spare, &r.max_bits, &r.erased, control(i, n, m.ping_pong),
                next.data, next.spare, next_page, after, m.kind);
            r.contents = contents(cur);
            out.push_back(r);
            if (between) between(i);
        }
        return out;
    }
    static std::vector<u32> range(u32 first, u32 count) {
        std::vector<u32> out;
        for (u32 i = 0; i < count; ++i) out.push_back(first + i);
        return out;
    }
    void randomizer(bool on) {
        if (on)
            p().special_features_execute |= HAL_NAND_EXEC_RANDOMIZER;
        else
            p().special_features_execute &= ~HAL_NAND_EXEC_RANDOMIZER;
    }
};

// ------------------------------------------------------------ traces

TEST_F(CacheRead, RunsReachTheChipAsTheirCommandSequences) {
    use(simnand::known_id_preset("K9GBG08U0A"));
    randomizer(false);
    write_plain(260, 3, 1);
    const std::string t = transfer();
    auto at = [&](u32 page) { return row_of(page); };
    const struct {
        Mode mode;
        std::string trace;
    } cases[] = {
        {{"three pages of a sequential cache read", 1, false},
         "00 A(" + at(260) + ") 30 W | 31 W R(" + t + ") | 31 W R(" + t + ") | 3F W R(" + t + ") | FF W |"},
        {{"three pages of a random cache read", 2, false},
         "00 A(" + at(260) + ") 30 W | 00 A(" + at(261) + ") 31 W R(" + t + ") | 00 A(" + at(262) +
             ") 31 W R(" + t + ") | 3F W R(" + t + ") | FF W |"},
        {{"a sequential cache read in ping-pong", 1, true},
         "00 A(" + at(260) + ") 30 W | 31 W R(" + t + ") | 31 W R(" + t + ") | 3F W R(" + t + ") | FF W |"},
        {{"plain reads in ping-pong", 0, true},
         "00 A(" + at(260) + ") 30 W R(" + t + ") | 00 A(" + at(261) + ") 30 W R(" + t + ") | 00 A(" +
             at(262) + ") 30 W R(" + t + ") |"},
    };
    const std::vector<Bytes> want = {read_plain(260).contents, read_plain(261).contents,
                                     read_plain(262).contents};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode.name);
        chip().trace().clear();
        std::vector<PageRead> got = run(range(260, 3), k.mode);
        EXPECT_EQ(chip().trace().str(), k.trace);
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].ret, 0) << i;
            EXPECT_EQ(got[i].contents, want[i]) << i;
        }
        EXPECT_TRUE(idle());
    }
}

// ------------------------------------------------------------ against plain pages

struct Chip {
    const char* preset;
    u8 kinds;  // the cache read kinds it takes: 1 or 2
};
const Chip kChips[] = {{"K9GBG08U0A", 1}, {"H27UBG8T2BTR", 2}};

// Every read mode over written pages and an erased one gives what plain page
// reads give: the same data, the same erased and largest-bit outputs.
TEST_F(CacheRead, EveryReadModeReadsWhatPlainReadsRead) {
    for (const Chip& k : kChips) {
        for (bool randomized : {true, false}) {
            SCOPED_TRACE(std::string(k.preset) + (randomized ? " randomized" : " plain"));
            use(simnand::known_id_preset(k.preset));
            randomizer(randomized);
            const u32 first = 2 * p().page_per_block + 3;
            write_plain(first, 5, 40);
            std::vector<Read> want;
            for (u32 page : range(first, 6)) want.push_back(read_plain(page));
            ASSERT_EQ(want[5].erased, 1);
            for (const Mode& m : kReadModes) {
                if (m.kind > k.kinds) continue;
                SCOPED_TRACE(m.name);
                std::vector<PageRead> got = run(range(first, 6), m);
                for (u32 i = 0; i < 6; ++i) {
                    EXPECT_EQ(got[i].ret, want[i].ret) << i;
                    EXPECT_EQ(got[i].erased, want[i].erased) << i;
                    EXPECT_EQ(got[i].max_bits, want[i].max_bits) << i;
                    EXPECT_EQ(got[i].contents, want[i].contents) << i;
                }
                EXPECT_TRUE(idle());
                EXPECT_EQ(var<u8>("cache_read_command_state"), 4);  // ended (plain reads leave it)
            }
            EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);  // put back after every run
        }
    }
}

// Cache program runs, with and without ping-pong, leave the flash as plain
// page programs of the same pages leave it.
TEST_F(CacheRead, CacheProgramRunsWriteWhatPlainProgramsWrite) {
    use(simnand::known_id_preset("K9GBG08U0A"));
    const u32 block = 5, first = block * p().page_per_block, count = 5;
    std::vector<Page> pages;
    for (u32 i = 0; i < count; ++i) {
        pages.push_back(page_bufs());
        random_page(pages.back(), 70 + i);
    }
    std::vector<Bytes> sources;
    for (const Page& b : pages) sources.push_back(contents(b));
    const struct {
        const char* name;
        decltype(&hal_nand_ecc_cache_write_physical_page) entry;
        u8 pp;
    } modes[] = {
        {"cache program", nullptr, 0x00},
        {"cache program in ping-pong", nullptr, 0x80},
    };
    for (bool randomized : {true, false}) {
        randomizer(randomized);
        ASSERT_EQ(CALL(hal_nand_erase_block)(0, 0, block), 0);
        for (u32 i = 0; i < count; ++i)
            ASSERT_EQ(CALL(hal_nand_ecc_write_physical_page)(0, 0, first + i, pages[i].data, pages[i].spare),
                      0);
        std::vector<Bytes> image;
        for (u32 i = 0; i < count; ++i) image.push_back(chip().page(row(first + i)));
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(m.name) + (randomized ? " randomized" : " plain"));
            ASSERT_EQ(CALL(hal_nand_erase_block)(0, 0, block), 0);
            auto entry = m.pp ? CALL(hal_nand_ecc_cache_write_physical_page_ping_pong)
                              : CALL(hal_nand_ecc_cache_write_physical_page);
            for (u32 i = 0; i < count; ++i) {
                u8 c = i == 0 ? m.pp : (u8)(m.pp | 0x02);
                if (i + 1 == count) c |= 0x04;
                ASSERT_EQ(entry(0, 0, first + i, pages[i].data, pages[i].spare, c), 0) << i;
            }
            EXPECT_TRUE(idle());
            for (u32 i = 0; i < count; ++i) {
                EXPECT_EQ(chip().page(row(first + i)), image[i]) << i;
                EXPECT_EQ(read_plain(first + i).contents, sources[i]) << i;
            }
            EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);
        }
    }
}

// ------------------------------------------------------------ seeds

// A cache read hands over a page the controller did not address: the
// randomizer needs that page's seeds loaded, or it unscrambles with others.
TEST_F(CacheRead, ACacheReadLoadsTheSeedsOfThePageItHandsOver) {
    use(simnand::known_id_preset("K9GBG08U0A"));
    randomizer(true);
    const u32 page = 300;
    const std::vector<Bytes> written = write_plain(page, 2, 120);
    std::vector<PageRead> got = run(range(page, 2), {"sequential", 1, false});
    EXPECT_EQ(got[0].contents, written[0]);
    EXPECT_EQ(got[1].contents, written[1]);

    // The same 31h sequence built here, with and without loading the seeds:
    // the load, then 31h twice.
    hal_nand_chain_step_t load{}, cache_read{};
    load.template_desc = cache_read.template_desc = s.var<const hal_nand_cmd_desc_t>("command_super_read");
    load.address = HAL_NAND_STEP_ADDR_PAGE;
    load.placement = HAL_NAND_ADDR_COL_ROW;
    load.data = HAL_NAND_STEP_DATA_NONE;
    load.clear_control = HAL_NAND_DESC_NOT_ALL_FF | HAL_NAND_DESC_REDUNT;
    cache_read.command_count = 1;
    cache_read.command_1 = HAL_NAND_CMD_CACHE_READ;
    cache_read.address = HAL_NAND_STEP_ADDR_NONE;
    cache_read.data = HAL_NAND_STEP_DATA_IN;
    cache_read.clear_control = HAL_NAND_DESC_REDUNT;
    for (hal_nand_chain_step_t* step : {&load, &cache_read}) step->wait = HAL_NAND_STEP_SET, step->wake = 1;
    hal_nand_work_buf_t* data = buf(page_bytes());
    auto hand_over = [&](bool seeds) {
        hal_nand_randomizer_save_t save;
        CALL(hal_nand_randomizer_select)(1, 1, 1, &save);
        var<u8>("last_seed_gen_ctrl") = (u8)CALL(hal_nand_randomizer_get_seed_gen_ctrl)();
        hal_nand_chain_operand_t at{};
        at.page = page;
        EXPECT_EQ(CALL(hal_nand_chain_build)(0, 0, &load, 1, &at, 1, nullptr), 0);
        EXPECT_EQ(CALL(hal_nand_desc_basic_trigger)(0, 0), 0);
        EXPECT_EQ(CALL(hal_nand_desc_wait_complete)(0, 0, 1000, 0), 0);
        // 31h hands over the page loaded and loads the next; the second hands
        // over page + 1, which no address named.
        for (u32 handed : {page, page + 1}) {
            if (seeds) CALL(hal_nand_randomizer_work_around_for_cache_read)(handed);
            EXPECT_EQ(CALL(hal_nand_map_work_buf)(data), 0);
            hal_nand_chain_operand_t into{};
            into.length = page_bytes();
            into.bus_addr = data->bus_addr;
            EXPECT_EQ(CALL(hal_nand_chain_build)(0, 0, &cache_read, 1, &into, 1, nullptr), 0);
            EXPECT_EQ(CALL(hal_nand_desc_basic_trigger)(0, 0), 0);
            EXPECT_EQ(CALL(hal_nand_desc_wait_complete)(0, 0, 1000, 0), 0);
            CALL(hal_nand_unmap_work_buf)(data);
        }
        CALL(hal_nand_randomizer_set_all_pre_num)(s.var<u16>("hal_nand_randomizer_base_pre_num"));
        CALL(hal_nand_randomizer_unselect)(1, &save);
        EXPECT_EQ(CALL(hal_nand_reset_nand)(0, 0, 100, 0), 0);
        return bytes(data, page_bytes());
    };
    const Bytes data_written(written[1].begin(), written[1].begin() + page_bytes());
    EXPECT_NE(hand_over(false), data_written);
    EXPECT_EQ(hand_over(true), data_written);
}

// ------------------------------------------------------------ failures

// A run of `count` ECC cache programs from `first`; the first failure and
// the page of the call that returned it.
struct ProgramRun {
    int ret = 0;
    u32 at = kNone;
};

class CacheFailures : public CacheRead {
protected:
    ProgramRun program_run(u32 first, const std::vector<Page>& pages, u8 pp,
                           const std::function<void(u32)>& between = nullptr) {
        auto entry = pp ? CALL(hal_nand_ecc_cache_write_physical_page_ping_pong)
                        : CALL(hal_nand_ecc_cache_write_physical_page);
        const u32 n = (u32)pages.size();
        for (u32 i = 0; i < n; ++i) {
            u8 c = i == 0 ? pp : (u8)(pp | 0x02);
            if (i + 1 == n) c |= 0x04;
            int ret = entry(0, 0, first + i, pages[i].data, pages[i].spare, c);
            if (ret) return {ret, first + i};
            if (between) between(i);
        }
        return {};
    }
    std::vector<Page> random_pages(u32 count, std::uint32_t seed) {
        std::vector<Page> out;
        for (u32 i = 0; i < count; ++i) {
            out.push_back(page_bufs());
            random_page(out.back(), seed + i);
        }
        return out;
    }
    // Every page of the run as plain reads give it.
    void expect_plain(const std::vector<u32>& pages, const std::vector<PageRead>& got) {
        for (u32 i = 0; i < pages.size(); ++i) {
            Read want = read_plain(pages[i]);
            EXPECT_EQ(got[i].ret, want.ret) << pages[i];
            EXPECT_EQ(got[i].contents, want.contents) << pages[i];
            EXPECT_EQ(got[i].erased, want.erased) << pages[i];
        }
    }
};

TEST_F(CacheFailures, FailuresInsideARun) {
    const Mode sequential{"sequential", 1, false}, sequential_pp{"sequential in ping-pong", 1, true},
        plain_pp{"plain in ping-pong", 0, true};
    const struct {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"a run across a block boundary ends there and the next block's pages start afresh",
         [&] {
             const u32 first = 3 * p().page_per_block - 2;
             write_plain(first, 4, 90);
             for (const Mode& m : {sequential, sequential_pp}) {
                 SCOPED_TRACE(m.name);
                 s.clear_log();
                 expect_plain(range(first, 4), run(range(first, 4), m));
                 EXPECT_TRUE(logged("1 nand warning:detect not same block on cache read.page[" +
                                    std::to_string(first + 1) + "]next[" + std::to_string(first + 2)));
                 EXPECT_TRUE(logged("2 nand warning:detect not same block on cache read.page[" +
                                    std::to_string(first) + "]"));
                 EXPECT_TRUE(idle());
             }
         }},
        {"a single page while a read is pending reads the page plainly",
         [&] {
             write_plain(40, 4, 91);
             Page cur = page_bufs(), next = page_bufs(), single = page_bufs();
             u16 bits = 0;
             u8 erased = 0;
             ASSERT_EQ(
                 CALL(hal_nand_async_ecc_read_physical_page)(0, 0, 40, cur.data, cur.spare, &bits, &erased,
                                                             0x80, next.data, next.spare, 41, 42, 1),
                 0);
             ASSERT_TRUE(read_pending());
             ASSERT_EQ(CALL(hal_nand_async_ecc_read_physical_page)(0, 0, 43, single.data, single.spare, &bits,
                                                                   &erased, 0x04, nullptr, nullptr, kNone,
                                                                   kNone, 1),
                       0);
             EXPECT_TRUE(logged("nand warning:single page read but strange p_last_read_data_area_work_addr"));
             EXPECT_EQ(contents(single), read_plain(43).contents);
             EXPECT_TRUE(idle());
         }},
        {"an uncorrectable page in a randomized run is read again plainly after a reset",
         [&] {
             randomizer(true);
             write_plain(60, 2, 92);
             write_plain(62, 1, 93, false);
             write_plain(63, 2, 94);
             for (const Mode& m : {sequential, sequential_pp, plain_pp}) {
                 SCOPED_TRACE(m.name);
                 chip().trace().clear();
                 std::vector<PageRead> got = run(range(60, 5), m);
                 expect_plain(range(60, 5), got);
                 EXPECT_EQ(got[2].ret, 0);
                 EXPECT_NE(chip().trace().str().find("FF W"), std::string::npos);
                 EXPECT_TRUE(idle());
                 EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);
             }
         }},
        {"a page readable only at one retry level mid-run is read there",
         [&] {
             use(simnand::known_id_preset("H27UCG8T2M"));
             randomizer(false);
             write_plain(80, 4, 95);
             chip().knobs.readable_only_at_level[row(82)] = 3;
             for (const Mode& m :
                  {Mode{"random", 2, false}, Mode{"random in ping-pong", 2, true}, plain_pp}) {
                 SCOPED_TRACE(m.name);
                 p().read_retry_level = 0;
                 CALL(hal_nand_undo_read_retry)(0, 0);
                 std::vector<PageRead> got = run(range(80, 4), m);
                 expect_plain(range(80, 4), got);
                 EXPECT_EQ(got[2].ret, 0);
                 EXPECT_EQ(p().read_retry_level, 3);
                 EXPECT_TRUE(idle());
             }
         }},
        {"a chip stuck busy in a run times out, leaves the run idle, and the next run is clean",
         [&] {
             const std::vector<Bytes> written = write_plain(100, 3, 96);
             for (const Mode& m : {sequential, sequential_pp, plain_pp}) {
                 SCOPED_TRACE(m.name);
                 chip().knobs.stuck_busy_at = 2;
                 std::vector<PageRead> got = run(range(100, 3), m);
                 auto failed =
                     std::find_if(got.begin(), got.end(), [](const PageRead& r) { return r.ret != 0; });
                 ASSERT_NE(failed, got.end());
                 EXPECT_EQ(failed->ret, kTimeOut);
                 EXPECT_TRUE(idle());
                 // The reset after the hang cut nothing: the pages hold what was written.
                 got = run(range(100, 3), m);
                 for (u32 i = 0; i < 3; ++i) {
                     EXPECT_EQ(got[i].ret, 0) << i;
                     EXPECT_EQ(got[i].contents, written[i]) << i;
                 }
             }
         }},
        {"a transfer from outside between two ping-pong calls waits for the pending one",
         [&] {
             write_plain(120, 4, 97);
             Page other = page_bufs();
             // A debug request reading a page of another block between two calls.
             auto outside = [&](u32 i) {
                 if (i == 1) {
                     EXPECT_EQ(CALL(hal_nand_read_physical_page)(0, 0, 7, other.data, other.spare), 0);
                 }
             };
             for (const Mode& m : {sequential_pp, plain_pp}) {
                 SCOPED_TRACE(m.name);
                 s.clear_log();
                 std::vector<PageRead> got = run(range(120, 4), m, outside);
                 expect_plain(range(120, 4), got);
                 EXPECT_TRUE(logged("hal_nand_chain_build:waits for the pending read of cs[0]"));
                 EXPECT_TRUE(idle());
             }
             const u32 block = 9, first = block * p().page_per_block;
             std::vector<Page> pages = random_pages(4, 98);
             ProgramRun r = program_run(first, pages, 0x80, outside);
             EXPECT_EQ(r.ret, 0);
             EXPECT_TRUE(logged("hal_nand_chain_build:waits for the pending program of cs[0]"));
             for (u32 i = 0; i < 4; ++i) EXPECT_EQ(read_plain(first + i).contents, contents(pages[i])) << i;
             EXPECT_TRUE(idle());
         }},
        {"a program failing inside a cache run is reported at the next page, the last at its final status",
         [&] {
             for (u8 pp : {0x00, 0x80}) {
                 for (u32 failing : {1u, 3u}) {
                     SCOPED_TRACE(std::to_string(pp) + " failing page " + std::to_string(failing));
                     const u32 block = 12 + failing + (pp ? 4 : 0), first = block * p().page_per_block;
                     chip().knobs.program_fail_rows = {row(first + failing)};
                     ProgramRun r = program_run(first, random_pages(4, 99), pp);
                     EXPECT_EQ(r.ret, kProgramFail);
                     EXPECT_EQ(r.at, first + (failing == 3 ? 3 : failing + 1));
                     EXPECT_FALSE(program_pending());
                     chip().knobs.program_fail_rows.clear();
                 }
             }
         }},
        {"a next page beyond the chip select is refused before any bus cycle of its own",
         [&] {
             const u32 last = p().total_block * p().page_per_block - 1;
             write_plain(last, 1, 101);
             Page cur = page_bufs(), next = page_bufs();
             u16 bits = 0;
             u8 erased = 0;
             chip().trace().clear();
             EXPECT_EQ(
                 CALL(hal_nand_async_ecc_read_physical_page)(0, 0, last, cur.data, cur.spare, &bits, &erased,
                                                             0x80, next.data, next.spare, last + 1, 0, 0),
                 kOutOfRange);
             EXPECT_EQ(chip().trace().str(),
                       "00 A(" + row_of(last) + ") 30 W R(" + transfer() + ") | FF W |");
             EXPECT_TRUE(idle());
         }},
        {"suspend waits for a pending program",
         [&] {
             const u32 first = 20 * p().page_per_block;
             std::vector<Page> pages = random_pages(2, 100);
             ASSERT_EQ(CALL(hal_nand_ecc_cache_write_physical_page_ping_pong)(0, 0, first, pages[0].data,
                                                                              pages[0].spare, 0x80),
                       0);
             ASSERT_TRUE(program_pending());
             c->ref_count = 1;  // the layer is up
             EXPECT_EQ(CALL(hal_nand_suspend)(), 0);
             c->ref_count = 0;
             EXPECT_TRUE(logged("hal_nand_suspend:waits for the pending program of cs[0]"));
             EXPECT_FALSE(program_pending());
             EXPECT_EQ(read_plain(first).contents, contents(pages[0]));
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        use(simnand::known_id_preset("K9GBG08U0A"));
        randomizer(false);
        k.run();
    }
}

// ------------------------------------------------------------ ends of runs

const Mode kPlain{"plain reads", 0, false};

// The chip for a mode: the random cache read needs the enhanced one.
const char* chip_for(const Mode& m) {
    return m.kind == 2 ? "H27UBG8T2BTR" : "K9GBG08U0A";
}

// A page of a run that fails ends the run: its next call starts afresh and
// reads its own page, never what the buffers still held.
TEST_F(CacheFailures, TheCallAfterAFailedPageReadsItsOwnPage) {
    struct Case {
        const char* name;
        Mode mode;
        unsigned hang_at;       // the busy period that never ends, 0 none
        u32 next_cs_of_call_1;  // kind 0: the next chip select call 1 names
    };
    std::vector<Case> cases;
    for (const Mode& m : kReadModes) cases.push_back({"the chip hangs once", m, 3, 0});
    cases.push_back({"a next chip select above 3", kReadModes[0], 0, 5});
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + ", " + k.mode.name);
        use(simnand::known_id_preset(chip_for(k.mode)));
        randomizer(false);
        const u32 first = 4 * p().page_per_block;
        const std::vector<Bytes> written = write_plain(first, 4, 150);
        chip().knobs.stuck_busy_at = k.hang_at;
        auto slot = [&](u32 i) -> u32 {
            if (k.mode.kind == 0) return i == 1 ? k.next_cs_of_call_1 : 0;
            return i + 2 < 4 ? first + i + 2 : kNone;
        };
        std::vector<PageRead> got = run(range(first, 4), k.mode, nullptr, slot);
        u32 failed = 0;
        while (failed < 4 && got[failed].ret == 0) ++failed;
        ASSERT_GE(failed, 1u);
        ASSERT_LE(failed, 2u);
        for (u32 i = 0; i < 4; ++i) {
            if (i == failed) continue;
            EXPECT_EQ(got[i].ret, 0) << i;
            EXPECT_EQ(got[i].contents, written[i]) << i;
        }
        EXPECT_TRUE(idle());
    }
}

// A transfer from outside between two calls of a run fences the run, in
// every kind of run: it reads its own page while the run's cache read is
// put away, and the run's next call starts afresh.
TEST_F(CacheFailures, AReadFromOutsideBetweenTwoCallsOfEveryRun) {
    std::vector<Mode> modes(std::begin(kReadModes), std::end(kReadModes));
    modes.push_back(kPlain);
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        use(simnand::known_id_preset(chip_for(m)));
        randomizer(true);  // the outside read needs its own page's seeds
        const u32 first = 2 * p().page_per_block + 44, other = 5 * p().page_per_block + 60;
        const std::vector<Bytes> written = write_plain(first, 3, 160);
        const std::vector<Bytes> outside = write_plain(other, 1, 170);
        auto between = [&](u32 i) {
            if (i != 0) return;
            Read r = read_plain(other);
            EXPECT_EQ(r.ret, 0);
            EXPECT_EQ(r.contents, outside[0]);
        };
        s.clear_log();
        std::vector<PageRead> got = run(range(first, 3), m, between);
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].ret, 0) << i;
            EXPECT_EQ(got[i].contents, written[i]) << i;
        }
        if (m.kind && !m.ping_pong) {
            EXPECT_TRUE(logged("hal_nand_chain_build:ends the open read run of cs[0]"));
        }
        EXPECT_TRUE(idle());
        EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);
    }
    // Cache programs: the outside read waits until the array has programmed the page before.
    use(simnand::known_id_preset("K9GBG08U0A"));
    randomizer(true);
    const std::vector<Bytes> outside = write_plain(3, 1, 171);
    for (u8 pp : {0x00, 0x80}) {
        SCOPED_TRACE(pp ? "cache program in ping-pong" : "cache program");
        const u32 first = (pp ? 7 : 6) * p().page_per_block;
        std::vector<Page> pages = random_pages(3, 180);
        s.clear_log();
        ProgramRun r = program_run(first, pages, pp, [&](u32 i) {
            if (i == 0) {
                EXPECT_EQ(read_plain(3).contents, outside[0]);
            }
        });
        EXPECT_EQ(r.ret, 0);
        EXPECT_TRUE(logged(pp ? "hal_nand_chain_build:waits for the pending program of cs[0]"
                              : "hal_nand_chain_build:waits for the open program run of cs[0]"));
        for (u32 i = 0; i < 3; ++i) EXPECT_EQ(read_plain(first + i).contents, contents(pages[i])) << i;
        EXPECT_TRUE(idle());
        EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);
    }
}

// A run's first page that names no next page is a run of one page: the run
// ends with it, as after any last page.
TEST_F(CacheFailures, AFirstPageWithoutANextPageEndsItsRun) {
    std::vector<Mode> modes(std::begin(kReadModes), std::end(kReadModes));
    modes.push_back(kPlain);
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        use(simnand::known_id_preset(chip_for(m)));
        randomizer(true);
        const std::vector<Bytes> written = write_plain(200, 2, 190);
        Page b = page_bufs();
        u16 bits = 0;
        u8 erased = 0;
        chip().trace().clear();
        EXPECT_EQ(CALL(hal_nand_async_ecc_read_physical_page)(0, 0, 200, b.data, b.spare, &bits, &erased,
                                                              m.ping_pong ? 0x80 : 0x00, nullptr, nullptr,
                                                              kNone, m.kind ? kNone : 0, m.kind),
                  0);
        EXPECT_EQ(contents(b), written[0]);
        if (m.kind) {
            const std::string t = chip().trace().str();
            EXPECT_EQ(t.substr(t.size() - 6), "FF W |");  // out of its cache read
        }
        EXPECT_TRUE(idle());
        EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);
        // Plain reads of good pages read after it.
        Read after = read_plain(201);
        EXPECT_EQ(after.ret, 0);
        EXPECT_EQ(after.contents, written[1]);
    }
}

// A caller's mistakes are refused before any bus cycle: a missing record
// and a cache read kind the layer does not know.
TEST_F(CacheFailures, MissingRecordsAndUnknownKindsAreRefusedBeforeAnyBusCycle) {
    constexpr int kInvalid = -22;
    use(simnand::known_id_preset("H27UBG8T2BTR"));
    randomizer(true);
    write_plain(30, 3, 200);
    Page cur = page_bufs(), next = page_bufs();
    const struct {
        const char* name;
        u8 control, kind;
        bool data, spare, next_data, next_spare;
        u32 next_page;
        bool own = false;  // the next page's records are the page's own
    } cases[] = {
        {"a single page without data, plain", 0x04, 0, false, true, false, false, kNone},
        {"a single page without data, sequential", 0x04, 1, false, true, false, false, kNone},
        {"a single page without spare", 0x84, 2, true, false, false, false, kNone},
        {"a ping-pong start naming a next page without its data, plain", 0x80, 0, true, true, false, true,
         31},
        {"a ping-pong start naming a next page without its data, sequential", 0x80, 1, true, true, false,
         true, 31},
        {"a ping-pong start naming a next page without its spare, random", 0x80, 2, true, true, true, false,
         31},
        {"a ping-pong cache read going on without next records", 0x81, 1, true, true, false, false, kNone},
        {"a ping-pong start naming its own buffers for the next page, plain", 0x80, 0, true, true, true, true,
         31, true},
        {"a ping-pong cache read going on into its own buffers", 0x81, 2, true, true, true, true, 31, true},
        {"kind 3", 0x00, 3, true, true, true, true, 31},
        {"kind 7", 0x04, 7, true, true, false, false, kNone},
        {"kind 255", 0x80, 255, true, true, true, true, 31},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        chip().trace().clear();
        const u32 enable = CALL(hal_nand_randomizer_get_enable)();
        u16 bits = 7;
        u8 erased = 7;
        EXPECT_EQ(CALL(hal_nand_async_ecc_read_physical_page)(0, 0, 30, k.data ? cur.data : nullptr,
                                                              k.spare ? cur.spare : nullptr, &bits, &erased,
                                                              k.control,
                                                              k.own         ? cur.data
                                                              : k.next_data ? next.data
                                                                            : nullptr,
                                                              k.own          ? cur.spare
                                                              : k.next_spare ? next.spare
                                                                             : nullptr,
                                                              k.next_page, k.kind == 0 ? 0 : kNone, k.kind),
                  kInvalid);
        EXPECT_EQ(chip().trace().str(), "");
        EXPECT_TRUE(idle());
        EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), enable);
    }
    // The chip reads on.
    EXPECT_EQ(read_plain(30).ret, 0);
}

// ------------------------------------------------------------ calls without their page

// One call of a read run on one plane (a page) or on two (a pair page: two
// pages of data) through the suite's entry of that many planes.
class RunCalls : public CacheFailures {
protected:
    // The program entry of one or two planes, the ping-pong one for a
    // control of bit 7.
    using ProgramEntry = decltype(&hal_nand_ecc_cache_write_physical_page);
    ProgramEntry program_entry(u32 planes, u8 control) {
        const bool pp = control & 0x80;
        return planes == 1 ? (pp ? CALL(hal_nand_ecc_cache_write_physical_page_ping_pong)
                                 : CALL(hal_nand_ecc_cache_write_physical_page))
                           : (pp ? CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong)
                                 : CALL(hal_nand_2p_ecc_cache_write_physical_page));
    }
    struct Call {
        int ret;
        Bytes contents;
    };
    Call call(u32 planes, u32 page, const Page& cur, u8 c, const Page* next, u32 next_page, u32 after,
              u8 kind) {
        auto entry = planes == 1 ? CALL(hal_nand_async_ecc_read_physical_page)
                                 : CALL(hal_nand_2p_async_ecc_read_physical_page);
        u16 bits = 0;
        u8 erased = 0;
        const int ret = entry(0, 0, page, cur.data, cur.spare, &bits, &erased, c, next ? next->data : nullptr,
                              next ? next->spare : nullptr, next_page, after, kind);
        return {ret, contents(cur, planes)};
    }
    // Call i returned 0 with page i of those written (the index of the page
    // its buffer holds, the count when none).
    static void expect_page(const Call& got, const std::vector<Bytes>& written, u32 i) {
        EXPECT_EQ(got.ret, 0) << "call " << i;
        EXPECT_EQ(std::find(written.begin(), written.end(), got.contents) - written.begin(), (long)i)
            << "call " << i;
    }
    // Nothing of a run left: the markers idle (the pair markers too), nothing
    // pending, the randomizer put back.
    void expect_run_over() {
        EXPECT_TRUE(idle());
        EXPECT_EQ(var<u8>("cache_read_start"), 0);
        EXPECT_EQ(var<u8>("cache_read_end"), 1);
        EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);
    }
};

// A run call refused before any bus cycle (a missing record, an unknown
// kind) ends its run as a failed page does: the run's next call reads its
// own page, never what the caller's buffers or the chip's cache still hold.
TEST_F(RunCalls, ARefusedCallEndsItsRunAndTheNextCallReadsItsOwnPage) {
    enum Refusal { kNoNextRecord, kUnknownKind };
    const struct {
        u32 planes;
        Mode mode;
        Refusal refusal;
    } cases[] = {
        {1, kReadModes[0], kNoNextRecord}, {1, kReadModes[0], kUnknownKind}, {1, kReadModes[1], kUnknownKind},
        {1, kReadModes[2], kNoNextRecord}, {1, kReadModes[2], kUnknownKind}, {1, kReadModes[3], kUnknownKind},
        {1, kReadModes[4], kNoNextRecord}, {1, kReadModes[4], kUnknownKind}, {2, kReadModes[0], kUnknownKind},
        {2, kReadModes[1], kUnknownKind},  {2, kReadModes[2], kUnknownKind}, {2, kReadModes[3], kUnknownKind},
        {2, kReadModes[4], kUnknownKind},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.planes) + " plane(s), " + k.mode.name +
                     (k.refusal == kNoNextRecord ? ", no next record" : ", kind 3"));
        use(simnand::known_id_preset(k.planes == 1 ? chip_for(k.mode) : "K9GBG08U0A"));
        randomizer(true);
        const u32 first = 3 * p().page_per_block + 8;
        const std::vector<Bytes> written = write_plain(first, 4, 230, true, k.planes);
        const Page b[2] = {page_bufs(k.planes), page_bufs(k.planes)};
        const u8 pp = k.mode.ping_pong ? 0x80 : 0x00, kind = k.mode.kind;
        auto after = [&](u32 i) { return kind == 0 ? 0 : i + 2 < 4 ? first + i + 2 : kNone; };
        auto cur = [&](u32 i) -> const Page& { return b[k.mode.ping_pong ? i % 2 : 0]; };
        auto nb = [&](u32 i) -> const Page* { return &b[k.mode.ping_pong ? (i + 1) % 2 : 1]; };
        expect_page(call(k.planes, first, cur(0), pp, nb(0), first + 1, after(0), kind), written, 0);
        chip().trace().clear();
        EXPECT_EQ(
            call(k.planes, first + 1, cur(1), (u8)(pp | 0x01), k.refusal == kNoNextRecord ? nullptr : nb(1),
                 first + 2, after(1), k.refusal == kUnknownKind ? 3 : kind)
                .ret,
            -22);
        EXPECT_EQ(chip().trace().str(), "");
        s.clear_log();
        expect_page(call(k.planes, first + 2, cur(2), (u8)(pp | 0x01), nb(2), first + 3, after(2), kind),
                    written, 2);
        expect_page(call(k.planes, first + 3, cur(3), (u8)(pp | 0x0C), nullptr, kNone, after(3), kind),
                    written, 3);
        // The run starts afresh once, and goes on from there with what it loads.
        EXPECT_EQ(count("it starts afresh"), 1u);
        expect_run_over();
    }
}

// A ping-pong page that continues a run with nothing pending for it (the
// run was one page long, or ended early) reads its own page afresh, in
// every kind: its buffers hold no page of its own.
TEST_F(RunCalls, APingPongPageWithNothingPendingReadsItsOwnPage) {
    const struct {
        const char* name;
        u8 second, third;  // the controls after a run of one page; 0: no third call
        bool names_next;   // the second call names the third page
    } runs[] = {
        {"a middle page, then the last", 0x81, 0x8C, true},
        {"a lone last page", 0x8C, 0, false},
        {"a middle page naming no next page, then the last", 0x81, 0x8C, false},
    };
    for (u32 planes : {1u, 2u}) {
        for (u8 kind : {0, 1, 2}) {
            for (const auto& r : runs) {
                SCOPED_TRACE(std::to_string(planes) + " plane(s), kind " + std::to_string(kind) + ", " +
                             r.name);
                use(simnand::known_id_preset(planes == 1 && kind == 2 ? "H27UBG8T2BTR" : "K9GBG08U0A"));
                randomizer(true);
                const u32 first = 3 * p().page_per_block + 50;
                const std::vector<Bytes> written = write_plain(first, 3, 240, true, planes);
                const Page b[2] = {page_bufs(planes), page_bufs(planes)};
                const u32 slot = kind == 0 ? 0 : kNone;
                expect_page(call(planes, first, b[0], 0x80, nullptr, kNone, slot, kind), written, 0);
                // The second call finds the first page in its buffer.
                std::memcpy(b[1].data->vir_addr, b[0].data->vir_addr, planes * page_bytes());
                const bool last = r.second & 0x04;
                expect_page(call(planes, first + 1, b[1], r.second, last ? nullptr : &b[0],
                                 r.names_next ? first + 2 : kNone, slot, kind),
                            written, 1);
                if (r.third)
                    expect_page(call(planes, first + 2, b[0], r.third, nullptr, kNone, slot, kind), written,
                                2);
                expect_run_over();
            }
        }
    }
}

// A call that continues a run takes what the run loaded or handed over only
// when it asks for that page (or pair) on that chip select, of that kind and
// mode, into those buffers; a call of any other page, or one after another
// transfer, reads its own page afresh. One-plane pages 0 to 9 and pairs 0
// to 3 are written; each call returns 0 with its own page.
TEST_F(RunCalls, ACallTakesOnlyThePageItsRunLoadedForIt) {
    constexpr u32 kX = 99;  // no page
    struct Step {
        u32 planes, page, buffer;  // buffer: the pair of buffers it reads into, the other is its next
        u8 control;
        u32 next, after;  // kind 0: `after` unused
        u8 kind;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    std::vector<Case> cases = {
        {"a sequential read continued with another page than the one loaded",
         {{1, 0, 0, 0x00, 1, 2, 1}, {1, 5, 0, 0x01, 6, 7, 1}, {1, 6, 0, 0x0C, kX, kX, 1}}},
        {"a sequential read naming a next page the chip does not load",
         {{1, 0, 0, 0x00, 5, 6, 1}, {1, 5, 0, 0x01, 6, 7, 1}, {1, 6, 0, 0x0C, kX, kX, 1}}},
        {"a single plain page between two calls of a sequential read",
         {{1, 0, 0, 0x00, 1, 2, 1},
          {1, 8, 0, 0x04, kX, kX, 0},
          {1, 1, 0, 0x01, 2, 3, 1},
          {1, 2, 0, 0x0C, kX, kX, 1}}},
        {"a plain ping-pong run between two calls of a sequential read",
         {{1, 0, 0, 0x00, 1, 2, 1},
          {1, 8, 0, 0x80, 9, 0, 0},
          {1, 1, 0, 0x01, 2, 3, 1},
          {1, 2, 0, 0x0C, kX, kX, 1}}},
        {"a ping-pong page read into the buffers the run did not hand it into",
         {{1, 0, 0, 0x80, 1, 2, 1},
          {1, 1, 0, 0x81, 2, 3, 1},
          {1, 2, 1, 0x81, 3, 4, 1},
          {1, 3, 0, 0x8C, kX, kX, 1}}},
        {"a page handed over, then a plain read into its buffers",
         {{1, 0, 0, 0x80, 1, kX, 1}, {1, 7, 1, 0x04, kX, kX, 0}, {1, 1, 1, 0x8C, kX, kX, 1}}},
        {"a plain ping-pong page read into the buffers the run did not hand it into",
         {{1, 0, 0, 0x80, 1, 0, 0}, {1, 1, 0, 0x81, 2, 0, 0}, {1, 2, 1, 0x8C, kX, 0, 0}}},
        {"a plain ping-pong run continued with another page",
         {{1, 0, 0, 0x80, 1, 0, 0}, {1, 4, 1, 0x81, 5, 0, 0}, {1, 5, 0, 0x8C, kX, 0, 0}}},
        {"a random cache read in ping-pong naming another next page than the one loaded",
         {{1, 0, 0, 0x80, 1, 2, 2},
          {1, 1, 1, 0x81, 7, 8, 2},
          {1, 7, 0, 0x81, 8, 9, 2},
          {1, 8, 1, 0x8C, kX, kX, 2}}},
        {"a pair run started without ping-pong and continued in ping-pong",
         {{2, 0, 0, 0x00, 1, 2, 1},
          {2, 1, 1, 0x81, 2, 3, 1},
          {2, 2, 0, 0x81, 3, kX, 1},
          {2, 3, 1, 0x8C, kX, kX, 1}}},
        {"a pair run continued with another pair than the one loaded",
         {{2, 0, 0, 0x00, 1, 2, 2}, {2, 2, 0, 0x01, 3, kX, 2}, {2, 3, 0, 0x0C, kX, kX, 2}}},
    };
    for (u8 kind : {0, 1, 2}) {
        for (u8 pp : {0x00, 0x80}) {
            if (kind == 0 && !pp) continue;
            const u32 after = kind == 0 ? 0 : 2;
            cases.push_back({"a one-plane page between two pair calls, kind " + std::to_string(kind) +
                                 (pp ? " in ping-pong" : ""),
                             {{2, 0, 0, pp, 1, after, kind},
                              {1, 3, 0, 0x04, kX, kX, 0},
                              {2, 1, 1, (u8)(pp | 0x01), 2, kind == 0 ? 0u : 3u, kind},
                              {2, 2, 0, (u8)(pp | 0x0C), kX, kind == 0 ? 0u : kX, kind}}});
        }
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        bool random = false;
        for (const Step& st : k.steps) random |= st.planes == 1 && st.kind == 2;
        use(simnand::known_id_preset(random ? "H27UBG8T2BTR" : "K9GBG08U0A"));
        randomizer(true);
        const u32 one = 3 * p().page_per_block + 8, pair = 3 * p().page_per_block + 20;
        const std::vector<Bytes> pages = write_plain(one, 10, 250),
                                 pairs = write_plain(pair, 4, 260, true, 2);
        const Page b[2][2] = {{page_bufs(), page_bufs()}, {page_bufs(2), page_bufs(2)}};
        for (u32 i = 0; i < k.steps.size(); ++i) {
            const Step& st = k.steps[i];
            SCOPED_TRACE("call " + std::to_string(i));
            const u32 first = st.planes == 1 ? one : pair;
            auto at = [&](u32 x) { return x == kX ? kNone : first + x; };
            const Page* bufs = b[st.planes - 1];
            const Call got =
                call(st.planes, first + st.page, bufs[st.buffer], st.control, &bufs[1 - st.buffer],
                     at(st.next), st.kind == 0 ? st.after : at(st.after), st.kind);
            expect_page(got, st.planes == 1 ? pages : pairs, st.page);
        }
        expect_run_over();
    }
}

// A run's last call, received or refused, puts back what the run changed:
// the randomizer's seeds and its selection. A plain read of a good page
// after it reads, in every kind, one plane and two.
TEST_F(RunCalls, ARunsLastCallPutsBackTheRandomizer) {
    for (u32 planes : {1u, 2u}) {
        for (u8 kind : {0, 1, 2}) {
            for (bool refused : {false, true}) {
                SCOPED_TRACE(std::to_string(planes) + " plane(s), kind " + std::to_string(kind) +
                             (refused ? ", the last call refused" : ""));
                use(simnand::known_id_preset(planes == 1 && kind == 2 ? "H27UBG8T2BTR" : "K9GBG08U0A"));
                randomizer(true);
                const u32 first = 3 * p().page_per_block + 30, other = 9 * p().page_per_block + 3;
                const std::vector<Bytes> written = write_plain(first, 2, 270, true, planes);
                const std::vector<Bytes> plain = write_plain(other, 1, 280);
                const Page b[2] = {page_bufs(planes), page_bufs(planes)};
                const u32 slot = kind == 0 ? 0 : kNone;
                expect_page(call(planes, first, b[0], 0x80, &b[1], first + 1, slot, kind), written, 0);
                const Call last =
                    call(planes, first + 1, b[1], 0x8C, nullptr, kNone, slot, refused ? 3 : kind);
                if (refused)
                    EXPECT_EQ(last.ret, -22);
                else
                    expect_page(last, written, 1);
                EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);
                const Read after = read_plain(other);
                EXPECT_EQ(after.ret, 0);
                EXPECT_EQ(after.contents, plain[0]);
                expect_run_over();
            }
        }
    }
}

// A program run call refused (no data) waits for the program its run left
// in flight, the page before it, and reports that page's failure: no later
// transfer meets the array still programming (the chip's faults are checked
// at the end), and no failed page goes unreported. The run's next call, its
// last, has nothing left to check and programs its page. One plane and two,
// with and without ping-pong.
TEST_F(RunCalls, ARefusedProgramCallReportsTheProgramLeftInFlight) {
    for (u32 planes : {1u, 2u}) {
        for (u8 pp : {0x00, 0x80}) {
            for (bool failing : {false, true}) {
                SCOPED_TRACE(std::to_string(planes) + " plane(s)" + (pp ? ", ping-pong" : "") +
                             (failing ? ", the page before failing" : ""));
                use(simnand::known_id_preset("K9GBG08U0A"));
                randomizer(true);
                const u32 block = 10, first = block * p().page_per_block;  // pairs: blocks 20 and 21
                const auto entry = program_entry(planes, pp);
                std::vector<Page> pages;
                for (u32 i = 0; i < 3; ++i) {
                    pages.push_back(page_bufs(planes));
                    random_page(pages.back(), 290 + i, planes);
                }
                // Page 1, or plane 0 of pair 1.
                const u32 failing_page = planes == 1 ? first + 1 : 2 * first + 1;
                if (failing) chip().knobs.program_fail_rows = {row(failing_page)};
                EXPECT_EQ(entry(0, 0, first, pages[0].data, pages[0].spare, pp), 0);
                EXPECT_EQ(entry(0, 0, first + 1, pages[1].data, pages[1].spare, (u8)(pp | 0x02)), 0);
                EXPECT_EQ(entry(0, 0, first + 2, nullptr, pages[2].spare, (u8)(pp | 0x02)),
                          failing ? kProgramFail : kFail);
                chip().knobs.program_fail_rows.clear();
                EXPECT_TRUE(idle());
                EXPECT_EQ(entry(0, 0, first + 2, pages[2].data, pages[2].spare, (u8)(pp | 0x06)), 0);
                EXPECT_TRUE(idle());
                EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);
                const std::vector<Bytes> want = {contents(pages[0], planes), contents(pages[1], planes),
                                                 contents(pages[2], planes)};
                for (u32 i = 0; i < 3; ++i) {
                    if (failing && i == 1) continue;
                    const Page back = page_bufs(planes);
                    expect_page(call(planes, first + i, back, 0x84, nullptr, kNone, 0, 0), want, i);
                }
            }
        }
    }
}

// A program call after a read run left open, whatever it is (a run's first
// page, a lone page of a ping-pong run that selected nothing, a page of a
// program run fenced before), programs with the randomizer's own seeds: the
// page reads back.
TEST_F(RunCalls, AProgramAfterAReadRunLeftOpenWritesWithItsOwnSeeds) {
    for (u8 control : {0x84, 0x86, 0x82}) {
        for (u32 planes : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(planes) + " plane(s), control " + std::to_string(control));
            use(simnand::known_id_preset("K9GBG08U0A"));
            randomizer(true);
            const u32 first = 3 * p().page_per_block + 8, target = 12 * p().page_per_block;
            const std::vector<Bytes> written = write_plain(first, 3, 300);
            const Page b[2] = {page_bufs(), page_bufs()};
            // A ping-pong program run started on another block, left for the read run.
            const Page started = page_bufs(planes);
            random_page(started, 305, planes);
            EXPECT_EQ(planes == 1 ? CALL(hal_nand_ecc_cache_write_physical_page_ping_pong)(
                                        0, 0, target + p().page_per_block, started.data, started.spare, 0x80)
                                  : CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong)(
                                        0, 0, target + p().page_per_block, started.data, started.spare, 0x80),
                      0);
            expect_page(call(1, first, b[0], 0x00, &b[1], first + 1, kNone, 1), written, 0);
            EXPECT_EQ(read_plain(first + 2).contents, written[2]);  // fences the read run from outside
            const Page page = page_bufs(planes);
            random_page(page, 310, planes);
            const int ret = planes == 1 ? CALL(hal_nand_ecc_cache_write_physical_page_ping_pong)(
                                              0, 0, target, page.data, page.spare, control)
                                        : CALL(hal_nand_2p_ecc_cache_write_physical_page_ping_pong)(
                                              0, 0, target, page.data, page.spare, control);
            EXPECT_EQ(ret, 0);
            if (!(control & 0x04)) {  // the lone middle page left programming: an erase ends it
                EXPECT_EQ(CALL(hal_nand_erase_block)(0, 0, 30), 0);
            }
            const Page back = page_bufs(planes);
            expect_page(call(planes, target, back, 0x84, nullptr, kNone, 0, 0), {contents(page, planes)}, 0);
            EXPECT_FALSE(logged("program run left with err"));
        }
    }
}

// The reset that fences a cache read run hangs: the chip is reset again
// before the call reads its own page, and no command reaches it busy (the
// chip's faults are checked at the end).
TEST_F(RunCalls, AFenceWhoseResetHangsResetsTheChipAgain) {
    for (u8 pp : {0x00, 0x80}) {
        SCOPED_TRACE(pp ? "ping-pong" : "cache read");
        use(simnand::known_id_preset("K9GBG08U0A"));
        randomizer(false);
        const u32 first = 3 * p().page_per_block + 8;
        const std::vector<Bytes> written = write_plain(first, 5, 320);
        const Page b[2] = {page_bufs(), page_bufs()};
        expect_page(call(1, first, b[0], pp, &b[1], first + 1, first + 2, 1), written, 0);
        chip().knobs.stuck_busy_at = 1;  // the fence's reset
        chip().trace().clear();
        expect_page(call(1, first + 3, b[1], (u8)(pp | 0x01), &b[0], first + 4, kNone, 1), written, 3);
        // The reset that hangs, the status that reads busy, the reset again.
        EXPECT_NE(chip().trace().str().find("FF W 70 R(1) | FF W"), std::string::npos)
            << chip().trace().str();
        expect_page(call(1, first + 4, b[0], (u8)(pp | 0x0C), nullptr, kNone, kNone, 1), written, 4);
        expect_run_over();
    }
}

// A pair program call that finds the pair before it failed returns that
// failure and writes neither plane of its own pair.
TEST_F(RunCalls, APairCallReportingThePairBeforeWritesNothing) {
    for (u8 pp : {0x00, 0x80}) {
        SCOPED_TRACE(pp ? "ping-pong" : "cache program");
        use(simnand::known_id_preset("K9GBG08U0A"));
        randomizer(true);
        const u32 first = 10 * p().page_per_block;  // pair block 10: blocks 20 and 21
        const auto entry = program_entry(2, pp);
        std::vector<Page> pairs;
        for (u32 i = 0; i < 2; ++i) {
            pairs.push_back(page_bufs(2));
            random_page(pairs.back(), 330 + i, 2);
        }
        chip().knobs.program_fail_rows = {row(2 * first)};  // plane 0 of the first pair
        EXPECT_EQ(entry(0, 0, first, pairs[0].data, pairs[0].spare, pp), 0);
        EXPECT_EQ(entry(0, 0, first + 1, pairs[1].data, pairs[1].spare, (u8)(pp | 0x06)), kProgramFail);
        chip().knobs.program_fail_rows.clear();
        EXPECT_TRUE(idle());
        const Page back = page_bufs(2);
        u16 bits = 0;
        u8 erased = 0;
        EXPECT_EQ(
            CALL(hal_nand_2p_ecc_read_physical_page)(0, 0, first + 1, back.data, back.spare, &bits, &erased),
            0);
        EXPECT_EQ(erased, 1);  // neither plane written
    }
}

// A program run fenced by a read run in between gets the failure the fence
// found at its next call, one plane and two, with and without ping-pong.
TEST_F(RunCalls, AProgramRunFencedByAReadRunReportsItsFailureAtItsNextCall) {
    for (u32 planes : {1u, 2u}) {
        for (u8 pp : {0x00, 0x80}) {
            SCOPED_TRACE(std::to_string(planes) + " plane(s)" + (pp ? ", ping-pong" : ""));
            use(simnand::known_id_preset("K9GBG08U0A"));
            randomizer(true);
            const u32 read_first = 3 * p().page_per_block + 8, first = 10 * p().page_per_block;
            const std::vector<Bytes> written = write_plain(read_first, 2, 340);
            const auto entry = program_entry(planes, pp);
            std::vector<Page> pages;
            for (u32 i = 0; i < 2; ++i) {
                pages.push_back(page_bufs(planes));
                random_page(pages.back(), 350 + i, planes);
            }
            chip().knobs.program_fail_rows = {row(planes == 1 ? first : 2 * first)};
            EXPECT_EQ(entry(0, 0, first, pages[0].data, pages[0].spare, pp), 0);
            const Page b[2] = {page_bufs(), page_bufs()};
            expect_page(call(1, read_first, b[0], 0x00, &b[1], read_first + 1, kNone, 1), written, 0);
            chip().knobs.program_fail_rows.clear();
            EXPECT_EQ(entry(0, 0, first + 1, pages[1].data, pages[1].spare, (u8)(pp | 0x06)), kProgramFail);
            EXPECT_FALSE(logged("program run left with err"));
            EXPECT_TRUE(idle());
            EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);
        }
    }
}

// ------------------------------------------------------------ chips that hang

// Runs on a chip that hangs in one busy period (a reset brings it back) or
// in every busy period for a while (no reset does), and failed programs
// among runs of both program families.
class ChipFaultRuns : public RunCalls {
protected:
    int program(u32 planes, u32 page, const Page& b, u8 control) {
        return program_entry(planes, control)(0, 0, page, b.data, b.spare, control);
    }
    std::vector<Page> random_pages(u32 count, std::uint32_t seed, u32 planes) {
        std::vector<Page> out;
        for (u32 i = 0; i < count; ++i) {
            out.push_back(page_bufs(planes));
            random_page(out.back(), seed + i, planes);
        }
        return out;
    }
    // The chip's rows of a page, or of both planes of a pair page.
    std::vector<std::uint32_t> rows_of(u32 planes, u32 page) {
        if (planes == 1) return {row(page)};
        u32 p0 = 0, p1 = 0;
        EXPECT_EQ(CALL(hal_nand_2p_pair_pages)(0, page, &p0, &p1), 0);
        return {row(p0), row(p1)};
    }
    // Nothing of the page (of either plane of a pair) is on the chip.
    bool erased(u32 planes, u32 page) {
        for (std::uint32_t r : rows_of(planes, page)) {
            const Bytes b = chip().page(r);
            if (b != Bytes(b.size(), 0xFF)) return false;
        }
        return true;
    }
    // The page (pair) reads back as `want` through a single page read.
    void expect_reads_back(u32 planes, u32 page, const Bytes& want) {
        const Page back = page_bufs(planes);
        expect_page(call(planes, page, back, 0x84, nullptr, kNone, 0, 0), {want}, 0);
    }
    std::size_t occurrences(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

// A read that fences a ping-pong program run.
struct FencingRead {
    const char* name;
    bool run;  // a run's first call, else a page read of its own
    u8 control, kind;
    bool randomized;
};

class HungProgramFence : public ChipFaultRuns {
protected:
    void expect_reset_before(const FencingRead& r, u32 planes) {
        use(simnand::known_id_preset("K9GBG08U0A"));
        randomizer(r.randomized);
        const u32 read_first = 3 * p().page_per_block + 8, first = 10 * p().page_per_block;
        const std::vector<Bytes> written = write_plain(read_first, 3, 400);
        const std::vector<Page> pages = random_pages(2, 410, planes);
        ASSERT_EQ(program(planes, first, pages[0], 0x80), 0);
        chip().knobs.stuck_busy_at = 1;  // the pending program's busy period
        chip().trace().clear();
        const Page b[2] = {page_bufs(), page_bufs()};
        if (r.run) {
            expect_page(call(1, read_first, b[0], r.control, &b[1], read_first + 1,
                             r.kind ? read_first + 2 : 0, r.kind),
                        written, 0);
        } else {
            const Read got = read_plain(read_first);
            EXPECT_EQ(got.ret, 0);
            EXPECT_EQ(got.contents, written[0]);
        }
        EXPECT_EQ(chip().knobs.stuck_busy_at, 0u) << "the program hung";
        const std::string t = chip().trace().str();
        EXPECT_LT(t.find("FF W"), t.find("00 A(" + row_of(read_first) + ")")) << t;
        EXPECT_TRUE(s.soc().faults.list().empty());
        EXPECT_NE(program(planes, first + 1, pages[1], 0x86), 0);
        EXPECT_TRUE(erased(planes, first + 1));
        expect_run_over();
        EXPECT_EQ(read_plain(read_first + 2).contents, written[2]);
    }
};

// A read fences a ping-pong program run whose pending program hangs: the
// chip is reset before the read's first command (no command reaches it
// busy, no read meets its array programming), the read returns its own
// page, and the program run's next call reports the lost program and
// writes nothing. One plane and two; the read a run's first call or a page
// read of its own.
TEST_F(HungProgramFence, AProgramThatHangsIsResetBeforeTheReadThatFencesIt) {
    const FencingRead reads[] = {
        {"a plain ping-pong read run", true, 0x80, 0, true},
        {"a sequential cache read run", true, 0x00, 1, true},
        // The randomizer off: a randomized page read fenced so fails (the
        // disabled test below).
        {"a page read", false, 0, 0, false},
    };
    for (u32 planes : {1u, 2u}) {
        for (const FencingRead& r : reads) {
            SCOPED_TRACE(std::to_string(planes) + " plane(s), " + r.name);
            expect_reset_before(r, planes);
        }
    }
}

// The same with a page read through the randomizer: the wait that times out
// on the hung program resets the controller after the read has selected the
// randomizer, and the read still decodes its page.
TEST_F(HungProgramFence, AProgramThatHangsIsResetBeforeARandomizedPageReadThatFencesIt) {
    for (u32 planes : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(planes) + " plane(s)");
        expect_reset_before({"a randomized page read", false, 0, 0, true}, planes);
    }
}

// A lone page (a single page, or a single pair) programmed after a program
// that failed is judged by its own status: the chip's bit 1 still tells of
// the failed program before it, which that program's call reported.
TEST_F(ChipFaultRuns, ALonePageAfterAFailedProgramIsJudgedByItsOwnStatus) {
    const struct {
        const char* name;
        std::vector<u8> controls;  // the last page fails
    } failing[] = {
        {"a single page", {0x04}},
        {"a cache program run's last page", {0x00, 0x06}},
        {"a ping-pong program run's last page", {0x80, 0x86}},
    };
    const struct {
        const char* name;
        u8 control;  // 0: the single pair program
    } lone[] = {
        {"a cache program's single page", 0x04},
        {"a ping-pong single page", 0x84},
        {"the single pair program", 0},
    };
    for (u32 planes : {1u, 2u}) {
        for (const auto& f : failing) {
            for (const auto& l : lone) {
                if (l.control == 0 && planes == 1) continue;
                SCOPED_TRACE(std::to_string(planes) + " plane(s), " + f.name + " failed, then " + l.name);
                use(simnand::known_id_preset("K9GBG08U0A"));
                randomizer(true);
                const u32 first = 10 * p().page_per_block, other = 12 * p().page_per_block;
                const std::vector<Page> pages = random_pages(3, 420, planes);
                const u32 n = (u32)f.controls.size();
                for (std::uint32_t r : rows_of(planes, first + n - 1))
                    chip().knobs.program_fail_rows.insert(r);
                for (u32 i = 0; i < n; ++i)
                    EXPECT_EQ(program(planes, first + i, pages[i], f.controls[i]),
                              i + 1 == n ? kProgramFail : 0)
                        << i;
                chip().knobs.program_fail_rows.clear();
                const Page& page = pages[2];
                EXPECT_EQ(l.control
                              ? program(planes, other, page, l.control)
                              : CALL(hal_nand_2p_ecc_write_physical_page)(0, 0, other, page.data, page.spare),
                          0);
                EXPECT_TRUE(idle());
                expect_reads_back(planes, other, contents(page, planes));
            }
        }
    }
}

// A pair read run's ending reset (after its 3Fh) that hangs is tried again:
// the call returns its pair and leaves the chip ready for what comes next.
TEST_F(ChipFaultRuns, APairRunWhoseEndingResetHangsResetsTheChipAgain) {
    const struct {
        u8 kind, pp;
        unsigned reset_busy;  // the ending reset's busy period, counted from the last call's start
    } cases[] = {
        {1, 0x00, 2},  // 3Fh, then the reset
        {1, 0x80, 1},  // 3Fh went out in the call before
        {2, 0x00, 2},
        {2, 0x80, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("kind " + std::to_string(k.kind) + (k.pp ? " in ping-pong" : ""));
        use(simnand::known_id_preset("K9GBG08U0A"));
        randomizer(true);
        const u32 first = 3 * p().page_per_block + 8;
        const std::vector<Bytes> written = write_plain(first, 2, 430, true, 2);
        const Page b[2] = {page_bufs(2), page_bufs(2)};
        expect_page(call(2, first, b[0], k.pp, &b[1], first + 1, kNone, k.kind), written, 0);
        chip().knobs.stuck_busy_at = k.reset_busy;
        chip().trace().clear();
        expect_page(call(2, first + 1, b[1], (u8)(k.pp | 0x0C), nullptr, kNone, kNone, k.kind), written, 1);
        EXPECT_EQ(chip().knobs.stuck_busy_at, 0u) << "the reset hung";
        EXPECT_EQ(occurrences(chip().trace().str(), "FF W"), 2u) << chip().trace().str();
        EXPECT_TRUE(chip().ready_at().has_value());
        expect_run_over();
        expect_reads_back(2, first, written[0]);
    }
}

// A call whose resets all failed leaves a chip that takes no command: the
// layer's next call of any kind resets it first and does its work.
TEST_F(ChipFaultRuns, TheCallAfterAChipLeftHungResetsItFirst) {
    const struct {
        const char* name;
        u32 planes;
        u8 control, kind;  // kind 3: the next call of a ping-pong program run, else a read run's first call
    } hangs[] = {
        {"a sequential cache read", 1, 0x00, 1},
        {"a random pair read", 2, 0x00, 2},
        {"a ping-pong pair program run's next pair", 2, 0x86, 3},
    };
    const struct {
        const char* name;
        int what;  // 0 a page read, 1 a block erase, 2 a single page program
    } next[] = {{"a page read", 0}, {"a block erase", 1}, {"a single page program", 2}};
    for (const auto& h : hangs) {
        for (const auto& n : next) {
            SCOPED_TRACE(std::string(h.name) + " hung, then " + n.name);
            use(simnand::known_id_preset("K9GBG08U0A"));
            randomizer(true);
            const u32 first = 3 * p().page_per_block + 8, target = 12 * p().page_per_block;
            write_plain(first, 3, 440, true, h.planes);
            const std::vector<Bytes> one = write_plain(first + 3, 1, 450);
            const std::vector<Page> pages = random_pages(2, 460, h.planes);
            const Page b[2] = {page_bufs(h.planes), page_bufs(h.planes)};
            if (h.kind == 3) {
                ASSERT_EQ(program(h.planes, target, pages[0], 0x80), 0);
            }
            chip().knobs.stuck_busy = true;  // every busy period of the call
            if (h.kind == 3) {
                EXPECT_NE(program(h.planes, target + 1, pages[1], h.control), 0);
                EXPECT_TRUE(erased(h.planes, target + 1));
            } else {
                EXPECT_EQ(call(h.planes, first, b[0], h.control, &b[1], first + 1, first + 2, h.kind).ret,
                          kTimeOut);
            }
            EXPECT_FALSE(chip().ready_at().has_value());
            chip().knobs.stuck_busy = false;
            chip().trace().clear();
            const u32 block = 14 + (h.planes == 2 ? 14 : 0);  // clear of the pairs at 24 and 25
            const Page single = page_bufs();
            random_page(single, 470);
            switch (n.what) {
                case 0: {
                    const Read got = read_plain(first + 3);
                    EXPECT_EQ(got.ret, 0);
                    EXPECT_EQ(got.contents, one[0]);
                    break;
                }
                case 1:
                    EXPECT_EQ(CALL(hal_nand_erase_block)(0, 0, block), 0);
                    break;
                default:
                    EXPECT_EQ(program(1, block * p().page_per_block, single, 0x84), 0);
                    break;
            }
            EXPECT_EQ(chip().trace().str().rfind("FF W", 0), 0u) << chip().trace().str();
            EXPECT_TRUE(idle());
            if (n.what == 2) expect_reads_back(1, block * p().page_per_block, contents(single));
        }
    }
}

// A program that hangs where no fence meets it (a lone page or pair, or the
// one-plane ping-pong run's next page whose wait for the page before times
// out) returns its failure, and the chip is reset before the next call's
// first command reaches it (the single pair program sends no plane 1).
TEST_F(ChipFaultRuns, AProgramThatHangsWithoutAFenceIsResetBeforeTheNextCommand) {
    const struct {
        const char* name;
        u32 planes;
        std::vector<u8>
            controls;  // the calls, the chip hangs in the last; 0: the suite's single page program
    } programs[] = {
        {"a cache program's single page", 1, {0x04}},
        {"a ping-pong single page", 1, {0x84}},
        {"the single page program", 1, {0}},
        {"the single pair program", 2, {0}},
        {"a ping-pong program run's next page", 1, {0x80, 0x86}},
    };
    for (const auto& k : programs) {
        SCOPED_TRACE(k.name);
        use(simnand::known_id_preset("K9GBG08U0A"));
        randomizer(true);
        const u32 target = 12 * p().page_per_block;
        const std::vector<Bytes> one = write_plain(20, 1, 480);
        const std::vector<Page> pages = random_pages(2, 490, k.planes);
        for (u32 i = 0; i < k.controls.size(); ++i) {
            const u8 c = k.controls[i];
            const bool last = i + 1 == k.controls.size();
            if (last) chip().knobs.stuck_busy_at = 1;
            if (last) chip().trace().clear();
            const int ret = c               ? program(k.planes, target + i, pages[i], c)
                            : k.planes == 1 ? CALL(hal_nand_ecc_write_physical_page)(
                                                  0, 0, target + i, pages[i].data, pages[i].spare)
                                            : CALL(hal_nand_2p_ecc_write_physical_page)(
                                                  0, 0, target + i, pages[i].data, pages[i].spare);
            EXPECT_EQ(ret != 0, last) << i;
        }
        EXPECT_TRUE(s.soc().faults.list().empty());
        const std::size_t hung_call_end = chip().trace().str().size();
        const Read got = read_plain(20);
        EXPECT_EQ(got.ret, 0);
        EXPECT_EQ(got.contents, one[0]);
        // Reset at the end of the failing call, or first in the next.
        const std::string bus = chip().trace().str();
        const std::size_t reset = bus.rfind("FF W", bus.find("00 A(20)", hung_call_end));
        EXPECT_NE(reset, std::string::npos) << bus;
        EXPECT_EQ(bus.find("81 A("), std::string::npos) << bus;
        EXPECT_TRUE(s.soc().faults.list().empty());
        s.soc().faults.clear();  // each case's own
    }
}

// A one-plane ping-pong program run whose page B fails is fenced by pair
// program calls: the fence holds the failure for the run's own next call.
class HeldProgramFailure : public ChipFaultRuns {
protected:
    // Pair run calls `pairs_before` before the one-plane run and
    // `pairs_between` after its page B, then a read, then the one-plane
    // run's next call: it reports the failure and writes nothing. The pair
    // run ends after, and every pair reads back.
    void expect_held(const std::vector<u8>& pairs_before, const std::vector<u8>& pairs_between) {
        use(simnand::known_id_preset("K9GBG08U0A"));
        randomizer(true);
        const u32 read_page = 3 * p().page_per_block + 8, one = 10 * p().page_per_block,
                  pair = 12 * p().page_per_block;  // pairs: blocks 24 and 25
        const std::vector<Bytes> written = write_plain(read_page, 1, 470);
        const std::vector<Page> pages = random_pages(3, 480, 1), pairs = random_pages(4, 490, 2);
        u32 next_pair = 0;
        auto pair_calls = [&](const std::vector<u8>& controls) {
            for (u8 c : controls) {
                EXPECT_EQ(program(2, pair + next_pair, pairs[next_pair], c), 0) << "pair " << next_pair;
                ++next_pair;
            }
        };
        pair_calls(pairs_before);
        chip().knobs.program_fail_rows = {row(one + 1)};
        EXPECT_EQ(program(1, one, pages[0], 0x80), 0);
        EXPECT_EQ(program(1, one + 1, pages[1], 0x82), 0);  // page B: its program fails
        pair_calls(pairs_between);
        chip().knobs.program_fail_rows.clear();
        EXPECT_EQ(read_plain(read_page).contents, written[0]);
        s.clear_log();
        chip().trace().clear();
        EXPECT_EQ(program(1, one + 2, pages[2], 0x86), kProgramFail);
        EXPECT_TRUE(erased(1, one + 2));
        EXPECT_EQ(chip().trace().str().find("80 A("), std::string::npos) << chip().trace().str();
        EXPECT_FALSE(logged("program run left with err"));
        EXPECT_EQ(program(2, pair + next_pair, pairs[next_pair], 0x86), 0);
        EXPECT_TRUE(idle());
        expect_reads_back(1, one, contents(pages[0]));
        for (u32 i = 0; i <= next_pair; ++i) expect_reads_back(2, pair + i, contents(pairs[i], 2));
    }
};

TEST_F(HeldProgramFailure, AFencedProgramRunsFailureOutlivesPairCallsInBetween) {
    const struct {
        const char* name;
        std::vector<u8> before, between;
    } cases[] = {
        {"a pair call of no run in between", {}, {0x82}},
        {"a pair run started before, its next pair in between", {0x80}, {0x82}},
        {"a pair run started before, two of its pairs in between", {0x80}, {0x82, 0x82}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        expect_held(k.before, k.between);
    }
}

// The same with a pair run started after the failing page: a run of the
// other family does not leave the held failure behind.
TEST_F(HeldProgramFailure, AFencedProgramRunsFailureOutlivesAPairRunStartedInBetween) {
    expect_held({}, {0x80, 0x82});
}

// Program runs of both families interleaved, each fencing the other: every
// run puts back the randomizer selection it found when it is fenced, so
// none is left selected once both have ended, and every page reads back.
TEST_F(ChipFaultRuns, InterleavedProgramRunsOfBothFamiliesLeaveTheRandomizerAsTheyFoundIt) {
    const struct {
        const char* name;
        std::vector<std::pair<u32, u8>> calls;  // planes, control
    } orders[] = {
        {"one plane first, each ended in the same order", {{1, 0x80}, {2, 0x80}, {1, 0x86}, {2, 0x86}}},
        {"one plane first, the pair run ended first", {{1, 0x80}, {2, 0x80}, {2, 0x86}, {1, 0x86}}},
        {"pairs first, a middle call of each",
         {{2, 0x80}, {1, 0x80}, {2, 0x82}, {1, 0x82}, {2, 0x86}, {1, 0x86}}},
        {"without ping-pong", {{1, 0x00}, {2, 0x00}, {1, 0x06}, {2, 0x06}}},
    };
    for (const auto& k : orders) {
        SCOPED_TRACE(k.name);
        use(simnand::known_id_preset("K9GBG08U0A"));
        randomizer(true);
        const u32 one = 10 * p().page_per_block, pair = 12 * p().page_per_block;
        const std::vector<Page> pages = random_pages(3, 500, 1), pairs = random_pages(3, 510, 2);
        u32 next[3] = {0, 0, 0};
        for (const auto& [planes, c] : k.calls) {
            const u32 i = next[planes]++;
            EXPECT_EQ(program(planes, (planes == 1 ? one : pair) + i, (planes == 1 ? pages : pairs)[i], c),
                      0);
        }
        EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);
        EXPECT_TRUE(idle());
        for (u32 i = 0; i < next[1]; ++i) expect_reads_back(1, one + i, contents(pages[i]));
        for (u32 i = 0; i < next[2]; ++i) expect_reads_back(2, pair + i, contents(pairs[i], 2));
    }
}

// Calls that do not fit the run they meet are reported and go on.
TEST_F(CacheFailures, MisusedRunsAreReportedAndReadOn) {
    const Mode sequential{"sequential", 1, false};
    Page b[2] = {page_bufs(), page_bufs()};
    u16 bits = 0;
    u8 erased = 0;
    auto call = [&](u32 page, u8 c, u32 next, u32 after, u8 kind, u32 buffer) {
        const Page& cur = b[buffer];
        const Page& nb = b[1 - buffer];
        int ret = CALL(hal_nand_async_ecc_read_physical_page)(0, 0, page, cur.data, cur.spare, &bits, &erased,
                                                              c, nb.data, nb.spare, next, after, kind);
        return std::make_pair(ret, contents(cur));
    };
    const struct {
        const char* name;
        std::function<void(const std::vector<Bytes>&)> calls;
        std::vector<std::string> warnings;
    } cases[] = {
        {"a cache read run started again while open",
         [&](const std::vector<Bytes>& w) {
             EXPECT_EQ(call(50, 0x00, 51, 52, 1, 0), std::make_pair(0, w[0]));
             EXPECT_EQ(call(51, 0x00, 52, kNone, 1, 0), std::make_pair(0, w[1]));
             EXPECT_EQ(call(52, 0x0C, kNone, kNone, 1, 0), std::make_pair(0, w[2]));
         },
         {"nand warning:1 cache_read_have_ended != 3. page=51 control=0"}},
        {"a single page inside an open cache read run",
         [&](const std::vector<Bytes>& w) {
             EXPECT_EQ(call(50, 0x00, 51, 52, 1, 0), std::make_pair(0, w[0]));
             EXPECT_EQ(call(52, 0x04, kNone, kNone, 1, 0), std::make_pair(0, w[2]));
             EXPECT_EQ(call(51, 0x0C, kNone, kNone, 1, 0), std::make_pair(0, w[1]));
         },
         {"nand warning:single page read but strange cache_read_command_state.3, 52"}},
        {"a ping-pong cache read ended early and without the cache end",
         [&](const std::vector<Bytes>& w) {
             EXPECT_EQ(call(50, 0x80, 51, 52, 1, 0), std::make_pair(0, w[0]));
             EXPECT_EQ(call(51, 0x85, kNone, kNone, 1, 1), std::make_pair(0, w[1]));
         },
         {"nand warning:unexpected end the ping pong cache read:page[51]control[85]",
          "nand warning:cache end (1<<3) == 0:page[51]control[85]"}},
        {"a ping-pong page after its run ended",
         [&](const std::vector<Bytes>& w) {
             EXPECT_EQ(call(50, 0x80, kNone, kNone, 1, 0), std::make_pair(0, w[0]));
             EXPECT_EQ(call(51, 0x81, 52, kNone, 1, 1), std::make_pair(0, w[1]));
             EXPECT_EQ(call(52, 0x8C, kNone, kNone, 1, 0), std::make_pair(0, w[2]));
         },
         {"nand warning:cache_read_command_state == 4:page[51]control[81]"}},
        {"a plain ping-pong run started again with a read pending",
         [&](const std::vector<Bytes>& w) {
             EXPECT_EQ(call(50, 0x80, 51, 0, 0, 0), std::make_pair(0, w[0]));
             EXPECT_EQ(call(52, 0x80, 51, 0, 0, 0), std::make_pair(0, w[2]));
             EXPECT_EQ(call(51, 0x8D, kNone, 0, 0, 1), std::make_pair(0, w[1]));
         },
         {"nand warning:2 async_read_have_ended != 2. page=52 control=80",
          "nand warning:hal_nand_ecc_async_read_physical_page_base didn't complete normally. page[52]control[80]"}},
        {"a cache program starting inside a read run",
         [&](const std::vector<Bytes>& w) {
             EXPECT_EQ(call(50, 0x00, 51, 52, 1, 0), std::make_pair(0, w[0]));
             std::vector<Page> pages = random_pages(1, 210);
             EXPECT_EQ(CALL(hal_nand_ecc_cache_write_physical_page)(0, 0, 8 * p().page_per_block,
                                                                    pages[0].data, pages[0].spare, 0x04),
                       0);
             EXPECT_EQ(call(51, 0x0C, kNone, kNone, 1, 0), std::make_pair(0, w[1]));
         },
         {"nand warning:3 cache_read_have_ended != 3. page=1024 control=4"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        use(simnand::known_id_preset("K9GBG08U0A"));
        randomizer(true);
        const std::vector<Bytes> written = write_plain(50, 3, 220);
        k.calls(written);
        for (const std::string& w : k.warnings) EXPECT_TRUE(logged(w)) << w;
        EXPECT_TRUE(idle());
        EXPECT_EQ(CALL(hal_nand_randomizer_get_enable)(), 0u);
    }
    (void)sequential;
}

}  // namespace
