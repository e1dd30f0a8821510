#include <gtest/gtest.h>

#include <random>
#include <string>

#include "random_tree.h"
#include "xml_tag_parser.h"

using namespace zvxml;

namespace {

const CXmlNode& Child(const CXmlNode& e, std::size_t i) {
    return *e.Children().at(i);
}

NodeRef ParseOk(const std::string& text) {
    XmlParseOutcome out = CXmlTagParser::ParseString(text);
    EXPECT_TRUE(out.top) << out.error.description;
    return out.top ? std::move(out.top) : test_trees::Element("(not parsed)");
}

// A text handed out in blocks of a few characters, so that every token meets
// block ends at every position.
class BlockSource final : public XmlTextSource {
public:
    BlockSource(std::string text, std::size_t blockSize) : m_text(std::move(text)), m_blockSize(blockSize) {}
    XmlResult NextBlock(std::string_view& block) override {
        if (m_pos == m_text.size()) return kXmlEndOfFile;
        // Each block is a copy of its own, as a file's blocks are.
        m_block = m_text.substr(m_pos, m_blockSize);
        m_pos += m_block.size();
        block = m_block;
        return kXmlOk;
    }

private:
    std::string m_text;
    std::size_t m_blockSize;
    std::size_t m_pos = 0;
    std::string m_block;
};

TEST(DialectReader, DeclarationCommentAndTopElement) {
    const NodeRef top = ParseOk(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<!-- written by hand -->\r\n"
        "<!DOCTYPE whatever>\r\n"
        "<Script>\r\n"
        "\tChipType=\"Torvik\"\r\n"
        "\t<Step One>\r\n"
        "\t\tIndex=\"1\"\r\n"
        "\t</Step One>\r\n"
        "</Script>\r\n");
    EXPECT_EQ(top->Name(), "Script");
    ASSERT_EQ(top->Children().size(), 2u);
    EXPECT_EQ(Child(*top, 0).Kind(), ZVXML_VALUE);
    EXPECT_EQ(Child(*top, 0).Name(), "ChipType");
    EXPECT_EQ(Child(*top, 0).Text(), "Torvik");
    EXPECT_EQ(Child(*top, 1).Kind(), ZVXML_ELEMENT);
    EXPECT_EQ(Child(*top, 1).Name(), "Step One");
    EXPECT_EQ(Child(Child(*top, 1), 0).Text(), "1");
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
        const NodeRef top = ParseOk(std::string("<t>") + c.body + "</t>");
        ASSERT_EQ(top->Children().size(), 1u);
        EXPECT_EQ(Child(*top, 0).Name(), c.name);
        EXPECT_EQ(Child(*top, 0).Text(), c.text);
    }
    // A NUL escape is kept inside the text.
    const NodeRef top = ParseOk("<t>a=\"x\\0y\"</t>");
    EXPECT_EQ(Child(*top, 0).Text(), std::string_view("x\0y", 3));
}

TEST(DialectReader, SeparatorsAfterValues) {
    const NodeRef top = ParseOk("<t>a=\"1\", b=\"2\"; c=\"3\"</t>");
    ASSERT_EQ(top->Children().size(), 3u);
    EXPECT_EQ(Child(*top, 2).Name(), "c");
}

TEST(DialectReader, TagNamesKeepWhatTheyHold) {
    const NodeRef top = ParseOk("<a=\"b\" c>\r\n</a=\"b\" c  >");
    EXPECT_EQ(top->Name(), "a=\"b\" c");
}

TEST(DialectReader, StrayTopLevelContentIsDropped) {
    const NodeRef top = ParseOk("x=\"1\"\r\n<first>\r\n</first>\r\n<second>\r\n</second>\r\n");
    EXPECT_EQ(top->Name(), "first");
    EXPECT_TRUE(top->Children().empty());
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
        EXPECT_FALSE(out.top);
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

    BlockSource source("<a></b>", 3);
    XmlParseOutcome out = CXmlTagParser::ParseSource(source, "/conf/x.conf", /*isFile=*/true);
    EXPECT_EQ(out.error.description,
              "An error be issued when parse the XML file '/conf/x.conf', line :1, column: 8.");
}

TEST(DialectReader, ReadFailureEndsTheParseWithItsCode) {
    // A syntax error before the failing block is reported as such; reaching
    // the failure reports the failure.
    struct Failing : XmlTextSource {
        std::string first;
        bool given = false;
        XmlResult NextBlock(std::string_view& block) override {
            if (given) return MakeResult(0xA0010520);
            given = true;
            block = first;
            return kXmlOk;
        }
    };
    Failing cut;
    cut.first = "<a>\r\n\tx=\"1\"\r\n";
    XmlParseOutcome out = CXmlTagParser::ParseSource(cut, "f", true);
    EXPECT_FALSE(out.top);
    EXPECT_EQ(out.error.code, MakeResult(0xA0010520));
    EXPECT_EQ(out.error.description, "");

    Failing bad;
    bad.first = "<a>\r\n\tx=1";
    out = CXmlTagParser::ParseSource(bad, "f", true);
    EXPECT_EQ(out.error.code, kXmlSyntaxError);
}

TEST(DialectReader, NestingBeyondTheBoundIsASyntaxErrorNotACrash) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    XmlParseOutcome out = CXmlTagParser::ParseString(deep);
    EXPECT_EQ(out.error.code, kXmlSyntaxError);

    // The top element is at depth 1: 256 nested elements read, 257 do not.
    std::string ok;
    for (int i = 0; i < kMaxXmlDepth; ++i) ok += "<a>";
    ok += "v=\"1\"";
    for (int i = 0; i < kMaxXmlDepth; ++i) ok += "</a>";
    EXPECT_TRUE(CXmlTagParser::ParseString(ok).top);
    const std::string tooDeep = "<a>" + ok + "</a>";
    out = CXmlTagParser::ParseString(tooDeep);
    EXPECT_EQ(out.error.code, kXmlSyntaxError);
    EXPECT_NE(
        out.error.description.find("line :1, column: " + std::to_string(3 * (kMaxXmlDepth + 1) + 1) + "."),
        std::string::npos)
        << out.error.description;
}

// Every token, error and line count read the same however the input is cut
// into blocks.
TEST(DialectReader, BlocksOfAnySizeReadTheSame) {
    const std::string texts[] = {
        "<?xml version=\"1.0\"?>\r\n<!-- c -- -->\r\n<!DOCTYPE x>\r\n<Script One>\r\n"
        "\tChip  Type = \"To\\\"r\\\\vik\\q\"\r\n\t<Step>\r\n\t\tA='x\\'y', B=\"1\" \\  \r\n\t\t\"2\"\r\n"
        "\t</Step>\r\n</Script One  >\r\n<after>\r\n</after>\r\n",
        "<a>\r\n\tb=\"1\"\r\n\t<c>\r\n\t\td=\"\t\"\r\n\t</c>\r\n</a>",  // tab inside quotes
        "<a>\r\n\r\n\r\n\t<b>\r\n\t</c>\r\n</a>",
        "<a>\n  x=1\n</a>",
        "<a>\r\n\tx\r\ny=\"1\"</a>",
        "<a>\r\n<!-- a --- -->",
        "<? xml?>",
        "<Script>\r\n\t<Step>\r\n",
    };
    for (const std::string& text : texts) {
        XmlParseOutcome whole = CXmlTagParser::ParseString(text);
        for (std::size_t blockSize : {1, 2, 3, 5, 7, 64}) {
            SCOPED_TRACE(text + " in blocks of " + std::to_string(blockSize));
            BlockSource source(text, blockSize);
            XmlParseOutcome cut =
                CXmlTagParser::ParseSource(source, CXmlTagParser::StringExcerpt(text), false);
            ASSERT_EQ(cut.top != nullptr, whole.top != nullptr) << cut.error.description;
            if (whole.top) {
                test_trees::ExpectSameTree(*whole.top, *cut.top);
            } else {
                EXPECT_EQ(cut.error.code, whole.error.code);
                EXPECT_EQ(cut.error.description, whole.error.description);
            }
        }
    }
    // The first text reads as written above.
    const NodeRef top = ParseOk(texts[0]);
    EXPECT_EQ(Child(*top, 0).Name(), "Chip  Type");
    EXPECT_EQ(Child(*top, 0).Text(), "To\"r\\vik\\q");
    EXPECT_EQ(Child(Child(*top, 1), 0).Text(), "x'y");
    EXPECT_EQ(Child(Child(*top, 1), 1).Text(), "12");
    // The errors name the line and column where they were found.
    EXPECT_EQ(CXmlTagParser::ParseString(texts[2]).error.description,
              "An error be issued when parse the XML string '" + CXmlTagParser::StringExcerpt(texts[2]) +
                  "', line :5, column: 6.");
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
