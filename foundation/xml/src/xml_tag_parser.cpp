#include "xml/xml_tag_parser.h"

#include <cstdio>

namespace zvxml {
namespace {

bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsPrintableAscii(unsigned char c) {
    return c >= 0x20 && c <= 0x7E;
}
bool IsAsciiControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool IsNameChar(unsigned char c) {
    if (c >= 0x80) return true;
    if (!IsPrintableAscii(c)) return false;
    return c != '!' && c != '/' && c != '<' && c != '>' && c != '?' && c != '\\';
}

void TrimTrailingSpaces(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

class StringSource final : public XmlCharSource {
public:
    explicit StringSource(std::string_view text) : text_(text) {}
    XmlResult ReadChar(char& c) override {
        if (pos_ >= text_.size() || text_[pos_] == '\0') return kXmlEndOfFile;
        c = text_[pos_++];
        return kXmlOk;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Thrown inside the parser only, to unwind from any depth to ParseSource.
struct ParseFailure {
    XmlParseError error;
};

class Parser {
public:
    Parser(XmlCharSource& source, std::string_view displayName, bool isFile)
        : source_(source), displayName_(displayName), isFile_(isFile) {}

    ParsedElement ParseDocument() {
        ParsedElement document;
        ParseContent(document, /*named=*/false, 0);
        for (auto& child : document.children)
            if (child.kind == ParsedKind::Element) return std::move(child);
        throw ParseFailure{{kXmlSyntaxError, "", "The XML document must has a top element!"}};
    }

private:
    // Reads the next character; false at the end of the input. Read failures
    // other than the end stop the parse with their own code.
    bool Get(unsigned char& c) {
        if (hasPushback_) {
            hasPushback_ = false;
            c = pushback_;
            return true;
        }
        if (atEnd_) return false;
        char ch = 0;
        const XmlResult r = source_.ReadChar(ch);
        if (r == kXmlEndOfFile) {
            atEnd_ = true;
            return false;
        }
        if (r != kXmlOk) throw ParseFailure{{r, "", ""}};
        c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        return true;
    }

    void Unget(unsigned char c) {
        pushback_ = c;
        hasPushback_ = true;
    }

    // A character that must be there: the end of the input is a syntax error.
    unsigned char Need() {
        unsigned char c = 0;
        if (!Get(c)) SyntaxError();
        return c;
    }

    [[noreturn]] void SyntaxError() {
        char text[64];
        std::snprintf(text, sizeof text, "', line :%d, column: %d.", line_, column_);
        std::string description = isFile_ ? "An error be issued when parse the XML file '"
                                          : "An error be issued when parse the XML string '";
        description += displayName_;
        description += text;
        throw ParseFailure{{kXmlSyntaxError, kXmlParserSource, std::move(description)}};
    }

    void ParseContent(ParsedElement& element, bool named, int depth) {
        if (depth > kMaxXmlDepth) SyntaxError();
        for (;;) {
            unsigned char c = 0;
            if (!Get(c)) {
                if (!named) return;
                throw ParseFailure{
                    {kXmlSyntaxError, kXmlParserSource, "A tag is not closed: " + element.name}};
            }
            if (IsBlank(c)) continue;
            if (c == '<') {
                const unsigned char c2 = Need();
                if (c2 == '/') {
                    const std::string name = ReadTagName();
                    if (!named || name != element.name) SyntaxError();
                    return;
                }
                if (c2 == '!') {
                    SkipCommentOrDeclaration();
                    continue;
                }
                if (c2 == '?') {
                    SkipProcessingInstruction();
                    continue;
                }
                Unget(c2);
                ParsedElement child;
                child.name = ReadTagName();
                ParseContent(child, /*named=*/true, depth + 1);
                element.children.push_back(std::move(child));
                continue;
            }
            if (IsPrintableAscii(c) || c >= 0x80) {
                Unget(c);
                ParsedElement value;
                value.kind = ParsedKind::Value;
                value.name = ReadValueName();
                value.text = ReadValueText();
                element.children.push_back(std::move(value));
                continue;
            }
            SyntaxError();
        }
    }

    // After "<!": a comment "<!-- ... -->" or a declaration "<!XY...>".
    void SkipCommentOrDeclaration() {
        const unsigned char c3 = Need();
        if (c3 == '>') SyntaxError();
        const unsigned char c4 = Need();
        if (c4 == '>') SyntaxError();
        if (c3 == '-' && c4 == '-') {
            int dashes = 0;
            for (;;) {
                const unsigned char c = Need();
                if (c == '-') {
                    if (++dashes == 3) SyntaxError();
                } else if (c == '>' && dashes == 2) {
                    return;
                } else {
                    dashes = 0;
                }
            }
        }
        while (Need() != '>') {
        }
    }

    // After "<?": the target follows at once, a blank ends it, "?>" ends the
    // instruction.
    void SkipProcessingInstruction() {
        unsigned char c = Need();
        if (!IsNameChar(c) || c == ' ') SyntaxError();
        for (;;) {
            c = Need();
            if (IsBlank(c)) break;
            if (c == '?') {
                if (Need() == '>') return;
                SyntaxError();
            }
            if (!IsNameChar(c)) SyntaxError();
        }
        unsigned char prev = 0;
        for (;;) {
            c = Need();
            if (prev == '?' && c == '>') return;
            prev = c;
        }
    }

    std::string ReadTagName() {
        std::string name;
        unsigned char c = Need();
        if (!IsNameChar(c) || c == ' ') SyntaxError();
        name.push_back(static_cast<char>(c));
        for (;;) {
            c = Need();
            if (c == '>') break;
            if ((c < 0x80 && !IsPrintableAscii(c)) || c == '!' || c == '/' || c == '<' || c == '?' ||
                c == '\\')
                SyntaxError();
            name.push_back(static_cast<char>(c));
        }
        TrimTrailingSpaces(name);
        if (name.empty()) SyntaxError();
        return name;
    }

    std::string ReadValueName() {
        unsigned char c = Need();
        while (IsBlank(c)) c = Need();
        std::string name;
        while (c != '=') {
            if (IsBlank(c))
                name.push_back(' ');
            else if (IsAsciiControl(c))
                SyntaxError();
            else
                name.push_back(static_cast<char>(c));
            c = Need();
        }
        TrimTrailingSpaces(name);
        if (name.empty()) SyntaxError();
        return name;
    }

    // One quoted string, its opening quote already read.
    void ReadQuoted(unsigned char quote, std::string& text) {
        for (;;) {
            unsigned char c = Need();
            if (c == quote) return;
            if (c < 0x80 && !IsPrintableAscii(c)) SyntaxError();
            if (c != '\\') {
                text.push_back(static_cast<char>(c));
                continue;
            }
            const unsigned char e = Need();
            if (e < 0x80 && !IsPrintableAscii(e)) SyntaxError();
            switch (e) {
                case '"':
                    text.push_back('"');
                    break;
                case '\'':
                    text.push_back('\'');
                    break;
                case '0':
                    text.push_back('\0');
                    break;
                case '?':
                    text.push_back('?');
                    break;
                case '\\':
                    text.push_back('\\');
                    break;
                case 'a':
                    text.push_back('\a');
                    break;
                case 'b':
                    text.push_back('\b');
                    break;
                case 'f':
                    text.push_back('\f');
                    break;
                case 'n':
                    text.push_back('\n');
                    break;
                case 'r':
                    text.push_back('\r');
                    break;
                case 't':
                    text.push_back('\t');
                    break;
                case 'v':
                    text.push_back('\v');
                    break;
                default:
                    text.push_back('\\');
                    text.push_back(static_cast<char>(e));
            }
        }
    }

    unsigned char NeedOpeningQuote() {
        unsigned char c = Need();
        while (IsBlank(c)) c = Need();
        if (c != '"' && c != '\'') SyntaxError();
        return c;
    }

    std::string ReadValueText() {
        std::string text;
        ReadQuoted(NeedOpeningQuote(), text);
        for (;;) {
            unsigned char c = Need();
            while (c == ' ' || c == '\t' || c == ',' || c == ';') c = Need();
            if (c != '\\') {
                Unget(c);
                return text;
            }
            c = Need();
            while (c == ' ' || c == '\t') c = Need();
            if (c != '\r' && c != '\n') SyntaxError();
            ReadQuoted(NeedOpeningQuote(), text);
        }
    }

    XmlCharSource& source_;
    std::string displayName_;
    bool isFile_;
    unsigned char pushback_ = 0;
    bool hasPushback_ = false;
    bool atEnd_ = false;
    int line_ = 1;
    int column_ = 1;
};

}  // namespace

XmlParseOutcome CXmlTagParser::ParseSource(XmlCharSource& source, std::string_view displayName, bool isFile) {
    XmlParseOutcome outcome;
    try {
        Parser parser(source, displayName, isFile);
        outcome.top = parser.ParseDocument();
    } catch (ParseFailure& failure) {
        outcome.error = std::move(failure.error);
    }
    return outcome;
}

XmlParseOutcome CXmlTagParser::ParseString(std::string_view text) {
    StringSource source(text);
    return ParseSource(source, StringExcerpt(text), /*isFile=*/false);
}

std::string CXmlTagParser::StringExcerpt(std::string_view text) {
    const std::size_t end = text.find('\0');
    if (end != std::string_view::npos) text = text.substr(0, end);
    if (text.size() <= 32) return std::string(text);
    return std::string(text.substr(0, 32)) + "...";
}

}  // namespace zvxml
