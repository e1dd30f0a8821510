// Tellpin in-process against a recording /dev/gpio: the argument checks,
// the pin index each channel and pin become, and the device's failures.
#include "tellpin.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/fake_nodes.h"
#include "board_io/host.h"

namespace {

// The whole stdout of a run without arguments. That run is expected to end with status 0, while
// each refused argument in the table below gives 1.
const char kUsage[] =
    "\nUsage: Tellpin CHANNEL PIN VALUE\n\nWrite value to GPIO pin\n"
    "    CHANNEL    channel of GPIO(0~3)\n"
    "    PIN        pin offset of the channel(0~31)\n"
    "    VALUE      value to write(0/1)\n";

struct Outcome {
    int code;
    std::string out;
};

// Runs tellpin_main in this process as a command line would. The argv pointers aim into the
// strings of args, so the program name goes in before they are taken: a later insert could move
// the strings. The closing null is not part of argc.
Outcome tellpin(std::vector<std::string> args) {
    args.insert(args.begin(), "Tellpin");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int code = tellpin_main(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    return {code, testing::internal::GetCapturedStdout()};
}

class Tellpin : public ::testing::Test {
protected:
    void SetUp() override { board_io::add_node(board::GpioNode::kPath, gpio); }
    // Runs after each test, so the failing paths must also close what they opened. In
    // WithoutTheGpioNodeSaysSo the path is already gone when this removes it.
    void TearDown() override {
        board_io::remove_node(board::GpioNode::kPath);
        EXPECT_EQ(board_io::open_descriptors(), 0u);
    }
    std::shared_ptr<board::GpioNode> gpio = std::make_shared<board::GpioNode>();
};

// A mapped index is channel, func, gid and pin, one byte each from the top. Channel 1 pin 16 has
// func 3 and gid 13 in kChannels, which gives 0x01030D10. Values are decimal with an optional
// minus, and a nonzero one is written as 1, so -7 writes 1 and -000 writes 0. Channel 4294967296
// must be refused, although cut to 32 bits it would be 0.
TEST_F(Tellpin, ChecksItsArgumentsAndWritesTheMappedPin) {
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::uint32_t pin_index;  // of the one write, when it writes
        std::uint32_t value;
        bool writes;
    } cases[] = {
        {{}, 0, kUsage, 0, 0, false},
        {{"4", "0", "1"}, 1, "Error: Channel out of range!\n", 0, 0, false},
        {{"-1", "0", "1"}, 1, "Error: Channel out of range!\n", 0, 0, false},
        {{"x", "0", "1"}, 1, "Error: Channel out of range!\n", 0, 0, false},
        {{"1x", "0", "1"}, 1, "Error: Channel out of range!\n", 0, 0, false},
        {{"4294967296", "0", "1"}, 1, "Error: Channel out of range!\n", 0, 0, false},
        {{"0"}, 1, "Error: No pin offset!\n", 0, 0, false},
        {{"0", "32", "1"}, 1, "Error: pin offset out of range!\n", 0, 0, false},
        {{"0", "-1", "1"}, 1, "Error: pin offset out of range!\n", 0, 0, false},
        {{"0", "", "1"}, 1, "Error: pin offset out of range!\n", 0, 0, false},
        {{"0", "5"}, 1, "Error: No value!\n", 0, 0, false},
        {{"0", "5", "one"}, 1, "Error: value is not a decimal number!\n", 0, 0, false},
        {{"0", "5", ""}, 1, "Error: value is not a decimal number!\n", 0, 0, false},
        {{"0", "5", "1x"}, 1, "Error: value is not a decimal number!\n", 0, 0, false},
        {{"0", "5", "0x1"}, 1, "Error: value is not a decimal number!\n", 0, 0, false},
        {{"0", "5", "-"}, 1, "Error: value is not a decimal number!\n", 0, 0, false},
        {{"0", "5", " 1"}, 1, "Error: value is not a decimal number!\n", 0, 0, false},
        {{"0", "5", "-000"}, 0, "Write 0 to channel[0] pin[5]!\n", 0x00001605, 0, true},
        {{"0", "5", "99999999999999999999"}, 0, "Write 1 to channel[0] pin[5]!\n", 0x00001605, 1, true},
        {{"0", "31", "5"}, 0, "Write 1 to channel[0] pin[31]!\n", 0x0000001F, 1, true},
        {{"1", "16", "0"}, 0, "Write 0 to channel[1] pin[16]!\n", 0x01030D10, 0, true},
        {{"3", "24", "-7"}, 0, "Write 1 to channel[3] pin[24]!\n", 0x03021918, 1, true},
        {{"2", "0", "1", "extra"}, 0, "Write 1 to channel[2] pin[0]!\n", 0x02020400, 1, true},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += "'" + a + "' ";
        SCOPED_TRACE(name);
        // A new node takes the place of the fixture's under the same path, so writes() holds just
        // this case's writes.
        gpio = std::make_shared<board::GpioNode>();
        board_io::add_node(board::GpioNode::kPath, gpio);
        Outcome r = tellpin(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        std::vector<gpio_content_t> writes = gpio->writes();
        ASSERT_EQ(writes.size(), c.writes ? 1u : 0u);
        if (!c.writes) continue;
        EXPECT_EQ(writes[0].pin_index, c.pin_index);
        EXPECT_EQ(writes[0].value, c.value);
        EXPECT_EQ(writes[0].debounce, 0u);
    }
}

TEST_F(Tellpin, WithoutTheGpioNodeSaysSo) {
    board_io::remove_node(board::GpioNode::kPath);
    Outcome r = tellpin({"1", "16", "0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Can't open node /dev/gpio !\n");
}

// The node's -5 does not show in the message. The expected text has -1, the value a failed system
// call returns to its caller, with the error itself left to errno.
TEST_F(Tellpin, ARefusedWriteGivesTheDriversResult) {
    gpio->fail_writes(-5);
    Outcome r = tellpin({"1", "16", "0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "GPIO write error! ret = -1 \n");
    EXPECT_TRUE(gpio->writes().empty());
}

// Two runs must leave two lines in order, so the second write adds to the log and does not replace
// the first.
TEST_F(Tellpin, TheBoardLogsEachWrite) {
    char name[] = "/tmp/tellpin_log_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    gpio->log_to(name);
    EXPECT_EQ(tellpin({"1", "16", "0"}).code, 0);
    EXPECT_EQ(tellpin({"0", "31", "5"}).code, 0);
    std::stringstream log;
    log << std::ifstream(name).rdbuf();
    // Removed before the comparison, so a mismatch leaves no file behind.
    unlink(name);
    EXPECT_EQ(log.str(),
              "pin_index 0x01030D10 value 0 debounce 0\n"
              "pin_index 0x0000001F value 1 debounce 0\n");
}

// The board's pin functions, channel by channel, as runs of equal entries.
struct RunOfPins {
    unsigned count;
    std::uint8_t func, gid;
};

// Written out apart from MapTbl, so the two check each other. The counts of each channel add up to
// 32 pins. Channel 3 has func 0 gid 6 on pins 0 to 10, func 2 gid 25 on pins 11 to 24, and zeros
// on pins 25 to 31.
const std::vector<RunOfPins> kChannels[4] = {
    {{1, 0, 18}, {1, 0, 19}, {1, 0, 20}, {1, 0, 21}, {2, 0, 22}, {1, 0, 23}, {1, 0, 24}, {1, 0, 12},
     {1, 0, 11}, {2, 2, 0},  {1, 2, 1},  {1, 2, 2},  {1, 2, 3},  {1, 0, 7},  {4, 0, 0},  {1, 2, 26},
     {1, 2, 27}, {1, 2, 28}, {1, 2, 29}, {2, 2, 30}, {3, 2, 34}, {1, 2, 31}, {1, 2, 32}, {1, 0, 0}},
    {{8, 0, 8}, {8, 2, 5}, {2, 3, 13}, {2, 2, 33}, {3, 2, 14}, {3, 2, 15}, {3, 2, 16}, {2, 2, 17}, {1, 0, 0}},
    {{8, 2, 4}, {8, 0, 9}, {6, 2, 5}, {10, 0, 0}},
    {{11, 0, 6}, {14, 2, 25}, {7, 0, 0}},
};

TEST(TellpinMap, EveryEntryIsTheBoardsPinFunction) {
    for (unsigned channel = 0; channel < TELLPIN_CHANNELS; ++channel) {
        unsigned pin = 0;
        for (const RunOfPins& run : kChannels[channel]) {
            for (unsigned i = 0; i < run.count; ++i, ++pin) {
                // A run list that is too long stops here, before the index reaches into the next
                // channel's entries.
                ASSERT_LT(pin, TELLPIN_PINS) << "channel " << channel;
                const tellpin_map_t& entry = MapTbl[channel * TELLPIN_PINS + pin];
                EXPECT_EQ(entry.func, run.func) << "channel " << channel << " pin " << pin;
                EXPECT_EQ(entry.gid, run.gid) << "channel " << channel << " pin " << pin;
            }
        }
        // Catches a run list that is too short, whose last pins would otherwise go unchecked.
        EXPECT_EQ(pin, TELLPIN_PINS) << "channel " << channel;
    }
}

}  // namespace
