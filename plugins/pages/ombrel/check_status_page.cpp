/*
 * Creates the page and, only in builds with FABRINO_PAGE_WINDOWS, its window. A reset clears the
 * procedure count and list together; a new window fills both from the record.
 */
#include "check_status_page.h"

#include <stepcontract/export.h>

#include <new>

#ifdef FABRINO_PAGE_WINDOWS
#include "check_status_window.h"
#endif

CPageWindow* C_TorvikCheckStatusDlg::MakeWindow() {
#ifdef FABRINO_PAGE_WINDOWS
    return new CCheckStatusWindow(this);
#else
    return nullptr;
#endif
}

void C_TorvikCheckStatusDlg::ResetPage() {
    m_procedureCount = 0;
    m_procedures.clear();
}

FABRINO_PLUGIN_EXPORT int CreateTorvikStepUIInterFace(I_ZVUSBFabToolPlugInUI** page) {
    if (page == nullptr) return 0;
    *page = new (std::nothrow) C_TorvikCheckStatusDlg;
    return 1;
}
