// Which record fields each kind of settings window edits, and how they are
// labelled: the one description that the windows are built from.
#pragma once

#include <vector>

namespace stepui {

enum class StepField {
    AliasName,
    ChipType,
    CodeFile,
    LengthText,
    StartAddress,
    UnitsPerTransfer,
    AppendHubPort,
    ReadBackVerify,
    CheckSumVerify,
};

struct FieldSpec {
    StepField field;
    const char* label;
};

bool IsKnownUIKind(int uiKind);

// Whether steps of the kind move data in 512-byte units (and so have a
// memory type and a block size).
bool MovesData(int uiKind, bool bootStep);

// The fields of the kind's window, in window order. Command steps edit a
// code file only for the boot rows.
std::vector<FieldSpec> WindowFields(int uiKind, bool bootStep);

// The fields of the default page library's window.
std::vector<FieldSpec> PageFields();

// The object name of a field's control in the window.
const char* FieldName(StepField field);

}  // namespace stepui
