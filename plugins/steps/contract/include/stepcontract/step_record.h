// The step record: one script step, handed by pointer from the engine to the
// step plug-ins and settings pages, which all read the same layout.
#pragma once

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr std::size_t kStepNameSize = 260;  // ActionName, AliasName, CodeFile
constexpr std::size_t kStepLengthTextSize = 32;
constexpr std::size_t kStepBinaryDataSize = 4096;

struct S_USBSTEPCONTAIN {
    std::uint32_t Index;
    char ActionName[kStepNameSize];
    char AliasName[kStepNameSize];
    std::uint32_t ActionType;
    std::uint32_t ChipType;     // memory type the step works on
    std::uint32_t CPUTypeCode;  // set when a script is read, never written
    std::uint32_t Disabled;
    std::uint32_t ContinueDoStep;
    std::uint32_t Length;  // the value of LengthText
    char LengthText[kStepLengthTextSize];
    char CodeFile[kStepNameSize];
    std::uint32_t ReadBackVerify;
    std::uint32_t CheckSumVerify;
    std::uint32_t ReadBackShowOption;
    std::uint32_t CheckSumShowOption;
    std::uint32_t ReadBackDisableVerifyOption;
    std::uint32_t CheckSumDisableVerifyOption;
    std::uint32_t DataLength;  // valid bytes of BinaryData, at most 4,096
    std::uint8_t BinaryData[kStepBinaryDataSize];
};

// Settings pages are handed the record together with this size, and plug-ins
// built apart from the engine read every field at these offsets.
constexpr std::size_t kStepRecordSize = 4964;
constexpr std::size_t kStepRecordHeaderSize = 868;
static_assert(sizeof(S_USBSTEPCONTAIN) == kStepRecordSize);
static_assert(alignof(S_USBSTEPCONTAIN) == 4);
static_assert(offsetof(S_USBSTEPCONTAIN, Index) == 0);
static_assert(offsetof(S_USBSTEPCONTAIN, ActionName) == 4);
static_assert(offsetof(S_USBSTEPCONTAIN, AliasName) == 264);
static_assert(offsetof(S_USBSTEPCONTAIN, ActionType) == 524);
static_assert(offsetof(S_USBSTEPCONTAIN, ChipType) == 528);
static_assert(offsetof(S_USBSTEPCONTAIN, CPUTypeCode) == 532);
static_assert(offsetof(S_USBSTEPCONTAIN, Disabled) == 536);
static_assert(offsetof(S_USBSTEPCONTAIN, ContinueDoStep) == 540);
static_assert(offsetof(S_USBSTEPCONTAIN, Length) == 544);
static_assert(offsetof(S_USBSTEPCONTAIN, LengthText) == 548);
static_assert(offsetof(S_USBSTEPCONTAIN, CodeFile) == 580);
static_assert(offsetof(S_USBSTEPCONTAIN, ReadBackVerify) == 840);
static_assert(offsetof(S_USBSTEPCONTAIN, CheckSumVerify) == 844);
static_assert(offsetof(S_USBSTEPCONTAIN, ReadBackShowOption) == 848);
static_assert(offsetof(S_USBSTEPCONTAIN, CheckSumShowOption) == 852);
static_assert(offsetof(S_USBSTEPCONTAIN, ReadBackDisableVerifyOption) == 856);
static_assert(offsetof(S_USBSTEPCONTAIN, CheckSumDisableVerifyOption) == 860);
static_assert(offsetof(S_USBSTEPCONTAIN, DataLength) == 864);
static_assert(offsetof(S_USBSTEPCONTAIN, BinaryData) == kStepRecordHeaderSize);

// Chip family codes of the script's CPU type.
constexpr std::uint32_t kCPUTypeCodeSarnel = 8;
constexpr std::uint32_t kCPUTypeCodeDunvek = 9;
constexpr std::uint32_t kCPUTypeCodeTorvik = 10;
constexpr std::uint32_t kCPUTypeCodeOther = 6;

// The CPU type text of a script, compared without case; anything unknown
// (the empty text and null included) is "other".
inline std::uint32_t CPUTypeCodeFromName(const char* name) {
    if (name == nullptr) return kCPUTypeCodeOther;
    if (strcasecmp(name, "Sarnel") == 0) return kCPUTypeCodeSarnel;
    if (strcasecmp(name, "Dunvek") == 0) return kCPUTypeCodeDunvek;
    if (strcasecmp(name, "Torvik") == 0) return kCPUTypeCodeTorvik;
    return kCPUTypeCodeOther;
}

// The one record copy of every deliverable: the whole header, then DataLength
// bytes of BinaryData (at most 4,096). The target's data beyond that stays as
// it was, so a step can keep its own trailing data. 1, or 0 for a null record.
inline int CopyStepParam(S_USBSTEPCONTAIN* target, const S_USBSTEPCONTAIN* source) {
    if (target == nullptr || source == nullptr) return 0;
    if (target == source) return 1;
    // The header fields lie one after another without gaps (asserted above).
    std::memcpy(target, source, kStepRecordHeaderSize);
    std::size_t count = source->DataLength < kStepBinaryDataSize ? source->DataLength : kStepBinaryDataSize;
    std::memcpy(target->BinaryData, source->BinaryData, count);
    return 1;
}
