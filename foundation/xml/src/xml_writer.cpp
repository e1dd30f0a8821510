#include "xml/xml_writer.h"

#include <array>

namespace zvxml {
namespace {

bool IsAsciiControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Control characters the writer escapes and the reader turns back.
bool IsEscapedControl(unsigned char c) {
    return c == '\a' || c == '\b' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string ElementNameProblem(std::string_view name) {
    if (name.empty()) return "an element has an empty name";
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

std::string ValueProblem(const ParsedElement& value) {
    const std::string& name = value.name;
    if (name.empty()) return "a value has an empty name";
    if (name.front() == ' ' || name.back() == ' ' || name.front() == '<')
        return "the value name '" + name + "' begins or ends with a space, or begins with '<'";
    for (unsigned char c : name)
        if (IsAsciiControl(c) || c == '=')
            return "the value name '" + name + "' holds '=' or a control character";
    for (unsigned char c : value.text)
        if (IsAsciiControl(c) && !IsEscapedControl(c))
            return "the text of the value '" + name + "' holds a control character that cannot be written";
    return {};
}

std::string Problem(const ParsedElement& node, int depth) {
    if (depth > kMaxXmlDepth) return "the tree is nested too deep";
    if (node.kind == ParsedKind::Value) return ValueProblem(node);
    std::string problem = ElementNameProblem(node.name);
    if (!problem.empty()) return problem;
    for (const auto& child : node.children) {
        problem = Problem(child, depth + 1);
        if (!problem.empty()) return problem;
    }
    return {};
}

XmlResult WriteNode(const ParsedElement& node, XmlTextSink& sink, int depth, std::string& line) {
    line.assign(static_cast<std::size_t>(depth), '\t');
    if (node.kind == ParsedKind::Value) {
        line += node.name;
        line += "=\"";
        XmlWriter::AppendEscaped(line, node.text);
        line += "\"\r\n";
        return sink.WriteText(line);
    }
    line += '<';
    line += node.name;
    line += ">\r\n";
    if (XmlResult r = sink.WriteText(line); r != kXmlOk) return r;
    for (const auto& child : node.children)
        if (XmlResult r = WriteNode(child, sink, depth + 1, line); r != kXmlOk) return r;
    line.assign(static_cast<std::size_t>(depth), '\t');
    line += "</";
    line += node.name;
    line += ">\r\n";
    return sink.WriteText(line);
}

}  // namespace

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

std::string XmlWriter::UnreadableReason(const ParsedElement& tree) {
    if (tree.kind != ParsedKind::Element) return "the top of a document must be an element";
    return Problem(tree, 0);
}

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
        const char escape = kEscape[static_cast<unsigned char>(text[i])];
        if (!escape) continue;
        out.append(text.data() + runStart, i - runStart);
        out += '\\';
        out += escape;
        runStart = i + 1;
    }
    out.append(text.data() + runStart, text.size() - runStart);
}

XmlResult XmlWriter::Write(const ParsedElement& tree, XmlTextSink& sink, int encodingCode, bool declaration) {
    if (!UnreadableReason(tree).empty()) return kXmlInvalidArg;
    return WriteReadable(tree, sink, encodingCode, declaration);
}

XmlResult XmlWriter::WriteReadable(const ParsedElement& tree, XmlTextSink& sink, int encodingCode,
                                   bool declaration) {
    if (declaration) {
        std::string decl = "<?xml version=\"1.0\" encoding=\"";
        decl += EncodingName(encodingCode);
        decl += "\"?>\r\n";
        if (XmlResult r = sink.WriteText(decl); r != kXmlOk) return r;
    }
    std::string line;
    return WriteNode(tree, sink, 0, line);
}

}  // namespace zvxml
