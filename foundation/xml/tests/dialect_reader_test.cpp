#include <gtest/gtest.h>

#include <random>
#include <string>

#include "xml/xml_tag_parser.h"

using namespace zvxml;

namespace {

const ParsedElement& Child(const ParsedElement& e, std::size_t i) {
    return e.children.at(i);
}

ParsedElement ParseOk(const std::string& text) {
    XmlParseOutcome out = CXmlTagParser::ParseString(text);
    EXPECT_TRUE(out.top.has_value()) << out.error.description;
    return out.top ? *out.top : ParsedElement{};
}

TEST(DialectReader, DeclarationCommentAndTopElement) {
    const ParsedElement top = ParseOk(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<!-- written by hand -->\r\n"
        "<!DOCTYPE whatever>\r\n"
        "<Script>\r\n"
        "\tChipType=\"Torvik\"\r\n"
        "\t<Step One>\r\n"
        "\t\tIndex=\"1\"\r\n"
        "\t</Step One>\r\n"
        "</Script>\r\n");
    EXPECT_EQ(top.name, "Script");
    ASSERT_EQ(top.children.size(), 2u);
    EXPECT_EQ(Child(top, 0).kind, ParsedKind::Value);
    EXPECT_EQ(Child(top, 0).name, "ChipType");
    EXPECT_EQ(Child(top, 0).text, "Torvik");
    EXPECT_EQ(Child(top, 1).kind, ParsedKind::Element);
    EXPECT_EQ(Child(top, 1).name, "Step One");
    EXPECT_EQ(Child(Child(top, 1), 0).text, "1");
}

TEST(DialectReader, ValueForms) {
    struct Case {
        const char* body;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"a=\"x\\\"y\\'z\\?\\\\\"", "a", "x\"y'z?\\"},
        {"a=\"\\a\\b\\f\\n\\r\\t\\v\"", "a", "\a\b\f\n\r\t\v"},
        {"a=\"\\q\\%\"", "a", "\\q\\%"},  // unknown escapes are kept as they stand
        {"a='it\\'s'", "a", "it's"},      // apostrophe quotes
        {"a='say \"hi\"'", "a", "say \"hi\""},
        {"a=\"x\" \\\r\n   \"y\"", "a", "xy"},  // continuation line
        {"a=\"x\"\t\\  \n'y' \\\n\"z\"", "a", "xyz"},
        {"Code  File = \"f\"", "Code  File", "f"},  // inner spaces kept, trailing cut
        {"a\tb=\"1\"", "a b", "1"},                 // a tab in a name becomes a space
        {"a = \r\n \"spaced\"", "a", "spaced"},
        {"a=\"\xC4\xE4\"", "a", "\xC4\xE4"},  // bytes above 0x7F pass through
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const ParsedElement top = ParseOk(std::string("<t>") + c.body + "</t>");
        ASSERT_EQ(top.children.size(), 1u);
        EXPECT_EQ(Child(top, 0).name, c.name);
        EXPECT_EQ(Child(top, 0).text, c.text);
    }
    // A NUL escape is kept inside the text.
    const ParsedElement top = ParseOk("<t>a=\"x\\0y\"</t>");
    EXPECT_EQ(Child(top, 0).text, std::string("x\0y", 3));
}

TEST(DialectReader, SeparatorsAfterValues) {
    const ParsedElement top = ParseOk("<t>a=\"1\", b=\"2\"; c=\"3\"</t>");
    ASSERT_EQ(top.children.size(), 3u);
    EXPECT_EQ(Child(top, 2).name, "c");
}

TEST(DialectReader, TagNamesKeepWhatTheyHold) {
    const ParsedElement top = ParseOk("<a=\"b\" c>\r\n</a=\"b\" c  >");
    EXPECT_EQ(top.name, "a=\"b\" c");
}

TEST(DialectReader, StrayTopLevelContentIsDropped) {
    const ParsedElement top = ParseOk("x=\"1\"\r\n<first>\r\n</first>\r\n<second>\r\n</second>\r\n");
    EXPECT_EQ(top.name, "first");
    EXPECT_TRUE(top.children.empty());
}

TEST(DialectReader, SyntaxErrorsNameLineAndColumn) {
    struct Case {
        const char* text;
        int line;
        int column;
    };
    const Case cases[] = {
        {"<a></b>", 1, 8},               // wrong closing name
        {"<a>\n  x=1\n</a>", 2, 6},      // value without quotes
        {"</a>", 1, 5},                  // closing tag at the document level
        {"<a/>", 1, 4},                  // empty-element tags do not exist
        {"<a>\x01</a>", 1, 5},           // control character in content
        {"<a>x=\"1\t\"</a>", 1, 9},      // tab inside quotes
        {"<a>x=\"1\" \\ y</a>", 1, 13},  // '\' after the text not followed by a line end
        {"<a>x=\"1\"", 1, 9},            // end right after a value
        {"<a>x=</a>", 1, 7},             // no opening quote
        {"<!-- a --- -->", 1, 11},       // three dashes in a comment
        {"<!>", 1, 4},                   // '>' right after '!'
        {"<!a>", 1, 5},                  // one character between '!' and '>'
        {"<?"
         "?>",
         1, 4},                         // processing instruction without a target
        {"<? xml?>", 1, 4},             // the target must follow at once
        {"<a>\r\n\t=\"1\"</a>", 2, 3},  // empty value name
        {"< a></a>", 1, 3},             // tag name starting with a space
        {"<a\tb></a\tb>", 1, 4},        // control character in a tag name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        XmlParseOutcome out = CXmlTagParser::ParseString(c.text);
        EXPECT_FALSE(out.top.has_value());
        EXPECT_EQ(out.error.code, kXmlSyntaxError);
        EXPECT_EQ(out.error.source, "XML Parser");
        EXPECT_EQ(out.error.description,
                  "An error be issued when parse the XML string '" + CXmlTagParser::StringExcerpt(c.text) +
                      "', line :" + std::to_string(c.line) + ", column: " + std::to_string(c.column) + ".");
    }
}

TEST(DialectReader, UnclosedTagAndMissingTop) {
    XmlParseOutcome unclosed = CXmlTagParser::ParseString("<Script>\r\n\t<Step>\r\n");
    EXPECT_EQ(unclosed.error.code, kXmlSyntaxError);
    EXPECT_EQ(unclosed.error.source, "XML Parser");
    EXPECT_EQ(unclosed.error.description, "A tag is not closed: Step");

    for (const char* text : {"<!-- only a comment -->", "x=\"1\"\r\n", "   \r\n"}) {
        XmlParseOutcome none = CXmlTagParser::ParseString(text);
        EXPECT_EQ(none.error.code, kXmlSyntaxError);
        EXPECT_EQ(none.error.source, "");
        EXPECT_EQ(none.error.description, "The XML document must has a top element!");
    }
}

TEST(DialectReader, FileErrorsNameThePathAndStringErrorsAnExcerpt) {
    EXPECT_EQ(CXmlTagParser::StringExcerpt("short"), "short");
    EXPECT_EQ(CXmlTagParser::StringExcerpt(std::string(32, 'x')), std::string(32, 'x'));
    EXPECT_EQ(CXmlTagParser::StringExcerpt(std::string(33, 'x')), std::string(32, 'x') + "...");

    struct Source : XmlCharSource {
        std::string text = "<a></b>";
        std::size_t pos = 0;
        XmlResult ReadChar(char& c) override {
            if (pos == text.size()) return kXmlEndOfFile;
            c = text[pos++];
            return kXmlOk;
        }
    } source;
    XmlParseOutcome out = CXmlTagParser::ParseSource(source, "/conf/x.conf", /*isFile=*/true);
    EXPECT_EQ(out.error.description,
              "An error be issued when parse the XML file '/conf/x.conf', line :1, column: 8.");
}

TEST(DialectReader, ReadFailureEndsTheParseWithItsCode) {
    struct Failing : XmlCharSource {
        int left = 5;
        XmlResult ReadChar(char& c) override {
            if (left-- == 0) return MakeResult(0xA0010520);
            c = 'a' + static_cast<char>(left % 3);
            c = left == 4 ? '<' : c;
            return kXmlOk;
        }
    } source;
    XmlParseOutcome out = CXmlTagParser::ParseSource(source, "f", true);
    EXPECT_FALSE(out.top);
    EXPECT_EQ(out.error.code, MakeResult(0xA0010520));
}

TEST(DialectReader, DeepNestingIsASyntaxErrorNotACrash) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    XmlParseOutcome out = CXmlTagParser::ParseString(deep);
    EXPECT_EQ(out.error.code, kXmlSyntaxError);

    std::string ok;
    for (int i = 0; i < kMaxXmlDepth; ++i) ok += "<a>";
    for (int i = 0; i < kMaxXmlDepth; ++i) ok += "</a>";
    EXPECT_TRUE(CXmlTagParser::ParseString(ok).top.has_value());
}

}  // namespace

namespace {

// Mutated documents must end in a clean result, never in a crash or a hang:
// flipped, inserted and deleted bytes over a realistic script.
TEST(DialectReader, MutatedDocumentsEndCleanly) {
    const std::string seed =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n<!-- c "
        "-->\r\n<Script>\r\n\tChipType=\"Torvik\"\r\n"
        "\t<Step>\r\n\t\tIndex=\"1\"\r\n\t\tCodeFile=\"a\\\\b.bin\" \\\r\n\t\t\"tail\"\r\n\t\tData='x\\'y', "
        "z=\"\\t\"\r\n"
        "\t</Step>\r\n</Script>\r\n";
    std::mt19937 rng(1234);
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text[at] = static_cast<char>(rng() % 256);
                    break;
                case 1:
                    text.insert(at, 1, "<>\"'\\=/!?-\r\n\t"[rng() % 13]);
                    break;
                default:
                    text.erase(at, 1 + rng() % 8);
                    break;
            }
        }
        XmlParseOutcome out = CXmlTagParser::ParseString(text);
        if (out.top) {
            ++parsed;
        } else {
            EXPECT_EQ(out.error.code, kXmlSyntaxError) << text;
        }
    }
    EXPECT_GT(parsed, 0);  // some mutations keep the document readable
}

}  // namespace
