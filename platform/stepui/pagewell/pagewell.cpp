// The default settings page library: a page that edits a step's shown name
// and file, for steps that name no page library of their own.
#include <stepcontract/export.h>
#include <stepcontract/page_interface.h>

#include <cstring>
#include <memory>
#include <new>

#include "settings_window.h"
#include "step_fields.h"

namespace stepui {
namespace {

class C_PagewellPage final : public I_ZVUSBFabToolPlugInUI {
public:
    C_PagewellPage() noexcept { SetPageRecordDefaults(&record_); }

    int Release() override {
        delete this;
        return 1;
    }

    int CreateUI(QWidget** window) override {
        return OpenSettingsWindow(window, PageFields(), record_, &window_);
    }

    int GetSettings(S_USBSTEPCONTAIN* step, int* dataLength) override {
        if (step == nullptr) return 0;
        if (window_) window_->Store(&record_);
        if (dataLength != nullptr) *dataLength = static_cast<int>(record_.DataLength);
        std::memcpy(step, &record_, sizeof record_);
        return 1;
    }

    int SetSettings(const S_USBSTEPCONTAIN* step, int size) override {
        // A smaller buffer is no step record; reading it whole would overrun it.
        if (step == nullptr || size < static_cast<int>(kStepRecordSize)) return 0;
        CopyStepParam(&record_, step);
        return 1;
    }

    int SetTitle(const char* title) override {
        std::memset(record_.ActionName, 0, sizeof record_.ActionName);
        if (title != nullptr) std::strncpy(record_.ActionName, title, sizeof record_.ActionName - 1);
        if (window_) window_->SetTitle(record_.ActionName);
        return 1;
    }

private:
    ~C_PagewellPage() = default;

    S_USBSTEPCONTAIN record_;
    std::unique_ptr<SettingsWindowLink> window_;
};

}  // namespace
}  // namespace stepui

FABRINO_PLUGIN_EXPORT int CreateStepUIInterFace(I_ZVUSBFabToolPlugInUI** page) {
    if (page == nullptr) return 0;
    *page = new (std::nothrow) stepui::C_PagewellPage;
    return 1;
}
