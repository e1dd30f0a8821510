/*
 * Makes the page object for the host through an exported factory; the page gives a real window
 * only when FABRINO_PAGE_WINDOWS is defined, else null.
 */
#include "boot_mode_page.h"

#include <stepcontract/export.h>

#include <new>

#ifdef FABRINO_PAGE_WINDOWS
#include "boot_mode_window.h"
#endif

CPageWindow* C_TorvikBootModeDlg::MakeWindow() {
#ifdef FABRINO_PAGE_WINDOWS
    return new CBootModeWindow(this);
#else
    return nullptr;
#endif
}

FABRINO_PLUGIN_EXPORT int CreateTorvikStepUIInterFace(I_ZVUSBFabToolPlugInUI** page) {
    if (page == nullptr) return 0;
    *page = new (std::nothrow) C_TorvikBootModeDlg;
    return 1;
}
