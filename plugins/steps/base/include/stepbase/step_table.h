// The static step table of a plug-in: rows of a step type's name and the
// handler it runs, matched without case in table order. The read and write
// steps have plain rows; the command steps' rows also carry the command code
// of their phase blocks; the host steps' rows have room for long names.
#pragma once

#include <cl/cl_string_array.h>
#include <os/code_page.h>
#include <stepcontract/step_interface.h>

#include <cstddef>
#include <cstdint>

template <class Step>
using StepHandler = int (Step::*)(S_USBSTEPCONTAIN*, I_ZVUSBCommandInterface*, I_ZVUSBUSBStepProgress*);

template <class Step>
struct S_PlainStepRow {
    char name[32];
    StepHandler<Step> handler;
};

template <class Step>
struct S_CodedStepRow {
    char name[32];
    StepHandler<Step> handler;
    std::uint16_t code;
};

template <class Step>
struct S_LongNameStepRow {
    char name[264];
    StepHandler<Step> handler;
};

// The first row that holds the action; null when none does.
template <class Row, std::size_t N>
const Row* FindStepRow(const Row (&table)[N], const char* action) {
    if (action == nullptr) return nullptr;
    for (const Row& row : table)
        if (os::EqualNoCase(os::AnsiCodePage(), action, row.name)) return &row;
    return nullptr;
}

// The matching row's result; 0 when no row holds the action.
template <class Step, class Row, std::size_t N>
int RunStepRow(Step* object, const Row (&table)[N], S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
               I_ZVUSBUSBStepProgress* progress) {
    const Row* row = FindStepRow(table, step->ActionName);
    return row != nullptr ? (object->*row->handler)(step, channel, progress) : 0;
}

template <class Row, std::size_t N>
int AddStepRowNames(const Row (&table)[N], I_CLStringArray* names) {
    for (const Row& row : table) names->Add(row.name);
    return 1;
}
