// A step plug-in for the tests of the step manager and the contract. One
// source, built into several libraries that differ in their action names
// (TEST_PLUGIN_ACTIONS, comma separated) and factory behaviour
// (TEST_PLUGIN_FACTORY). Its runs are driven by the step record: CodeFile
// names what to do, Length is the result. Every call is reported to the
// progress sink on the log sink, so tests can see the order of calls.
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <stepcontract/step_interface.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// CreateStepInterFace compares TEST_PLUGIN_FACTORY with the last three values only, so 0, an
// undefined macro or an unlisted number all select the branch that constructs a step.
#define TEST_FACTORY_WORKS 0
#define TEST_FACTORY_RETURNS_ZERO 1
#define TEST_FACTORY_GIVES_NULL 2
#define TEST_FACTORY_THROWS 3

namespace {

// Internal linkage gives each library its own counter. The constructor increments before it reads,
// so the first step is #1, and atomicity keeps the numbers distinct across threads.
std::atomic<int> g_serial{0};
char g_window;  // stands for a window: tests only compare the pointer

bool Starts(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Lives on the heap only: the private destructor leaves Release as the way to end it.
class C_TestStep final : public I_ZVUSBStep {
public:
    C_TestStep() : m_serial(++g_serial) {}

    int Release() override {
        // Must come before the delete, since it reads members. If no ExecuteStep ever supplied a
        // sink, this line joins m_pending and is lost with the object.
        Report("Release");
        delete this;
        return 1;
    }
    int SetToolInfo(std::uint32_t version, std::uint16_t id) override {
        m_toolVersion = version;
        m_toolId = id;
        Report("SetToolInfo(0x%x,%u)", version, id);
        return 1;
    }
    int CreateNewStepUI(std::uint32_t cpuTypeCode, const char*, QWidget** window) override {
        if (cpuTypeCode == 0xDEAD) throw std::runtime_error("no window");
        *window = reinterpret_cast<QWidget*>(&g_window);
        return 0;  // the manager answers 1 whatever the plug-in says
    }
    int CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) override {
        // The short prefix also matches "throw-std:" and "throw-int", so a step whose run throws
        // has no window either.
        if (Starts(step->CodeFile, "throw")) throw std::runtime_error("no window");
        *window = reinterpret_cast<QWidget*>(&g_window);
        return 0;
    }
    int GetStepSetting(S_USBSTEPCONTAIN* step) override {
        // Overwrites the command that ExecuteStep would read from CodeFile; a long name is cut to
        // fit and still terminated.
        std::snprintf(step->CodeFile, sizeof step->CodeFile, "%s", TEST_PLUGIN_NAME);
        return 0;
    }
    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface*,
                    I_ZVUSBUSBStepProgress* progress) override {
        // The sink is kept after the run because later calls, Release included, report straight to
        // it; it must therefore outlive them.
        m_progress = progress;
        for (const std::string& line : m_pending)
            m_progress->ShowMessage(line.c_str(), kMessageNormal, kSinkLog);
        // The backlog goes out before this run's own line, which keeps the call order, and is
        // cleared so that a second run doesn't repeat it.
        m_pending.clear();
        Report("ExecuteStep(%s)", step->ActionName);
        const char* command = step->CodeFile;
        // Skips the 10 characters of the prefix: "throw-std:disk full" throws with the text "disk
        // full".
        if (Starts(command, "throw-std:")) throw std::runtime_error(command + 10);
        if (Starts(command, "throw-int")) throw 7;
        // Stays set for the life of the step. "state-throw" doesn't match "state:" below, as the
        // sixth character differs.
        if (Starts(command, "state-throw")) m_stateThrows = true;
        if (Starts(command, "state:")) m_state = std::atoi(command + 6);
        // The state commands only prepare GetStepState, so their runs still end with Length.
        return static_cast<int>(step->Length);
    }
    int GetStepErrorCode() override { return 1; }
    int GetActionNames(I_CLStringArray* names) override {
        std::string actions = TEST_PLUGIN_ACTIONS;
        std::size_t start = 0;
        // With "A,B" (size 3), start goes 0, 2, 4 and adds A, then B. Because of <=, an empty list
        // or a trailing comma adds one empty name.
        while (start <= actions.size()) {
            std::size_t end = actions.find(',', start);
            if (end == std::string::npos) end = actions.size();
            names->Add(actions.substr(start, end - start).c_str());
            start = end + 1;
        }
        return 1;
    }
    int CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) override {
        char text[128];
        // Shows which instance was asked and whether SetToolInfo reached it; without that call the
        // text ends in "0x0/0".
        std::snprintf(text, sizeof text, "%s#%d checked with 0x%x/%u", TEST_PLUGIN_NAME, m_serial,
                      m_toolVersion, m_toolId);
        message->SetString(text);
        return static_cast<int>(step->Length);
    }
    int SetStepOption(const std::uint8_t*, int) override { return 1; }
    int SetStepName(const char* name) override {
        if (name == nullptr) return 0;
        Report("SetStepName(%s)", name);
        return 1;
    }
    int GetStepState(std::int32_t* state) override {
        // Reported before the throw, so the log shows the call even when it fails.
        Report("GetStepState");
        if (m_stateThrows) throw std::logic_error("state");
        // A negative value leaves the caller's variable untouched, as before any "state:" command.
        if (m_state >= 0) *state = m_state;
        return 1;
    }
    int SetStepLocation(std::uint16_t hub, std::uint16_t port, int count, int index) override {
        Report("SetStepLocation(%u,%u,%d,%d)", hub, port, count, index);
        return 1;
    }
    int SetCurrentThreadStatus(I_ZVUSBStepThread* thread) override {
        if (thread == nullptr) return 0;
        Report("SetCurrentThreadStatus(0x%x)", thread->GetThreadId());
        return 1;
    }
    int LoadStepUIProvider(int) override { return 0; }
    int ComputeBlocks(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t*, std::uint32_t*,
                      std::uint32_t*) override {
        return 0;
    }
    int GetMemoryTypeCode(std::uint32_t) override { return 0; }
    int LoadStep(const char*, I_ZVUSBStep**, os::Library**) override { return 0; }
    int GetSectorSize() override { return 512; }
    int SetUIProvider(const char*, const char*) override { return 1; }
    int LoadUIProvider() override { return 0; }

private:
    ~C_TestStep() override = default;

    // "Name#serial Operation(...)", held back until a sink is known.
    void Report(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // Longer text is cut to 299 characters; the name and serial are added afterwards and don't
        // count towards this.
        char operation[300];
        va_list args;
        va_start(args, format);
        std::vsnprintf(operation, sizeof operation, format, args);
        va_end(args);
        std::string line = std::string(TEST_PLUGIN_NAME) + "#" + std::to_string(m_serial) + " " + operation;
        if (m_progress != nullptr)
            m_progress->ShowMessage(line.c_str(), kMessageNormal, kSinkLog);
        else
            m_pending.push_back(line);
    }

    const int m_serial;
    std::uint32_t m_toolVersion = 0;
    std::uint16_t m_toolId = 0;
    I_ZVUSBUSBStepProgress* m_progress = nullptr;
    std::vector<std::string> m_pending;
    bool m_stateThrows = false;
    int m_state = -1;
};

}  // namespace

// Each variant writes *step before it returns or throws, so the caller never reads an unset
// pointer. A step handed out belongs to the caller until Release.
FABRINO_PLUGIN_EXPORT int CreateStepInterFace(I_ZVUSBStep** step) {
#if TEST_PLUGIN_FACTORY == TEST_FACTORY_RETURNS_ZERO
    *step = nullptr;
    return 0;
#elif TEST_PLUGIN_FACTORY == TEST_FACTORY_GIVES_NULL
    *step = nullptr;
    return 1;
#elif TEST_PLUGIN_FACTORY == TEST_FACTORY_THROWS
    *step = nullptr;
    throw std::runtime_error("factory");
#else
    *step = new (std::nothrow) C_TestStep;
    return 1;
#endif
}
