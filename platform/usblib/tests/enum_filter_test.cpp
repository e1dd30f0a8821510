/*
 * Checks how an enumeration block becomes a filter and then a pair of USB ids, and how device
 * names are built. The tests write blocks by hand at fixed byte offsets and pass them to
 * DecodeEnumBlock; FilterIds then turns the decoded texts into numbers. ParseUsbId and
 * MakeDeviceName are tested apart, on tables of single texts.
 */
#include "enum_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "device_name.h"
#include "usblib/zv_usb_lib.h"

namespace usblib {
namespace {

// Stores the lowest byte first, one at a time, so neither the host's byte order nor the alignment
// of p matters: 0x01020304 becomes 04 03 02 01.
void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

TEST(EnumBlockTest, DecodesEveryFieldByteByByte) {
    // One byte more than the block, so the block can start unaligned.
    std::array<std::uint8_t, kZVUsbEnumBlockSize + 1> storage{};
    std::uint8_t* block = storage.data() + 1;
    PutLe32(block + 0, 0x01020304);
    PutLe32(block + 4, 7);
    PutLe32(block + 8, 1);
    std::memcpy(block + 12, "0x3F2A", 6);
    std::memset(block + 44, 'P', 32);  // fills its room: no terminator
    PutLe32(block + 76, 0xAABBCCDD);
    // Bytes 80 and 81 make 0x1234, low byte first. Byte 84 is the low half of the third value; its
    // high half stays zero, hence 0x00FF below.
    block[80] = 0x34, block[81] = 0x12, block[84] = 0xFF;
    std::memcpy(block + 86, "extra", 5);

    // The authorize type comes from the second argument, not from the block.
    const EnumFilter filter = DecodeEnumBlock(block, 3);
    EXPECT_EQ(filter.diskType, 0x01020304u);
    EXPECT_EQ(filter.tableType, 7u);
    EXPECT_EQ(filter.authorizeType, 3u);
    EXPECT_TRUE(filter.hasVidPid);
    EXPECT_EQ(filter.vidText, "0x3F2A");
    EXPECT_EQ(filter.pidText, std::string(32, 'P'));
    EXPECT_EQ(filter.extraU32, 0xAABBCCDDu);
    EXPECT_EQ(filter.extraU16[0], 0x1234);
    EXPECT_EQ(filter.extraU16[2], 0x00FF);
    EXPECT_EQ(filter.extraText, "extra");
}

TEST(EnumBlockTest, TextsCountOnlyWhenTheFlagSaysBothAreSet) {
    // Texts of an earlier enumeration may still stand in the block.
    std::array<std::uint8_t, kZVUsbEnumBlockSize> block{};
    std::memcpy(block.data() + 12, "3F2A", 4);
    std::memcpy(block.data() + 44, "0C01", 4);
    // 2 is not zero and still counts as off; of the flags tried here only 1 turns the texts on.
    for (const std::uint32_t flag : {0u, 2u}) {
        PutLe32(block.data() + 8, flag);
        const EnumFilter filter = DecodeEnumBlock(block.data(), 0);
        EXPECT_FALSE(filter.hasVidPid);
        EXPECT_FALSE(FilterIds(filter).has_value());
    }
    PutLe32(block.data() + 8, 1);
    const auto ids = FilterIds(DecodeEnumBlock(block.data(), 0));
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->vendorId, 0x3F2A);
    EXPECT_EQ(ids->productId, 0x0C01);
}

TEST(EnumBlockTest, UsbIdTexts) {
    // Either case and outer spaces are accepted. A bare prefix, five digits, a foreign letter or
    // an inner space give no id, which differs from the id 0 of "0X0".
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"3F2A", 0x3F2A}, {"0x3f2a", 0x3F2A}, {" 0C01 ", 0x0C01}, {"1", 1},   {"0X0", 0},
        {"", {}},         {"0x", {}},         {"12345", {}},      {"G1", {}}, {"3F 2A", {}},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(ParseUsbId(text), id) << '"' << text << '"';
}

TEST(DeviceNameTest, NamesAreFileSafeAndKeptApartByTheirPort) {
    const struct {
        const char* serial;
        const char* portPath;
        const char* name;
    } cases[] = {
        {"ZV0001", "1-2", "ZV0001_1-2"},
        {"", "1-4.2", "NOSN_1-4.2"},
        {"A/B\\C:D *?", "3-1.1.7", "A_B_C_D____3-1.1.7"},
        {"0123456789", "1-1", "0123456789_1-1"},
        {"0123456789", "1-2", "0123456789_1-2"},  // blank devices share a serial
    };
    for (const auto& c : cases) EXPECT_EQ(MakeDeviceName(c.serial, c.portPath), c.name);
    // The 100-character serial counts for 64 and "_1-1" adds 4, so the port survives the cut.
    EXPECT_EQ(MakeDeviceName(std::string(100, 'S'), "1-1").size(), 64u + 4u);
}

}  // namespace
}  // namespace usblib
