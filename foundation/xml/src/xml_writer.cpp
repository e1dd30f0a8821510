/*
 * Turns a node tree into markup in two walks. The first looks for anything the reader could not
 * take back, and only when it finds nothing does the second send text to the sink, one call per
 * line. The name and value checks answer with an empty string for "no problem", and that emptiness
 * decides whether the first walk goes on. WriteReadable skips the first walk, so its callers must
 * have checked the tree already.
 */
#include "xml_writer.h"

#include <array>

#include "tree_walk.h"

namespace zvxml {
namespace {

bool IsAsciiControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Control characters the writer escapes and the reader turns back.
bool IsEscapedControl(unsigned char c) {
    // Has to stay in step with the table in AppendEscaped: a character accepted here but absent
    // there would go out raw, and the reader rejects, for example, a raw tab inside quotes.
    return c == '\a' || c == '\b' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string ElementNameProblem(std::string_view name) {
    if (name.empty()) return "an element has an empty name";
    // front() and back() rely on the empty check above. The reader does not accept a space right
    // after '<'.
    if (name.front() == ' ' || name.back() == ' ')
        return "the element name '" + std::string(name) + "' begins or ends with a space";
    for (unsigned char c : name) {
        if (IsAsciiControl(c))
            return "the element name '" + std::string(name) + "' holds a control character";
        if (c == '!' || c == '/' || c == '<' || c == '>' || c == '?' || c == '\\')
            return "the element name '" + std::string(name) + "' holds one of ! / < > ? \\";
    }
    return {};
}

std::string ValueProblem(const CXmlNode& value) {
    const std::string_view name = value.Name();
    if (name.empty()) return "a value has an empty name";
    // A '<' is refused only in front, where it would read as the start of a tag. An '=' is refused
    // anywhere, because the reader would end the name at the first one.
    if (name.front() == ' ' || name.back() == ' ' || name.front() == '<')
        return "the value name '" + std::string(name) + "' begins or ends with a space, or begins with '<'";
    for (unsigned char c : name)
        if (IsAsciiControl(c) || c == '=')
            return "the value name '" + std::string(name) + "' holds '=' or a control character";
    for (unsigned char c : value.Text())
        if (IsAsciiControl(c) && !IsEscapedControl(c))
            return "the text of the value '" + std::string(name) +
                   "' holds a control character that cannot be written";
    return {};
}

void AppendIndent(std::string& line, int level) {
    // Replaces the whole line, so the previous one is dropped here. Levels count from 1: the top
    // node gets no tab, level 3 gets two, and level 0 would wrap around to a huge length.
    line.assign(static_cast<std::size_t>(level - 1), '\t');
}

}  // namespace

// Supplies the label only; the bytes sent to the sink are the same for each code.
const char* XmlWriter::EncodingName(int encodingCode) {
    switch (encodingCode) {
        case 2:
            return "UTF-16";
        case 3:
            return "UnicodeBig";
        case 4:
            return "UTF-7";
        case 5:
            return "UTF-8";
        default:
            return "ISO-8859-2";
    }
}

std::string XmlWriter::UnreadableReason(const CXmlNode& node) {
    std::string problem;
    WalkTree(
        node,
        [&](const CXmlNode& n, int level) {
            // Values are exempt from the depth bound: one inside the deepest permitted element
            // sits one level further down and still reads back.
            if (n.Kind() == ZVXML_VALUE)
                problem = ValueProblem(n);
            else if (ElementTooDeep(level))
                problem = "the tree is nested deeper than " + std::to_string(kMaxXmlDepth) + " elements";
            else
                problem = ElementNameProblem(n.Name());
            // The failing result has to end the walk, since the next sound node would overwrite
            // the problem with an empty text.
            return problem.empty() ? S_OK : kXmlInvalidArg;
        },
        [](const CXmlNode&, int) { return S_OK; });
    return problem;
}

// Copies the stretches between escapes in one piece. For a"b, the quote at index 1 flushes a, adds
// \" and moves runStart to 2; the last append then adds b.
void XmlWriter::AppendEscaped(std::string& out, std::string_view text) {
    // The letter after '\' for each byte that needs an escape, 0 for the rest.
    static constexpr auto kEscape = [] {
        std::array<char, 256> t{};
        t['\a'] = 'a';
        t['\b'] = 'b';
        t['\t'] = 't';
        t['\n'] = 'n';
        t['\v'] = 'v';
        t['\f'] = 'f';
        t['\r'] = 'r';
        t['"'] = '"';
        t['?'] = '?';
        t['\\'] = '\\';
        return t;
    }();
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, a byte such as 0xC4 would index far outside the table where char is
        // signed.
        const char escape = kEscape[static_cast<unsigned char>(text[i])];
        if (!escape) continue;
        out.append(text.data() + runStart, i - runStart);
        out += '\\';
        out += escape;
        runStart = i + 1;
    }
    out.append(text.data() + runStart, text.size() - runStart);
}

XmlResult XmlWriter::Write(const CXmlNode& node, XmlTextSink& sink, int encodingCode, bool declaration) {
    if (!UnreadableReason(node).empty()) return kXmlInvalidArg;
    return WriteReadable(node, sink, encodingCode, declaration);
}

XmlResult XmlWriter::WriteReadable(const CXmlNode& node, XmlTextSink& sink, int encodingCode,
                                   bool declaration) {
    if (declaration) {
        std::string decl = "<?xml version=\"1.0\" encoding=\"";
        decl += EncodingName(encodingCode);
        decl += "\"?>\r\n";
        if (XmlResult r = sink.WriteText(decl); r != kXmlOk) return r;
    }
    // One buffer serves both callbacks, which each rebuild it through AppendIndent before adding
    // to it.
    std::string line;
    return WalkTree(
        node,
        [&](const CXmlNode& n, int level) {
            AppendIndent(line, level);
            if (n.Kind() == ZVXML_VALUE) {
                line += n.Name();
                line += "=\"";
                AppendEscaped(line, n.Text());
                line += "\"\r\n";
            } else {
                line += '<';
                line += n.Name();
                line += ">\r\n";
            }
            return sink.WriteText(line);
        },
        [&](const CXmlNode& element, int level) {
            AppendIndent(line, level);
            line += "</";
            line += element.Name();
            line += ">\r\n";
            return sink.WriteText(line);
        });
}

}  // namespace zvxml
