// An LRunas for the shell's tests: its answers are set through
// TestLRunas_Set, and it records the calls of RunasUserA.
#include <string>

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_admin = 1;
int g_runasResult = 1;
int g_runasCalls = 0;
std::string g_program;
std::string g_commandLine;
int g_arguments[5] = {};  // window and user set (0/1), show, wait, flags
}  // namespace

TEST_EXPORT void TestLRunas_Set(int admin, int runasResult) {
    g_admin = admin;
    g_runasResult = runasResult;
    g_runasCalls = 0;
    g_program.clear();
    g_commandLine.clear();
}

TEST_EXPORT int TestLRunas_Calls(const char** program, const char** commandLine, const int** arguments) {
    *program = g_program.c_str();
    *commandLine = g_commandLine.c_str();
    *arguments = g_arguments;
    return g_runasCalls;
}

TEST_EXPORT int IsUserAdminPrivilege() {
    return g_admin;
}

TEST_EXPORT int RunasUserA(void* window, const char* user, const char* program, const char* commandLine,
                           int showWindow, int waitForStart, int flags) {
    ++g_runasCalls;
    g_program = program ? program : "";
    g_commandLine = commandLine ? commandLine : "";
    const int arguments[5] = {window != nullptr, user != nullptr, showWindow, waitForStart, flags};
    for (int i = 0; i < 5; ++i) g_arguments[i] = arguments[i];
    return g_runasResult;
}
