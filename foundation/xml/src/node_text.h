// A node's name or text: NUL-terminated characters with their length (a text
// may hold NUL characters of its own). Either borrowed from the arena of the
// document it was read from, or held in a heap block of its own once it is set.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace zvxml {

class NodeText {
public:
    NodeText() = default;
    NodeText(const NodeText&) = delete;
    NodeText& operator=(const NodeText&) = delete;
    ~NodeText() { Free(); }

    const char* c_str() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return {m_data, m_size}; }

    // Characters that outlive this text (arena memory), NUL-terminated.
    void Borrow(const char* data, std::size_t size) {
        Free();
        m_data = data;
        m_size = static_cast<std::uint32_t>(size);
    }

    // A copy of its own; false (and the text unchanged) when there is no memory.
    bool Assign(std::string_view text) {
        if (text.size() >= UINT32_MAX) return false;
        if (text.empty()) {
            Free();
            return true;
        }
        auto* copy = new (std::nothrow) char[text.size() + 1];
        if (!copy) return false;
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        Free();
        m_data = copy;
        m_size = static_cast<std::uint32_t>(text.size());
        m_owned = true;
        return true;
    }

    void Swap(NodeText& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_owned, other.m_owned);
    }

private:
    void Free() {
        if (m_owned) delete[] m_data;
        m_data = "";
        m_size = 0;
        m_owned = false;
    }

    const char* m_data = "";
    std::uint32_t m_size = 0;
    bool m_owned = false;
};

}  // namespace zvxml
