/*
 * Loads the run-as library, checks the process's rights and, where they are missing, starts the
 * program again through that library. The constructor leaves null what it cannot find, and
 * ElevateIfNotAdmin acts on those nulls. A named mutex is held across the launch call, so a copy
 * that comes up still without rights finds it and stops instead of starting yet another.
 */
#include "lrunas_binding.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "os/debug_output.h"
#include "os/program_folder.h"
#include "ui_prompts.h"

CLRunas::CLRunas() : m_path(os::ProgramFolder() + os::MapLibraryName(kLRunasLibraryName)) {
    m_module = os::LoadLibrary(m_path);
    if (m_module == nullptr) {
        // Kept for the message in ElevateIfNotAdmin, where an empty text is taken to mean that the
        // library loaded but lacks the function.
        m_loadError = os::LibraryErrorText();
        os::DebugOutput("Load LRunas.dll failed");
        return;
    }
    m_runasUserA = os::FindFunction<LRunas_RunasUserA_t>(m_module, "RunasUserA");
    m_isUserAdminPrivilege =
        os::FindFunction<LRunas_IsUserAdminPrivilege_t>(m_module, "IsUserAdminPrivilege");
}

CLRunas::~CLRunas() {
    if (m_module != nullptr) os::FreeLibrary(m_module);
    m_module = nullptr;
    m_runasUserA = nullptr;
    m_isUserAdminPrivilege = nullptr;
}

bool CLRunas::ElevateIfNotAdmin(int exitCode, I_UiPrompts& prompts, int* endCode) {
    // Without the library the rights cannot be checked: the program says so
    // and ends with a failure, rather than ending silently as a success.
    if (m_isUserAdminPrivilege == nullptr) {
        std::fprintf(stderr, "Fabrino: cannot check the operator's rights: %s%s%s\n", m_path.c_str(),
                     m_loadError.empty() ? " has no IsUserAdminPrivilege" : ": ", m_loadError.c_str());
        *endCode = 1;
        return false;
    }
    // Returns before the mutex is touched, so a copy with the rights starts even while its starter
    // still holds it.
    if (m_isUserAdminPrivilege() != 0) return true;

    bool existed = false;
    m_mutex = os::NamedMutex::Create(kLRunasMutexName, &existed);
    if (existed) {
        // The copy an earlier instance started, still without the rights.
        prompts.MessageBox("Elevate privileges as administrator failed, can not execute the programme!",
                           "Elevate privileges failed...", PromptIcon::Warning, PromptButtons::Ok);
        *endCode = exitCode;
        return false;
    }
    const std::string program = os::ProgramPath();
    const std::string commandLine = ProcessCommandLine();
    if (m_runasUserA == nullptr ||
        m_runasUserA(nullptr, nullptr, program.c_str(), commandLine.c_str(), 1, 1, 0) == 0)
        os::DebugOutput("Call LRunas failed, can't elevat privilege to run!");
    // Let go only after the launch call returns: released earlier, a copy without rights could
    // create the mutex itself and launch again.
    m_mutex.reset();
    *endCode = exitCode;
    return false;
}

std::string ProcessCommandLine() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string line;
    std::size_t start = 0;
    // The kernel ends each argument with a zero byte. For "a\0b c\0" start goes 0, 2, 6 and the
    // result is a "b c".
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        const std::string argument = raw.substr(start, end - start);
        if (!line.empty()) line += ' ';
        // An empty argument is quoted too, or it would vanish from the line.
        if (argument.empty() || argument.find_first_of(" \t\"") != std::string::npos) {
            line += '"';
            for (char c : argument) {
                if (c == '"') line += '\\';
                line += c;
            }
            line += '"';
        } else {
            line += argument;
        }
        start = end + 1;
    }
    return line;
}
