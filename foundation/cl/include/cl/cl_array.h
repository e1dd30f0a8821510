// Arrays of the CL class library: pointer arrays that own their pointees and
// element arrays that hold records by value. The virtual slot orders are part
// of the plug-in boundary; no operation locks.
#pragma once

#include <stdexcept>
#include <type_traits>
#include <vector>

// Records held by value: GetAt copies the record into the caller's record.
template <class T>
class I_CLArray {
public:
    virtual int GetCount() const = 0;
    virtual T* GetAt(int index, T* out) const = 0;
    virtual void RemoveAt(int index) = 0;
    virtual void RemoveAll() = 0;

protected:
    ~I_CLArray() = default;
};

// Pointers: GetAt hands out the pointer, the array keeps ownership.
template <class T>
class I_CLArray<T*> {
public:
    virtual int GetCount() const = 0;
    virtual T* GetAt(int index) const = 0;
    virtual void RemoveAt(int index) = 0;
    virtual void RemoveAll() = 0;

protected:
    ~I_CLArray() = default;
};

namespace cl_detail {
[[noreturn]] inline void ThrowIndex() {
    throw std::out_of_range("CL array index out of range");
}
inline void CheckIndex(int index, size_t count) {
    if (index < 0 || static_cast<size_t>(index) >= count) ThrowIndex();
}
}  // namespace cl_detail

// A growable array of pointers whose pointees it owns and deletes.
template <class BASE, class TYPE, class ARG_TYPE, int OWNS>
class C_CLCustomArray : public BASE {
    static_assert(std::is_pointer_v<TYPE>, "the array holds pointers");
    static_assert(OWNS == 1, "the array always owns its elements");

public:
    C_CLCustomArray() = default;
    C_CLCustomArray(const C_CLCustomArray&) = delete;  // would delete twice
    C_CLCustomArray& operator=(const C_CLCustomArray&) = delete;

    int GetCount() const override { return static_cast<int>(m_items.size()); }

    TYPE GetAt(int index) const override {
        cl_detail::CheckIndex(index, m_items.size());
        return m_items[static_cast<size_t>(index)];
    }

    void RemoveAt(int index) override {
        TYPE item = GetAt(index);
        m_items.erase(m_items.begin() + index);
        delete item;
    }

    void RemoveAll() override {
        for (TYPE item : m_items) delete item;
        m_items.clear();
    }

    virtual ~C_CLCustomArray() { RemoveAll(); }

    // Takes ownership of the object; returns its index.
    int Add(ARG_TYPE item) {
        try {
            m_items.push_back(item);
        } catch (...) {
            delete item;
            throw;
        }
        return GetCount() - 1;
    }

private:
    std::vector<TYPE> m_items;
};

template <class TYPE, class ARG_TYPE, int OWNS>
class C_CLArray : public C_CLCustomArray<I_CLArray<TYPE>, TYPE, ARG_TYPE, OWNS> {};

template <class T>
class I_CLElementArray : public I_CLArray<T> {
public:
    virtual int Add(const T& record) = 0;

protected:
    ~I_CLElementArray() = default;
};

// A growable array of records held by value.
template <class T>
class C_CLElementArray : public I_CLElementArray<T> {
public:
    int GetCount() const override { return static_cast<int>(m_items.size()); }

    T* GetAt(int index, T* out) const override {
        cl_detail::CheckIndex(index, m_items.size());
        *out = m_items[static_cast<size_t>(index)];
        return out;
    }

    void RemoveAt(int index) override {
        cl_detail::CheckIndex(index, m_items.size());
        m_items.erase(m_items.begin() + index);
    }

    void RemoveAll() override { m_items.clear(); }

    int Add(const T& record) override {
        m_items.push_back(record);
        return GetCount() - 1;
    }

    virtual ~C_CLElementArray() = default;

    // Inserts count copies of the record before index (index may be the count).
    void InsertAt(int index, const T& record, int count) {
        if (index != GetCount()) cl_detail::CheckIndex(index, m_items.size());
        if (count <= 0) return;
        m_items.insert(m_items.begin() + index, static_cast<size_t>(count), record);
    }

private:
    std::vector<T> m_items;
};
