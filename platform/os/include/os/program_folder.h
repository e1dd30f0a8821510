// Where the running program and its modules live (OS paths).
#pragma once

#include <string>

namespace os {

// The absolute path of the running program (from /proc/self/exe).
std::string ProgramPath();

// The program's folder, ending with '/'.
std::string ProgramFolder();

// The file of the module (the program or a loaded library) that holds the
// address; the program's path for an address in the program itself, empty
// for an address in no module.
std::string ModulePath(const void* address);

// Tests run the program from a folder of their own: a non-empty path stands
// in for the program's path; an empty one restores the real one.
void SetProgramPathOverride(const std::string& path);

}  // namespace os
