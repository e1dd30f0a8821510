#pragma once
// The few platform services the base library needs, in one place.
#include <cstdint>

namespace base_platform {
// In the process's ANSI code page.
bool IsAnsiLeadByte(unsigned char c);
// The thread's last error holds result codes as their 32 bits.
void SetLastErrorCode(std::int32_t code);
std::int32_t GetLastErrorCode();
// The export of the module that holds this library (not of any other module).
void* FindOwnModuleExport(const char* name);
}  // namespace base_platform
