// The step UI provider: one object per step object, holding the step's record
// between the settings calls and answering the memory-type code byte.
#include <stepcontract/export.h>
#include <stepcontract/step_data.h>
#include <stepcontract/step_ui.h>
#include <stepui/memory_type_codes.h>

#include <cstring>
#include <memory>
#include <new>

#include "settings_window.h"
#include "step_fields.h"

namespace stepui {
namespace {

// Default block size of a new data step: 128 units of 512 bytes.
constexpr std::uint32_t kDefaultUnitsPerTransfer = 128;

void CopyText(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text != nullptr) std::strncpy(field, text, size - 1);
}

class C_ZVStepUI final : public I_ZVStepUI {
public:
    explicit C_ZVStepUI(int uiKind) noexcept : kind_(uiKind) { std::memset(&record_, 0, sizeof record_); }

    int Release() override {
        delete this;
        return 1;
    }

    int CreateUI(QWidget** window) override {
        return OpenSettingsWindow(window, WindowFields(kind_, bootStep_), record_, &window_);
    }

    int GetSettings(S_USBSTEPCONTAIN* step) override {
        if (step == nullptr) return 0;
        if (window_) window_->Store(&record_);
        // The steps read words up to AppendHubPort; keep a longer block whole.
        if (record_.DataLength < kStepDataUsedLength) record_.DataLength = kStepDataUsedLength;
        CopyStepParam(step, &record_);
        return 1;
    }

    int SetSettings(const S_USBSTEPCONTAIN* step) override {
        if (step == nullptr) return 0;
        CopyStepParam(&record_, step);
        return 1;
    }

    int SetDefaults() override {
        const std::uint32_t cpuTypeCode = record_.CPUTypeCode;
        char actionName[kStepNameSize];
        std::memcpy(actionName, record_.ActionName, sizeof actionName);
        std::memset(&record_, 0, sizeof record_);
        record_.CPUTypeCode = cpuTypeCode;
        std::memcpy(record_.ActionName, actionName, sizeof actionName);
        std::strcpy(record_.LengthText, "0");
        if (MovesData(kind_, bootStep_))
            SetStepDataWord(record_, kStepDataUnitsPerTransfer, kDefaultUnitsPerTransfer);
        if (kind_ != kStepUIRead && kind_ != kStepUIHost) {
            record_.ReadBackShowOption = 1;
            record_.CheckSumShowOption = 1;
        }
        record_.DataLength = kStepDataUsedLength;
        return 1;
    }

    int SetStepAction(std::uint32_t cpuTypeCode, const char* actionName) override {
        record_.CPUTypeCode = cpuTypeCode;
        CopyText(record_.ActionName, sizeof record_.ActionName, actionName);
        return 1;
    }

    int GetMemoryTypeCode(std::uint32_t memoryType) override { return MemoryTypeToCode(memoryType); }

    int SetBootStep(int bootStep) override {
        bootStep_ = bootStep != 0;
        return 1;
    }

private:
    ~C_ZVStepUI() = default;

    const int kind_;
    bool bootStep_ = false;
    S_USBSTEPCONTAIN record_;
    std::unique_ptr<SettingsWindowLink> window_;  // made on the UI thread only
};

}  // namespace
}  // namespace stepui

// Made on whatever thread constructs a step object: touches no window.
FABRINO_PLUGIN_EXPORT int CreateStepUIInterFace(int uiKind, I_ZVStepUI** ui) {
    if (ui == nullptr) return 0;
    *ui = nullptr;
    if (!stepui::IsKnownUIKind(uiKind)) return 0;
    *ui = new (std::nothrow) stepui::C_ZVStepUI(uiKind);
    return *ui != nullptr;
}
