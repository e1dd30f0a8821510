/*
 * Checks that the record filled by C code and the byte offsets used on the C++ side agree: the C
 * probe writes named fields, and the tests read the copied bytes back at numeric offsets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "expected_header.h"
#include "hal_nand_boot_header.h"

extern "C" {
// C linkage carries no parameter types, so these must be kept equal to the C definitions by hand.
std::uint32_t c_probe_signature_word(void);
std::uint32_t c_probe_end_signature_word(void);
void c_probe_fill(NandProfileHeader_st* h);
}

namespace hedmaker {
namespace {

using fixtures::Bytes;
using fixtures::value_at;
using fixtures::word_at;

// The C side lays the record out where the record's table says.
TEST(BootHeaderRecord, CFillsTheFieldsAtTheirOffsets) {
    NandProfileHeader_st record;
    c_probe_fill(&record);
    Bytes bytes;
    std::memcpy(bytes.data(), &record, bytes.size());

    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "R7Q5");
    EXPECT_EQ(std::string(bytes.begin() + 1016, bytes.begin() + 1020), "F-14");
    EXPECT_EQ(value_at(bytes, 22, 2), 0x0800u);
    EXPECT_EQ(bytes[628], 0x21);
    EXPECT_EQ(value_at(bytes, 646, 2), 8u);
    // Entry 63 of the 4-byte table that starts at 368: 368 + 4 * 63 = 620.
    EXPECT_EQ(value_at(bytes, 620, 4), 0xA5A5A5A5u);
    EXPECT_EQ(value_at(bytes, 1014, 2), 0x1234u);

    std::uint32_t sum = 0;
    for (std::size_t offset = 0; offset < 1020; offset += 4) sum += word_at(bytes, offset);
    EXPECT_EQ(value_at(bytes, 1020, 4), sum);
}

TEST(BootHeaderRecord, SignatureWordsAreTheBytesReadLittleEndian) {
    // The characters are 0x52, 0x37, 0x51, 0x35, and the first one is the lowest byte.
    EXPECT_EQ(c_probe_signature_word(), 0x35513752u);
    EXPECT_EQ(c_probe_end_signature_word(), 0x34312D46u);
    EXPECT_EQ(HAL_NAND_BOOT_HEADER_SIGNATURE_WORD, 0x35513752u);
}

}  // namespace
}  // namespace hedmaker
