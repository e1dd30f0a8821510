// The parser's output and the writer's input: a plain tree of elements and
// values, converted to and from the document's nodes.
#pragma once

#include <string>
#include <vector>

namespace zvxml {

enum class ParsedKind { Element = 0, Value = 1 };

struct ParsedElement {
    std::string name;
    std::string text;  // values only
    ParsedKind kind = ParsedKind::Element;
    std::vector<ParsedElement> children;  // elements only
};

// Deeper documents are refused by the reader and the writer alike, so a
// hostile file ends in a syntax error rather than a stack overflow.
inline constexpr int kMaxXmlDepth = 256;

}  // namespace zvxml
