// The array of texts of the CL class library, lent to plug-ins as
// I_CLStringArray (for their action names). The slot order is part of the
// plug-in boundary.
#pragma once

#include <type_traits>
#include <vector>

#include "cl/cl_array.h"
#include "cl/cl_string.h"

class I_CLStringArray {
public:
    virtual int GetCount() const = 0;
    virtual int Add(const char* text) = 0;
    virtual const char* GetAt(int index) const = 0;
    virtual void RemoveAll() = 0;
    virtual int Find(const char* text) const = 0;
    virtual ~I_CLStringArray() = default;
    virtual int FindNoCase(const char* text) const = 0;
};

template <class BASE>
class C_CLCustomStringArray : public BASE {
public:
    int GetCount() const override { return static_cast<int>(m_items.size()); }

    // Returns the new element's index.
    int Add(const char* text) override {
        m_items.emplace_back(text);
        return GetCount() - 1;
    }

    const char* GetAt(int index) const override {
        cl_detail::CheckIndex(index, m_items.size());
        return m_items[static_cast<size_t>(index)].c_str();
    }

    void RemoveAll() override { m_items.clear(); }

    // Byte for byte with case; -1 when no element equals the text.
    int Find(const char* text) const override;

    // Letters folded by the current code page, double-byte pairs kept whole.
    int FindNoCase(const char* text) const override;

private:
    std::vector<C_CLString> m_items;
};

class C_CLStringArray : public C_CLCustomStringArray<I_CLStringArray> {};

static_assert(sizeof(I_CLStringArray) == sizeof(void*), "I_CLStringArray is its table pointer alone");
static_assert(std::has_virtual_destructor_v<I_CLStringArray>);

// The comparisons behind Find and FindNoCase; a null text never matches.
bool CLTextEquals(const char* a, const char* b);
bool CLTextEqualsNoCase(const char* a, const char* b);

template <class BASE>
int C_CLCustomStringArray<BASE>::Find(const char* text) const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (CLTextEquals(m_items[i].c_str(), text)) return static_cast<int>(i);
    }
    return -1;
}

template <class BASE>
int C_CLCustomStringArray<BASE>::FindNoCase(const char* text) const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (CLTextEqualsNoCase(m_items[i].c_str(), text)) return static_cast<int>(i);
    }
    return -1;
}
