// Reader of the configuration dialect: tags for elements, and one
// `name = "text"` line per value, with C escapes and continuation lines. It
// builds the document's nodes as it reads, in one arena per document.
#pragma once

#include <string>
#include <string_view>

#include "xml_codes.h"
#include "xml_node.h"

namespace zvxml {

// Where the reader takes its characters from, as ANSI bytes: a string in one
// block, a file's decoded text a block at a time.
class XmlTextSource {
public:
    virtual ~XmlTextSource() = default;
    // kXmlOk with a non-empty block (valid until the next call), kXmlEndOfFile
    // at the end, or a read failure.
    virtual XmlResult NextBlock(std::string_view& block) = 0;
};

// A failed parse: the code, and the report (source and description) that
// goes to the calling thread's error information. An empty description
// means the code alone is the report (a read failure of the source).
struct XmlParseError {
    XmlResult code = kXmlOk;
    std::string source;
    std::string description;
};

struct XmlParseOutcome {
    NodeRef top;          // set on success: the top element
    XmlParseError error;  // set on failure
};

class CXmlTagParser {
public:
    // `isFile` chooses the wording of syntax errors; `displayName` is the path
    // of a file (or any label for a string source).
    static XmlParseOutcome ParseSource(XmlTextSource& source, std::string_view displayName, bool isFile);
    // Parses a text held in memory; a NUL ends the input.
    static XmlParseOutcome ParseString(std::string_view text);
    // The excerpt of a string that syntax errors name: at most 32 characters,
    // then "..." when it was cut.
    static std::string StringExcerpt(std::string_view text);
};

}  // namespace zvxml
