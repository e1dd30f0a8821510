// The run-as-administrator library (LRunas.so in the program's folder), as
// the program's shell calls it.
#pragma once

extern "C" {
// Nonzero when the process has the rights the program needs.
typedef int (*LRunas_IsUserAdminPrivilege_t)();
// Starts the program again with those rights; nonzero when it did. The
// shell passes (nullptr, nullptr, program path, command line, 1, 1, 0).
typedef int (*LRunas_RunasUserA_t)(void* window, const char* user, const char* programPath,
                                   const char* commandLine, int showWindow, int waitForStart, int flags);
}

inline constexpr const char* kLRunasLibraryName = "LRunas.dll";
