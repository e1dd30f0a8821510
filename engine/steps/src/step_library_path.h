// Where the step manager may load step plug-ins from: only below the
// program folder, never relative to the current folder.
#pragma once

#include <string>
#include <vector>

namespace steps {

// The step folder's name below the program folder.
inline constexpr const char* kStepFolderName = "StepDll";

// The absolute path of a listed plug-in: the program folder (an OS path
// ending with '/'), the entry (a stored path, '/' or '\' separated) and
// ".dll", which the loader maps to ".so". False for an empty entry, an
// absolute one, and one whose ".." components leave the program folder.
bool ListedStepLibraryPath(const std::string& programFolder, const char* entry, std::string* path);

// Every regular ".so" file directly in the step folder, as absolute paths in
// name order, so that the plug-in loaded first is the same on every machine.
std::vector<std::string> StepFolderLibraries(const std::string& programFolder);

}  // namespace steps
