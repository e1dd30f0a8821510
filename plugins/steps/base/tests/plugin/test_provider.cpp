// A step UI provider and a page library for the step base tests: they record
// the calls they get, which the tests read through TestProviderCalls.
#include <stepcontract/export.h>
#include <stepcontract/page_interface.h>
#include <stepcontract/step_ui.h>

#include <string>

namespace {

// One log shared by the UI, the page and the factories. Nothing clears it, so entries pile up in
// call order, each closed by a semicolon, for as long as the library stays loaded.
std::string g_calls;

class TestStepUI final : public I_ZVStepUI {
public:
    int Release() override {
        g_calls += "Release;";
        delete this;
        return 0;
    }
    int CreateUI(QWidget** window) override {
        g_calls += "CreateUI;";
        *window = nullptr;
        return 1;
    }
    int GetSettings(S_USBSTEPCONTAIN* step) override {
        g_calls += "GetSettings;";
        // A value no test puts into its record, so a record that went in with 14 and comes back
        // with 77 was really filled here.
        step->ChipType = 77;
        return 1;
    }
    int SetSettings(const S_USBSTEPCONTAIN* step) override {
        g_calls += "SetSettings(" + std::to_string(step->ChipType) + ");";
        return 1;
    }
    int SetDefaults() override {
        g_calls += "SetDefaults;";
        return 1;
    }
    int SetStepAction(std::uint32_t cpu, const char* action) override {
        g_calls += "SetStepAction(" + std::to_string(cpu) + "," + action + ");";
        return 1;
    }
    // Not logged, so asking for a code leaves the expected call text unchanged; type 3 gives 0x43.
    int GetMemoryTypeCode(std::uint32_t memoryType) override { return static_cast<int>(memoryType) + 0x40; }
    int SetBootStep(int bootStep) override {
        g_calls += "SetBootStep(" + std::to_string(bootStep) + ");";
        return 1;
    }
};

class TestPage final : public I_ZVUSBFabToolPlugInUI {
public:
    int Release() override {
        g_calls += "PageRelease;";
        delete this;
        return 0;
    }
    int CreateUI(QWidget**) override { return 1; }
    int GetSettings(S_USBSTEPCONTAIN*, int*) override { return 1; }
    int SetSettings(const S_USBSTEPCONTAIN*, int) override { return 1; }
    int SetTitle(const char*) override { return 1; }
};

}  // namespace

// Kind 99 fails, as a provider that knows no such window does.
FABRINO_PLUGIN_EXPORT int CreateStepUIInterFace(int kind, I_ZVStepUI** ui) {
    g_calls += "Create(" + std::to_string(kind) + ");";
    // The call is logged before it is refused, and *ui keeps whatever it held.
    if (kind == 99) return 0;
    *ui = new TestStepUI;
    return 1;
}

// The caller owns the page and ends it with Release, which deletes it.
FABRINO_PLUGIN_EXPORT int CreateTestPage(I_ZVUSBFabToolPlugInUI** page) {
    g_calls += "CreatePage;";
    *page = new TestPage;
    return 1;
}

FABRINO_PLUGIN_EXPORT int CreateFailingPage(I_ZVUSBFabToolPlugInUI** page) {
    *page = nullptr;
    return 0;
}

FABRINO_PLUGIN_EXPORT const char* TestProviderCalls() {
    // The pointer leads into the log's own buffer, which a later logged call may move. Ask again
    // after each further call instead of keeping it.
    return g_calls.c_str();
}
