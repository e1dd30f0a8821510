// The user procedures of a step and their text in the record's BinaryData:
// "%08X" of the count, then per procedure "%08X" of its index, its text and
// "$". No terminating zero is stored; DataLength gives the length.
#pragma once

#include <stepcontract/step_record.h>

#include <cstdint>
#include <string_view>
#include <vector>

struct tagUserProcedure {
    std::uint32_t Index;
    char Text[64];  // at most 63 bytes and a terminating zero
};

constexpr std::uint32_t kMaxUserProcedures = 30;
// The text a new procedure starts with.
constexpr const char* kDefaultProcedureText = "Erase";
// Ends a procedure's text in the data: its text cannot hold one.
constexpr char kProcedureEnd = '$';

// Reads the data within DataLength into procedures (replaced); the count it
// gives, at most kMaxUserProcedures. A missing "$" ends the reading with the
// procedures read so far.
std::uint32_t DataToProcedures(const S_USBSTEPCONTAIN& record, std::vector<tagUserProcedure>* procedures);

// Writes the data text and DataLength.
void ProceduresToData(const std::vector<tagUserProcedure>& procedures, S_USBSTEPCONTAIN* record);

// An index as typed (at most 15 characters), hexadecimal with or without
// "0x"; the row number when no digit can be read. Saturates at 0xFFFFFFFF.
std::uint32_t ReadProcedureIndex(std::string_view text, std::uint32_t row);

// The text cut to 63 bytes on whole characters.
void SetProcedureText(tagUserProcedure* procedure, std::string_view text);
