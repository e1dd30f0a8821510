// A DRAM calibration page for the tests: records the calls it gets, which the
// tests read through RecordedPageCalls; GetSettings hands out a record with
// one DRAM set. With PAGE_NONE its factory answers 1 but makes no page.
#include <stepcontract/export.h>
#include <stepcontract/page_interface.h>

#include <string>

namespace {

std::string g_calls;

class RecordingPage final : public I_ZVUSBFabToolPlugInUI {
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
    int GetSettings(S_USBSTEPCONTAIN* step, int* dataLength) override {
        g_calls += "GetSettings(" + std::to_string(*dataLength) + ");";
        step->Length = 0x10005;
        *dataLength = 104;
        return 1;
    }
    int SetSettings(const S_USBSTEPCONTAIN* step, int size) override {
        g_calls += "SetSettings(" + std::string(step->ActionName) + "," + std::to_string(size) + ");";
        return 1;
    }
    int SetTitle(const char* title) override {
        g_calls += "SetTitle(" + std::string(title) + ");";
        return 1;
    }
};

}  // namespace

FABRINO_PLUGIN_EXPORT int CreateDRAMCalibrationUIInterFace(I_ZVUSBFabToolPlugInUI** page) {
    g_calls += "Create;";
#ifdef PAGE_NONE
    *page = nullptr;
#else
    *page = new RecordingPage;
#endif
    return 1;
}

FABRINO_PLUGIN_EXPORT const char* RecordedPageCalls() {
    return g_calls.c_str();
}
