// Texts for the result codes of the error, archive and XML libraries. Codes it
// does not know get no text, so the caller falls back to the system's texts.
#include <cstdint>
#include <cstdio>

namespace {
struct Message {
    std::uint32_t code;
    const char* text;
};

// Searched from the top, so the order is free but a repeated code would only ever give its first
// text.
constexpr Message kMessages[] = {
    {0xA0010001, "The error item asked for is not set."},
    {0xA0010003, "No child element of that name."},
    {0xA001000A, "The node is not a child of this node."},
    {0xA0010013, "No such node."},
    {0xA0010014, "The buffer is too small; the text was cut."},
    {0xA0010015, "An item of the GUID list is longer than 62 characters."},
    {0xA00104B1, "Bad node path."},
    {0xA00104B3, "Wrong node kind for this operation."},
    {0xA00104B4, "Conversion or syntax error."},
    {0xA00104B5, "The document has no top element."},
    {0xA0010516, "The file does not exist."},
    {0xA0010518, "Seek failed."},
    {0xA001051B, "End of file."},
    {0xA001051F, "Read or write failed."},
    {0xA0010520, "The file cannot be opened."},
    {0xA0010524, "Read operation on a file opened for writing."},
    {0xA0010525, "Write operation on a file opened for reading."},
};
}  // namespace

// Returns the number of characters stored, without the terminator. An unknown code gives 0 and an
// empty text; a null buffer or a size below 1 gives 0 and nothing is written.
extern "C" __attribute__((visibility("default"))) int ZVFormatError(std::int32_t code, char* buffer,
                                                                    int size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    for (const Message& message : kMessages) {
        // These codes have the top bit set and arrive as negative numbers, so they are compared
        // unsigned.
        if (message.code == static_cast<std::uint32_t>(code)) {
            // snprintf returns the full length even when it cuts. "No such node." has 13
            // characters; with a size of 8 it stores 7, and 7 is returned.
            int length = std::snprintf(buffer, static_cast<std::size_t>(size), "%s", message.text);
            return length < size ? length : size - 1;
        }
    }
    return 0;
}
