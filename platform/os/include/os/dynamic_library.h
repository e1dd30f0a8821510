// Dynamic libraries, loaded by absolute path only (never through a search
// path). Stored names such as "StepDll\Name.dll" map to "StepDll/Name.so".
#pragma once

#include <string>
#include <string_view>

namespace os {

struct Library;  // opaque
using LibraryHandle = Library*;

// Backslashes become '/', a final ".dll" (any case) becomes ".so".
std::string MapLibraryName(std::string_view stored);

// Loads the library at the path (stored or OS form; mapped, then found as
// ToOsPath finds files). Null on failure: last error kErrorInvalidParameter
// for a path that is not absolute, kErrorModNotFound when the loader fails;
// LibraryErrorText() then says why.
LibraryHandle LoadLibrary(std::string_view path);

// Null when the library has no such symbol (last error kErrorProcNotFound).
void* FindSymbol(LibraryHandle library, const char* name);

template <typename Function>
Function FindFunction(LibraryHandle library, const char* name) {
    return reinterpret_cast<Function>(FindSymbol(library, name));
}

// False for a null handle or when the loader refuses.
bool FreeLibrary(LibraryHandle library);

// The calling thread's last loader message ("" when none).
const char* LibraryErrorText();

}  // namespace os
