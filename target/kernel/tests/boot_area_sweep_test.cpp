// Sessions on a multi-level chip the layer sees with few blocks: a
// factory-bad block at each block of the boot area in turn, then a fresh
// bring-up that reads every partition back (where no header can be placed
// the session ends with its error before it writes anything); streams and
// tables stored out of turn; flash the next bring-up cannot trust.
#include <functional>
#include <ostream>
#include <random>

#include "isp_fixture.h"
#include "simnand/presets.h"

namespace isp {
namespace {

// Writes a boot area through the layer's ISP requests on a simulated chip cut down to 64 blocks,
// then mostly loads the layer again on the same flash contents to see what a fresh start makes of
// them. A session runs in a fixed order: erase, make and put the headers, configure the boot
// partitions, write the partitions, and store the tables and then the headers. The sweep repeats
// this with different bad blocks, while other tests break the order or damage stored values and
// expect an error. Counting programs and erases before and after shows that a refused request left
// the flash alone.
constexpr std::uint32_t kBlocks = 64;      // the chip's first blocks: room for the boot area and more
constexpr std::uint8_t kStrongPages = 16;  // the first of the strong pages: short boot blocks
constexpr int kHeaderBlock0Bad = -12012, kHeaderBlock1Bad = -12013, kInvalid = -22;

// A result other than 0 means that configuring must fail with that code and the rest of the
// session is not run.
struct Row {
    std::vector<std::uint32_t> bad;
    int configured;  // the boot partitions' configuration result
};

// Found by the test framework through the namespace of Row; it makes a failure name the bad blocks
// instead of dumping raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << "bad blocks {";
    for (std::uint32_t b : row.bad) *os << ' ' << b;
    *os << " } configured " << row.configured;
}

// Blocks 3 and 4 give bad_3_4. The empty list gets a name of its own, and each row needs a
// different list because the names must be unique.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    std::string name = "bad";
    for (std::uint32_t b : info.param.bad) name += "_" + std::to_string(b);
    return info.param.bad.empty() ? "no_bad" : name;
}

// A K9GBG08U0A whose layer sees few blocks and short boot blocks.
class SmallMlc : public Layer {
protected:
    const simnand::ChipPreset& preset() { return simnand::known_id_preset("K9GBG08U0A"); }
    // A reference into the layer's own control data, so writing through it changes what the layer
    // works with.
    hal_nand_chip_profile_t& profile() { return control()->native.profile[0]; }
    // The layer sees only the chip's first kBlocks blocks (the maker's extra
    // blocks among them).
    void shrink() {
        // Both totals change together, since the blocks per plane have to agree with the whole.
        // This has to be repeated after anything that detects the chip again.
        profile().total_block = kBlocks;
        profile().total_block_per_plane = kBlocks / profile().plane_number;
    }
    // Has to follow the last change to a header's fields, as the sums cover the contents. The
    // auxiliary and the boot header have a checksum each.
    void checksums(NandDriverHeader_st& h) {
        s().fn<void(aux_header_t*)>("hal_nand_cal_aux_header_checksum")(&h.aux);
        s().fn<void(NandProfileHeader_st*)>("hal_nand_cal_header_checksum")(&h.boot);
    }
    // Erase-all by `option` and headers made from the chip for the few
    // blocks and short boot blocks, not yet put.
    void erase_and_make_headers(HeaderSet& mine, std::uint32_t option) {
        // Shrinking comes first so that the erase already works on the small chip. The ASSERTs
        // leave only this helper; a caller goes on unless it checks for a fatal failure.
        shrink();
        for (int ret : erase_all(option, 2048)) ASSERT_EQ(ret, 0);
        mine.set_counts();
        ASSERT_EQ(headers_request(NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER, mine.addr()), 0);
        shrink();  // the request detects the chip again
        // The header made from the chip describes its full size, so the block number and strong
        // pages are replaced here. The strong page count is set in the profile too, to keep the
        // two alike, and the checksums come last.
        mine[0].boot.BlockNum = header_block_num();
        mine[0].aux.strong_page_block = profile().strong_page_block = kStrongPages;
        checksums(mine[0]);
    }
    // A board with the chip, the session open.
    void open_session() {
        // The order matters: the node exists only once the layer is loaded, and the ISP session is
        // opened through it.
        load_one(preset());
        ASSERT_EQ(open_node(), 3);
        ASSERT_EQ(isp_open(), 0);
    }
    std::uint16_t header_block_num() {
        // Leaves out the maker's extra blocks of each internal die. One die with 4 of them, for
        // example, would make it 60 of the 64.
        return (std::uint16_t)(kBlocks - profile().internal_die_number * profile().die_extended_block_number);
    }
    std::vector<std::uint32_t> good_blocks() {
        const hal_nand_gbt_t& t = control()->gbt[0];
        std::vector<std::uint32_t> blocks;
        // The table stores a base for each run of 128 good blocks and an offset for each block.
        // Entry 130, for instance, is base[1] plus offset[130].
        for (std::uint32_t g = 0; g < t.good_block; ++g) blocks.push_back(t.base[g / 128] + t.offset[g]);
        return blocks;
    }
    NandUserPartitionHeader_st* partitions() {
        return s().fn<NandUserPartitionHeader_st*()>("hal_nand_user_partition_header")();
    }
    static std::unique_ptr<UserBuffer> mapped(const Bytes& b) {
        // The requests carry only the buffer's address, so the caller has to keep the returned
        // pointer until the last request that uses it is done.
        auto buf = std::make_unique<UserBuffer>(b.size());
        buf->bytes() = b;
        return buf;
    }
    int stream(unsigned code, const Bytes& data) {
        auto buf = mapped(data);
        int ret = 0;
        // Sends the data as one piece between start and end. The last field presets the result to
        // 1, so a request that never fills it in does not pass for success.
        for (hal_nand_isp_write_bl_t r :
             {hal_nand_isp_write_bl_t{HAL_NAND_ISP_ACTION_START, {}, 0, 0, 1},
              hal_nand_isp_write_bl_t{
                  HAL_NAND_ISP_ACTION_CONTINUE, {}, buf->addr(), (std::uint32_t)data.size(), 1},
              hal_nand_isp_write_bl_t{HAL_NAND_ISP_ACTION_END, {}, 0, 0, 1}})
            if (ret == 0) ret = call(code, r).ret;
        // After the first failure the remaining requests are skipped and that code is returned.
        return ret;
    }
    int write_small(unsigned code, const Bytes& data) {
        auto buf = mapped(data);
        // One request carries the whole image, with no start or end around it. The result is
        // preset to 1 here as well.
        return call(code, hal_nand_isp_write_scanram_t{buf->addr(), (std::uint32_t)data.size(), 1}).ret;
    }
    int user_partitions() {
        UserBuffer app(2 * sizeof(nand_user_partition_t)), data(sizeof(nand_user_partition_t));
        // Both entries go to the application list, and the first one also serves as the single
        // data entry. The fresh start later looks for 2 and 1 entries and a size of 3000 in the
        // second.
        const nand_user_partition_t entries[] = {{500, 1000, 0x11, 0, 0}, {1000, 3000, 0x12, 0, 0}};
        std::memcpy(app.data(), entries, sizeof entries);
        std::memcpy(data.data(), entries, sizeof entries[0]);
        int ret = 0;
        // Configuring only hands over the lists, index 1 with two entries and index 2 with one.
        // The store has to come last to write both.
        for (hal_nand_isp_user_partition_t r :
             {hal_nand_isp_user_partition_t{1, HAL_NAND_ISP_USER_PARTITION_CONFIG, 1, 2, app.addr()},
              hal_nand_isp_user_partition_t{1, HAL_NAND_ISP_USER_PARTITION_CONFIG, 2, 1, data.addr()},
              hal_nand_isp_user_partition_t{1, HAL_NAND_ISP_USER_PARTITION_STORE, 0, 0, 0}})
            if (ret == 0) ret = call(NAND_IOCTL_ISP_USER_PARTITION, r).ret;
        return ret;
    }
    Bytes read_back(std::uint16_t which, std::uint8_t block_copy, std::size_t size) {
        // Room for 16 sectors, 8192 bytes, is more than the largest image of 7000. The 0xEE
        // filling keeps bytes that the request did not deliver from looking like data.
        UserBuffer out(16 * 512, 0xEE);
        hal_nand_isp_read_boot_partition_t r{};
        r.which_partition = which;
        r.which_block_copy = block_copy;
        r.bulk_size_in_sector = 16;
        r.data = out.addr();
        r = call(NAND_IOCTL_ISP_READ_BOOT_PARTITION, r);
        EXPECT_EQ(r.ret, 0) << which << " copy " << int(block_copy);
        // Cuts off what the read returned beyond the image. A read that returns too little gives a
        // shorter result, which then fails the comparison.
        return Bytes(out.data(), out.data() + std::min<std::size_t>(size, r.ret_size_in_sector * 512));
    }
};

class BootAreaSweep : public SmallMlc, public ::testing::WithParamInterface<Row> {};

TEST_P(BootAreaSweep, TheSessionPlacesAroundTheBadBlockAndAFreshBringUpReadsItAllBack) {
    const Row& row = GetParam();
    // The fixed seed gives every row the same images, so rows differ only in their bad blocks.
    std::mt19937 rng(5);
    Bytes scanram(3000), smallbl(2000), hwpreinit(4000), bl(7000);
    for (Bytes* b : {&scanram, &smallbl, &hwpreinit, &bl})
        for (auto& byte : *b) byte = (std::uint8_t)rng();
    Bytes headers[4];
    std::vector<std::uint32_t> good;

    // Runs the first session with the row's blocks marked bad and returns the flash contents for
    // the second load. Headers and good blocks are copied out because the first layer's memory
    // cannot be used afterwards.
    auto cells = flash_after(
        preset(),
        [&] {
            HeaderSet mine;
            erase_and_make_headers(mine, 0);
            ASSERT_EQ(driver_headers(HAL_NAND_ISP_HEADER_PUT, mine.addr()), 0);
            // Taken after the erase and the header put, so the comparison covers the configuration
            // request alone.
            const unsigned long before = chip().programs_and_erases();
            ASSERT_EQ(configure_boot_partitions({3000, 2000, 4000, 7000}), row.configured);
            if (row.configured) {
                EXPECT_EQ(chip().programs_and_erases(), before) << "nothing written";
                return;
            }
            EXPECT_EQ(write_small(NAND_IOCTL_ISP_WRITE_SCANRAM, scanram), 0);
            EXPECT_EQ(write_small(NAND_IOCTL_ISP_WRITE_SMALLBL, smallbl), 0);
            EXPECT_EQ(stream(NAND_IOCTL_ISP_WRITE_HWPREINIT, hwpreinit), 0);
            EXPECT_EQ(stream(NAND_IOCTL_ISP_WRITE_BL, bl), 0);
            // Tables go before headers, and both after the configuration, which decides where the
            // tables are placed.
            EXPECT_EQ(call(NAND_IOCTL_ISP_HANDLE_GBT,
                           hal_nand_isp_handle_gbt_t{1, HAL_NAND_ISP_HEADER_STORE, {}, 0})
                          .ret,
                      0);
            EXPECT_EQ(driver_headers(HAL_NAND_ISP_HEADER_STORE), 0);
            EXPECT_EQ(user_partitions(), 0);
            // Copied after the store, so that they hold what the fresh start should find, for all
            // four chip selects.
            for (int cs = 0; cs < 4; ++cs) headers[cs] = layer_header(cs);
            good = good_blocks();
        },
        row.bad);
    // An ASSERT inside the lambda ends only the lambda, so a failed session has to be caught here
    // before its flash is loaded again.
    if (row.configured || HasFatalFailure()) return;

    load_on(preset(), cells, "hal_nand_pin_mode=2 hal_nand_disable_read_header=0");
    ASSERT_EQ(open_node(), 3) << s().log();
    EXPECT_EQ(layer_header(0), headers[0]);
    // shrink() is not called in this load, so 64 blocks can only come from the stored header, not
    // from the chip's ID.
    EXPECT_EQ(profile().total_block, kBlocks);
    EXPECT_EQ(profile().strong_page_block, kStrongPages);
    EXPECT_TRUE(control()->gbt[0].valid);
    EXPECT_EQ(good_blocks(), good);
    // Equal lists alone would not show this: a bad block could be in both.
    for (std::uint32_t b : row.bad) EXPECT_EQ(std::count(good.begin(), good.end(), b), 0) << b;
    ASSERT_NE(partitions(), nullptr);
    EXPECT_EQ(partitions()->nr_app, 2);
    EXPECT_EQ(partitions()->nr_data, 1);
    EXPECT_EQ(partitions()->app[1].part.partition_size, 3000u);

    ASSERT_EQ(isp_open(), 0);
    struct Part {
        std::uint16_t which;
        const Bytes* written;
    };
    // Both copies are read, because a bad block may affect the placing of one and not the other.
    for (Part p : {Part{HAL_NAND_BOOT_PART_SCANRAM, &scanram}, Part{HAL_NAND_BOOT_PART_SMALLBL, &smallbl},
                   Part{HAL_NAND_BOOT_PART_HWPREINIT, &hwpreinit}, Part{HAL_NAND_BOOT_PART_BOOTLOADER, &bl}})
        for (std::uint8_t copy : {0, 1})
            EXPECT_EQ(read_back(p.which, copy, p.written->size()), *p.written) << p.which;
    // Loading the headers again on request must give the same four as the start did.
    EXPECT_EQ(driver_headers(HAL_NAND_ISP_HEADER_LOAD), 0);
    for (int cs = 0; cs < 4; ++cs) EXPECT_EQ(layer_header(cs), headers[cs]) << cs;
}

// Tables stored before the boot partitions were configured: the header's
// table start bytes are still 0, the header blocks.
TEST_F(SmallMlc, TablesStoredBeforeTheBootAreaIsPlacedLeaveTheHeaderBlocksAlone) {
    open_session();
    HeaderSet mine;
    erase_and_make_headers(mine, 2);
    // Puts real headers on the flash first, so there is something that a wrongly placed table
    // would destroy.
    ASSERT_EQ(headers_request(NAND_IOCTL_ISP_WRITE_HEADER, mine.addr()), 0);
    ASSERT_EQ(driver_headers(HAL_NAND_ISP_HEADER_PUT, mine.addr()), 0);
    // Confirms the starting condition: without it the refusal below would not be about an unplaced
    // table.
    ASSERT_EQ(control()->driver_header[0].header.boot.CS0_BlockMappingTable_StartBlock, 0);
    const unsigned long before = chip().programs_and_erases();
    EXPECT_EQ(
        call(NAND_IOCTL_ISP_HANDLE_GBT, hal_nand_isp_handle_gbt_t{1, HAL_NAND_ISP_HEADER_STORE, {}, 0}).ret,
        kInvalid);
    EXPECT_EQ(chip().programs_and_erases(), before);
    UserBuffer out(HAL_NAND_DRIVER_HEADER_SIZE);
    EXPECT_EQ(read_header(0, HAL_NAND_HEADER_READ_BOTH, out), 0);
    // The count above shows that nothing was written; this shows that the header can still be read
    // in full.
    EXPECT_EQ(out.bytes(), mine.bytes(0));
}

class PlacedSession : public SmallMlc {
protected:
    // Leaves a session with headers put and the four partitions placed but still empty, so that a
    // test can start with its first stream request. The sizes are those of the images in the
    // sweep.
    void SetUp() override {
        open_session();
        HeaderSet mine;
        erase_and_make_headers(mine, 2);
        ASSERT_EQ(driver_headers(HAL_NAND_ISP_HEADER_PUT, mine.addr()), 0);
        ASSERT_EQ(configure_boot_partitions({3000, 2000, 4000, 7000}), 0);
    }
    int bl_stream(std::uint8_t action, std::uint32_t data = 0, std::uint32_t size = 0,
                  unsigned code = NAND_IOCTL_ISP_WRITE_BL) {
        hal_nand_isp_write_bl_t r{};
        r.action = action;
        r.data = data;
        r.bulk_size_in_byte = size;
        // Preset to a value that is neither success nor an expected error, so a request that
        // leaves it alone is noticed.
        r.ret = 1;
        return call(code, r).ret;
    }
};

// A stream belongs to the session and the partition that started it.
TEST_F(PlacedSession, StreamsNotStartedInThisSessionAreRefused) {
    UserBuffer data(8192, 0x5A);
    const unsigned long before = chip().programs_and_erases();
    EXPECT_EQ(bl_stream(HAL_NAND_ISP_ACTION_END), kInvalid) << "never started";
    EXPECT_EQ(bl_stream(HAL_NAND_ISP_ACTION_CONTINUE, data.addr(), 4096), kInvalid);
    // Opens a stream for another partition, so the two refusals that follow are about the wrong
    // owner and not about a missing start.
    ASSERT_EQ(bl_stream(HAL_NAND_ISP_ACTION_START, 0, 0, NAND_IOCTL_ISP_WRITE_HWPREINIT), 0);
    EXPECT_EQ(bl_stream(HAL_NAND_ISP_ACTION_CONTINUE, data.addr(), 4096), kInvalid) << "another partition's";
    EXPECT_EQ(bl_stream(HAL_NAND_ISP_ACTION_END), kInvalid);
    ASSERT_EQ(bl_stream(HAL_NAND_ISP_ACTION_START), 0);
    // Closing the session drops the stream just started; opening a new one does not bring it back.
    ASSERT_EQ(isp_close(), 0);
    ASSERT_EQ(isp_open(), 0);
    EXPECT_EQ(bl_stream(HAL_NAND_ISP_ACTION_CONTINUE, data.addr(), 4096), kInvalid) << "a closed session's";
    EXPECT_EQ(bl_stream(HAL_NAND_ISP_ACTION_END), kInvalid);
    // Covers the successful starts as well: starting a stream does not touch the flash yet.
    EXPECT_EQ(chip().programs_and_erases(), before);
}

// Storing the user partitions between two pieces of a boot-loader stream
// leaves the stream where it was.
TEST_F(PlacedSession, AUserPartitionStoreMidStreamLeavesTheStreamAlone) {
    std::mt19937 rng(3);
    Bytes bl(7000);
    for (auto& byte : bl) byte = (std::uint8_t)rng();
    auto buf = mapped(bl);
    ASSERT_EQ(bl_stream(HAL_NAND_ISP_ACTION_START), 0);
    // The image is split into 4096 and 2904 bytes, with the partition store between them. If the
    // store moved the stream's position or buffer, the read-back below would differ.
    ASSERT_EQ(bl_stream(HAL_NAND_ISP_ACTION_CONTINUE, buf->addr(), 4096), 0);
    ASSERT_EQ(user_partitions(), 0);
    ASSERT_EQ(bl_stream(HAL_NAND_ISP_ACTION_CONTINUE, buf->addr() + 4096, 7000 - 4096), 0);
    ASSERT_EQ(bl_stream(HAL_NAND_ISP_ACTION_END), 0);
    for (std::uint8_t copy : {0, 1}) EXPECT_EQ(read_back(HAL_NAND_BOOT_PART_BOOTLOADER, copy, bl.size()), bl);
    // Makes the layer read the partition header again, so the check that follows rests on the
    // flash and not on what was left in memory.
    EXPECT_EQ(s().fn<int()>("hal_nand_user_partition_info_init")(), 0) << "the stored second header reads";
    EXPECT_EQ(partitions()->nr_app, 2);
}

// Flash the layer cannot trust: a session whose stored header or table is
// corrupted before it goes to flash; the next bring-up ends in an error.
struct Corruption {
    const char* name;
    std::function<void(hal_nand_control_data_t*)> header;  // before the headers are stored
    std::function<void(hal_nand_control_data_t*)> table;   // before the tables are stored
    const char* line;
    bool header_refused;
};

void PrintTo(const Corruption& c, std::ostream* os) {
    *os << c.name;
}

class CorruptedFlash : public SmallMlc, public ::testing::WithParamInterface<Corruption> {};

// The limits are tried from both sides for the address cycles, 0 and 16. For the table, 0x7F7F is
// 32639, far beyond the 64 blocks, and the message names that very block.
const Corruption kCorruptions[] = {
    {.name = "address_cycles_0",
     .header = [](hal_nand_control_data_t* c) { c->driver_header[0].header.boot.addrCycle = 0; },
     .table = nullptr,
     .line = "<2>QRNAND CRIT:cs[0] header addrCycle[0]",
     .header_refused = true},
    {.name = "address_cycles_16",
     .header = [](hal_nand_control_data_t* c) { c->driver_header[0].header.boot.addrCycle = 16; },
     .table = nullptr,
     .line = "<2>QRNAND CRIT:cs[0] header addrCycle[16]",
     .header_refused = true},
    {.name = "boot_loader_168_copies",
     .header = [](hal_nand_control_data_t* c) { c->driver_header[0].header.boot.BtLdrBlkCopies = 168; },
     .table = nullptr,
     .line = "<2>QRNAND CRIT:cs[0] header BtLdrBlkCopies[168]",
     .header_refused = true},
    {.name = "table_past_the_chip",
     .header = nullptr,
     .table = [](hal_nand_control_data_t* c) { c->gbt[0].base[0] = 0x7F7F; },
     .line = "good block[0] at blk[32639]",
     .header_refused = false},
};

TEST_P(CorruptedFlash, TheNextBringUpEndsInAnError) {
    const Corruption& k = GetParam();
    auto cells = flash_after(preset(), [&] {
        HeaderSet mine;
        erase_and_make_headers(mine, 2);
        ASSERT_EQ(driver_headers(HAL_NAND_ISP_HEADER_PUT, mine.addr()), 0);
        ASSERT_EQ(configure_boot_partitions({3000, 2000, 4000, 7000}), 0);
        // Kept so that only the stored table is damaged. The session goes on with the true one
        // when it stores the headers.
        const u16 saved = control()->gbt[0].base[0];
        if (k.table) k.table(control());
        EXPECT_EQ(
            call(NAND_IOCTL_ISP_HANDLE_GBT, hal_nand_isp_handle_gbt_t{1, HAL_NAND_ISP_HEADER_STORE, {}, 0})
                .ret,
            0);
        control()->gbt[0].base[0] = saved;
        if (k.header) k.header(control());
        // The checksums are renewed after the damage, so the header is refused for its bad field
        // and not for a wrong sum.
        checksums(control()->driver_header[0].header);
        EXPECT_EQ(driver_headers(HAL_NAND_ISP_HEADER_STORE), 0);
    });

    load_on(preset(), cells, "hal_nand_pin_mode=2 hal_nand_disable_read_header=0");
    // Called directly, since this start is meant to fail and its own result is wanted.
    EXPECT_NE(s().fn<int()>("hal_nand_init")(), 0);
    EXPECT_TRUE(logged(k.line)) << s().log();
    if (k.header_refused) {
        // A refused header must not leave its values in the profile, which keeps what the chip's
        // ID gave.
        EXPECT_EQ(profile().addr_cycle, 5u) << "the chip's own, from its ID";
    }
    EXPECT_FALSE(control()->gbt[0].valid);
    // Cleaning up has to work even after a start that ended half way.
    EXPECT_EQ(s().fn<int()>("hal_nand_uninit")(), 0);
}

// The entry names use only letters, digits and underscores, as the test framework requires.
INSTANTIATE_TEST_SUITE_P(Inputs, CorruptedFlash, ::testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<Row> rows() {
#ifdef VELLARD_SWEEP_ONE_ROW
    return {{{3}, 0}};  // slow under emulation: the row that split a two-copy partition
#endif
    // Blocks 0 and 1 hold the headers, so a bad one there makes the configuration fail, each with
    // its own code.
    std::vector<Row> r = {{{}, 0}, {{0}, kHeaderBlock0Bad}, {{1}, kHeaderBlock1Bad}};
    // Blocks 2 to 17 give 16 rows, each placed around successfully; with the other five that makes
    // 21.
    for (std::uint32_t b = 2; b < 18; ++b) r.push_back({{b}, 0});
    r.push_back({{3, 4}, 0});
    // With both header blocks bad, the error for block 0 is the one reported.
    r.push_back({{0, 1}, kHeaderBlock0Bad});
    return r;
}

INSTANTIATE_TEST_SUITE_P(EachBlock, BootAreaSweep, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace isp
