/*
 * Keeps one step record for each settings page and carries it between the host and the page's
 * window. GetSettings has an open window store its controls in the record before copying it out;
 * SetSettings takes a record from the host and then calls RecordGiven. Page and window each tell
 * the other when they go, so neither calls a partner that is gone.
 */
#include "page_base.h"

#include <cstring>

C_TorvikPageBase::C_TorvikPageBase() {
    SetPageRecordDefaults(&m_record);
}

C_TorvikPageBase::~C_TorvikPageBase() {
    if (m_window != nullptr) pagewindow::Detach(m_window);
}

int C_TorvikPageBase::Release() {
    delete this;
    return 1;
}

int C_TorvikPageBase::CreateUI(QWidget** window) {
    if (window == nullptr) return 0;
    CPageWindow* made = MakeWindow();
    if (made == nullptr) return 0;
    // The former window is cut loose before m_window changes; otherwise its later destruction
    // would clear the new pointer and reset the record.
    if (m_window != nullptr) pagewindow::Detach(m_window);
    m_window = made;
    *window = pagewindow::AsWidget(made);
    return 1;
}

int C_TorvikPageBase::GetSettings(S_USBSTEPCONTAIN* step, int* dataLength) {
    if (step == nullptr) return 0;
    if (m_window != nullptr) pagewindow::StoreControls(m_window);
    if (dataLength != nullptr) *dataLength = static_cast<int>(m_record.DataLength);
    std::memcpy(step, &m_record, sizeof m_record);
    return 1;
}

int C_TorvikPageBase::SetSettings(const S_USBSTEPCONTAIN* step, int size) {
    // A smaller buffer is no step record; reading it whole would overrun it.
    if (step == nullptr || size < static_cast<int>(kStepRecordSize)) return 0;
    CopyStepParam(&m_record, step);
    RecordGiven();
    return 1;
}

int C_TorvikPageBase::SetTitle(const char* title) {
    std::memset(m_record.ActionName, 0, sizeof m_record.ActionName);
    // Copying one byte less than the field leaves the zero from memset at its end, so an overlong
    // title is cut but still terminated.
    if (title != nullptr) std::strncpy(m_record.ActionName, title, sizeof m_record.ActionName - 1);
    if (m_window != nullptr) pagewindow::ShowTitle(m_window);
    return 1;
}

void C_TorvikPageBase::WindowDestroyed() {
    m_window = nullptr;
    SetPageRecordDefaults(&m_record);
    ResetPage();
}
