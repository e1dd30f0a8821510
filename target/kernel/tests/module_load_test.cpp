// Loading the layer: the version line, and parameters checked before anything
// can index a table with them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kshim/session.h"

namespace {

TEST(ModuleLoad, ParametersOutsideTheirRangeRefuseTheLoad) {
    // The bounds are tried from both sides where the range allows it: pin mode at 4, 5 and -1,
    // pieces at 4, 5 and 0, run mode at 1 and 2.
    const struct {
        const char* params;
        int result;
        // Null marks a row whose load must succeed.
        const char* complaint;
    } cases[] = {
        {"", 0, nullptr},
        {"hal_nand_pin_mode=4 hal_nand_pieces=4 hal_nand_run_mode=1", 0, nullptr},
        {"hal_nand_pin_mode=5", -22, "<2>QRNAND CRIT:hal_nand_pin_mode[5] out of range 0..4\n"},
        {"hal_nand_pin_mode=-1", -22, "<2>QRNAND CRIT:hal_nand_pin_mode[-1] out of range 0..4\n"},
        {"hal_nand_pieces=0", -22, "<2>QRNAND CRIT:hal_nand_pieces[0] out of range 1..4\n"},
        {"hal_nand_pieces=5", -22, "<2>QRNAND CRIT:hal_nand_pieces[5] out of range 1..4\n"},
        {"hal_nand_run_mode=2", -22, "<2>QRNAND CRIT:hal_nand_run_mode[2] out of range 0..1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        kshim::Session s;
        EXPECT_EQ(s.insmod(VELLARD_PATH, c.params), c.result);
        // Checked before rmmod(), because the exit line contains this same text and would satisfy
        // the search on its own. Refused loads must print it too, so the version line cannot
        // depend on the parameters being good.
        EXPECT_THAT(s.log(), ::testing::HasSubstr("zv_Vellard vesrion (Linux):V 0.20.0\n"));
        if (c.complaint) {
            EXPECT_THAT(s.log(), ::testing::HasSubstr(c.complaint));
            EXPECT_FALSE(s.loaded());
        } else {
            EXPECT_TRUE(s.loaded());
            EXPECT_THAT(s.rmmod(), ::testing::IsEmpty());
            EXPECT_THAT(s.log(), ::testing::HasSubstr("exit zv_Vellard vesrion (Linux):V 0.20.0\n"));
        }
    }
}

}  // namespace
