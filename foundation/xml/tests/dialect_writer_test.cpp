/*
 * Checks the writer against exact text and by parsing its output and comparing the two trees.
 * WriteToString collects the output in a string for most cases, while the failing-sink case calls
 * the writer directly. Refused trees must leave that string empty, and the nesting bound is tried
 * at the last accepted depth and one element beyond it.
 */
#include <gtest/gtest.h>

#include <string>

#include "random_tree.h"
#include "xml_tag_parser.h"
#include "xml_writer.h"

using namespace zvxml;
using namespace zvxml::test_trees;

namespace {

// The result code is optional; a case that leaves it out sees a refusal only as empty output.
std::string WriteToString(const CXmlNode& tree, int code, bool declaration, XmlResult* result = nullptr) {
    std::string out;
    StringTextSink sink(out);
    const XmlResult r = XmlWriter::Write(tree, sink, code, declaration);
    if (result) *result = r;
    return out;
}

TEST(DialectWriter, ExactText) {
    // The note mixes a double quote, '?', CR, LF and a tab, which must each become a two-character
    // escape, with apostrophes, which must stay as they are.
    const NodeRef tree =
        Element("Script", Value("ChipType", "Torvik"),
                Element("Step", Value("CodeFile", "C:\\img\\a.bin"), Value("Note", "say \"hi\"?\r\n\t'ok'")));
    EXPECT_EQ(WriteToString(*tree, 5, true),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<Script>\r\n"
              "\tChipType=\"Torvik\"\r\n"
              "\t<Step>\r\n"
              "\t\tCodeFile=\"C:\\\\img\\\\a.bin\"\r\n"
              "\t\tNote=\"say \\\"hi\\\"\\?\\r\\n\\t'ok'\"\r\n"
              "\t</Step>\r\n"
              "</Script>\r\n");
    EXPECT_EQ(WriteToString(*Element("a"), 0, false), "<a>\r\n</a>\r\n");
    // A value on its own is its line, at depth 0.
    EXPECT_EQ(WriteToString(*Value("v", "1"), 0, false), "v=\"1\"\r\n");
}

TEST(DialectWriter, DeclarationNames) {
    // Codes 0, 1 and 9 have no name of their own and must fall back to the default.
    const struct {
        int code;
        const char* name;
    } cases[] = {{0, "ISO-8859-2"}, {1, "ISO-8859-2"}, {2, "UTF-16"},    {3, "UnicodeBig"},
                 {4, "UTF-7"},      {5, "UTF-8"},      {9, "ISO-8859-2"}};
    for (const auto& c : cases)
        EXPECT_EQ(WriteToString(*Element("a"), c.code, true),
                  std::string("<?xml version=\"1.0\" encoding=\"") + c.name + "\"?>\r\n<a>\r\n</a>\r\n")
            << c.code;
}

TEST(DialectWriter, RefusesTreesItCouldNotReadBack) {
    // The faults sit at the top, in a nested element, in a value and in a value without a parent.
    // The NUL text needs its explicit length: from the literal alone it would be empty, and an
    // empty text is writable.
    NodeRef cases[] = {
        Element(""),
        Element("a", Element("")),
        Element("a", Value("", "x")),
        Element("a/b"),
        Element(" a"),
        Element("a "),
        Element("a", Value("x=y", "1")),
        Element("a", Value("<x", "1")),
        Element("a", Value("x", std::string("\x01", 1))),
        Element("a", Value("x", std::string("\0", 1))),
        Element("a", Value("x", "\x7F")),
        Element("a", Value("x\ty", "1")),
        Value("x", "\x01"),
    };
    for (const NodeRef& tree : cases) {
        SCOPED_TRACE(std::string(tree->Name()));
        XmlResult r = 0;
        // Asking for the declaration makes the empty output prove that the check comes before even
        // that first line.
        const std::string out = WriteToString(*tree, 5, true, &r);
        EXPECT_EQ(r, kXmlInvalidArg);
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(XmlWriter::UnreadableReason(*tree).empty());
    }
}

// The writer counts depth as the reader does: whatever it writes reads back.
TEST(DialectWriter, NestingBoundIsTheReaders) {
    const NodeRef top = Element("a");
    CXmlNode* deepest = top.get();
    // Starts at 2 because the top element is depth 1, so the chain ends exactly at the bound. Each
    // child reference is gone after its round; deepest stays valid because the parent holds the
    // inserted node.
    for (int depth = 2; depth <= kMaxXmlDepth; ++depth) {
        const NodeRef child = Element("a");
        deepest->InsertNode(-1, child.get());
        deepest = child.get();
    }
    // A value in the deepest element does not count as another level of nesting and must be
    // accepted.
    deepest->InsertNode(-1, Value("v", "1").get());
    XmlResult r = 0;
    const std::string text = WriteToString(*top, 0, true, &r);
    ASSERT_EQ(r, kXmlOk);
    XmlParseOutcome back = CXmlTagParser::ParseString(text);
    ASSERT_TRUE(back.top) << back.error.description;
    ExpectSameTree(*top, *back.top);

    // One more element, at depth 257, tips the same tree over the bound.
    deepest->InsertNode(0, Element("b").get());
    EXPECT_EQ(WriteToString(*top, 0, true, &r), "");
    EXPECT_EQ(r, kXmlInvalidArg);
    EXPECT_EQ(XmlWriter::UnreadableReason(*top), "the tree is nested deeper than 256 elements");
}

TEST(DialectWriter, AFailedWriteStopsWithItsResult) {
    struct Failing : XmlTextSink {
        // With no declaration, the two permitted writes are the opening tag and the line for x, so
        // the line for y is the one that fails.
        int left = 2;
        XmlResult WriteText(std::string_view) override {
            return left-- > 0 ? kXmlOk : MakeResult(0xA0010520);
        }
    } sink;
    const NodeRef tree = Element("a", Value("x", "1"), Value("y", "2"), Value("z", "3"));
    EXPECT_EQ(XmlWriter::Write(*tree, sink, 0, false), MakeResult(0xA0010520));
}

TEST(DialectWriter, RandomReadableTreesRoundTrip) {
    // The trace names the seed, which is enough to rebuild a failing tree. Even seeds also write
    // the declaration, so both forms are read back.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        const NodeRef tree = TreeMaker(seed).Make();
        // Asserted first, so that a generated tree outside the dialect is not mistaken for a
        // writer failure.
        ASSERT_EQ(XmlWriter::UnreadableReason(*tree), "");
        const std::string text = WriteToString(*tree, 5, seed % 2 == 0);
        XmlParseOutcome back = CXmlTagParser::ParseString(text);
        ASSERT_TRUE(back.top) << back.error.description << "\n" << text;
        ExpectSameTree(*tree, *back.top);
    }
}

}  // namespace
