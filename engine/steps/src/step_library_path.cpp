/*
 * Builds the absolute paths of step plug-ins, either from one listed entry or by reading the step
 * folder. A refused entry leaves the output path untouched, and a folder that cannot be opened
 * gives an empty list.
 */
#include "step_library_path.h"

#include <cl/cl_folders.h>
#include <os/path.h>
#include <stepcontract/library_path.h>

#include <algorithm>
#include <cstring>

namespace steps {

bool ListedStepLibraryPath(const std::string& programFolder, const char* entry, std::string* path) {
    if (entry == nullptr || !StaysBelowFolder(entry)) return false;
    std::string stored(entry);
    // Example: folder "/opt/tool/" and entry "StepDll/Abc" give "/opt/tool/StepDll\Abc.dll".
    std::replace(stored.begin(), stored.end(), '/', '\\');
    *path = programFolder + stored + ".dll";
    return true;
}

std::vector<std::string> StepFolderLibraries(const std::string& programFolder) {
    const std::string folder = programFolder + kStepFolderName;
    std::vector<std::string> names;
    // The folder reader takes stored paths ('\' separated).
    S_CLFolderReader* reader = OpenFolder(os::ToStoredPath(folder).c_str());
    if (reader == nullptr) return names;
    while (const S_CLFolderEntry* entry = ReadFolder(reader)) {
        const std::size_t length = std::strlen(entry->name);
        // The length test rejects a file named just ".so"; "a.so" passes, while "a.so.1" and
        // "a.SO" do not.
        if (entry->kind == kCLEntryFile && length > 3 && std::strcmp(entry->name + length - 3, ".so") == 0)
            names.emplace_back(entry->name);
    }
    CloseFolder(reader);
    // Sorted by byte value, so "B.so" comes before "a.so". The order matters: the first loaded
    // plug-in that offers an action serves it.
    std::sort(names.begin(), names.end());
    for (std::string& name : names) name = folder + "/" + name;
    return names;
}

}  // namespace steps
