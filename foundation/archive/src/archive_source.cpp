/*
 * Decides what an archive really reads: the named file, or a temporary clear copy made by a cipher
 * library that is loaded at run time. ResolveArchiveSource asks IsEncryptedFile first, and for an
 * enciphered file it creates a private temporary file that DecryptFile fills, using the pass
 * phrase from a key file. The library's factory function is cached for the process, while each
 * question creates its own cipher object and releases it. The cached factory and the key file
 * override are shared by all threads, each behind its own mutex.
 */
#include "archive/archive_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "archive/cipher_binding.h"
#include "base/error_info.h"
#include "base/files.h"
#include "cryptane/cryptane.h"
#include "os/dynamic_library.h"
#include "os/last_error.h"
#include "os/path.h"
#include "os/program_folder.h"

namespace {

std::mutex g_factoryMutex;
bool g_lookedFor = false;                             // under g_factoryMutex
PFN_ZVAPI_CreateCryptaneInstance g_create = nullptr;  // under g_factoryMutex
std::mutex g_keyFileMutex;
std::string g_keyFileOverride;

// The program's folder, then its "Tools" folder. Only absolute paths are
// loaded, so no search path can substitute another library.
PFN_ZVAPI_CreateCryptaneInstance FindCryptaneFactory() {
    // The places are appended without a separator, so the folder text must already end with one.
    const std::string folder = os::ProgramFolder();
    for (const char* place : {"Cryptane.dll", "Tools\\Cryptane.dll"}) {
        os::LibraryHandle library = os::LoadLibrary(folder + place);
        if (library == nullptr) continue;
        auto create =
            os::FindFunction<PFN_ZVAPI_CreateCryptaneInstance>(library, ZVAPI_CREATE_CRYPTANE_INSTANCE_NAME);
        if (create != nullptr) return create;  // kept loaded for the rest of the process
        os::FreeLibrary(library);
    }
    return nullptr;
}

// Looked for once per process (until a test asks for a fresh lookup).
PFN_ZVAPI_CreateCryptaneInstance CryptaneFactory() {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    // A failed search is remembered too, because the flag and not the pointer ends it. The lock is
    // held while searching, so threads that arrive together load the library once.
    if (!g_lookedFor) {
        g_create = FindCryptaneFactory();
        g_lookedFor = true;
    }
    return g_create;
}

std::string KeyFilePath() {
    {
        std::lock_guard<std::mutex> lock(g_keyFileMutex);
        // An empty override counts as none, which is how SetCryptaneKeyFile(nullptr) removes it.
        // After it come the environment variable and then the default file.
        if (!g_keyFileOverride.empty()) return g_keyFileOverride;
    }
    const char* configured = std::getenv("FABRINO_CRYPTANE_KEY_FILE");
    if (configured != nullptr && *configured != '\0') return configured;
    return os::ProgramFolder() + "conf/keys/Cryptane.key";
}

// The pass phrase, or an empty text when there is none we may use: the key
// file must be a regular file that neither group nor others can read.
std::string PassPhrase() {
    const std::string path = KeyFilePath();
    struct stat st;
    // Mode 0600 passes, since 0600 & 077 is 0; mode 0640 leaves 040 and is refused.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) return {};
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

void SetCryptaneKeyFile(const char* path) {
    std::lock_guard<std::mutex> lock(g_keyFileMutex);
    g_keyFileOverride = path ? path : "";
}

// Clears only the cached answer; a library that is already loaded stays loaded.
void ForgetCryptaneLibrary() {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_lookedFor = false;
    g_create = nullptr;
}

C_CryptaneTestScope::C_CryptaneTestScope(const std::string& programPath, const std::string& keyFile) {
    os::SetProgramPathOverride(programPath);
    SetCryptaneKeyFile(keyFile.c_str());
    ForgetCryptaneLibrary();
}

C_CryptaneTestScope::~C_CryptaneTestScope() {
    ForgetCryptaneLibrary();
    SetCryptaneKeyFile(nullptr);
    os::SetProgramPathOverride("");
}

// Null when no library was found. The caller owns the object and must release it.
I_ZVCryptane* LoadCryptane() {
    PFN_ZVAPI_CreateCryptaneInstance create = CryptaneFactory();
    return create ? create() : nullptr;
}

BOOL IsEncryptedFile(const char* path) {
    if (path == nullptr) {
        os::SetLastError(static_cast<std::uint32_t>(E_INVALIDARG));
        return 0;
    }
    I_ZVCryptane* cipher = LoadCryptane();
    if (cipher == nullptr) return 0;
    const BOOL enciphered = cipher->IsEncryptedFile(os::ToOsPath(path).c_str()) != 0;
    cipher->Release();
    return enciphered;
}

BOOL DecryptFile(const char* source, const char* target) {
    if (source == nullptr || target == nullptr) {
        os::SetLastError(static_cast<std::uint32_t>(E_INVALIDARG));
        return 0;
    }
    I_ZVCryptane* cipher = LoadCryptane();
    if (cipher == nullptr) return 0;
    std::string pass = PassPhrase();
    BOOL ok = 0;
    // Without a pass phrase the library is not asked at all and the result is failure.
    if (!pass.empty())
        ok = cipher->DecryptFile(os::ToOsPath(source).c_str(), os::ToOsPath(target).c_str(), pass.c_str()) !=
             0;
    std::fill(pass.begin(), pass.end(), '\0');
    cipher->Release();
    return ok;
}

// tempPath holds a name only when the result is kArchiveSourceTemporary; the caller then has to
// delete that file.
int ResolveArchiveSource(const char* path, unsigned fileType, char tempPath[260]) {
    tempPath[0] = '\0';
    if ((fileType & 4) == 0 || !IsEncryptedFile(path)) return kArchiveSourcePlain;
    // The clear text goes to a private folder, in a file made only for it.
    CXString temporary;
    const int fd = CreatePrivateTempFile(&temporary);
    // A name of 259 characters plus its terminator just fills tempPath; a longer one is deleted
    // again and the source refused.
    if (fd < 0 || temporary.GetLength() >= 260) {
        if (fd >= 0) {
            close(fd);
            unlink(os::ToOsPath(temporary.GetString()).c_str());
        }
        return kArchiveSourceRefused;
    }
    // DecryptFile works by name, so the descriptor is not needed; the empty file keeps the name
    // taken.
    close(fd);
    std::memcpy(tempPath, temporary.GetString(), static_cast<std::size_t>(temporary.GetLength()) + 1);
    if (DecryptFile(path, tempPath)) return kArchiveSourceTemporary;
    // Removes whatever a failed decryption had already written.
    unlink(os::ToOsPath(tempPath).c_str());
    tempPath[0] = '\0';
    return kArchiveSourceRefused;
}
