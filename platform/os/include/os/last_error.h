// The calling thread's last error, as the system's callers expect to read it
// after a failed call into this layer.
#pragma once

#include <cstdint>

namespace os {

// Codes this layer sets; the values are the ones the system's texts know.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace os
