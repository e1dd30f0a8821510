// The display test against the display's stand-ins, in-process: what it sends
// in which order, what it paints, and how it goes on when a device is missing
// or refuses.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef FABRINO_HAVE_PNG
#include <png.h>
#endif

#include "board/display_nodes.h"
#include "board_io/board_io.h"
#include "board_io/host.h"
#include "osdcheck.h"

namespace {

using board::DeviceEvent;
using Bytes = std::vector<std::uint8_t>;

// A record's bytes, little endian, written field by field.
struct Le {
    Bytes b;
    // The cast keeps the low eight bits, and each call returns the record itself so that fields
    // can be chained in their order.
    Le& u8(unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Low byte first: 2400 is 0x960 and becomes 60 09.
    Le& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8); }
    // Low half first: 0xFF0000 becomes 00 00 FF 00.
    Le& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Le& zeros(int n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

Result run_osdcheck() {
    Result r;
    char* out_text = nullptr;
    char* err_text = nullptr;
    std::size_t out_size = 0, err_size = 0;
    FILE* out = open_memstream(&out_text, &out_size);
    FILE* err = open_memstream(&err_text, &err_size);
    r.status = osdcheck_main(out, err);
    // The buffers and sizes of a memory stream are settled only by a flush or close, so both are
    // closed before the text is copied. The buffers then belong to the caller and are freed below.
    std::fclose(out);
    std::fclose(err);
    r.out.assign(out_text, out_size);
    r.err.assign(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
    return r;
}

// One step as the stand-ins saw it: which device, the request, and its
// number or record.
struct Step {
    char device;  // 'd' display, 'm' memory
    DeviceEvent::Kind kind;
    // A request carries either a plain number or a record. The other one keeps its default, and
    // since the comparison covers all fields, a request sent in the wrong form doesn't match.
    unsigned long request = 0;
    std::uintptr_t number = 0;
    Bytes record;
    bool operator==(const Step&) const = default;
};

// The test library uses this to print steps that differ. Bytes are widened to unsigned so that
// they appear as numbers, not characters, and the stream is put back to decimal.
std::ostream& operator<<(std::ostream& os, const Step& s) {
    os << s.device << " kind " << s.kind << " 0x" << std::hex << s.request << " " << s.number << " [";
    for (std::uint8_t b : s.record) os << " " << unsigned(b);
    return os << std::dec << " ]";
}

Step open_of(char device) {
    return {device, DeviceEvent::kOpen, 0, 0, {}};
}
Step close_of(char device) {
    return {device, DeviceEvent::kClose, 0, 0, {}};
}
// Only the display takes plain numbers here; the memory's requests all carry a record.
Step number(unsigned long request, std::uintptr_t n) {
    return {'d', DeviceEvent::kRequest, request, n, {}};
}
Step record(char device, unsigned long request, const Le& le) {
    return {device, DeviceEvent::kRequest, request, 0, le.b};
}

// start() puts up a simulated display and memory, run_osdcheck() drives the program against them,
// and steps() gives back what both devices saw as one sequence. The board stays alive after the
// run, so frames, blocks and mappings can still be examined.
class Osdcheck : public ::testing::Test {
protected:
    // The recorded waits are kept outside the board and would otherwise carry over into the next
    // test.
    void TearDown() override { board_io::reset_commands(); }

    // The new board is built before the assignment drops an old one. A test that calls this in a
    // loop therefore resets display_ at the end of each round, so that two boards never exist
    // together.
    void start(std::uint16_t width, std::uint16_t height, std::set<std::string> absent = {}) {
        display_ = std::make_unique<board::DisplayBoard>(board::DisplaySetup{width, height, ""}, absent);
    }

    // Each device keeps its own list; the sequence number orders events across both. The copies
    // lose their real descriptor, as fd is reused for the device letter, while the devices' own
    // lists stay as they were.
    std::vector<DeviceEvent> events() const {
        std::vector<DeviceEvent> all = display_->disp().events();
        for (DeviceEvent& e : all) e.fd = 'd';  // the device, for steps()
        for (DeviceEvent e : display_->chunkmem().events()) {
            e.fd = 'm';
            all.push_back(e);
        }
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
        return all;
    }

    // Leaves out each event's result, which a test has to check through events().
    std::vector<Step> steps() const {
        std::vector<Step> out;
        for (const DeviceEvent& e : events())
            out.push_back({static_cast<char>(e.fd), e.kind, e.request, e.number, e.record});
        return out;
    }

    std::unique_ptr<board::DisplayBoard> display_;
};

TEST_F(Osdcheck, SendsTheTenStepsInOrderAndReleasesEverything) {
    start(800, 480);
    // 1,152,000 bytes, three for each pixel.
    const std::uint32_t size = 800 * 480 * 3;
    const std::uint32_t a0 = board::ChunkMemNode::kBase;
    // Blocks begin on 4096-byte pages, so the size is rounded up: 1,152,000 is 281.25 pages, which
    // makes 282 pages or 1,155,072 bytes from one block to the next.
    const std::uint32_t a1 = a0 + (size + 4095) / 4096 * 4096;
    const std::uint32_t a2 = a1 + (size + 4095) / 4096 * 4096;
    // What each wait follows, and the OSD blocks' bytes while the frame shows.
    std::vector<unsigned long> before_wait;
    // One pixel more than each layer needs, 200 x 100 x 2 + 2 and 100 x 50 x 2 + 2, to see whether
    // painting runs past the end.
    Bytes osd0(40'002), osd1(10'002);
    // The blocks are freed by the time the program returns, so their contents have to be read
    // during the five-second wait, while the frame is on show.
    board_io::set_sleep_observer([&](unsigned seconds) {
        before_wait.push_back(events().back().request);
        if (seconds != 5) return;
        EXPECT_TRUE(display_->chunkmem().read(a1, osd0.size(), osd0.data()));
        EXPECT_TRUE(display_->chunkmem().read(a2, osd1.size(), osd1.data()));
    });

    Result r = run_osdcheck();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    char expected_out[200];
    std::snprintf(expected_out, sizeof expected_out,
                  "dispDev = 3\npriMem.addr=0x%x\nosd0.addr=0x%x\nosd1.addr=0x%x\n", a0, a1, a2);
    EXPECT_EQ(r.out, expected_out);

    // All three blocks are asked for with the primary layer's size, although the OSD layers need
    // far less. The address is still 0 in what is sent.
    auto alloc = record('m', CHUNKMEM_REQ_ALLOC, Le{}.u32(0).u32(0).u32(size));
    // The fields add up to 44 bytes, the 0x2C in the request code. The line length is in bytes:
    // 800 x 3 is 2400 for the primary layer, 200 x 2 is 400 for the first OSD layer.
    auto layer = [](unsigned long req, unsigned w, unsigned h, unsigned line, unsigned format,
                    std::uint32_t at) {
        return record('d', req, Le{}.u16(w).u16(h).u16(line).u8(format).u8(0).u32(at).zeros(32));
    };
    auto rect = [](unsigned long req, unsigned x, unsigned y, unsigned w, unsigned h) {
        return record('d', req, Le{}.u16(x).u16(y).u16(w).u16(h).zeros(4));
    };
    auto blend = [](unsigned long req, unsigned level) {
        return record('d', req, Le{}.u32(1).u32(0).u16(level).zeros(2));
    };
    auto release = [&](std::uint32_t at) {
        return record('m', CHUNKMEM_REQ_FREE, Le{}.u32(0).u32(at).u32(size));
    };
    // The panel size is asked before the memory is opened because the block sizes depend on it.
    // Each layer is set up before it is switched on, and the display is closed before the memory
    // it showed is released.
    std::vector<Step> expected = {
        open_of('d'),
        number(0x40046401, 0),
        record('d', 0x80046403, Le{}.zeros(4)),
        open_of('m'),
        alloc,
        alloc,
        alloc,
        layer(0x402C6411, 800, 480, 2400, 4, a0),
        number(0x40046410, 1),
        layer(0x402C6481, 200, 100, 400, 0, a1),
        number(0x40046480, 1),
        rect(0x400C6482, 10, 10, 200, 100),
        blend(0x40046485, 50),
        layer(0x402C6491, 100, 50, 200, 0, a2),
        number(0x40046490, 1),
        rect(0x400C6492, 50, 80, 100, 50),
        blend(0x40046495, 80),
        record('d', 0x40046451, Le{}.u32(7).u32(100).u32(0xFF0000)),
        number(0x40046450, 1),
        number(0x6402, 0),
        number(0x6409, 0),
        close_of('d'),
        release(a0),
        release(a1),
        release(a2),
        close_of('m'),
    };
    EXPECT_EQ(steps(), expected);
    for (const DeviceEvent& e : events()) EXPECT_EQ(e.result, 0) << std::hex << e.request;

    EXPECT_EQ(board_io::sleeps(), (std::vector<unsigned>{1, 5, 3}));
    // The waits of 1, 5 and 3 seconds follow the last allocation, request 0x6402 and request
    // 0x6409.
    EXPECT_EQ(before_wait, (std::vector<unsigned long>{CHUNKMEM_REQ_ALLOC, 0x6402, 0x6409}));

    // The OSD layers' pixels, and nothing past them.
    auto count = [](const Bytes& b, unsigned pixel) {
        // Counts matching pixels from the start and stops at the first other one. Since the buffer
        // holds one pixel more than the layer, an exact 20,000 also shows that the next pixel
        // differs.
        std::size_t n = 0;
        while (n * 2 + 1 < b.size() && unsigned(b[n * 2] | b[n * 2 + 1] << 8) == pixel) ++n;
        return n;
    };
    EXPECT_EQ(count(osd0, 0xF800), 20'000u);
    EXPECT_EQ(osd0[40'000] | osd0[40'001], 0);
    EXPECT_EQ(count(osd1, 0x07E0), 5'000u);
    EXPECT_EQ(osd1[10'000] | osd1[10'001], 0);

    EXPECT_EQ(display_->chunkmem().live_blocks(), 0u);
    EXPECT_EQ(display_->chunkmem().live_mappings(), 0u);
    EXPECT_EQ(board_io::open_descriptors(), 0u);
}

TEST_F(Osdcheck, TheFrameShowsBothOsdLayersBlendedOverThePrimary) {
    start(320, 240);
    ASSERT_EQ(run_osdcheck().status, 0);
    ASSERT_EQ(display_->disp().frames(), 1u);
    board::Frame f = display_->disp().frame();
    ASSERT_EQ(f.width, 320u);
    ASSERT_EQ(f.height, 240u);
    using Rgb = std::array<std::uint8_t, 3>;
    // The levels are percentages with the fraction cut: red at 50 is 255 x 50 / 100 = 127, green
    // at 80 is 204. Where green lies over red, 20 percent of 127 remains, which is 25.
    const Rgb black{0, 0, 0}, half_red{127, 0, 0}, green_on_red{25, 204, 0}, green{0, 204, 0};
    // The points sit on both sides of the edges. The red layer covers x 10 to 209 and y 10 to 109,
    // the green one x 50 to 149 and y 80 to 129.
    const struct {
        unsigned x, y;
        Rgb rgb;
    } points[] = {
        {9, 9, black},     {10, 10, half_red}, {209, 109, half_red},   {210, 50, black},
        {160, 110, black}, {49, 90, half_red}, {50, 80, green_on_red}, {149, 109, green_on_red},
        {149, 129, green}, {150, 129, black},  {60, 130, black},       {319, 239, black},
    };
    for (const auto& p : points) EXPECT_EQ(f.at(p.x, p.y), p.rgb) << p.x << "," << p.y;
    // Counts nonzero color bytes, not pixels, so a pixel with both red and green counts twice:
    // 20,000 for red, 3,000 for green in the 30 shared rows, 2,000 for the 20 rows of green alone,
    // 25,000 in all.
    std::size_t lit = 0;
    for (std::uint8_t v : f.rgb) lit += v != 0;
    // Only inside the two rectangles: 200 x 100 red, of which 100 x 50 also green, and 100 x 20 green alone.
    EXPECT_EQ(lit, 200u * 100 + 100 * 30 + 100 * 20);
}

TEST_F(Osdcheck, WithoutTheDisplayItGoesOnAndFails) {
    start(800, 480, {DISP_PATH});
    Result r = run_osdcheck();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "dispDev = -1\npriMem.addr=0x0\nosd0.addr=0x0\nosd1.addr=0x0\n");
    EXPECT_THAT(r.err, ::testing::HasSubstr("/dev/disp0"));
    // The panel size was never read: blocks of 0 bytes are refused, nothing is painted.
    std::vector<Step> mem;
    for (const Step& s : steps()) mem.push_back(s);
    // Open, three refused allocations and close. No release is sent, as there is no block to give
    // back, and the missing display leaves no step.
    ASSERT_EQ(mem.size(), 5u);
    EXPECT_EQ(mem[1].request, CHUNKMEM_REQ_ALLOC);
    EXPECT_EQ(mem[4], close_of('m'));
    EXPECT_EQ(display_->chunkmem().live_mappings(), 0u);
    EXPECT_EQ(board_io::sleeps(), (std::vector<unsigned>{1, 5, 3}));
    EXPECT_EQ(board_io::open_descriptors(), 0u);
}

TEST_F(Osdcheck, WithoutTheMemoryItGoesOnPaintsNothingAndFails) {
    start(800, 480, {CHUNKMEM_PATH});
    Result r = run_osdcheck();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "dispDev = 3\npriMem.addr=0x0\nosd0.addr=0x0\nosd1.addr=0x0\n");
    EXPECT_THAT(r.err, ::testing::HasSubstr("/dev/chunkmem"));
    // Every display request still goes out, and the frame stays black.
    std::size_t requests = 0;
    for (const Step& s : steps()) requests += s.kind == DeviceEvent::kRequest;
    // The full run has 22 requests; without the three allocations and three releases 16 remain.
    EXPECT_EQ(requests, 16u);
    board::Frame f = display_->disp().frame();
    EXPECT_TRUE(std::all_of(f.rgb.begin(), f.rgb.end(), [](std::uint8_t v) { return v == 0; }));
}

// Blocks refused or too small for a layer: the other steps go on, no pixel
// goes into a block too small for its layer, the result is 1.
TEST_F(Osdcheck, ABlockItLacksOrThatIsTooSmallGetsNoPixels) {
    // refuse_after is how many allocations succeed, with ~0u for no limit. A 100 x 50 panel gives
    // 15,000 bytes, too few for the red layer's 40,000 but enough for the green one's 10,000. At
    // 100 x 133 the block is 39,900 bytes, 100 short, though its rounded 40,960 would do: the size
    // asked for decides, not the pages.
    const struct {
        const char* name;
        std::uint16_t width, height;
        unsigned refuse_after;
        bool osd0_red, osd1_green;
    } cases[] = {
        {"only the first block", 800, 480, 1u, false, false},
        {"only two blocks", 800, 480, 2, true, false},
        {"blocks of 15,000 bytes", 100, 50, ~0u, false, true},
        {"blocks of 39,900 bytes", 100, 133, ~0u, false, true},
        {"a 0 x 0 panel", 0, 0, ~0u, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.width, c.height);
        display_->chunkmem().refuse_after(c.refuse_after);
        // The first pixel of each OSD block while the frame shows; 0 for a block it lacks.
        unsigned first[2] = {0, 0};
        // Drops the waits of the case before, which would otherwise add to the three expected
        // below.
        board_io::reset_commands();
        board_io::set_sleep_observer([&](unsigned seconds) {
            if (seconds != 5) return;
            std::uint32_t block = (std::uint32_t{c.width} * c.height * 3 + 4095) / 4096 * 4096;
            // Block 0 is the primary layer's, so the OSD blocks are the second and third, hence i
            // + 1. A failed read leaves the 0 in place.
            for (int i = 0; i < 2; ++i) {
                std::uint8_t p[2] = {0, 0};
                if (display_->chunkmem().read(board::ChunkMemNode::kBase + (i + 1) * block, 2, p))
                    first[i] = p[0] | p[1] << 8;
            }
        });
        Result r = run_osdcheck();
        // One lacking layer is enough for a failure, even where the other was painted.
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, ::testing::Not(::testing::IsEmpty()));
        EXPECT_EQ(board_io::sleeps(), (std::vector<unsigned>{1, 5, 3}));
        EXPECT_EQ(first[0], c.osd0_red ? 0xF800u : 0u);
        EXPECT_EQ(first[1], c.osd1_green ? 0x07E0u : 0u);
        EXPECT_EQ(display_->chunkmem().live_blocks(), 0u);
        EXPECT_EQ(display_->chunkmem().live_mappings(), 0u);
        EXPECT_EQ(board_io::open_descriptors(), 0u);
        display_.reset();
    }
}

// The layer set-up's line length has 16 bits: the widest panel it holds is
// 21,845 pixels of three bytes; a wider one's set-up is refused, not cut,
// the primary layer stays off and the other steps go on.
TEST_F(Osdcheck, APanelWhoseLinesTheRecordCannotHoldIsRefusedAndItsLayerLeftOff) {
    // 21,845 x 3 is 65,535, the largest 16-bit value. 21,846 x 3 is 65,538, which would be cut to
    // 2. With two lines even the narrowest panel gives blocks of 131,070 bytes, so the OSD layers
    // fit and only the line length decides.
    const struct {
        std::uint16_t width;
        bool sent;
    } cases[] = {{21845, true}, {21846, false}, {65535, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        start(c.width, 2);
        board_io::reset_commands();
        Result r = run_osdcheck();
        std::vector<Step> setups;
        std::size_t requests = 0, enables = 0;
        for (const Step& s : steps()) {
            requests += s.kind == DeviceEvent::kRequest;
            if (s.kind == DeviceEvent::kRequest && s.request == DISP_REQ_PRI_SETUP) setups.push_back(s);
            enables += s.kind == DeviceEvent::kRequest && s.request == DISP_REQ_PRI_ENABLE;
        }
        EXPECT_EQ(r.status, c.sent ? 0 : 1) << r.err;
        EXPECT_EQ(enables, c.sent ? 1u : 0u);
        // The two requests left out are the primary layer's set-up and its enabling.
        EXPECT_EQ(requests, c.sent ? 22u : 20u);  // every other step goes out
        if (c.sent) {
            ASSERT_EQ(setups.size(), 1u);
            // Bytes 4 and 5 hold the line length, after width and height.
            EXPECT_EQ(setups[0].record[4] | setups[0].record[5] << 8, 65535);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(setups.empty());
            EXPECT_THAT(r.err, ::testing::HasSubstr("does not fit the layer set-up"));
        }
        EXPECT_EQ(display_->chunkmem().live_blocks(), 0u);
        EXPECT_EQ(board_io::open_descriptors(), 0u);
        display_.reset();
    }
}

TEST_F(Osdcheck, TheMemoryRefusesBeyondItsLimitAndMapsOnlyItsBlocks) {
    start(800, 480);
    board::ChunkMemNode& mem = display_->chunkmem();
    // The first block takes 6,000 of the 10,000 bytes, so a second of that size must be refused
    // until the first is freed.
    mem.limit(10'000);
    int fd = board_io_open(CHUNKMEM_PATH, O_RDWR);
    chunkmem_block a{0, 0, 6'000}, b{0, 0, 6'000};
    EXPECT_EQ(board_io_ioctl(fd, CHUNKMEM_REQ_ALLOC, &a), 0);
    EXPECT_EQ(board_io_ioctl(fd, CHUNKMEM_REQ_ALLOC, &b), -1);
    EXPECT_EQ(errno, ENOMEM);
    // The bound is the block's exact size: 6,001 bytes are refused although they lie in the same
    // page as the block's end.
    EXPECT_EQ(board_io_mmap(6'001, PROT_WRITE, MAP_SHARED, fd, a.addr), MAP_FAILED);  // past the block
    EXPECT_EQ(board_io_mmap(16, PROT_WRITE, MAP_SHARED, fd, a.addr - 16), MAP_FAILED);
    void* map = board_io_mmap(6'000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, a.addr);
    ASSERT_NE(map, MAP_FAILED);
    static_cast<std::uint8_t*>(map)[5'999] = 0xA5;
    EXPECT_EQ(board_io_ioctl(fd, CHUNKMEM_REQ_FREE, &a), 0);  // the mapping keeps its bytes
    static_cast<std::uint8_t*>(map)[0] = 1;
    EXPECT_EQ(board_io_munmap(map, 6'000), 0);
    EXPECT_EQ(board_io_ioctl(fd, CHUNKMEM_REQ_FREE, &a), -1);  // once only
    // Fits now because the limit counts live blocks, not all those ever given.
    EXPECT_EQ(board_io_ioctl(fd, CHUNKMEM_REQ_ALLOC, &b), 0);
    EXPECT_GT(b.addr, a.addr);  // addresses are not given twice
    board_io_close(fd);         // frees what the descriptor held
    EXPECT_EQ(mem.live_blocks(), 0u);
}

#ifdef FABRINO_HAVE_PNG
TEST_F(Osdcheck, TheFrameIsSavedAsAPngOfThePanel) {
    // The process number in the name keeps test processes that run together from sharing the file.
    auto path = std::filesystem::temp_directory_path() / ("osdcheck_" + std::to_string(getpid()) + ".png");
    // start() passes an empty picture path, so the board is made here directly.
    display_ = std::make_unique<board::DisplayBoard>(board::DisplaySetup{320, 240, path.string()},
                                                     std::set<std::string>{});
    ASSERT_EQ(run_osdcheck().status, 0);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    // The format is set after the header is read, which fills it in from the file, and before the
    // size is worked out, which depends on it: 320 x 240 x 3 is 230,400 bytes.
    image.format = PNG_FORMAT_RGB;
    Bytes rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 240u);
    EXPECT_EQ(rgb, display_->disp().frame().rgb);
    std::filesystem::remove(path);

    std::string error;
    EXPECT_FALSE(board::save_png(board::Frame{}, path.string(), &error));
    // This frame has a size and pixels, so the failure comes from the folder that doesn't exist.
    EXPECT_FALSE(board::save_png(board::Frame{1, 1, {0, 0, 0}}, "/nonexistent/dir/x.png", &error));
    EXPECT_FALSE(error.empty());
}
#endif

}  // namespace
