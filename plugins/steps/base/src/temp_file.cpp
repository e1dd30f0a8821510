/*
 * Creates empty files, named as the caller asks, in one private folder for the whole process. The
 * folder is made on first use and removed with its contents when the global object is destroyed at
 * normal exit.
 */
#include "stepbase/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

class PrivateFolder {
public:
    ~PrivateFolder() {
        if (m_path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Empty when the folder cannot be made.
    const std::string& Path() {
        // call_once lets threads ask at the same time. A failed attempt also counts as done, so
        // the path then stays empty for good.
        std::call_once(m_made, [this] {
            std::error_code error;
            std::string pattern =
                (std::filesystem::temp_directory_path(error) / "fabrino-steps-XXXXXX").string();
            if (!error && mkdtemp(pattern.data()) != nullptr) m_path = pattern;  // mkdtemp makes it 0700
        });
        return m_path;
    }

private:
    std::once_flag m_made;
    std::string m_path;
};

PrivateFolder g_folder;

}  // namespace

int CreateTempFile(char path[kTempPathSize], const char* name) {
    path[0] = '\0';
    // The name must be a single path component, or the file could land outside the folder.
    if (name == nullptr || *name == '\0' || std::strpbrk(name, "/\\") != nullptr ||
        std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return 0;
    const std::string& folder = g_folder.Path();
    if (folder.empty()) return 0;
    std::string candidate = folder + "/" + name;
    for (int counter = 1; counter <= kTempNameRetries + 1; ++counter) {
        if (candidate.size() >= kTempPathSize) return 0;
        // O_EXCL makes the existence check and the creation one step, so an existing file is never
        // reused.
        int descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            close(descriptor);
            std::memcpy(path, candidate.c_str(), candidate.size() + 1);
            return 1;
        }
        if (errno != EEXIST) return 0;
        // Suffixes pile up: "a", "a_1", "a_1_2".
        candidate.append("_").append(std::to_string(counter));
    }
    return 0;
}
