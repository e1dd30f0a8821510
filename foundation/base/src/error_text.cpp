/*
 * Turns a result code into readable text by asking several sources in a fixed order and stopping
 * at the first that writes anything. GetErrorText tries this module's own export, then the message
 * library, then the registered formatters, and ends with the built-in table. GetErrorTextString
 * wraps that chain in a local buffer of 256 bytes.
 */
#include <cstring>

#include "base/copy_text.h"
#include "base/error_info.h"
#include "base/formatters.h"
#include "os/last_error.h"
#include "platform.h"

namespace {
struct SystemText {
    std::uint32_t code;
    const char* text;
};

// The system's own message texts for the codes this system meets. Codes of
// facility 7 carry a system error number in their low word.
constexpr SystemText kSystemTexts[] = {
    {os::kErrorSuccess, "The operation completed successfully."},
    {os::kErrorFileNotFound, "The system cannot find the file specified."},
    {os::kErrorPathNotFound, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {os::kErrorNotEnoughMemory, "Not enough memory is available to complete this operation."},
    {14, "Not enough memory is available to complete this operation."},
    {os::kErrorInvalidParameter, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {os::kErrorModNotFound, "The specified module could not be found."},
    {os::kErrorProcNotFound, "The specified procedure could not be found."},
    {os::kErrorNoUnicodeTranslation, "No mapping for the Unicode character exists in the target code page."},
    {0x80004001, "Not implemented."},
    {0x80004002, "No such interface supported."},
    {0x80004005, "Unspecified error."},
    {0x800401F3, "Invalid class string."},
};

// A wrapped code is reduced to its low word before the search: 0x80070005 becomes 5 and finds
// "Access is denied." Other codes must match an entry in full. Returns null for an unknown code.
const char* FindSystemText(std::uint32_t code) {
    if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
    for (const SystemText& entry : kSystemTexts)
        if (entry.code == code) return entry.text;
    return nullptr;
}
}  // namespace

// Returns the number of characters copied, without the terminator. An unknown code gives an empty
// text and 0.
int FormatSystemError(HRESULT code, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    const char* text = FindSystemText(static_cast<std::uint32_t>(code));
    return static_cast<int>(CopyText(buffer, static_cast<unsigned>(size), text ? text : "",
                                     text ? static_cast<unsigned>(std::strlen(text)) : 0));
}

int GetErrorText(HRESULT code, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        base_platform::SetLastErrorCode(E_INVALIDARG);
        return 0;
    }
    // Keeps the buffer a valid empty text whatever the sources below do.
    buffer[0] = '\0';
    if (auto own =
            reinterpret_cast<ZVFormatErrorFunction>(base_platform::FindOwnModuleExport("ZVFormatError"))) {
        // A result of zero or less means this source has no text, so the search goes on.
        if (int written = own(code, buffer, size); written > 0) return written;
    }
    bool zvmsgAnswered = false;
    if (os::LibraryHandle zvmsg = LoadZvmsg()) {
        if (auto format = os::FindFunction<ZVFormatErrorFunction>(zvmsg, "ZVFormatError")) {
            zvmsgAnswered = true;
            if (int written = format(code, buffer, size); written > 0) return written;
        }
    }
    // The formatters are asked only if the message library is absent or lacks the export. Once it
    // has been asked, even without success, the table is next.
    if (!zvmsgAnswered) {
        if (int written = CallFormatters(code, buffer, size); written > 0) return written;
    }
    return FormatSystemError(code, buffer, size);
}

CXString GetErrorTextString(HRESULT code) {
    char buffer[256];
    int written = GetErrorText(code, buffer, sizeof buffer);
    return CXString(buffer, written);
}
