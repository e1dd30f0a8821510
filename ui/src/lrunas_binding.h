// The program's binding of the run-as-administrator library LRunas, loaded
// from the program's folder for the life of the program.
#pragma once

#include <runas/lrunas.h>

#include <memory>
#include <string>

#include "os/dynamic_library.h"
#include "os/named_mutex.h"

class I_UiPrompts;

inline constexpr const char* kLRunasMutexName = "___LRunas_Mutex___";

class CLRunas {
public:
    // Loads "<program folder>/LRunas.dll" and looks up its two entry points;
    // what is missing stays null.
    CLRunas();
    virtual ~CLRunas();  // unloads the library
    CLRunas(const CLRunas&) = delete;
    CLRunas& operator=(const CLRunas&) = delete;

    // True when the process has the rights it needs: the start-up goes on.
    // Otherwise false with the code the process must end with: exitCode
    // after an attempt to start the program again with the rights (or when
    // an earlier attempt's copy still lacks them), 1 when the rights cannot
    // be checked at all (a reason then went to the standard error).
    bool ElevateIfNotAdmin(int exitCode, I_UiPrompts& prompts, int* endCode);

private:
    std::string m_path;
    std::string m_loadError;
    std::unique_ptr<os::NamedMutex> m_mutex;
    os::LibraryHandle m_module = nullptr;
    LRunas_RunasUserA_t m_runasUserA = nullptr;
    LRunas_IsUserAdminPrivilege_t m_isUserAdminPrivilege = nullptr;
};

// The program's own command line as one text, each argument quoted where it
// holds a blank or a quote.
std::string ProcessCommandLine();
