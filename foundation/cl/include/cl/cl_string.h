// The narrow text of the CL class library and the interface through which it
// is lent across library boundaries.
#pragma once

#include <cstdarg>
#include <string>
#include <type_traits>

#define CL_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))

// Lent to plug-ins, which only call these three operations; the slot order is
// part of the plug-in boundary. There is no public destructor: a borrower can
// never delete the object.
class I_CLString {
public:
    virtual const char* GetString() const = 0;
    virtual void SetString(const char* text) = 0;
    virtual void Empty() = 0;

protected:
    I_CLString() = default;
    I_CLString(const I_CLString&) = default;
    I_CLString& operator=(const I_CLString&) = default;
    ~I_CLString() = default;
};

template <typename CT>
class CStdStr;

// The standard narrow string with the library's extra operations. Text
// arguments are NUL-terminated; a null pointer counts as the empty text.
template <>
class CStdStr<char> : public std::string {
public:
    CStdStr() = default;
    CStdStr(const char* text) { AssignText(text); }
    CStdStr(const std::string& text) : std::string(text) {}
    CStdStr(std::string&& text) : std::string(std::move(text)) {}

    CStdStr& operator=(const char* text) {
        AssignText(text);
        return *this;
    }

    // A text that lies inside this string's own buffer is copied out first.
    void AssignText(const char* text);
    void AppendText(const char* text);

    // Outside text always goes in as an argument, never as the format.
    void FormatText(const char* format, ...) CL_PRINTF_FORMAT(2, 3);
    void FormatTextV(const char* format, va_list args) CL_PRINTF_FORMAT(2, 0);

    void TrimLeft(char c);
    void TrimRight(char c);
    CStdStr Left(int count) const;
    CStdStr Mid(int start, int count) const;
    int ReplaceChar(char old_char, char new_char);
    int ReplaceAll(const char* old_text, const char* new_text);
    // Lower case by the current code page; double-byte characters stay whole.
    void MakeLower();

private:
    // Capacities of the six formatting attempts; the last is the limit.
    static constexpr int kFormatCapacities[] = {2048, 6144, 12288, 20480, 30720, 43008};
    static constexpr int kFormatLimit = 43008;

    bool IsInsideBuffer(const char* text) const;
};

class C_CLString : public I_CLString, public CStdStr<char> {
public:
    C_CLString() = default;
    C_CLString(const char* text) : CStdStr<char>(text) {}
    C_CLString(const CStdStr<char>& text) : CStdStr<char>(text) {}
    C_CLString(CStdStr<char>&& text) : CStdStr<char>(std::move(text)) {}
    C_CLString(const C_CLString&) = default;
    C_CLString& operator=(const C_CLString&) = default;
    using CStdStr<char>::operator=;
    virtual ~C_CLString() = default;

    const char* GetString() const override { return c_str(); }
    void SetString(const char* text) override { AssignText(text); }
    void Empty() override { clear(); }

    // Copies the other text unless both are one and the same buffer.
    void CopyFrom(const C_CLString& other);
};

// A new string made by FormatText.
C_CLString CLFormatText(const char* format, ...) CL_PRINTF_FORMAT(1, 2);

static_assert(sizeof(I_CLString) == sizeof(void*), "I_CLString is its table pointer alone");
static_assert(!std::has_virtual_destructor_v<I_CLString>, "a borrower cannot delete a lent string");
static_assert(std::has_virtual_destructor_v<C_CLString>);
