// Runs of page reads and programs: the bus sequences of cache reads, every
// mode against plain page reads and programs, the failures inside a run and
// the randomizer's seeds for pages that a cache read hands over.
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
    // each call.
    std::vector<PageRead> run(const std::vector<u32>& pages, const Mode& m,
                              const std::function<void(u32)>& between = nullptr) {
        Page b[2] = {page_bufs(), page_bufs()};
        std::vector<PageRead> out;
        const u32 n = (u32)pages.size();
        for (u32 i = 0; i < n; ++i) {
            const Page& cur = b[m.ping_pong ? i % 2 : 0];
            const Page& next = b[m.ping_pong ? (i + 1) % 2 : 1];
            const u32 next_page = i + 1 < n ? pages[i + 1] : kNone;
            const u32 after = m.kind == 0 ? 0 : i + 2 < n ? pages[i + 2] : kNone;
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

}  // namespace
