// Runs of pages on the simulated chip: two-plane cache reads, and the knobs
// that fail or stall a run part-way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_fixture.h"
#include "simnand/opcodes.h"

namespace {

using ::testing::IsEmpty;
namespace op = simnand::op;

// Pair block 3 of the two-plane chip: blocks 6 (plane 0) and 7 (plane 1).
constexpr std::uint32_t kBlock0 = 6, kBlock1 = 7;

enum class Step {
    Load33,    // 60h P0 60h P1 33h: a two-plane load that a cache read follows
    Load30,    // 60h P0 60h P1 30h
    Next,      // bare 31h
    NextPair,  // 60h P0 60h P1 31h: names the next pair
    Last,      // 3Fh
};

struct RunStep {
    Step step;
    std::uint32_t page;  // the pair page a load or NextPair names
    int out;             // the pair page both planes give out after it; -1: none read
};

struct PairReadCase {
    const char* name;
    std::vector<RunStep> steps;
    const char* fault;  // nullptr: none
};

class ChipRun : public SimChip {
protected:
    std::uint32_t row(std::uint32_t plane, std::uint32_t page) {
        return chip->row_of(plane ? kBlock1 : kBlock0, page);
    }
    // Each page keeps its page number and plane in its first byte.
    static std::uint8_t mark(std::uint32_t plane, std::uint32_t page) {
        return static_cast<std::uint8_t>(page * 2 + plane);
    }
    void name_pair(std::uint32_t page) {
        cmd(op::kErase);
        row_addr(row(0, page));
        cmd(op::kErase);
        row_addr(row(1, page));
    }
    std::uint8_t plane_out(std::uint32_t plane, std::uint32_t page) {
        cmd(op::kRead);
        page_addr(row(plane, page));
        cmd(op::kChangeReadColumn);
        chip->address(0), chip->address(0);
        cmd(op::kChangeReadColumnConfirm);
        return read_out(1)[0];
    }
    void run(const RunStep& s) {
        switch (s.step) {
            case Step::Load33:
            case Step::Load30:
                name_pair(s.page);
                cmd(s.step == Step::Load33 ? op::kReadConfirmCache : op::kReadConfirm);
                break;
            case Step::NextPair:
                name_pair(s.page);
                cmd(op::kCacheReadNext);
                break;
            case Step::Next:
                cmd(op::kCacheReadNext);
                break;
            case Step::Last:
                cmd(op::kCacheReadLast);
                break;
        }
        wait();
    }
};

TEST_F(ChipRun, TwoPlaneCacheReadsMoveBothPlanes) {
    const PairReadCase cases[] = {
        {"sequential",
         {{Step::Load33, 4, -1}, {Step::Next, 0, 4}, {Step::Next, 0, 5}, {Step::Last, 0, 6}},
         nullptr},
        {"random",
         {{Step::Load33, 4, -1}, {Step::NextPair, 9, 4}, {Step::NextPair, 2, 9}, {Step::Last, 0, 2}},
         nullptr},
        {"random then sequential",
         {{Step::Load33, 4, -1}, {Step::NextPair, 9, 4}, {Step::Next, 0, 9}, {Step::Last, 0, 10}},
         nullptr},
        {"after a plain load", {{Step::Load30, 0, 0}, {Step::Next, 0, 0}, {Step::Last, 0, 1}}, nullptr},
        {"single pair", {{Step::Load33, 7, -1}, {Step::Last, 0, 7}}, nullptr},
        {"past the block's end",
         {{Step::Load33, 127, -1}, {Step::Next, 0, 127}},
         "sequential cache read past the end of the block"},
    };
    for (const PairReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        soc.faults.clear();
        attach(simnand::preset_mlc_2plane());
        for (std::uint32_t plane = 0; plane < 2; ++plane)
            for (std::uint32_t page = 0; page < 128; ++page)
                chip->set_page(row(plane, page), {mark(plane, page)});
        for (const RunStep& s : c.steps) {
            run(s);
            if (s.out < 0) continue;
            const auto out = static_cast<std::uint32_t>(s.out);
            EXPECT_EQ(plane_out(1, out), mark(1, out)) << "plane 1, page " << s.out;
            EXPECT_EQ(plane_out(0, out), mark(0, out)) << "plane 0, page " << s.out;
        }
        if (c.fault)
            EXPECT_TRUE(soc.faults.contains(c.fault));
        else
            EXPECT_THAT(soc.faults.list(), IsEmpty());
    }
}

// A run of four pages of block kBlock0 with 80h...15h, the last with 10h; the
// status is read where the next page's check reads it: when the cache is free.
TEST_F(ChipRun, ACacheProgramRunReportsAFailedPageAtTheNextPage) {
    constexpr std::uint32_t kPages = 4;
    for (std::uint32_t failing = 0; failing < kPages; ++failing) {
        SCOPED_TRACE("failing page " + std::to_string(failing));
        attach(simnand::preset_mlc_2plane());
        chip->knobs.program_fail_rows = {row(0, failing)};
        for (std::uint32_t page = 0; page < kPages; ++page) {
            const bool last = page + 1 == kPages;
            program(row(0, page), std::vector<std::uint8_t>(16, mark(0, page)),
                    last ? op::kProgramConfirm : op::kProgramCache);
            std::uint8_t expected = 0;
            if (page == failing) expected = last ? op::kStatusFail : op::kStatusFailPrevious;
            EXPECT_EQ(status() & (op::kStatusFail | op::kStatusFailPrevious), expected)
                << "after page " << page;
        }
        for (std::uint32_t page = 0; page < kPages; ++page)
            EXPECT_EQ(chip->page(row(0, page))[0], page == failing ? 0xFF : mark(0, page)) << "page " << page;
        EXPECT_THAT(soc.faults.list(), IsEmpty());
    }
}

struct PairFailCase {
    std::uint32_t plane;
    std::uint8_t confirm;  // of the second plane: 10h, or 15h in a cache run
    std::uint8_t status;   // the failure bit it shows
};

TEST_F(ChipRun, APairProgramFailsInOnePlaneOnly) {
    const PairFailCase cases[] = {
        {0, op::kProgramConfirm, op::kStatusFail},
        {1, op::kProgramConfirm, op::kStatusFail},
        {0, op::kProgramCache, op::kStatusFailPrevious},
        {1, op::kProgramCache, op::kStatusFailPrevious},
    };
    for (const PairFailCase& c : cases) {
        SCOPED_TRACE("plane " + std::to_string(c.plane) + ", confirm " + std::to_string(c.confirm));
        attach(simnand::preset_mlc_2plane());
        chip->knobs.pair_program_fail_plane = c.plane;
        program(row(0, 0), std::vector<std::uint8_t>(16, mark(0, 0)), op::kProgramFirstPlane);
        cmd(op::kProgramSecondPlane);
        page_addr(row(1, 0));
        const std::vector<std::uint8_t> second(16, mark(1, 0));
        chip->data_out(second.data(), second.size());
        cmd(c.confirm);
        wait();
        EXPECT_EQ(status() & (op::kStatusFail | op::kStatusFailPrevious), c.status);
        for (std::uint32_t plane = 0; plane < 2; ++plane)
            EXPECT_EQ(chip->page(row(plane, 0))[0], plane == c.plane ? 0xFF : mark(plane, 0))
                << "plane " << plane;
        // A one-plane program in the failing plane still succeeds.
        soc.clock.advance(chip->preset().timing.tPROG);
        program(row(c.plane, 1), std::vector<std::uint8_t>(16, mark(c.plane, 1)));
        EXPECT_EQ(status() & op::kStatusFail, 0);
        EXPECT_EQ(chip->page(row(c.plane, 1))[0], mark(c.plane, 1));
        EXPECT_THAT(soc.faults.list(), IsEmpty());
    }
}

struct StuckCase {
    const char* name;
    std::vector<RunStep> steps;  // a cache read run
    unsigned hang_at;            // the busy period that never ends
};

TEST_F(ChipRun, AChipHangingInsideARunComesBackAfterAReset) {
    const StuckCase cases[] = {
        {"at the load", {{Step::Load33, 4, -1}, {Step::Next, 0, 4}, {Step::Last, 0, 5}}, 1},
        {"at a sequential cache read", {{Step::Load33, 4, -1}, {Step::Next, 0, 4}, {Step::Next, 0, 5}}, 3},
        {"at the end", {{Step::Load33, 4, -1}, {Step::Next, 0, 4}, {Step::Last, 0, 5}}, 3},
    };
    for (const StuckCase& c : cases) {
        SCOPED_TRACE(c.name);
        attach(simnand::preset_mlc_2plane());
        chip->knobs.stuck_busy_at = c.hang_at;
        for (unsigned i = 0; i + 1 < c.hang_at; ++i) run(c.steps[i]);
        const RunStep& hanging = c.steps[c.hang_at - 1];
        if (hanging.step == Step::Load33) name_pair(hanging.page);
        cmd(hanging.step == Step::Load33 ? op::kReadConfirmCache
            : hanging.step == Step::Next ? op::kCacheReadNext
                                         : op::kCacheReadLast);
        EXPECT_FALSE(chip->ready_at().has_value());
        soc.clock.advance(simnand::kMs);
        EXPECT_EQ(status() & op::kStatusReady, 0);
        cmd(op::kReset);
        wait();
        EXPECT_EQ(status(), 0xE0);
        // The next run is clean.
        chip->set_page(row(0, 3), {mark(0, 3)});
        chip->set_page(row(1, 3), {mark(1, 3)});
        run({Step::Load30, 3, 3});
        EXPECT_EQ(plane_out(0, 3), mark(0, 3));
        EXPECT_EQ(plane_out(1, 3), mark(1, 3));
        EXPECT_THAT(soc.faults.list(), IsEmpty());
    }
}

// A late ready line lands on the busy period long_busy_at names: plane 0's
// short busy time of a pair program, or plane 1's program after it. The
// status byte reads ready while the line is still low.
TEST_F(ChipRun, ALateReadyLineHoldsTheBusyPeriodItsKnobNames) {
    constexpr simnand::Ns kLate = 1500 * simnand::kMs;
    const struct {
        unsigned at;
        bool plane_0_late, plane_1_late;
    } cases[] = {{0, true, false}, {1, true, false}, {2, false, true}};
    const std::vector<std::uint8_t> data(16, 0x5A);
    for (const auto& c : cases) {
        SCOPED_TRACE("long_busy_at " + std::to_string(c.at));
        attach(simnand::preset_mlc_2plane());
        chip->knobs.long_busy_once = kLate;
        chip->knobs.long_busy_at = c.at;
        // The ready line is late by the knob's time when it rises past the operation's own end.
        auto late = [&](simnand::Ns own) { return *chip->ready_at() >= soc.clock.now() + own + kLate; };
        cmd(op::kProgram);
        page_addr(row(0, 0));
        chip->data_out(data.data(), data.size());
        cmd(op::kProgramFirstPlane);
        EXPECT_EQ(late(0), c.plane_0_late);
        wait();
        cmd(op::kProgramSecondPlane);
        page_addr(row(1, 0));
        chip->data_out(data.data(), data.size());
        cmd(op::kProgramConfirm);
        EXPECT_EQ(late(chip->preset().timing.tPROG), c.plane_1_late);
        soc.clock.advance(chip->preset().timing.tPROG);
        EXPECT_NE(status() & op::kStatusReady, 0);
        wait();
        EXPECT_EQ(chip->page(row(1, 0))[0], 0x5A);
        EXPECT_EQ(chip->knobs.long_busy_once, 0u);
        EXPECT_THAT(soc.faults.list(), IsEmpty());
    }
}

}  // namespace
