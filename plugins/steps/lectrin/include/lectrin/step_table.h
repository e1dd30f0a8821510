// The plain step table of the read and write steps: rows of a name and the
// handler it runs, matched without case in table order.
#pragma once

#include <cl/cl_string_array.h>
#include <os/code_page.h>
#include <stepcontract/step_interface.h>

#include <cstddef>
#include <cstdint>

template <class Step>
struct S_PlainStepRow {
    char name[32];
    int (Step::*handler)(S_USBSTEPCONTAIN*, I_ZVUSBCommandInterface*, I_ZVUSBUSBStepProgress*);
};

// The first matching row's result; 0 when no row holds the action.
template <class Step, std::size_t N>
int DispatchStep(Step* object, const S_PlainStepRow<Step> (&table)[N], S_USBSTEPCONTAIN* step,
                 I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress) {
    for (const S_PlainStepRow<Step>& row : table)
        if (os::EqualNoCase(os::AnsiCodePage(), step->ActionName, row.name))
            return (object->*row.handler)(step, channel, progress);
    return 0;
}

template <class Step, std::size_t N>
int AddActionNames(const S_PlainStepRow<Step> (&table)[N], I_CLStringArray* names) {
    for (const S_PlainStepRow<Step>& row : table) names->Add(row.name);
    return 1;
}
