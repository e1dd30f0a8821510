#pragma once
// CXString: a narrow text shared between copies until one of them changes it.
// The object is one pointer to the characters; in front of them lies a header
// of three 32-bit words (reference count, length, capacity).
#include <cstdarg>
#include <cstdint>

class CXString {
public:
    CXString();
    CXString(const char* text);  // NOLINT: texts convert implicitly, as they always have
    CXString(const char* text, int length);
    CXString(const CXString& other);
    CXString(CXString&& other) noexcept;
    ~CXString();

    CXString& operator=(const CXString& other);
    CXString& operator=(CXString&& other) noexcept;
    CXString& operator=(const char* text);

    CXString& operator+=(const char* text);
    CXString& operator+=(char c);
    CXString& operator+=(const CXString& other);

    int GetLength() const;
    bool IsEmpty() const { return GetLength() == 0; }
    const char* GetString() const { return m_chars; }
    operator const char*() const { return m_chars; }  // NOLINT
    char GetAt(int index) const { return m_chars[index]; }

    // A writable buffer of at least minLength characters holding the text; the
    // text stays locked (never shared) until ReleaseBuffer.
    char* GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);
    char* GetBufferSetLength(int length);

    void SetAt(int index, char c);
    int Insert(int index, char c);
    int Insert(int index, const char* text);
    int Replace(char oldChar, char newChar);
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void TrimLeft(const char* set);
    void TrimRight(const char* set);
    void TrimRight(char c);
    void Empty();

private:
    void Release();
    void AssignCopy(const char* text, int length);
    void MakeUnique(int minCapacity);
    void Append(const char* text, int length);

    char* m_chars;
};

bool operator==(const CXString& a, const char* b);
