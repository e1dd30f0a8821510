#include "cl/cl_string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "cl/cl_string_array.h"
#include "os/code_page.h"

bool CStdStr<char>::IsInsideBuffer(const char* text) const {
    // std::less gives a total order even for pointers into different objects.
    const char* begin = data();
    std::less<const char*> before;
    return !before(text, begin) && before(text, begin + size() + 1);
}

void CStdStr<char>::AssignText(const char* text) {
    if (text == nullptr) {
        clear();
    } else if (IsInsideBuffer(text)) {
        std::string copy(text);
        swap(copy);
    } else {
        assign(text);
    }
}

void CStdStr<char>::AppendText(const char* text) {
    if (text == nullptr) return;
    if (IsInsideBuffer(text)) {
        std::string copy(text);
        append(copy);
    } else {
        append(text);
    }
}

void CStdStr<char>::FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatTextV(format, args);
    va_end(args);
}

C_CLString CLFormatText(const char* format, ...) {
    C_CLString text;
    va_list args;
    va_start(args, format);
    text.FormatTextV(format, args);
    va_end(args);
    return text;
}

void CStdStr<char>::FormatTextV(const char* format, va_list args) {
    // One stack buffer serves every attempt: each attempt hands the formatter
    // a larger part of it. The heap is touched only by the final assignment.
    // A failed attempt tells the length, so attempts bound to fail as well
    // are skipped: a text is formatted at most twice.
    char buffer[kFormatLimit + 1];
    int length = 0;
    for (int capacity : kFormatCapacities) {
        if (length > capacity && capacity != kFormatLimit) continue;
        va_list attempt;
        va_copy(attempt, args);
        length = std::vsnprintf(buffer, static_cast<size_t>(capacity) + 1, format, attempt);
        va_end(attempt);
        if (length < 0) {  // an encoding error: nothing sensible to keep
            clear();
            return;
        }
        if (length <= capacity) break;
    }
    assign(buffer, static_cast<size_t>(std::min(length, kFormatLimit)));
}

void CStdStr<char>::TrimLeft(char c) {
    erase(0, std::min(find_first_not_of(c), size()));
}

void CStdStr<char>::TrimRight(char c) {
    size_type last = find_last_not_of(c);
    erase(last == npos ? 0 : last + 1);
}

CStdStr<char> CStdStr<char>::Left(int count) const {
    return Mid(0, count);
}

CStdStr<char> CStdStr<char>::Mid(int start, int count) const {
    size_type from = static_cast<size_type>(std::max(start, 0));
    if (from >= size()) return CStdStr();
    return CStdStr(substr(from, static_cast<size_type>(std::max(count, 0))));
}

int CStdStr<char>::ReplaceChar(char old_char, char new_char) {
    int replaced = 0;
    for (char& c : *this) {
        if (c == old_char) {
            c = new_char;
            ++replaced;
        }
    }
    return replaced;
}

int CStdStr<char>::ReplaceAll(const char* old_text, const char* new_text) {
    if (old_text == nullptr || *old_text == '\0') return 0;
    // Copies, since either text may lie inside this string.
    const std::string old_copy(old_text);
    const std::string new_copy(new_text == nullptr ? "" : new_text);
    std::string result;
    int replaced = 0;
    size_type done = 0;
    for (size_type hit = find(old_copy); hit != npos; hit = find(old_copy, done)) {
        result.append(*this, done, hit - done).append(new_copy);
        done = hit + old_copy.size();
        ++replaced;
    }
    if (replaced == 0) return 0;
    result.append(*this, done, npos);
    swap(result);
    return replaced;
}

void CStdStr<char>::MakeLower() {
    assign(os::LowerCase(os::AnsiCodePage(), *this));
}

void C_CLString::CopyFrom(const C_CLString& other) {
    if (other.data() == data()) return;
    assign(other);
}

// Equality byte for byte is equality character for character in any code
// page, double-byte characters included.
bool CLTextEquals(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

bool CLTextEqualsNoCase(const char* a, const char* b) {
    return a != nullptr && b != nullptr && os::EqualNoCase(os::AnsiCodePage(), a, b);
}
