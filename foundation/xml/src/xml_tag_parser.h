// Reader of the configuration dialect: tags for elements, and one
// `name = "text"` line per value, with C escapes and continuation lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "xml/parsed_element.h"
#include "xml/xml_codes.h"

namespace zvxml {

// Where the parser reads its characters from, one ANSI byte at a time.
class XmlCharSource {
public:
    virtual ~XmlCharSource() = default;
    // kXmlOk with a character, kXmlEndOfFile at the end, or a read failure.
    virtual XmlResult ReadChar(char& c) = 0;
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
    std::optional<ParsedElement> top;  // set on success
    XmlParseError error;               // set on failure
};

class CXmlTagParser {
public:
    // `isFile` chooses the wording of syntax errors; `displayName` is the path
    // of a file (or any label for a string source).
    static XmlParseOutcome ParseSource(XmlCharSource& source, std::string_view displayName, bool isFile);
    // Parses a text held in memory; a NUL ends the input.
    static XmlParseOutcome ParseString(std::string_view text);
    // The excerpt of a string that syntax errors name: at most 32 characters,
    // then "..." when it was cut.
    static std::string StringExcerpt(std::string_view text);
};

}  // namespace zvxml
