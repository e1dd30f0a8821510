// The result codes the dialect reader and writer give, under the names they
// use (the values are the library's own), and the nesting bound they share.
#pragma once

#include "archive/file_archive.h"
#include "xml/xml_interfaces.h"

namespace zvxml {

using XmlResult = HRESULT;

inline constexpr XmlResult kXmlOk = S_OK;
inline constexpr XmlResult kXmlSyntaxError = ZVX_E_SYNTAX;     // every syntax error, a missing top element
inline constexpr XmlResult kXmlEndOfFile = ZVX_E_END_OF_FILE;  // the archive's end of file: ends the input
inline constexpr XmlResult kXmlInvalidArg = E_INVALIDARG;

inline constexpr const char* kXmlParserSource = "XML Parser";

// How deep elements may nest, counted one way by the reader and the writer
// alike: the top element is at depth 1 and each child one deeper. An element
// deeper than this is a syntax error when read and refused when written, so a
// hostile file cannot exhaust the stack and everything written reads back.
// Values may stand inside the deepest element.
inline constexpr int kMaxXmlDepth = 256;

inline bool ElementTooDeep(int depth) {
    return depth > kMaxXmlDepth;
}

}  // namespace zvxml
