// The Lua surface of the module "nand": results, messages and the requests
// behind them, the bounds it keeps, module loading, the GPIO lines and the
// boot configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>

#include "lua_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tools_test::LuaNand;
using Results = std::vector<std::string>;

// Views the raw bytes of a request record as the struct that belongs to its request code. Nothing
// checks the pairing, so the caller must know the code before choosing T. The result is a
// reference: an assignment such as as<T>(record).ret = ret changes the record itself.
template <typename T>
T& as(std::uint8_t* record) {
    return *reinterpret_cast<T*>(record);
}

// The layer's answers for the table below: every request succeeds, request
// 10 action 2 describes partition 5 as two block copies of three data
// copies, 3 empty; request 14 reads what it is asked for, 0x5C bytes.
int layer_answer(unsigned long code, std::uint8_t* record, std::int32_t ret) {
    // There is no default case: a code without an entry here leaves the record as it came and
    // still succeeds. A surface row that uses a new request therefore needs a case here before its
    // layer_ret can have any effect.
    switch (code) {
        case NAND_IOCTL_ISP_BOOT_PARTITION: {
            auto& r = as<hal_nand_isp_boot_partition_t>(record);
            r.ret = ret;
            // For partition 3 the copy counts and the content size stay as the record brought
            // them. The 'SmallBL' row depends on this: its request succeeds with ret 0, yet the
            // module must answer -1 and print "data is empty".
            if (r.each_partition.which_partition != 3) {
                r.each_partition.nr_block_copies = 2;
                r.each_partition.nr_data_copies = 3;
                r.each_partition.content_size_in_byte = 4096;
            }
            break;
        }
        case NAND_IOCTL_ISP_READ_BOOT_PARTITION: {
            auto& r = as<hal_nand_isp_read_boot_partition_t>(record);
            // Sectors count 512 bytes here, so a request for 3 sectors yields 1536 bytes of 0x5C.
            // Lua sees the last of them as d:byte(1536), which is 92 in decimal.
            std::vector<std::uint8_t> bytes(r.bulk_size_in_sector * 512u, 0x5C);
            // The record carries just a pointer to the destination, so the payload takes a
            // separate copy to the caller's buffer; writing into the record would not deliver it.
            kshim::user_copy_out(r.data, bytes.data(), bytes.size());
            // Reports a complete read even when ret carries an error. In the -12023 row the module
            // must therefore fail because of ret, not because of a short count.
            r.ret_size_in_sector = r.bulk_size_in_sector;
            r.ret = ret;
            break;
        }
        case NAND_IOCTL_ISP_HANDLE_GBT:
            as<hal_nand_isp_handle_gbt_t>(record).ret = ret;
            break;
        case NAND_IOCTL_ISP_READ_HEADER:
            as<hal_nand_isp_read_header_t>(record).ret = ret;
            break;
        case NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER:
            as<hal_nand_isp_handle_driver_header_t>(record).ret = ret;
            break;
        case NAND_IOCTL_ISP_USER_PARTITION:
            as<hal_nand_isp_user_partition_t>(record).ret = ret;
            break;
        case NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER:
            as<hal_nand_isp_write_header_t>(record).ret = ret;
            break;
        // This record is used as a plain text buffer with no ret field, so the row's layer_ret
        // plays no part. The copy writes nine bytes, eight characters and the terminator.
        case NAND_IOCTL_HAL_NAND_VERSION:
            std::strcpy(reinterpret_cast<char*>(record), "node 9.9");
            break;
    }
    // The request itself succeeds in every case; a failure travels in the record's ret field. The
    // negative rows thus test how the module reads ret, not how it handles a failing call.
    return 0;
}

// One row of the surface table: a Lua chunk, the answer from below, and the three things compared
// afterwards. An empty codes list says that the module must settle the call without sending a
// request.
struct SurfaceCase {
    std::string chunk;
    std::int32_t layer_ret;  // what the layer answers in ret
    // Text in the form that run() gives, so numbers are written as strings. An empty list means
    // that the chunk returned nothing, which differs from {"nil"}.
    Results results;
    const char* printed;  // a regular expression the messages must match whole
    // Compared as a whole vector, so order, repeats and surplus requests all count.
    std::vector<unsigned long> codes;
};

// Runs the table's rows in order on one connection and one Lua state. Whatever a row changes
// inside the module is still there for the rows after it, so the position of a new row can matter.
TEST_F(LuaNand, SurfaceResultsMessagesAndBounds) {
    // Connecting prints the descriptor and sends the open request. connect() discards both;
    // without that, the descriptor message would land in the first row's output and break its
    // empty pattern.
    connect();
    // These are Lua expressions spliced into the chunks, not the long strings themselves. They sit
    // on either side of the limit: 1023 bytes give -1 with no request, while 1024 bytes reach
    // request 5. With 'tail' added, 1028 bytes go in and 1024 come back.
    const std::string h1023 = "string.rep('h', 1023)", h1024 = "string.rep('h', 1024)";
    // Many rows sit just outside a bound and expect no request. For example, offset 1791 with two
    // bytes would end at 1793 and is refused, and reads of 0 or 131073 sectors stop at the
    // allocation message. The number after each function name is matched as \d+, so the patterns
    // do not depend on its value.
    const SurfaceCase cases[] = {
        {"return nand.ispGetBootPartInfo('Boot')", 0, {"0", "5", "2", "3"}, "", {10}},
        {"return nand.ispGetBootPartInfo('')", 0, {"0", "2", "2", "3"}, "", {10}},
        {"return nand.ispGetBootPartInfo('Scan')", 0, {"0", "2", "2", "3"}, "", {10}},
        {"return nand.ispGetBootPartInfo('ScanRamX')",
         0,
         {"-1"},
         R"(\[luaNAND_ispGetBootPartInfo:\d+\], unknown boot partition=ScanRamX\n)",
         {}},
        {"return nand.ispGetBootPartInfo('SmallBL')",
         0,
         {"-1"},
         R"(\[luaNAND_ispGetBootPartInfo:\d+\], Boot partition\[3\], data is empty\n)",
         {10}},
        {"return nand.ispGetBootPartInfo('Hw')",
         -22,
         {"-1"},
         R"(\[luaNAND_ispGetBootPartInfo:\d+\], nand_isp_get_each_boot_partition_info ret=-22\n)",
         {10}},
        {"return nand.ispWriteBootPart(5, 'data')", 0, {"0"}, "", {}},
        {("return nand.ispPrepareBootHeader(" + h1023 + ")"), 0, {"-1"}, "", {}},
        {"return nand.ispUpdateBootHeader(-1, 'a')", 0, {"-1"}, "", {}},
        {"return nand.ispUpdateBootHeader(1791, 'ab')", 0, {"-1"}, "", {}},
        {"return nand.ispStoreAppPartition(13)", 0, {"-1"}, "", {}},
        {"return nand.ispStoreDataPartition(-1)", 0, {"-1"}, "", {}},
        {"return nand.ispGetBootPartData(2, 1, 0, 0, 0)",
         0,
         {"-1"},
         R"(\[luaNAND_ispGetBootPartData:\d+\], malloc fail\.\n)",
         {}},
        {"return nand.ispGetBootPartData(2, 1, 0, 0, 131073)",
         0,
         {"-1"},
         R"(\[luaNAND_ispGetBootPartData:\d+\], malloc fail\.\n)",
         {}},
        {"local r, d, n = nand.ispGetBootPartData(5, 1, 2, 0, 3) return r, #d, d:byte(1536), n",
         0,
         {"0", "1536", "92", "3"},
         "",
         {14}},
        {"return nand.ispGetBootPartData(5, 1, 2, 0, 3)",
         -12023,
         {"-1"},
         R"(\[luaNAND_ispGetBootPartData:\d+\], nand_isp_read_boot_partition return error\[-12023\]blk_copy\[1\]data_copy\[2\]\n)",
         {14}},
        {"return nand.ispStoreGbt()",
         -12008,
         {"-1"},
         R"(\[luaNAND_ispStoreGbt:\d+\], nand_isp_store_gbt err\. ret=-12008\n)",
         {13}},
        {"return nand.ispStoreBootHeader()",
         -5,
         {"-1"},
         R"(\[luaNAND_ispStoreBootHeader:\d+\], nand_isp_store_driver_header err\. ret=-5\n)",
         {12}},
        {("return nand.isp_nand_profile_to_header(" + h1023 + ")"), 0, {"-1"}, "", {}},
        {("return #nand.isp_nand_profile_to_header(" + h1024 + " .. 'tail')"), 0, {"1024"}, "", {5}},
        {("return nand.isp_nand_profile_to_header(" + h1024 + ")"),
         -19,
         {"-1"},
         R"(\[luaNAND_isp_nand_profile_to_header:\d+\], nand_isp_nand_profile_to_header err\. ret=-19\n)",
         {5}},
        {("return nand.isp_put_driver_header(" + h1023 + ")"), 0, {"-1"}, "", {}},
        {("return nand.ispPrepareBootHeader(" + h1024 + ")"),
         -19,
         {"-1"},
         R"(\[luaNAND_ispPrepareBootHeader:\d+\], nand_isp_nand_profile_to_header err\. ret=-19\n)",
         {5}},
        {"return nand.ispStoreAppPartition(0)",
         -12023,
         {"-1"},
         R"(\[luaNAND_ispStoreAppPartition:\d+\], nand_isp_config_user_partition_size err\. ret=-12023\n)",
         {15}},
        {"return nand.ispGetAppPartByAttrib(9)",
         0,
         {"-1"},
         R"(\[luaNAND_ispGetAppPartByAttrib:\d+\], Can not find attrib=9\n)",
         {15}},
        {"return nand.ispGetAppPartByAttrib(9)",
         -22,
         {"-1"},
         R"(\[luaNAND_ispGetAppPartByAttrib:\d+\], Error\. ret=-22\n)",
         {15}},
        {"return nand.ispSetAppPartition(12, 0, 0, 0)",
         0,
         {"error: chunk:1: bad argument #1 to 'ispSetAppPartition' "
          "(index must be 0 to 11)"},
         "",
         {}},
        {"return nand.ispSetDataPartition(-1, 0, 0, 0)",
         0,
         {"error: chunk:1: bad argument #1 to 'ispSetDataPartition' "
          "(index must be 0 to 11)"},
         "",
         {}},
        {"return nand.ispSetAppPartition(0, -1, 0, 0)",
         0,
         {"error: chunk:1: bad argument #2 to 'ispSetAppPartition' "
          "(size must not be negative)"},
         "",
         {}},
        {"return nand.ispSetAppPartition(11, 0, -5, 0)",
         0,
         {"error: chunk:1: bad argument #3 to 'ispSetAppPartition' "
          "(size must not be negative)"},
         "",
         {}},
        {"return nand.ispSetAppPartition(11, 1, 5, 300)", 0, {}, "", {}},
        {"return nand.ispReadBootHeader()",
         -12023,
         {"-1", "nil"},
         R"(\[luaNAND_ispReadBootHeader:\d+\], ret=-12023\n)",
         {3}},
        {"return nand.ispGetVersion()", 0, {"node 9.9"}, "", {100}},
        {"return nand.ispConfigBootPartition(1, 2, 3, 4)",
         -5,
         {"-1"},
         R"(\[luaNAND_ispConfigBootPartition:\d+\], isp_test_config_boot_partition_size err\. ret=-5\n)",
         {10}},
    };
    for (const SurfaceCase& c : cases) {
        // Adds the chunk to each failure report, since the checks below are the same lines for all
        // rows.
        SCOPED_TRACE(c.chunk);
        // The node's log grows with each request, so it is emptied here to let codes() be compared
        // with this row alone.
        node->clear();
        // A local copy that the lambda captures by value. The node keeps the answer beyond this
        // iteration: after the last row it is still installed when TearDown runs ispQuit, so a
        // reference to this variable would dangle.
        std::int32_t ret = c.layer_ret;
        node->answer(
            [ret](unsigned long code, std::uint8_t* record) { return layer_answer(code, record, ret); });
        // The chunk has to run before output() is read and before the codes are compared, as both
        // look at what it left behind.
        EXPECT_EQ(run(c.chunk), c.results);
        // Reading the output also starts a new capture, so the next row begins with nothing
        // printed.
        std::string printed = output();
        // The pattern must cover the whole text, so "" demands silence and a single extra message
        // fails the row.
        EXPECT_TRUE(std::regex_match(printed, std::regex(c.printed))) << printed;
        EXPECT_EQ(node->codes(), c.codes);
    }
}

// Pins the module's complete table: 29 functions and 4 message constants make the 33 entries
// counted below. Adding or removing an entry means changing the list and the count together.
TEST_F(LuaNand, RegistersItsFunctionsAndMessageTypes) {
    const char* names[] = {"ispThreadInit",
                           "ispThreadQuit",
                           "ispSendMsg",
                           "ispTryWait",
                           "ispInit",
                           "ispQuit",
                           "ispGetVersion",
                           "ispReadBootHeader",
                           "ispStoreBootHeader",
                           "ispUpdateBootHeader",
                           "ispPrepareBootHeader",
                           "ispConfigBootPartition",
                           "ispStoreGbt",
                           "ispSetAppPartition",
                           "ispStoreAppPartition",
                           "ispGetAppPartByAttrib",
                           "ispSetDataPartition",
                           "ispStoreDataPartition",
                           "ispUnloadZvNandModule",
                           "ispWriteBootPart",
                           "ispGetBootPartInfo",
                           "ispGetBootPartData",
                           "ispFlush",
                           "isp_nand_profile_to_header",
                           "isp_put_driver_header",
                           "ispGetConfig",
                           "ProgrammingKit_GPIO_Init",
                           "ProgrammingKit_GPIO_Action",
                           "ProgrammingKit_Get_Num_Of_CS"};
    // Looking up a missing field gives nil in Lua rather than an error, so an unregistered name
    // shows up here as "nil" against "function".
    for (const char* name : names)
        EXPECT_EQ(run(std::string("return type(nand.") + name + ")"), Results{"function"}) << name;
    // Catches what the name list can't: an entry that the module has but the list does not
    // mention.
    EXPECT_EQ(run("local n = 0 for _ in pairs(nand) do n = n + 1 end return n"), Results{"33"});
    // Scripts see these as plain numbers, so their values are fixed as well as their presence. The
    // parentheses around Results are needed because the preprocessor would split the braced list
    // at its commas.
    EXPECT_EQ(run("return nand.NAND_MSG_ERASE, nand.NAND_MSG_ERASE_SMART, nand.NAND_MSG_ERASE_COMPLETE, "
                  "nand.NAND_MSG_LOAD_MODULE"),
              (Results{"0", "1", "2", "3"}));
    // The fixture calls luaopen_nand directly and drops its result. This holds only if opening the
    // module also makes it known to require under its name, as the same table as the global.
    EXPECT_EQ(run("return require('nand') == nand"), Results{"true"});
}

TEST_F(LuaNand, GpioLinesBeforeAndAfterTheirSetUp) {
    // Before the set-up there is no descriptor: the action prints and drives nothing.
    EXPECT_EQ(run("nand.ProgrammingKit_GPIO_Action(0, 1)"), Results{});
    // The messages come out even though nothing can be driven, so the printed "Action:1" is no
    // evidence of a write; the empty write list below is what shows it.
    EXPECT_TRUE(std::regex_match(
        output(), std::regex(R"(\[luaNAND_ProgrammingKit_GPIO_Action:\d+\], msg->GPIO_Option = 0\.\n)"
                             R"(\[luaNAND_ProgrammingKit_GPIO_Action:\d+\], msg->GPIO_Action = 1\.\n)"
                             R"(\[GPIO_Action:\d+\], NAND_VCC Action:1\n)")));
    EXPECT_TRUE(gpio->writes().empty());

    // Set-up opens the lines and gives each its first level, in the order NAND_VCC, then NAND_SEL0
    // to NAND_SEL3. The recorded writes must follow the same order.
    EXPECT_EQ(run("return nand.ProgrammingKit_GPIO_Init()"), Results{"0"});
    EXPECT_TRUE(std::regex_match(
        output(), std::regex(R"(\[luaNAND_ProgrammingKit_GPIO_Init:\d+\], Init ProgrammingKit GPIO!\n)"
                             "NAND_VCC: channel:4, func:1, gid:53, pin:28\n"
                             "NAND_SEL0: channel:0, func:0, gid:3, pin:5\n"
                             "NAND_SEL1: channel:0, func:0, gid:3, pin:6\n"
                             "NAND_SEL2: channel:0, func:0, gid:6, pin:13\n"
                             "NAND_SEL3: channel:0, func:0, gid:6, pin:14\n"
                             "NAND_VCC: High, NAND_SEL0: Low, NAND_SEL1: High, NAND_SEL2: "
                             "High, NAND_SEL3: High\n")));
    std::vector<gpio_content_t> w = gpio->writes();
    // An assertion rather than an expectation, because the loop below indexes five entries and
    // must not run on a shorter list.
    ASSERT_EQ(w.size(), 5u);
    // Each index packs channel, func, gid and pin into one byte apiece, highest first. NAND_VCC
    // has channel 4, func 1, gid 53 (0x35) and pin 28 (0x1C), which gives 0x0401351C; NAND_SEL0
    // with gid 3 and pin 5 gives 0x00000305.
    const std::uint32_t pins[] = {0x0401351C, 0x00000305, 0x00000306, 0x0000060D, 0x0000060E};
    // High is written as all ones, not as 1, and Low as 0. NAND_SEL0 is the one line that starts
    // low.
    const std::uint32_t values[] = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w[i].pin_index, pins[i]);
        EXPECT_EQ(w[i].value, values[i]);
        EXPECT_EQ(w[i].debounce, 0u);
    }

    // Option 0 is NAND_VCC, so option 2 is NAND_SEL1, the line with pin index 0x306. The write
    // list still holds the five set-up writes, so this action's write is the sixth, at index 5.
    EXPECT_EQ(run("nand.ProgrammingKit_GPIO_Action(2, 0) nand.ProgrammingKit_GPIO_Action(9, 1)"), Results{});
    w = gpio->writes();
    ASSERT_EQ(w.size(), 6u);  // option 9 drives nothing
    EXPECT_EQ(w[5].pin_index, 0x00000306u);
    EXPECT_EQ(w[5].value, 0u);
    EXPECT_THAT(output(), HasSubstr("msg->GPIO_Option = 9.\n"));

    // The lines now open but refuse their values. The module reports -1, not the -5 that the node
    // fails with.
    gpio->fail_writes(-5);
    EXPECT_EQ(run("return nand.ProgrammingKit_GPIO_Init()"), Results{"-1"});
    EXPECT_THAT(output(), HasSubstr("NAND_VCC GPIO Init Value error! ret = -1 \n"));
    // With the node gone, set-up fails a step earlier, at the open, and the message has to name
    // that cause instead.
    board_io::remove_node("/dev/gpio");
    EXPECT_EQ(run("return nand.ProgrammingKit_GPIO_Init()"), Results{"-1"});
    EXPECT_THAT(output(), HasSubstr("Can't open node /dev/gpio !\n"));
}

// Follows the connection through repeated calls: a second ispInit reuses the open descriptor and a
// second ispQuit finds nothing to close, so the requests are one 1 and one 2.
TEST_F(LuaNand, ConnectsOnceAndSaysWhichDescriptor) {
    EXPECT_EQ(run("return nand.ispInit()"), Results{"0"});
    EXPECT_EQ(run("return nand.ispInit()"), Results{"0"});
    std::string fd = std::to_string(node->opens().at(0));
    // Both calls print the same descriptor, although request 1 was sent once, as the next check
    // shows.
    EXPECT_EQ(output(), "\nfd_hal_nand[" + fd + "]\n\nfd_hal_nand[" + fd + "]\n");
    EXPECT_EQ(node->codes(), std::vector<unsigned long>{1});
    EXPECT_EQ(run("nand.ispQuit() nand.ispQuit()"), Results{});
    EXPECT_EQ(node->codes(), (std::vector<unsigned long>{1, 2}));

    // The device opens but the layer refuses the open request through ret. The descriptor line is
    // therefore still printed for this attempt.
    node->answer([](unsigned long, std::uint8_t* record) {
        as<hal_nand_isp_open_t>(record).ret = -1;
        return 0;
    });
    EXPECT_EQ(run("return nand.ispInit()"), Results{"-1"});
    // Removing the node shows that the refused attempt left no connection behind: the next ispInit
    // has to open the device again and fails there. A kept descriptor would have let it succeed.
    board_io::remove_node("/dev/hal_nand");
    EXPECT_EQ(run("return nand.ispInit()"), Results{"-1"});
    EXPECT_TRUE(std::regex_match(
        output(),
        std::regex(R"(\nfd_hal_nand\[\d+\]\n\[luaNAND_ispInit:\d+\], fail to open device hal_nand\n)")));
}

// Works without connect(): the call opens the device itself. Three outcomes are checked in turn: a
// count, a refused debug open, and a device that can't be opened.
TEST_F(LuaNand, CountsChipSelectsOrSaysWhyNot) {
    node->answer([](unsigned long code, std::uint8_t* record) {
        // The count comes back inside the record of request 78. Other requests pass through
        // untouched, so the debug open before it succeeds.
        if (code == 78) as<hal_nand_debug_command_t>(record).num_of_cs = 2;
        return 0;
    });
    EXPECT_EQ(run("return nand.ProgrammingKit_Get_Num_Of_CS()"), Results{"2"});
    EXPECT_TRUE(std::regex_match(
        output(), std::regex(R"(\nfd_hal_nand\[\d+\]\n)"
                             R"(\[luaNAND_ProgrammingKit_Get_Num_Of_CS:\d+\], open /dev/hal_nand\n)"
                             R"(\[luaNAND_ProgrammingKit_Get_Num_Of_CS:\d+\], Get nand num of cs: 2\n)")));
    node->answer([](unsigned long code, std::uint8_t* record) {
        if (code == 70) as<hal_nand_debug_open_t>(record).ret = -1;  // a wrong signature
        return 0;
    });
    EXPECT_EQ(run("return nand.ProgrammingKit_Get_Num_Of_CS()"), Results{"-1"});
    // Discards the messages of the refused attempt; the pattern below must match everything
    // printed since.
    output();
    board_io::remove_node("/dev/hal_nand");
    EXPECT_EQ(run("return nand.ProgrammingKit_Get_Num_Of_CS()"), Results{"-1"});
    EXPECT_TRUE(std::regex_match(
        output(),
        std::regex(
            R"(\[luaNAND_ProgrammingKit_Get_Num_Of_CS:\d+\], fail to open device fd_hal_debug_nand\n)")));
}

TEST_F(LuaNand, ReadsTheBootConfigurationFromTheBootRomsHeaderCopy) {
    *soc.sram.at(0xA0007E54, 1) = 0xA5;
    // One byte of the header copy holds all four settings: 0xA5 has to come out as enable 1,
    // run_mode 1, pin_mode 1 and nand_pieces 2.
    EXPECT_EQ(run("local c = nand.ispGetConfig() return c.enable, c.run_mode, c.pin_mode, c.nand_pieces"),
              (Results{"1", "1", "1", "2"}));
    board_io::remove_node("/dev/mem");
    // select('#') counts the results, so this tells no result at all (0) from a returned nil,
    // which would count as 1.
    EXPECT_EQ(run("return select('#', nand.ispGetConfig())"), Results{"0"});
    EXPECT_EQ(output(), "Error: Can not open /dev/mem!\n");
}

// The path is an argument, so a second recording node stands in for it and keeps the flush request
// apart from those of /dev/hal_nand.
TEST_F(LuaNand, FlushSyncsAndSendsRequestOneToThePathItIsGiven) {
    auto flushed = std::make_shared<tools_test::RecordingNode>();
    board_io::add_node("/dev/flashpart", flushed);
    EXPECT_EQ(run("nand.ispFlush('/dev/flashpart')"), Results{});
    EXPECT_EQ(board_io::syncs(), 1u);
    // Guards the two lookups of calls()[0] that follow.
    ASSERT_EQ(flushed->calls().size(), 1u);
    EXPECT_EQ(flushed->calls()[0].code, 1u);
    EXPECT_TRUE(flushed->calls()[0].record.empty());  // no argument
    // The descriptor must be closed again after the request, once per flush.
    EXPECT_EQ(flushed->releases().size(), 1u);
    EXPECT_EQ(run("nand.ispFlush('/dev/none')"), Results{});
    // Still 1 after the second call: when the path can't be opened, the function gives up without
    // syncing.
    EXPECT_EQ(board_io::syncs(), 1u);
    EXPECT_TRUE(std::regex_match(output(),
                                 std::regex(R"(\[luaNAND_ispFlush:\d+\], flush /dev/flashpart\n)"
                                            R"(\[luaNAND_ispFlush:\d+\], flush /dev/none\n)"
                                            R"(\[luaNAND_ispFlush:\d+\], open /dev/none fail, ret = -1\n)")));
    // TearDown removes just the fixture's own three paths, so this one has to be taken away here
    // or later tests in the process would still find it.
    board_io::remove_node("/dev/flashpart");
}

// Compares two writes of 3000 bytes. Partition 3 runs start, continue and end, then stores the
// driver header; partition 4 fails at its end step, and no header line may follow.
TEST_F(LuaNand, WriteBootPartPrintsEveryRequestItSends) {
    connect();
    node->answer([](unsigned long code, std::uint8_t* record) {
        // The code is tested before the record is viewed as a write_bl struct; in the other order,
        // records of other types would be misread. Action 3 is the end step, so start and continue
        // still print ret=0.
        if (code == NAND_IOCTL_ISP_WRITE_BL && as<hal_nand_isp_write_bl_t>(record).action == 3)
            as<hal_nand_isp_write_bl_t>(record).ret = -12010;
        return 0;
    });
    EXPECT_EQ(run("return nand.ispWriteBootPart(3, string.rep('x', 3000))"), Results{"0"});
    EXPECT_EQ(run("return nand.ispWriteBootPart(4, string.rep('x', 3000))"), Results{"-1"});
    // Strips the changing prefix from each line, which lets the sequence be compared as exact
    // text, order included.
    std::string printed =
        std::regex_replace(output(), std::regex(R"(\[luaNAND_ispWriteBootPart:\d+\], )"), "");
    EXPECT_EQ(printed,
              "nand_isp_ecc_start_write_hwpreinit ret=0\n"
              "nand_isp_ecc_continue_write_hwpreinit ret=0\n"
              "nand_isp_ecc_end_write_hwpreinit ret=0\n"
              "nand_isp_store_driver_header=0\n"
              "nand_isp_ecc_start_write_bl ret=0\n"
              "nand_isp_ecc_continue_write_bl ret=0\n"
              "nand_isp_ecc_end_write_bl ret=-12010\n");
}

// Fails the update at its two stages, first the header read and then the header write. Both return
// -1 to Lua, so the printed message alone tells them apart.
TEST_F(LuaNand, UpdatePrintsWhichStepFailed) {
    connect();
    node->answer([](unsigned long code, std::uint8_t* record) {
        // Refuses just the read with which_cs 2; reads for other values succeed, and the update
        // must still stop with -12023.
        if (code == NAND_IOCTL_ISP_READ_HEADER && as<hal_nand_isp_read_header_t>(record).which_cs == 2)
            as<hal_nand_isp_read_header_t>(record).ret = -12023;
        return 0;
    });
    EXPECT_EQ(run("return nand.ispUpdateBootHeader(628, 'A')"), Results{"-1"});
    EXPECT_TRUE(std::regex_match(
        output(),
        std::regex(R"(\[luaNAND_ispUpdateBootHeader:\d+\], read nand flash header fail, ret=-12023\n)")));
    // Replaces the first answer entirely, so the reads succeed again and the update gets as far as
    // the write.
    node->answer([](unsigned long code, std::uint8_t* record) {
        if (code == NAND_IOCTL_ISP_WRITE_HEADER) as<hal_nand_isp_write_header_t>(record).ret = -12001;
        return 0;
    });
    EXPECT_EQ(run("return nand.ispUpdateBootHeader(628, 'A')"), Results{"-1"});
    EXPECT_TRUE(std::regex_match(
        output(),
        std::regex(R"(\[luaNAND_ispUpdateBootHeader:\d+\], write nand flash header fail, ret=-12001\n)")));
}

// Calls dumpbuf directly, without the fixture or a Lua state, so it has to capture standard output
// itself. Twenty bytes fill one row of sixteen and leave four for a second, hence round=2.
TEST(LuaNandDump, PrintsRowsOfSixteen) {
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i);
    ::testing::internal::CaptureStdout();
    dumpbuf(bytes, 20);
    // Text still held in the C stream's buffer would miss the capture, so it is flushed before the
    // capture ends.
    std::fflush(stdout);
    std::string text = ::testing::internal::GetCapturedStdout();
    // Cuts off the first line, which is checked loosely below, and leaves the rest for an exact
    // comparison. If there were no newline, find would give npos, and adding 1 wraps to 0, so the
    // whole text would be compared and fail.
    std::string rows = text.substr(text.find('\n') + 1);
    EXPECT_EQ(rows,
              "EXEC round=2\n"
              "   0 | 00;01;02;03;04;05;06;07;08;09;0a;0b;0c;0d;0e;0f;\n"
              "   1 | 10;11;12;13;\n");
    // Just the start and the size of the first line are checked; what stands between them is left
    // open.
    EXPECT_THAT(text, ::testing::StartsWith(" buf="));
    EXPECT_THAT(text, HasSubstr(",size=20\n"));
}

}  // namespace
