// The user-procedure page: up to 30 procedures, each an index and a text,
// edited in a table and kept in the record's BinaryData as a text.
#pragma once

#include <page_base.h>

#include <cstdint>
#include <vector>

#include "user_procedures.h"

class C_TorvikCheckStatusDlg final : public C_TorvikPageBase {
public:
    C_TorvikCheckStatusDlg() = default;

    // The page's state, worked on by its window.
    int m_rowsShown = 0;
    std::uint32_t m_procedureCount = 0;
    std::vector<tagUserProcedure> m_procedures;

protected:
    CPageWindow* MakeWindow() override;
    void ResetPage() override;
};
