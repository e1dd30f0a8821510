#include "xml_tag_parser.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace zvxml {
namespace {

constexpr bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
constexpr bool IsPrintableAscii(unsigned char c) {
    return c >= 0x20 && c <= 0x7E;
}
constexpr bool IsNameChar(unsigned char c) {
    if (c >= 0x80) return true;
    if (!IsPrintableAscii(c)) return false;
    return c != '!' && c != '/' && c != '<' && c != '>' && c != '?' && c != '\\';
}

// Character classes of the runs the reader takes in one step: characters that
// need no decision of their own inside a tag name, a value name or a quoted text.
enum : unsigned char { kBlank = 1, kInTagName = 2, kInValueName = 4, kInQuotes = 8, kAfterEscape = 16 };

constexpr std::array<unsigned char, 256> kClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int i = 0; i < 256; ++i) {
        const auto c = static_cast<unsigned char>(i);
        const bool text = c >= 0x80 || IsPrintableAscii(c);
        unsigned char k = 0;
        if (IsBlank(c)) k |= kBlank;
        if (IsNameChar(c)) k |= kInTagName;
        if (text && c != '=') k |= kInValueName;
        if (text && c != '"' && c != '\'' && c != '\\') k |= kInQuotes;
        if (text) k |= kAfterEscape;
        classes[c] = k;
    }
    return classes;
}();

// The line feeds in [from, to), counted in runs of at most 255 characters so
// that the compiler can count 16 or more at a time in byte-wide counters.
long long CountLineFeeds(const char* from, const char* to) {
    long long total = 0;
    while (from != to) {
        const auto run = std::min<std::ptrdiff_t>(to - from, 255);
        unsigned char inRun = 0;
        for (std::ptrdiff_t i = 0; i < run; ++i) inRun += from[i] == '\n';
        total += inRun;
        from += run;
    }
    return total;
}

// Writes what a '\\' and the character `e` after it stand for, and returns the
// end: one character for the escapes of C, the two as they are for any other.
char* PutUnescaped(char* out, unsigned char e) {
    switch (e) {
        case '"':
        case '\'':
        case '?':
        case '\\':
            *out++ = static_cast<char>(e);
            break;
        case '0':
            *out++ = '\0';
            break;
        case 'a':
            *out++ = '\a';
            break;
        case 'b':
            *out++ = '\b';
            break;
        case 'f':
            *out++ = '\f';
            break;
        case 'n':
            *out++ = '\n';
            break;
        case 'r':
            *out++ = '\r';
            break;
        case 't':
            *out++ = '\t';
            break;
        case 'v':
            *out++ = '\v';
            break;
        default:
            *out++ = '\\';
            *out++ = static_cast<char>(e);
    }
    return out;
}

// The characters of a token being read: a buffer that grows as needed and
// is written through a plain pointer in the loops that copy runs.
class TokenBuffer {
public:
    std::string_view view() const { return {m_data.get(), m_size}; }
    std::size_t size() const { return m_size; }
    void clear() { m_size = 0; }

    // Where `more` characters can be written after the current end; SetEnd
    // then marks how far they were.
    char* Extend(std::size_t more) {
        if (m_capacity - m_size < more) Grow(m_size + more);
        return m_data.get() + m_size;
    }
    void SetEnd(const char* end) { m_size = static_cast<std::size_t>(end - m_data.get()); }

    void push_back(char c) {
        *Extend(1) = c;
        ++m_size;
    }
    void assign(char c) {
        clear();
        push_back(c);
    }

    void TrimTrailingSpaces() {
        while (m_size > 0 && (m_data[m_size - 1] == ' ' || m_data[m_size - 1] == '\t')) --m_size;
    }

private:
    void Grow(std::size_t needed) {
        const std::size_t capacity = std::max({needed, 2 * m_capacity, std::size_t{256}});
        auto data = std::make_unique<char[]>(capacity);
        if (m_size > 0) std::memcpy(data.get(), m_data.get(), m_size);
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// A string is one block, up to its first NUL.
class StringSource final : public XmlTextSource {
public:
    explicit StringSource(std::string_view text) : m_text(text.substr(0, text.find('\0'))) {}
    XmlResult NextBlock(std::string_view& block) override {
        if (m_given) return kXmlEndOfFile;
        m_given = true;
        block = m_text;
        return kXmlOk;
    }

private:
    std::string_view m_text;
    bool m_given = false;
};

// Thrown inside the parser only, to leave it from any point.
struct ParseFailure {
    XmlParseError error;
};

// Reads a document into nodes of one arena. Elements being read wait on a stack
// and the nodes read inside them on a list; an element's children move from
// the list into the element when it closes.
class Parser {
public:
    Parser(XmlTextSource& source, std::string_view displayName, bool isFile)
        : m_source(source), m_displayName(displayName), m_isFile(isFile), m_arena(NodeArena::Create()) {}

    ~Parser() {
        for (const Open& open : m_open) open.element->Release();
        for (CXmlNode* node : m_made) node->Release();
        m_arena->Release();
    }

    // The input is read as the content of an unnamed element; its first
    // element child is the top element and everything else there is dropped.
    NodeRef ParseDocument() {
        for (;;) {
            SkipBlanks();
            unsigned char c = 0;
            if (!Get(c)) break;
            if (c == '<') {
                ParseMarkup();
            } else if (IsPrintableAscii(c) || c >= 0x80) {
                Unget();
                ParseValue();
            } else {
                SyntaxError();
            }
        }
        if (!m_open.empty())
            throw ParseFailure{{kXmlSyntaxError, kXmlParserSource,
                                "A tag is not closed: " + std::string(m_open.back().element->Name())}};
        return TakeTopElement();
    }

private:
    // A step of a run copies at most this many characters, so that a token
    // never needs more room than it holds plus one step.
    static constexpr std::ptrdiff_t kStep = 4096;

    struct Open {
        CXmlNode* element;
        std::size_t firstChild;  // where its children begin in m_made
    };

    // ---- characters ----

    // Reads the next character; false at the end of the input. Read failures
    // other than the end stop the parse with their own code.
    bool Get(unsigned char& c) {
        if (m_pos == m_end && !NextBlock()) return false;
        c = static_cast<unsigned char>(*m_pos++);
        return true;
    }

    // A character that must be there: the end of the input is a syntax error.
    unsigned char Need() {
        unsigned char c = 0;
        if (!Get(c)) SyntaxError();
        return c;
    }

    // Gives back the character just read.
    void Unget() { --m_pos; }

    bool NextBlock() {
        if (m_atEnd) return false;
        Advance(m_line, m_column, m_block, m_end);
        m_block = m_pos = m_end;
        std::string_view block;
        const XmlResult r = m_source.NextBlock(block);
        if (r != kXmlOk && r != kXmlEndOfFile) throw ParseFailure{{r, "", ""}};
        if (r == kXmlEndOfFile || block.empty()) {
            m_atEnd = true;
            return false;
        }
        m_block = m_pos = block.data();
        m_end = m_block + block.size();
        return true;
    }

    // The end of the run of `cls` characters that begins at m_pos, in this block.
    const char* RunEnd(unsigned char cls) const {
        const char* p = m_pos;
        const char* const end = m_end;
        while (p != end && (kClasses[static_cast<unsigned char>(*p)] & cls)) ++p;
        return p;
    }

    void SkipBlanks() {
        do {
            m_pos = RunEnd(kBlank);
        } while (m_pos == m_end && NextBlock());
    }

    // Appends to `token` the characters of `cls` that follow, up to the first
    // other one or the end of the input.
    void TakeRun(TokenBuffer& token, unsigned char cls) {
        for (;;) {
            const std::ptrdiff_t room = std::min(m_end - m_pos, kStep);
            char* out = token.Extend(static_cast<std::size_t>(room));
            const char* p = m_pos;
            const char* const stop = p + room;
            while (p != stop && (kClasses[static_cast<unsigned char>(*p)] & cls)) *out++ = *p++;
            token.SetEnd(out);
            m_pos = p;
            if (p != stop) return;
            if (p == m_end && !NextBlock()) return;
        }
    }

    // Appends to m_text the quoted text that follows, with its escapes turned
    // back, up to a quote, a character that needs a decision of its own, or
    // the end of the input.
    void TakeQuotedRun() {
        for (;;) {
            const std::ptrdiff_t room = std::min(m_end - m_pos, kStep);
            char* out = m_text.Extend(static_cast<std::size_t>(room));  // escapes never lengthen
            const char* p = m_pos;
            const char* const stop = p + room;
            while (p != stop) {
                const auto c = static_cast<unsigned char>(*p);
                if (kClasses[c] & kInQuotes) {
                    *out++ = *p++;
                } else if (c == '\\' && stop - p >= 2 &&
                           (kClasses[static_cast<unsigned char>(p[1])] & kAfterEscape)) {
                    out = PutUnescaped(out, static_cast<unsigned char>(p[1]));
                    p += 2;
                } else {
                    break;
                }
            }
            m_text.SetEnd(out);
            m_pos = p;
            if (p != stop) return;
            if (p == m_end && !NextBlock()) return;
        }
    }

    // Moves a line and column past the characters [from, to): a line feed
    // begins a new line, any other character takes one column.
    static void Advance(long long& line, long long& column, const char* from, const char* to) {
        const long long lineFeeds = CountLineFeeds(from, to);
        if (lineFeeds == 0) {
            column += to - from;
            return;
        }
        line += lineFeeds;
        const char* last = to;
        while (*--last != '\n') {
        }
        column = 1 + (to - last - 1);
    }

    // Reported at the line and column of the last character read.
    [[noreturn]] void SyntaxError() {
        long long line = m_line;
        long long column = m_column;
        Advance(line, column, m_block, m_pos);
        char where[80];
        std::snprintf(where, sizeof where, "', line :%lld, column: %lld.", line, column);
        std::string description = m_isFile ? "An error be issued when parse the XML file '"
                                           : "An error be issued when parse the XML string '";
        description += m_displayName;
        description += where;
        throw ParseFailure{{kXmlSyntaxError, kXmlParserSource, std::move(description)}};
    }

    // ---- content ----

    // After '<'.
    void ParseMarkup() {
        const unsigned char next = Need();
        if (next == '/') {
            CloseElement();
        } else if (next == '!') {
            SkipCommentOrDeclaration();
        } else if (next == '?') {
            SkipProcessingInstruction();
        } else {
            Unget();
            OpenElement();
        }
    }

    void OpenElement() {
        ReadTagName();
        if (ElementTooDeep(static_cast<int>(m_open.size()) + 1)) SyntaxError();
        NodeRef element(CXmlNode::CreateInArena(*m_arena, ZVXML_ELEMENT, m_name.view(), {}));
        m_open.push_back({element.get(), m_made.size()});
        element.release();
    }

    // After "</": the name must be that of the element being read.
    void CloseElement() {
        ReadTagName();
        if (m_open.empty() || m_name.view() != m_open.back().element->Name()) SyntaxError();
        const Open open = m_open.back();
        open.element->SetChildren(m_made.data() + open.firstChild, m_made.size() - open.firstChild);
        m_made.resize(open.firstChild);
        m_made.push_back(open.element);
        m_open.pop_back();
    }

    void ParseValue() {
        ReadValueName();
        ReadValueText();
        NodeRef value(CXmlNode::CreateInArena(*m_arena, ZVXML_VALUE, m_name.view(), m_text.view()));
        m_made.push_back(value.get());
        value.release();
    }

    NodeRef TakeTopElement() {
        NodeRef top;
        for (CXmlNode* node : m_made) {
            if (!top && node->Kind() == ZVXML_ELEMENT)
                top.reset(node);
            else
                node->Release();
        }
        m_made.clear();
        if (!top) throw ParseFailure{{kXmlSyntaxError, "", "The XML document must has a top element!"}};
        return top;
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

    // ---- tokens: names into m_name, texts into m_text ----

    // After '<' or "</", up to '>'.
    void ReadTagName() {
        const unsigned char first = Need();
        if (!IsNameChar(first) || first == ' ') SyntaxError();
        m_name.assign(static_cast<char>(first));
        TakeRun(m_name, kInTagName);
        if (Need() != '>') SyntaxError();
        m_name.TrimTrailingSpaces();
        if (m_name.size() == 0) SyntaxError();
    }

    // Up to '='; each blank inside becomes one space.
    void ReadValueName() {
        SkipBlanks();
        m_name.clear();
        for (;;) {
            TakeRun(m_name, kInValueName);
            const unsigned char c = Need();
            if (c == '=') break;
            if (!IsBlank(c)) SyntaxError();
            m_name.push_back(' ');
        }
        m_name.TrimTrailingSpaces();
        if (m_name.size() == 0) SyntaxError();
    }

    // One quoted string or more, joined by continuation lines.
    void ReadValueText() {
        m_text.clear();
        ReadQuoted(NeedOpeningQuote());
        for (;;) {
            unsigned char c = Need();
            while (c == ' ' || c == '\t' || c == ',' || c == ';') c = Need();
            if (c != '\\') {
                Unget();
                return;
            }
            c = Need();
            while (c == ' ' || c == '\t') c = Need();
            if (c != '\r' && c != '\n') SyntaxError();
            ReadQuoted(NeedOpeningQuote());
        }
    }

    unsigned char NeedOpeningQuote() {
        unsigned char c = Need();
        while (IsBlank(c)) c = Need();
        if (c != '"' && c != '\'') SyntaxError();
        return c;
    }

    // One quoted string, its opening quote already read.
    void ReadQuoted(unsigned char quote) {
        for (;;) {
            TakeQuotedRun();
            const unsigned char c = Need();
            if (c == quote) return;
            if (c < 0x80 && !IsPrintableAscii(c)) SyntaxError();
            if (c != '\\') {
                m_text.push_back(static_cast<char>(c));  // the other quote
                continue;
            }
            const unsigned char e = Need();  // an escape across the end of a block
            if (e < 0x80 && !IsPrintableAscii(e)) SyntaxError();
            m_text.SetEnd(PutUnescaped(m_text.Extend(2), e));
        }
    }

    XmlTextSource& m_source;
    std::string m_displayName;
    bool m_isFile;
    NodeArena* m_arena;

    // The block being read, and the position in it.
    const char* m_block = nullptr;
    const char* m_pos = nullptr;
    const char* m_end = nullptr;
    bool m_atEnd = false;
    // Line and column of the last character of the blocks already read.
    long long m_line = 1;
    long long m_column = 1;

    TokenBuffer m_name;
    TokenBuffer m_text;
    std::vector<Open> m_open;
    std::vector<CXmlNode*> m_made;  // read, not yet given to their element
};

}  // namespace

XmlParseOutcome CXmlTagParser::ParseSource(XmlTextSource& source, std::string_view displayName, bool isFile) {
    XmlParseOutcome outcome;
    try {
        Parser parser(source, displayName, isFile);
        outcome.top = parser.ParseDocument();
    } catch (ParseFailure& failure) {
        outcome.error = std::move(failure.error);
    } catch (const std::bad_alloc&) {
        outcome.error = {E_OUTOFMEMORY, "", ""};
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
