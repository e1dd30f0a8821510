// The bus commands the simulated chips decode, by name. Common ones first,
// then the makers' own sequences (read-retry registers, OTP, enhanced SLC).
#pragma once

#include <cstdint>

namespace simnand::op {

// Page reads: 00h address 30h; 01h and 50h move the pointer on 512-byte pages.
inline constexpr std::uint8_t kRead = 0x00;
inline constexpr std::uint8_t kReadSecondHalf = 0x01;
inline constexpr std::uint8_t kReadSpare = 0x50;
inline constexpr std::uint8_t kReadConfirm = 0x30;
inline constexpr std::uint8_t kReadConfirmCache = 0x33;  // a read that a cache read follows
inline constexpr std::uint8_t kCacheReadNext = 0x31;
inline constexpr std::uint8_t kCacheReadLast = 0x3F;
inline constexpr std::uint8_t kChangeReadColumn = 0x05;
inline constexpr std::uint8_t kChangeReadColumnConfirm = 0xE0;

// Programs: 80h address data 10h; 11h and 81h join two planes, 15h caches.
inline constexpr std::uint8_t kProgram = 0x80;
inline constexpr std::uint8_t kProgramSecondPlane = 0x81;
inline constexpr std::uint8_t kChangeWriteColumn = 0x85;
inline constexpr std::uint8_t kProgramConfirm = 0x10;
inline constexpr std::uint8_t kProgramFirstPlane = 0x11;
inline constexpr std::uint8_t kProgramCache = 0x15;

inline constexpr std::uint8_t kErase = 0x60;  // also names the rows of a two-plane read
inline constexpr std::uint8_t kEraseConfirm = 0xD0;

inline constexpr std::uint8_t kReadStatus = 0x70;
inline constexpr std::uint8_t kReadId = 0x90;
inline constexpr std::uint8_t kReadIdOnfi = 0x20;  // the address of 90h that asks for "ONFI"
inline constexpr std::uint8_t kReadParameterPage = 0xEC;
inline constexpr std::uint8_t kGetFeatures = 0xEE;
inline constexpr std::uint8_t kSetFeatures = 0xEF;
inline constexpr std::uint8_t kReset = 0xFF;

// Hynix register file: 36h (address data)... 16h writes, 37h (address data)... reads.
inline constexpr std::uint8_t kHynixSetRegisters = 0x36;
inline constexpr std::uint8_t kHynixSetRegistersDone = 0x16;
inline constexpr std::uint8_t kHynixGetRegisters = 0x37;
// Hynix OTP: with its two entry registers set, 17h 04h 19h opens it and 38h leaves.
inline constexpr std::uint8_t kHynixOtpEnter1 = 0x17;
inline constexpr std::uint8_t kHynixOtpEnter2 = 0x04;
inline constexpr std::uint8_t kHynixOtpEnter3 = 0x19;
inline constexpr std::uint8_t kHynixOtpLeave = 0x38;

// Toshiba read-retry: 5Ch C5h, then 55h register value for each register, then 26h 5Dh.
inline constexpr std::uint8_t kToshibaRetryOpen1 = 0x5C;
inline constexpr std::uint8_t kToshibaRetryOpen2 = 0xC5;
inline constexpr std::uint8_t kToshibaSetRegister = 0x55;
inline constexpr std::uint8_t kToshibaRetryApply1 = 0x26;
inline constexpr std::uint8_t kToshibaRetryApply2 = 0x5D;

// Status byte bits.
inline constexpr std::uint8_t kStatusFail = 0x01;
inline constexpr std::uint8_t kStatusFailPrevious = 0x02;
inline constexpr std::uint8_t kStatusArrayReady = 0x20;
inline constexpr std::uint8_t kStatusReady = 0x40;
inline constexpr std::uint8_t kStatusWritable = 0x80;

}  // namespace simnand::op
