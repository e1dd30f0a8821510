// The boot-mode jump page: the step number to jump to (Length, typed as
// LengthText) and the step's disable flag.
#pragma once

#include <page_base.h>

class C_TorvikBootModeDlg final : public C_TorvikPageBase {
public:
    C_TorvikBootModeDlg() = default;

    // 1 after SetSettings; 0 at the start and once the window is gone.
    int m_recordGiven = 0;

protected:
    CPageWindow* MakeWindow() override;
    void RecordGiven() override { m_recordGiven = 1; }
    void ResetPage() override { m_recordGiven = 0; }
};
