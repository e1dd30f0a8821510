// Node trees for the dialect's tests: small ones written out, and random ones
// that the reader can take back, for round trips.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "xml_node.h"

namespace zvxml::test_trees {

inline NodeRef Value(std::string_view name, std::string_view text) {
    return NodeRef(CXmlNode::Create(name, ZVXML_VALUE, text));
}

template <typename... Children>
NodeRef Element(std::string_view name, Children... children) {
    NodeRef element(CXmlNode::Create(name, ZVXML_ELEMENT));
    (element->InsertNode(-1, children.get()), ...);
    return element;
}

// Random trees the reader can take back: names without control characters or
// the reserved ones, no blanks at the ends; texts with every escapable control
// character, quotes, backslashes and high bytes.
class TreeMaker {
public:
    explicit TreeMaker(unsigned seed) : m_rng(seed) {}

    NodeRef Make(int depth = 0) {
        NodeRef e = Element(Name(true));
        const int n = Pick(0, depth > 4 ? 0 : 5);
        for (int i = 0; i < n; ++i) {
            NodeRef child = Pick(0, 2) == 0 ? Make(depth + 1) : Value(Name(false), Text());
            e->InsertNode(-1, child.get());
        }
        return e;
    }

private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    std::string Name(bool element) {
        static const std::string chars = "abcXYZ019_.-:\"'=& \xE9\xFF";
        std::string s;
        const int n = Pick(1, 12);
        for (int i = 0; i < n; ++i) {
            char c = chars[static_cast<std::size_t>(Pick(0, static_cast<int>(chars.size()) - 1))];
            if (!element && c == '=') c = '_';
            s += c;
        }
        if (s.front() == ' ') s.front() = 'n';
        if (s.back() == ' ') s.back() = 'n';
        if (!element && s.front() == '<') s.front() = 'n';
        return s;
    }

    std::string Text() {
        static const std::string chars = std::string("ab \"'\\?\a\b\t\n\v\f\r,;<>/=") + "\x80\xC3\xA9";
        std::string s;
        const int n = Pick(0, 20);
        for (int i = 0; i < n; ++i)
            s += chars[static_cast<std::size_t>(Pick(0, static_cast<int>(chars.size()) - 1))];
        return s;
    }

    std::mt19937 m_rng;
};

inline void ExpectSameTree(const CXmlNode& a, const CXmlNode& b) {
    ASSERT_EQ(a.Kind(), b.Kind());
    ASSERT_EQ(a.Name(), b.Name());
    ASSERT_EQ(a.Text(), b.Text());
    ASSERT_EQ(a.Children().size(), b.Children().size()) << a.Name();
    for (std::size_t i = 0; i < a.Children().size(); ++i) ExpectSameTree(*a.Children()[i], *b.Children()[i]);
}

}  // namespace zvxml::test_trees
