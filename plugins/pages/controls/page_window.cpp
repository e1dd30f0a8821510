/*
 * Links a page window to its page: destroying the window tells the page, unless Detach has cleared
 * the link before, and the pagewindow functions pass the page's calls on to the window.
 */
#include "page_window.h"

#include "ansi_text.h"

CPageWindow::CPageWindow(C_TorvikPageBase* page) : m_page(page) {}

CPageWindow::~CPageWindow() {
    if (m_page != nullptr) m_page->WindowDestroyed();
}

void CPageWindow::ShowTitle() {
    if (m_page != nullptr) setWindowTitle(FromRecordText(m_page->Record().ActionName));
}

namespace pagewindow {
QWidget* AsWidget(CPageWindow* window) {
    return window;
}
void StoreControls(CPageWindow* window) {
    window->StoreControls();
}
void ShowTitle(CPageWindow* window) {
    window->ShowTitle();
}
void Detach(CPageWindow* window) {
    window->Detach();
}
}  // namespace pagewindow
