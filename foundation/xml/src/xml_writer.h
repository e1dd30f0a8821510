// Writer of the configuration dialect: one TAB per level, CR LF line ends,
// values escaped so that the reader gives back the same text.
#pragma once

#include <string>
#include <string_view>

#include "xml_codes.h"
#include "xml_node.h"

namespace zvxml {

// Where written lines go: an output stream's text write, or a string.
class XmlTextSink {
public:
    virtual ~XmlTextSink() = default;
    virtual XmlResult WriteText(std::string_view text) = 0;
};

class StringTextSink final : public XmlTextSink {
public:
    explicit StringTextSink(std::string& out) : m_out(out) {}
    XmlResult WriteText(std::string_view text) override {
        m_out.append(text);
        return kXmlOk;
    }

private:
    std::string& m_out;
};

class XmlWriter {
public:
    // The encoding name the declaration carries for an encoding code.
    static const char* EncodingName(int encodingCode);

    // Why the reader could not read the markup of `node` back, or an empty
    // text when it can. A value node on its own is its one line, as it stands
    // in its element's markup. The writer refuses such a tree before writing
    // anything.
    static std::string UnreadableReason(const CXmlNode& node);

    // Writes the declaration (when asked for) and the node, at depth 0. A tree
    // the reader could not read back gives kXmlInvalidArg with nothing
    // written; a failed write stops with its result.
    static XmlResult Write(const CXmlNode& node, XmlTextSink& sink, int encodingCode, bool declaration);
    // The same for a tree the caller has already found readable.
    static XmlResult WriteReadable(const CXmlNode& node, XmlTextSink& sink, int encodingCode,
                                   bool declaration);

    // The text of a value as it stands between the quotes.
    static void AppendEscaped(std::string& out, std::string_view text);
};

}  // namespace zvxml
