/*
 * Wraps the system services used by the base library, converting last-error values between signed
 * result codes and unsigned storage.
 */
#include "platform.h"

#include <dlfcn.h>

#include "os/code_page.h"
#include "os/last_error.h"
#include "os/program_folder.h"

namespace base_platform {

bool IsAnsiLeadByte(unsigned char c) {
    return os::IsLeadByte(os::kCodePageAnsi, c);
}

void SetLastErrorCode(std::int32_t code) {
    os::SetLastError(static_cast<std::uint32_t>(code));
}

std::int32_t GetLastErrorCode() {
    return static_cast<std::int32_t>(os::GetLastError());
}

void* FindOwnModuleExport(const char* name) {
    // This search covers other loaded modules too, so the path of the module holding the found
    // symbol is compared with this one's.
    void* symbol = dlsym(RTLD_DEFAULT, name);
    if (symbol == nullptr) return nullptr;
    static const std::string own = os::ModulePath(reinterpret_cast<const void*>(&FindOwnModuleExport));
    return os::ModulePath(symbol) == own ? symbol : nullptr;
}

}  // namespace base_platform
