// Random trees that the dialect's reader can take back, for round trips.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "xml/parsed_element.h"

namespace zvxml::test_trees {

inline ParsedElement Element(std::string name, std::vector<ParsedElement> children = {}) {
    ParsedElement e;
    e.name = std::move(name);
    e.children = std::move(children);
    return e;
}

inline ParsedElement Value(std::string name, std::string text) {
    ParsedElement v;
    v.kind = ParsedKind::Value;
    v.name = std::move(name);
    v.text = std::move(text);
    return v;
}

// Random trees the reader can take back: names without control characters or
// the reserved ones, no blanks at the ends; texts with every escapable control
// character, quotes, backslashes and high bytes.
class TreeMaker {
public:
    explicit TreeMaker(unsigned seed) : rng_(seed) {}

    ParsedElement Make(int depth) {
        ParsedElement e = Element(Name(true));
        const int n = Pick(0, depth > 4 ? 0 : 5);
        for (int i = 0; i < n; ++i)
            e.children.push_back(Pick(0, 2) == 0 ? Make(depth + 1) : Value(Name(false), Text()));
        return e;
    }

private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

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

    std::mt19937 rng_;
};

inline void ExpectSameTree(const ParsedElement& a, const ParsedElement& b) {
    ASSERT_EQ(a.kind, b.kind);
    ASSERT_EQ(a.name, b.name);
    ASSERT_EQ(a.text, b.text);
    ASSERT_EQ(a.children.size(), b.children.size()) << a.name;
    for (std::size_t i = 0; i < a.children.size(); ++i) ExpectSameTree(a.children[i], b.children[i]);
}

}  // namespace zvxml::test_trees
