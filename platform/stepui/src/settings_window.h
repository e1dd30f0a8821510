// The settings window of a step, built from its field list. Qt is touched
// only here and only from the UI thread: provider objects are also made and
// released on worker threads, where they never get this far.
#pragma once

#include <stepcontract/step_record.h>

#include <memory>
#include <vector>

#include "step_fields.h"

class QWidget;

namespace stepui {

// The link from a provider object to the window it made. The window belongs
// to whoever asked for it and may be destroyed first; the link notices.
class SettingsWindowLink {
public:
    SettingsWindowLink();
    ~SettingsWindowLink();
    SettingsWindowLink(const SettingsWindowLink&) = delete;
    SettingsWindowLink& operator=(const SettingsWindowLink&) = delete;

    // A new parentless window filled from the record; null when the build
    // has no windows.
    QWidget* Create(const std::vector<FieldSpec>& fields, const S_USBSTEPCONTAIN& record);

    // Reads the controls into the record; nothing once the window is gone.
    void Store(S_USBSTEPCONTAIN* record) const;

    void SetTitle(const char* title);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Answers a CreateUI call: a new window into *window, its link kept in held.
// 0 when window is null or no window was made; held is then left as it was.
inline int OpenSettingsWindow(QWidget** window, const std::vector<FieldSpec>& fields,
                              const S_USBSTEPCONTAIN& record, std::unique_ptr<SettingsWindowLink>* held) {
    if (window == nullptr) return 0;
    auto link = std::make_unique<SettingsWindowLink>();
    *window = link->Create(fields, record);
    if (*window == nullptr) return 0;
    *held = std::move(link);
    return 1;
}

}  // namespace stepui
