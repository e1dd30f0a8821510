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

}  // namespace
