// The simulated board: its nodes, its flash kept in an image file between
// boards, and the setting file a whole process takes its board from.
#include "board/board.h"

#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "board/flash_image.h"
#include "board_io/board_io.h"
#include "simnand/soc.h"

namespace {

namespace fs = std::filesystem;

// A fresh temporary folder, deleted with its contents at the end of the scope. Declare it before
// any board that saves an image in it: locals are destroyed in reverse order, so the board still
// finds the folder when its destructor writes the file.
class Folder {
public:
    Folder() {
        // mkdtemp() writes the final name over the X's, which a string literal would not allow.
        char name[] = "/tmp/board_test_XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// One small-slc chip on chip select 0, with block 5 marked bad by the maker, block 7 failing its
// erases and no program faults. The layer is a fake whose fake_* variables record what the driver
// called, and the tests read them through the session.
board::Setup one_chip(const std::string& image = "") {
    board::Setup setup;
    setup.chips.push_back({0, &simnand::preset_small_slc(), {5}, {7}, {}});
    setup.layer = FAKE_LAYER_PATH;
    setup.flash_image = image;
    return setup;
}

TEST(Board, OffersTheLayerGpioAndMemoryNodes) {
    board::Board b(one_chip());
    ASSERT_EQ(b.load_result(), 0);
    EXPECT_EQ(b.chip(0)->knobs.erase_fail_blocks, std::set<std::uint32_t>{7});
    // A page here is 2048 data bytes followed by 64 spare bytes, so index 2048 is the first spare
    // byte, which holds the bad-block mark.
    EXPECT_EQ(b.chip(0)->page(b.chip(0)->row_of(5, 0))[2048], 0x00);  // factory mark

    int fd = board_io_open("/dev/hal_nand", O_RDWR);
    // The open alone has brought the layer up, before any request is sent.
    EXPECT_EQ(*b.session().var<int>("fake_ref_count"), 1);
    board_io_close(fd);

    int gpio = board_io_open("/dev/gpio", O_RDWR);
    // Each argument fills one byte of the index, from the top down: 4, 1, 53 and 28 are 0x04,
    // 0x01, 0x35 and 0x1C, which gives the 0x0401351C expected below.
    gpio_content_t pin{GPIO_PIN_INDEX(4, 1, 53, 28), 0xFFFFFFFF, 0};
    EXPECT_EQ(board_io_ioctl(gpio, GPIO_IOCTL_WRITE, &pin), 0);
    // The unknown request must fail and also leave no record, which is why exactly one write is
    // counted below.
    EXPECT_EQ(board_io_ioctl(gpio, 0x1234, &pin), -1);
    board_io_close(gpio);
    ASSERT_EQ(b.gpio().writes().size(), 1u);
    EXPECT_EQ(b.gpio().writes()[0].pin_index, 0x0401351Cu);

    // An empty list means that the layer gave back everything it had taken. The board's destructor
    // runs later and does not repeat the shut-down.
    EXPECT_THAT(b.shut_down(), ::testing::IsEmpty());
    EXPECT_EQ(board_io_open("/dev/gpio", O_RDWR), -1);  // gone with the board
}

TEST(Board, ANodeSetAbsentIsNeitherOfferedNorTakenAway) {
    auto other = std::make_shared<board::GpioNode>();
    // Nodes are registered by path for the whole process, so this one is in place before the board
    // exists and must still be there after it has gone.
    board_io::add_node("/dev/gpio", other);  // someone else's
    board::Setup setup = one_chip();
    setup.absent_nodes = {"/dev/gpio"};
    {
        board::Board b(setup);
        int gpio = board_io_open("/dev/gpio", O_RDWR);
        gpio_content_t pin{1, 0, 0};
        EXPECT_EQ(board_io_ioctl(gpio, GPIO_IOCTL_WRITE, &pin), 0);
        board_io_close(gpio);
        // The board keeps a GpioNode object of its own even when it does not register it, so
        // gpio() stays usable and shows that the write went to the other node.
        EXPECT_THAT(b.gpio().writes(), ::testing::IsEmpty());
        EXPECT_EQ(other->writes().size(), 1u);
    }
    // This open would fail if the board had removed the path on its way out, although it never
    // added it.
    int gpio = board_io_open("/dev/gpio", O_RDWR);
    EXPECT_GE(gpio, 0);
    board_io_close(gpio);
    // Left registered, the node would still be there for the tests that run later in this process.
    board_io::remove_node("/dev/gpio");
}

TEST(Board, MemoryMapsTheOnChipSramByItsPhysicalAddress) {
    board::Board b(one_chip());
    *b.session().soc().sram.at(0xA0007E54, 1) = 0xA5;
    // The node is read-only, so asking for write access fails at the open already.
    EXPECT_EQ(board_io_open("/dev/mem", O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
    int fd = board_io_open("/dev/mem", O_RDONLY | O_DSYNC);
    ASSERT_GE(fd, 0);
    // The mapping is a copy taken at this call, so the byte had to be set first. It stands at
    // 0xA0007E54 - 0xA0000000 = 0x7E54, inside the 32 KiB of SRAM, while the mapping is 64 KiB
    // long.
    void* map = board_io_mmap(0x10000, PROT_READ, MAP_SHARED, fd, 0xA0000000u);
    ASSERT_NE(map, MAP_FAILED);
    const auto* bytes = static_cast<const std::uint8_t*>(map);
    EXPECT_EQ(bytes[0x7E54], 0xA5);
    EXPECT_EQ(bytes[0xFFFF], 0);                  // past the 32 KiB of SRAM
    // The refused call must leave the mapping in place, or the next one, with the right length,
    // would fail.
    EXPECT_EQ(board_io_munmap(map, 0x1000), -1);  // not the mapping's length
    EXPECT_EQ(board_io_munmap(map, 0x10000), 0);

    struct Case {
        int prot, flags;
        std::uint64_t offset;
        int error;
    };
    // In turn: a writable mapping, an address outside the SRAM, an offset that is not a multiple
    // of the page size, and the first address past the SRAM, 0xA0000000 + 0x8000. Only the first
    // is a matter of permission and answers EACCES.
    for (Case c :
         {Case{PROT_READ | PROT_WRITE, MAP_SHARED, 0xA0000000u, EACCES},
          Case{PROT_READ, MAP_SHARED, 0x80000000u, EINVAL}, Case{PROT_READ, MAP_SHARED, 0xA0000100u, EINVAL},
          Case{PROT_READ, MAP_SHARED, 0xA0008000u, EINVAL}}) {
        EXPECT_EQ(board_io_mmap(0x1000, c.prot, c.flags, fd, c.offset), MAP_FAILED) << std::hex << c.offset;
        EXPECT_EQ(errno, c.error);
    }
    board_io_close(fd);
}

TEST(Board, ALayerThatDoesNotLoadLeavesTheNodeRefusingOpens) {
    board::Setup setup = one_chip();
    // The module has no such parameter, so the load fails with -ENOENT. The constructor does not
    // throw for this; the board exists and only reports it through load_result().
    setup.params = "fake_unknown=1";
    board::Board b(setup);
    EXPECT_EQ(b.load_result(), -ENOENT);
    EXPECT_EQ(board_io_open("/dev/hal_nand", O_RDWR), -1);
    // A client sees ENODEV from the open, not the load's own error.
    EXPECT_EQ(errno, ENODEV);
}

TEST(Board, TheFlashImageCarriesTheChipsFromOneBoardToTheNext) {
    Folder folder;
    std::string image = folder / "flash.img";
    // 2112 bytes are a whole page, 2048 of data and 64 spare, so the comparison below covers the
    // spare area too.
    std::vector<std::uint8_t> page(2112, 0x3C);
    {
        board::Board first(one_chip(image));
        // Puts the page into the chip directly, without the layer. The image is written when this
        // scope ends and the board's destructor shuts it down.
        first.chip(0)->set_page(first.chip(0)->row_of(9, 3), page);
    }
    ASSERT_TRUE(fs::exists(image));
    // The temporary file that the image is written through must have been renamed, not left beside
    // it.
    EXPECT_FALSE(fs::exists(image + ".part"));

    board::Setup plain = one_chip(image);
    // Without a factory mark of its own, the second board can only have the mark on block 5 from
    // the image.
    plain.chips[0].factory_bad.clear();
    board::Board second(plain);
    EXPECT_EQ(second.chip(0)->page(second.chip(0)->row_of(9, 3)), page);
    EXPECT_EQ(second.chip(0)->page(second.chip(0)->row_of(5, 1))[2048], 0x00);  // the mark came along
    // The page written above plus the marks in pages 0 and 1 of block 5.
    EXPECT_EQ(second.chip(0)->stored_pages(), 3u);
}

TEST(Board, AnImageThatDoesNotFitTheBoardIsRefusedWholeAndChangesNothing) {
    Folder folder;
    std::string image = folder / "flash.img";
    { board::Board first(one_chip(image)); }
    std::string whole;
    {
        // Binary mode keeps the page bytes as they are; the cases below cut this valid image
        // short.
        std::ifstream in(image, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Case {
        const char* what;
        std::string bytes;
        const char* complaint;
    };
    // The first case is well formed but names a preset that the board does not have. Cutting 100
    // bytes ends the file within the chip's pages, and cutting 4 takes off just the closing "end"
    // and its newline.
    const Case cases[] = {
        {"another chip", std::string("fabrino-flash 1\nchip 0 mlc-2plane 8832 0\nend\n"),
         "which this board has not"},
        {"cut short", whole.substr(0, whole.size() - 100), "ends inside chip select 0"},
        {"no end", whole.substr(0, whole.size() - 4), "ends"},
        {"not an image", "hello\n", "is not a flash image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(image, std::ios::binary | std::ios::trunc) << c.bytes;
        board::Setup setup = one_chip();
        // The maker's marks would be stored pages themselves and spoil the count of zero below.
        setup.chips[0].factory_bad.clear();
        // The hook runs while the board is being built, when the chips are there but the layer is
        // not loaded. The setup names no image, so the call in here is the only load.
        setup.before_load = [&](kshim::Session& s) {
            try {
                board::load_flash_image(s.soc(), image);
                ADD_FAILURE() << "loaded";
            } catch (const std::runtime_error& e) {
                EXPECT_THAT(e.what(), ::testing::HasSubstr(c.complaint));
            }
            // This matters most for the images that are cut short: pages that could be read before
            // the fault was found must not have reached the chip.
            EXPECT_EQ(s.soc().chip(0)->stored_pages(), 0u);
        };
        board::Board b(setup);
    }
}

// Every case builds a new board, because a node runs its self-test once in its life. The fake
// records the entry's name and both arguments, and its self-tests return 7.
TEST(Board, TheDriverBindsThePageApiAtEveryBringUpAndRunsTheSelfTestOnce) {
    const struct {
        const char* name;
        std::optional<board::SelfTest> selftest;
        const char* entry;
        std::int64_t a, b;
    } cases[] = {
        {"test", board::SelfTest{"hal_nand_test", {11, -2}}, "hal_nand_test", 11, -2},
        {"block", board::SelfTest{"hal_nand_test_block", {-5, 0xFFFFFFFF}}, "hal_nand_test_block", -5,
         0xFFFFFFFF},
        {"link", board::SelfTest{"hal_nand_test_link", {1, 2}}, "hal_nand_test_link", 1, 2},
        {"erase_all", board::SelfTest{"hal_nand_test_erase_all", {0, 1024}}, "hal_nand_test_erase_all", 0,
         1024},
        {"none", std::nullopt, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board::Setup setup = one_chip();
        setup.selftest = c.selftest;
        board::Board b(setup);
        // Loading the layer does not run the self-test; the first open does.
        EXPECT_FALSE(b.hal_nand()->selftest_result());
        for (int round = 1; round <= 2; ++round) {
            int fd = board_io_open("/dev/hal_nand", O_RDWR);
            // The count rises with each open, while the self-test count checked after the loop
            // stays at 1.
            EXPECT_EQ(*b.session().var<int>("fake_link_calls"), round);
            board_io_close(fd);
        }
        EXPECT_EQ(*b.session().var<int>("fake_selftest_calls"), c.selftest ? 1 : 0);
        EXPECT_STREQ(b.session().var<char>("fake_selftest_entry"), c.entry);
        // Both arguments must arrive with their sign intact: read as unsigned, the -5 of the block
        // case would show up as 4294967291.
        EXPECT_EQ(b.session().var<std::int64_t>("fake_selftest_args")[0], c.a);
        EXPECT_EQ(b.session().var<std::int64_t>("fake_selftest_args")[1], c.b);
        EXPECT_EQ(b.hal_nand()->selftest_result(), c.selftest ? std::optional<int>(7) : std::nullopt);
    }

    // A bring-up that fails binds nothing and runs nothing.
    board::Setup setup = one_chip();
    // Makes the layer's init return -5, so the open takes its failure path, which calls uninit but
    // neither link nor the self-test.
    setup.params = "fake_init_result=-5";
    setup.selftest = board::SelfTest{"hal_nand_test", {1, 0}};
    board::Board b(setup);
    EXPECT_EQ(board_io_open("/dev/hal_nand", O_RDWR), -1);
    EXPECT_EQ(*b.session().var<int>("fake_link_calls"), 0);
    EXPECT_EQ(*b.session().var<int>("fake_selftest_calls"), 0);
    // The result stays empty, so a later open that succeeds would still run the self-test.
    EXPECT_FALSE(b.hal_nand()->selftest_result());
}

TEST(BoardSetting, ReadsEveryItemAndNamesTheLineOfAMistake) {
    Folder folder;
    std::string path = folder / "board.conf";
    std::ofstream(path) << "# a factory-fresh board\n"
                           "chip 0 small-slc\n"
                           "chip 2 mlc-2plane   # second chip\n"
                           "factory_bad 0 2 3\n"
                           "erase_fail 0 2 40\n"
                           "program_fail 2 9\n"
                           "params hal_nand_disable_read_header=1 hal_nand_pieces=2\n"
                           "image flash.img\n"
                           "command_log /tmp/x/commands.log\n"
                           "release 2.6.35-board\n"
                           "clock_log clock.log\n"
                           "kernel_log kernel.log\n"
                           "panel 1024 600\n"
                           "display_png frame.png\n"
                           "no_node /dev/gpio\n"
                           "no_node /dev/disp0\n"
                           "gpio_log pins.log\n"
                           "selftest hal_nand_test_block -3 0xFFFFFFFF\n";
    // The file has no layer line, so the default given here must come back as the layer's path.
    board::ProcessSetup s = board::read_setup(path, "/lib/layer.so");
    ASSERT_EQ(s.board.chips.size(), 2u);
    // Compares addresses: the reader hands out the shared preset object, not a copy.
    EXPECT_EQ(s.board.chips[0].preset, &simnand::preset_small_slc());
    EXPECT_EQ(s.board.chips[0].factory_bad, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(s.board.chips[0].erase_fail, (std::set<std::uint32_t>{2, 40}));
    EXPECT_EQ(s.board.chips[1].cs, 2);
    EXPECT_EQ(s.board.chips[1].program_fail, std::set<std::uint32_t>{9});
    // The value is the rest of the line, with both parameters and the blank between them.
    EXPECT_EQ(s.board.params, "hal_nand_disable_read_header=1 hal_nand_pieces=2");
    EXPECT_EQ(s.board.layer, "/lib/layer.so");
    EXPECT_EQ(s.board.flash_image, folder / "flash.img");
    // An absolute path is kept as written, while the relative ones around it are taken from the
    // file's folder.
    EXPECT_EQ(s.command_log, "/tmp/x/commands.log");
    EXPECT_EQ(s.release, "2.6.35-board");
    EXPECT_EQ(s.clock_log, folder / "clock.log");
    EXPECT_EQ(s.kernel_log, folder / "kernel.log");
    EXPECT_EQ(s.display.panel_width, 1024);
    EXPECT_EQ(s.display.panel_height, 600);
    EXPECT_EQ(s.display.png, folder / "frame.png");
    EXPECT_EQ(s.board.absent_nodes, (std::set<std::string>{"/dev/gpio", "/dev/disp0"}));
    EXPECT_EQ(s.board.gpio_log, folder / "pins.log");
    ASSERT_TRUE(s.board.selftest);
    EXPECT_EQ(s.board.selftest->name, "hal_nand_test_block");
    EXPECT_EQ(s.board.selftest->args[0], -3);
    // The arguments are held in 64 bits, so 0xFFFFFFFF stays 4294967295 and does not turn into -1.
    EXPECT_EQ(s.board.selftest->args[1], 0xFFFFFFFFll);

    // Many cases sit just past a limit. Block 2048 follows the last block, 2047; 2147483648 is one
    // more than an int holds, and 0x100000000 one more than 32 unsigned bits hold. A panel width
    // of 65536 would become 0 in its 16-bit field, so the range has to be checked before the value
    // is narrowed. The longest number does not even fit 64 bits and must still be reported as out
    // of range, with its text as written.
    const struct {
        const char* text;
        const char* complaint;
    } mistakes[] = {
        {"chip 0 small-slc\nchip 4 small-slc\n", "board.conf:2: expected: chip CS PRESET"},
        {"chip 0 no-such-chip\n", "board.conf:1: unknown chip preset no-such-chip"},
        {"factory_bad 1 2\n", "board.conf:1: no chip on chip select 1"},
        {"chip 0 small-slc\nerase_fail 0 2 x\n", "board.conf:2: blocks must be numbers"},
        {"chip 0 small-slc\nerase_fail 0 -2\n", "board.conf:2: block out of range"},
        {"colour blue\n", "board.conf:1: unknown item colour"},
        {"panel 800\n", "board.conf:1: expected: panel WIDTH HEIGHT (0 to 4096)"},
        {"panel 65536 480\n", "board.conf:1: expected: panel WIDTH HEIGHT (0 to 4096)"},
        {"panel 65535 65535\n", "board.conf:1: expected: panel WIDTH HEIGHT (0 to 4096)"},
        {"panel 800 4097\n", "board.conf:1: expected: panel WIDTH HEIGHT (0 to 4096)"},
        {"chip 0 small-slc\nchip 1 small-slc\nchip 0 mlc-2plane\n",
         "board.conf:3: chip select 0 has a chip already"},
        {"chip 0 small-slc\nfactory_bad 0 2 5000\n",
         "board.conf:2: block 5000 is beyond the chip's 2048 blocks"},
        {"chip 0 small-slc\nfactory_bad 0 2048\n",
         "board.conf:2: block 2048 is beyond the chip's 2048 blocks"},
        {"chip 0 small-slc\nerase_fail 0 5000\n",
         "board.conf:2: block 5000 is beyond the chip's 2048 blocks"},
        {"chip 0 small-slc\nchip 1 small-slc\nerase_fail 1 3 2048\n",
         "board.conf:3: block 2048 is beyond the chip's 2048 blocks"},
        {"chip 0 small-slc\nprogram_fail 0 2048 # the last one\n",
         "board.conf:2: block 2048 is beyond the chip's 2048 blocks"},
        {"chip 0 small-slc\nprogram_fail 0 4294967295\n",
         "board.conf:2: block 4294967295 is beyond the chip's 2048 blocks"},
        {"no_node\n", "board.conf:1: expected: no_node PATH"},
        {"selftest hal_nand_test 1\n", "board.conf:1: expected: selftest NAME ARG ARG"},
        {"selftest hal_nand_test 1 2 3\n", "board.conf:1: expected: selftest NAME ARG ARG"},
        {"selftest hal_nand_format 1 2\n", "board.conf:1: unknown self-test hal_nand_format"},
        {"selftest hal_nand_test one 2\n", "board.conf:1: selftest: one is not a number"},
        {"selftest hal_nand_test 1 2x\n", "board.conf:1: selftest: 2x is not a number"},
        {"selftest hal_nand_test 0x 2\n", "board.conf:1: selftest: 0x is not a number"},
        {"selftest hal_nand_test 1 -\n", "board.conf:1: selftest: - is not a number"},
        {"selftest hal_nand_test 1-2 2\n", "board.conf:1: selftest: 1-2 is not a number"},
        {"selftest hal_nand_test -1 0\n", "board.conf:1: selftest: -1 is out of range 0 to 4294967295"},
        {"selftest hal_nand_test_link 2147483648 0\n",
         "board.conf:1: selftest: 2147483648 is out of range -2147483648 to 2147483647"},
        {"selftest hal_nand_test_erase_all 0 0x100000000\n",
         "board.conf:1: selftest: 0x100000000 is out of range 0 to 4294967295"},
        {"selftest hal_nand_test_erase_all 0 99999999999999999999999\n",
         "board.conf:1: selftest: 99999999999999999999999 is out of range 0 to 4294967295"},
        {"selftest hal_nand_test 1 0\n# the other one\nselftest hal_nand_test_link 0 0\n",
         "board.conf:3: a board runs one selftest: a second selftest line"},
    };
    for (const auto& m : mistakes) {
        std::ofstream(path, std::ios::trunc) << m.text;
        try {
            board::read_setup(path, "");
            // Reached only when the faulty setting was accepted; the message shows which one.
            ADD_FAILURE() << m.text;
        } catch (const std::runtime_error& e) {
            // Only the end is compared, because the message starts with the temporary folder's
            // path, which differs from run to run.
            EXPECT_THAT(e.what(), ::testing::EndsWith(m.complaint));
        }
    }
    // A file that cannot be opened is an error as well, not an empty setting.
    EXPECT_THROW(board::read_setup(folder / "missing.conf", ""), std::runtime_error);
}

// A setting written on another system reads the same; the largest panel and
// the last block of a chip are taken.
TEST(BoardSetting, CrlfLineEndsReadAsLf) {
    Folder folder;
    std::string path = folder / "board.conf";
    // Binary mode writes each "\r\n" exactly as given, on any platform.
    std::ofstream(path, std::ios::binary) << "chip 0 small-slc\r\n"
                                             "factory_bad 0 2047\r\n"
                                             "erase_fail 0 2047\r\n"
                                             "program_fail 0 2047\r\n"
                                             "no_node /dev/gpio\r\n"
                                             "image flash.img\r\n"
                                             "panel 4096 4096\r\n"
                                             "params hal_nand_pieces=2\r\n";
    board::ProcessSetup s = board::read_setup(path, "");
    ASSERT_EQ(s.board.chips.size(), 1u);
    EXPECT_EQ(s.board.chips[0].factory_bad, std::vector<std::uint32_t>{2047});
    EXPECT_EQ(s.board.chips[0].erase_fail, std::set<std::uint32_t>{2047});
    EXPECT_EQ(s.board.chips[0].program_fail, std::set<std::uint32_t>{2047});
    // A carriage return kept in the value would make a path that matches no node, and the node
    // would stay offered.
    EXPECT_EQ(s.board.absent_nodes, std::set<std::string>{"/dev/gpio"});
    EXPECT_EQ(s.board.flash_image, folder / "flash.img");
    EXPECT_EQ(s.display.panel_width, 4096);
    EXPECT_EQ(s.display.panel_height, 4096);
    EXPECT_EQ(s.board.params, "hal_nand_pieces=2");
}

// A path with a blank behind it names another file, and a node that is not
// the one meant stays offered.
TEST(BoardSetting, BlanksBeforeACommentOrAtALinesEndAreNoPartOfAValue) {
    Folder folder;
    std::string path = folder / "board.conf";
    // Each entry pairs one line with a function that picks the field it sets. The "my flash.img#
    // x" case shows two further rules: a blank inside a value is kept, and a comment may start
    // without a blank before it.
    const struct {
        const char* line;
        std::string (*value)(const board::ProcessSetup&);
        std::string expected;
    } cases[] = {
        {"image flash.img # x", [](const board::ProcessSetup& s) { return s.board.flash_image; },
         folder / "flash.img"},
        {"image flash.img \t ", [](const board::ProcessSetup& s) { return s.board.flash_image; },
         folder / "flash.img"},
        {"image my flash.img# x", [](const board::ProcessSetup& s) { return s.board.flash_image; },
         folder / "my flash.img"},
        {"no_node /dev/gpio # gone",
         [](const board::ProcessSetup& s) { return *s.board.absent_nodes.begin(); }, "/dev/gpio"},
        {"no_node /dev/mem\t", [](const board::ProcessSetup& s) { return *s.board.absent_nodes.begin(); },
         "/dev/mem"},
        {"layer /lib/other.so  # the new one", [](const board::ProcessSetup& s) { return s.board.layer; },
         "/lib/other.so"},
        {"params hal_nand_pieces=2 hal_nand_disable_read_header=1 #",
         [](const board::ProcessSetup& s) { return s.board.params; },
         "hal_nand_pieces=2 hal_nand_disable_read_header=1"},
        {"release 2.6.35 # board", [](const board::ProcessSetup& s) { return s.release; }, "2.6.35"},
        {"command_log runs.log ", [](const board::ProcessSetup& s) { return s.command_log; },
         folder / "runs.log"},
        {"gpio_log pins.log # every write", [](const board::ProcessSetup& s) { return s.board.gpio_log; },
         folder / "pins.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The file holds this one line only, so a setting that names no chip has to be accepted
        // too.
        std::ofstream(path, std::ios::trunc) << c.line << "\n";
        // The picked value is returned as a copy, so it does not depend on the temporary setup it
        // was read from.
        EXPECT_EQ(c.value(board::read_setup(path, "")), c.expected);
    }
}

}  // namespace
