/*
 * Decides which settings a step shows, and under which labels, from its UI kind and whether it is
 * a boot step. WindowFields and PageFields give the ordered lists from which the settings window
 * makes its rows, and FieldName gives the object names by which it finds the controls again.
 * Nothing here keeps state between calls.
 */
#include "step_fields.h"

#include <stepcontract/step_ui.h>

namespace stepui {

bool IsKnownUIKind(int uiKind) {
    switch (uiKind) {
        case kStepUIWrite:
        case kStepUIRead:
        case kStepUICommand:
        case kStepUIHost:
        case kStepUIQuellanWrite:
            return true;
        default:
            return false;
    }
}

// The boot flag matters only for command steps; a host step or an unknown kind gives false.
bool MovesData(int uiKind, bool bootStep) {
    return uiKind == kStepUIWrite || uiKind == kStepUIQuellanWrite || uiKind == kStepUIRead ||
           (uiKind == kStepUICommand && bootStep);
}

// The order of the list is the order of the rows. A field can mean different things by kind:
// LengthText is a byte count for a read, milliseconds for a host step.
std::vector<FieldSpec> WindowFields(int uiKind, bool bootStep) {
    const FieldSpec alias{StepField::AliasName, "Shown name"};
    const FieldSpec memory{StepField::ChipType, "Memory type"};
    const FieldSpec address{StepField::StartAddress, "Start address"};
    const FieldSpec units{StepField::UnitsPerTransfer, "Units of 512 bytes per block"};
    const FieldSpec readBack{StepField::ReadBackVerify, "Read back and compare"};
    const FieldSpec checkSum{StepField::CheckSumVerify, "Verify the checksum"};
    switch (uiKind) {
        case kStepUIWrite:
            return {alias, {StepField::CodeFile, "Image file"}, memory, address, units, readBack, checkSum};
        case kStepUIQuellanWrite:
            return {alias, {StepField::CodeFile, "Image file"},      memory,   address,
                    units, {StepField::LengthText, "Block byte 13"}, readBack, checkSum};
        case kStepUIRead:
            return {alias,
                    {StepField::CodeFile, "Output file"},
                    memory,
                    address,
                    {StepField::LengthText, "Byte count"},
                    units,
                    {StepField::AppendHubPort, "Append hub and port to the file name"}};
        case kStepUICommand:
            // Without the boot flag a command moves no data, so memory type and address are left
            // out.
            if (!bootStep) return {alias};
            return {alias, {StepField::CodeFile, "Code file"}, memory, address, units, readBack, checkSum};
        case kStepUIHost:
            // The seconds use the address field and its hexadecimal display, so 10 appears as
            // 0x0000000A.
            return {alias, {StepField::StartAddress, "Seconds"}, {StepField::LengthText, "Milliseconds"}};
        default:
            return {};
    }
}

std::vector<FieldSpec> PageFields() {
    return {{StepField::AliasName, "Shown name"}, {StepField::CodeFile, "File"}};
}

// The texts must differ from one another, or findChild could return another field's control.
const char* FieldName(StepField field) {
    switch (field) {
        case StepField::AliasName:
            return "AliasName";
        case StepField::ChipType:
            return "ChipType";
        case StepField::CodeFile:
            return "CodeFile";
        case StepField::LengthText:
            return "LengthText";
        case StepField::StartAddress:
            return "StartAddress";
        case StepField::UnitsPerTransfer:
            return "UnitsPerTransfer";
        case StepField::AppendHubPort:
            return "AppendHubPort";
        case StepField::ReadBackVerify:
            return "ReadBackVerify";
        case StepField::CheckSumVerify:
            return "CheckSumVerify";
    }
    return "";
}

}  // namespace stepui
