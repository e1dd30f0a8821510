/*
 * Saves, loads and enciphers real files through the document interface, then compares bytes, codes
 * and error texts. Most tests use a fixture that gives each one its own folder, a cipher library
 * scope and a key file, and removes them afterwards. A typical test builds a document, writes it,
 * reads the raw bytes and loads it again; the failure tests also check that old files, temporary
 * files and the private folder are left as they should be. The last test goes below the interface
 * and sends random trees through the writer and the parser.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "archive/cipher_binding.h"
#include "base/error_info.h"
#include "base/files.h"
#include "cryptane/cryptane.h"
#include "os/path.h"
#include "os/program_folder.h"
#include "xml/xml_interfaces.h"

namespace fs = std::filesystem;

namespace {

// Releases its pointer at the end of the scope. It adds no reference of its own, so what is stored
// through operator& must come with one.
template <typename T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

std::string ReadBytes(const fs::path& path) {
    // Binary mode keeps line ends and zero bytes as they are. A file that cannot be opened gives
    // an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, so the file is closed and complete before the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Description() {
    // Starts out empty, so if the call writes nothing the comparison fails on an empty text and
    // not on stray bytes.
    char text[512] = "";
    unsigned length = sizeof text;
    ZVX_GetErrorDescription(text, &length);
    return text;
}

class XmlFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("xml-file-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an earlier run may have the same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The cipher library is found beside the program.
        cipher_.emplace(std::string(PROGRAM_FOLDER) + "/Fabrino", Path("key"));
        // The scope above was given this path, and the file must exist before the first enciphered
        // load. The mode matters: a key file that others can read is refused.
        WriteKey("key", "QuillRavenDusk", 0600);
    }
    void TearDown() override {
        // The scope ends while the key file it points to still exists.
        cipher_.reset();
        fs::remove_all(dir_);
    }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    // The mode is set by chmod after writing, so the process's umask cannot change it.
    void WriteKey(const char* name, const char* phrase, mode_t mode) {
        WriteBytes(dir_ / name, std::string(phrase) + "\n");
        ::chmod(Path(name).c_str(), mode);
    }

    // A small document with a non-ASCII byte (0xE9 in the ANSI page).
    static Ref<IZVXmlFile> MakeDoc() {
        Ref<IZVXmlFile> doc;
        EXPECT_EQ(ZVX_CreateXmlFile("Config", &doc), S_OK);
        Ref<IZVXmlNode> root;
        doc->GetRootNode(&root);
        root->CreatePath("Tool\\ScriptFile");
        Ref<IZVXmlNode> value;
        root->GetChildByPath("Tool\\ScriptFile", &value);
        // Besides the byte above 127, the text holds a backslash and quotes, which the writer must
        // escape and the reader restore.
        value->SetNodeText("Script\\caf\xE9 \"one\".xml");
        return doc;
    }

    // Returns nothing because the ASSERT macros can only leave a void function. The phrase is the
    // one SetUp puts in the key file, so the default key opens the result.
    void Encipher(const std::string& plain, const std::string& target) {
        I_ZVCryptane* cipher = LoadCryptane();
        ASSERT_NE(cipher, nullptr);
        ASSERT_TRUE(cipher->EncryptFile(plain.c_str(), target.c_str(), "QuillRavenDusk"));
        cipher->Release();
    }

    static bool PrivateFolderIsEmpty() {
        const std::string folder = os::ToOsPath(GetPrivateTempFolder().GetString());
        // An empty folder name also counts as holding nothing.
        return folder.empty() || fs::is_empty(folder);
    }

    fs::path dir_;
    std::optional<C_CryptaneTestScope> cipher_;
};

TEST_F(XmlFileTest, SavesAndLoadsInEachEncoding) {
    // Codes 0 and 1 start the file alike, 5 writes UTF-8 with its byte order mark, and 2 and 3
    // write UTF-16 with the low or the high byte first. The last two strings are built with an
    // explicit length of 8, since they would otherwise end at their first zero byte.
    const struct {
        int code;
        std::string start;
    } cases[] = {
        {0, "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n<Config>"},
        {1, "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n<Config>"},
        {5, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Config>"},
        {2, std::string("\xFF\xFE<\0?\0x\0", 8)},
        {3, std::string("\xFE\xFF\0<\0?\0x", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Ref<IZVXmlFile> doc = MakeDoc();
        ASSERT_EQ(doc->SaveAs(Path("c.conf").c_str(), c.code), S_OK);
        EXPECT_EQ(ReadBytes(dir_ / "c.conf").substr(0, c.start.size()), c.start);
        Ref<IZVXmlFile> back;
        // The loader is not told the encoding and has to find it from the file itself.
        ASSERT_EQ(ZVX_LoadXmlFile(Path("c.conf").c_str(), &back), S_OK);
        Ref<IZVXmlNode> value;
        ASSERT_EQ(back->GetNode("$\\Tool\\ScriptFile", &value), S_OK);
        // Whatever the file's encoding, the text in memory has the character as the single byte
        // 0xE9 again.
        EXPECT_STREQ(value->GetTextPtr(), "Script\\caf\xE9 \"one\".xml");
    }
    // UTF-8 carries the character as two bytes.
    Ref<IZVXmlFile> doc = MakeDoc();
    doc->SaveAs(Path("u.conf").c_str(), 5);
    EXPECT_NE(ReadBytes(dir_ / "u.conf").find("caf\xC3\xA9"), std::string::npos);
}

TEST_F(XmlFileTest, SaveWritesBackToTheLoadedPath) {
    WriteBytes(dir_ / "s.conf",
               "<?xml version=\"1.0\"?>\r\n<!-- note -->\r\n<Config>\r\n\tA=\"1\"\r\n</Config>\r\n");
    Ref<IZVXmlFile> doc;
    ASSERT_EQ(ZVX_LoadXmlFile(Path("s.conf").c_str(), &doc), S_OK);
    Ref<IZVXmlNode> a;
    doc->GetNode("Config\\A", &a);
    a->SetLong(2, 0);
    ASSERT_EQ(doc->Save(), S_OK);
    // The whole file is written anew from the tree: the comment is gone and the declaration now
    // names an encoding.
    EXPECT_EQ(ReadBytes(dir_ / "s.conf"),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n<Config>\r\n\tA=\"2\"\r\n</Config>\r\n");
    // A save goes through a .temp file in the same folder, and none may remain after it.
    int temps = 0;
    for (const auto& e : fs::directory_iterator(dir_)) temps += e.path().extension() == ".temp";
    EXPECT_EQ(temps, 0);
}

TEST_F(XmlFileTest, LoadFailures) {
    Ref<IZVXmlFile> doc;
    EXPECT_EQ(ZVX_LoadXmlFile(Path("missing.conf").c_str(), &doc), ZVX_E_FILE_NOT_FOUND);
    EXPECT_EQ(Description(), "The XML file '" + Path("missing.conf") + "' is not exist!");
    // A failed load leaves the caller's pointer null.
    EXPECT_EQ(doc.p, nullptr);

    WriteBytes(dir_ / "bad.conf", "<Config>\r\n\tA=1\r\n</Config>\r\n");
    EXPECT_EQ(ZVX_LoadXmlFile(Path("bad.conf").c_str(), &doc), ZVX_E_SYNTAX);
    // The position is just past the last character read: the second line holds a tab, A, = and 1,
    // and the tab counts as one column, which gives 5.
    EXPECT_EQ(Description(),
              "An error be issued when parse the XML file '" + Path("bad.conf") + "', line :2, column: 5.");

    // A file with no element is a syntax error too, but its message has no position.
    WriteBytes(dir_ / "none.conf", "<!-- only a comment -->\r\n");
    EXPECT_EQ(ZVX_LoadXmlFile(Path("none.conf").c_str(), &doc), ZVX_E_SYNTAX);
    EXPECT_EQ(Description(), "The XML document must has a top element!");
    EXPECT_EQ(ZVX_LoadXmlFile("", &doc), E_INVALIDARG);
}

TEST_F(XmlFileTest, AFailedSaveLeavesTheOldFileAsItWas) {
    const std::string old = "<Config>\r\n\tKeep=\"me\"\r\n</Config>\r\n";
    WriteBytes(dir_ / "k.conf", old);
    Ref<IZVXmlFile> doc = MakeDoc();
    Ref<IZVXmlNode> root;
    doc->GetRootNode(&root);
    root->InsertChild(-1, "Bad", "\x01", nullptr);  // a text the reader could not take back
    // The tree is refused before the target is touched, so the old bytes are still there.
    EXPECT_EQ(doc->SaveAs(Path("k.conf").c_str(), 0), E_INVALIDARG);
    EXPECT_EQ(ReadBytes(dir_ / "k.conf"), old);

    // The rename cannot replace a folder that holds something.
    fs::create_directories(dir_ / "target.conf" / "inside");
    Ref<IZVXmlFile> good = MakeDoc();
    EXPECT_EQ(good->SaveAs(Path("target.conf").c_str(), 0), ZVX_E_NOT_MOVED);
    // rfind with start 0 matches only at the very beginning, so this checks how the message starts
    // and leaves the file names open.
    EXPECT_EQ(Description().rfind("Failed to rename file from '", 0), 0u) << Description();
    // Covers both failed saves above: neither the refused tree nor the failed rename may leave its
    // temporary file behind.
    int temps = 0;
    for (const auto& e : fs::directory_iterator(dir_)) temps += e.path().extension() == ".temp";
    EXPECT_EQ(temps, 0);
}

// What the writer saves, the reader reads: 256 nested elements (the top at
// depth 1) save and load, one more is refused at save and the file is kept.
TEST_F(XmlFileTest, NestingBoundAtSaveAndLoad) {
    Ref<IZVXmlFile> doc;
    ASSERT_EQ(ZVX_CreateXmlFile("a", &doc), S_OK);
    Ref<IZVXmlNode> root;
    doc->GetRootNode(&root);
    std::string path;
    // Adds 255 elements below the top, which makes 256 levels. The value placed in the deepest one
    // does not count as a level.
    for (int depth = 2; depth <= 256; ++depth) path += "a\\";
    ASSERT_EQ(root->CreatePath((path + "v").c_str()), S_OK);  // a value inside the deepest element
    ASSERT_EQ(doc->SaveAs(Path("deep.xml").c_str(), 0), S_OK);
    {
        Ref<IZVXmlFile> back;
        ASSERT_EQ(ZVX_LoadXmlFile(Path("deep.xml").c_str(), &back), S_OK);
        Ref<IZVXmlNode> value;
        EXPECT_EQ(back->GetNode(("$\\" + path + "v").c_str(), &value), S_OK);
    }
    const std::string saved = ReadBytes(dir_ / "deep.xml");

    ASSERT_EQ(root->CreatePath((path + "a\\").c_str()), S_OK);  // a 257th element
    // Fails for depth alone, as the tree was saved without trouble before this element was added.
    EXPECT_EQ(doc->SaveAs(Path("deep.xml").c_str(), 0), E_INVALIDARG);
    EXPECT_EQ(Description(), "The XML tree cannot be written: the tree is nested deeper than 256 elements.");
    EXPECT_EQ(ReadBytes(dir_ / "deep.xml"), saved);
    unsigned length = 0;
    // The bound belongs to the writer as a whole, so a save to a string is refused as well, even
    // when only the size is asked for.
    EXPECT_EQ(root->SaveToString(nullptr, &length), E_INVALIDARG);

    // Written by hand, the same nesting is a syntax error on load.
    std::string text;
    for (int depth = 1; depth <= 257; ++depth) text += "<a>\r\n";
    for (int depth = 1; depth <= 257; ++depth) text += "</a>\r\n";
    WriteBytes(dir_ / "hand.xml", text);
    Ref<IZVXmlFile> none;
    EXPECT_EQ(ZVX_LoadXmlFile(Path("hand.xml").c_str(), &none), ZVX_E_SYNTAX);
    EXPECT_EQ(Description(),
              "An error be issued when parse the XML file '" + Path("hand.xml") + "', line :257, column: 4.");
}

TEST_F(XmlFileTest, EncipheredFileLoadsAndLeavesNoClearText) {
    Ref<IZVXmlFile> doc = MakeDoc();
    ASSERT_EQ(doc->SaveAs(Path("plain.conf").c_str(), 5), S_OK);
    Encipher(Path("plain.conf"), Path("secret.conf"));
    EXPECT_TRUE(IsEncryptedFile(Path("secret.conf").c_str()));
    EXPECT_FALSE(IsEncryptedFile(Path("plain.conf").c_str()));

    Ref<IZVXmlFile> back;
    // The same call loads plain and enciphered files; the phrase comes from the key file set up by
    // the fixture.
    ASSERT_EQ(ZVX_LoadXmlFile(Path("secret.conf").c_str(), &back), S_OK);
    Ref<IZVXmlNode> value;
    ASSERT_EQ(back->GetNode("$\\Tool\\ScriptFile", &value), S_OK);
    EXPECT_STREQ(value->GetTextPtr(), "Script\\caf\xE9 \"one\".xml");
    // Nothing deciphered may remain in the private folder once the load has returned.
    EXPECT_TRUE(PrivateFolderIsEmpty());

    // Never saved back over the enciphered file in the clear.
    const std::string enciphered = ReadBytes(dir_ / "secret.conf");
    EXPECT_EQ(back->Save(), E_ACCESSDENIED);
    EXPECT_EQ(ReadBytes(dir_ / "secret.conf"), enciphered);
}

TEST_F(XmlFileTest, EncipheredFileWithoutTheRightPassPhraseIsRefused) {
    Ref<IZVXmlFile> doc = MakeDoc();
    ASSERT_EQ(doc->SaveAs(Path("plain.conf").c_str(), 0), S_OK);
    Encipher(Path("plain.conf"), Path("secret.conf"));
    const std::string whole = ReadBytes(dir_ / "secret.conf");
    // Five bytes short, to show that an incomplete file is refused even with the right key.
    WriteBytes(dir_ / "truncated.conf", whole.substr(0, whole.size() - 5));
    std::string tampered = whole;
    // Flips a single bit in the third byte from the end and keeps the length.
    tampered[whole.size() - 3] ^= 0x20;
    WriteBytes(dir_ / "tampered.conf", tampered);
    // Differs from the right phrase in its last letter only.
    WriteKey("wrong", "QuillRavenDusq", 0600);
    WriteKey("open", "QuillRavenDusk", 0644);  // readable by others: not used

    // The first three cases pair an intact file with an unusable key, the last two a damaged file
    // with the right key. All of them must end in the same code.
    const struct {
        const char* file;
        std::string key;
    } cases[] = {
        {"secret.conf", Path("wrong")},  {"secret.conf", Path("open")},  {"secret.conf", Path("no-such-key")},
        {"truncated.conf", Path("key")}, {"tampered.conf", Path("key")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with " + c.key);
        // Set before each load, so no case depends on the key of the one before.
        SetCryptaneKeyFile(c.key.c_str());
        Ref<IZVXmlFile> back;
        EXPECT_EQ(ZVX_LoadXmlFile(Path(c.file).c_str(), &back), E_ACCESSDENIED);
        // A refused load must clean up just as a successful one does.
        EXPECT_TRUE(PrivateFolderIsEmpty());
    }
}

// Stands outside the fixture, because the fixture would provide a working cipher library.
TEST(XmlFileWithoutCipher, PlainFilesStillLoad) {
    const fs::path dir = fs::temp_directory_path() / ("xml-nocipher-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const C_CryptaneTestScope cipherScope((dir / "Fabrino").string(), "");  // no Cryptane.so here
    WriteBytes(dir / "p.conf", "<Config>\r\n</Config>\r\n");
    Ref<IZVXmlFile> doc;
    EXPECT_EQ(ZVX_LoadXmlFile((dir / "p.conf").string().c_str(), &doc), S_OK);
    // Confirms that the library really is absent here, so the load above succeeded without it.
    EXPECT_EQ(LoadCryptane(), nullptr);
    fs::remove_all(dir);
}

}  // namespace

#include "random_tree.h"
#include "xml_io.h"

namespace {

TEST(XmlFileRoundTrip, RandomTreesInEveryEncoding) {
    const fs::path dir = fs::temp_directory_path() / ("xml-roundtrip-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "r.xml").string();
    // Every encoding gets the same 40 trees, since a tree depends on its seed alone. A failure can
    // be repeated from the encoding and seed in the trace, such as "3/17".
    for (int encoding : {0, 2, 3, 5}) {
        for (unsigned seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(std::to_string(encoding) + "/" + std::to_string(seed));
            const zvxml::NodeRef tree = zvxml::test_trees::TreeMaker(seed).Make();
            // Odd and even seeds switch the last argument, so both settings are tried with 20
            // trees in each encoding.
            ASSERT_EQ(zvxml::SaveTreeToPath(*tree, path.c_str(), encoding, seed % 2 == 0), S_OK);
            zvxml::XmlParseOutcome back = zvxml::ParseFile(path.c_str());
            // The parser's own description is printed on failure, which shows where the saved text
            // could not be read.
            ASSERT_TRUE(back.top) << back.error.description;
            // Compares kind, name, text and the order of children all the way down. A mismatch
            // ends only that comparison, and the loop goes on to the next seed.
            zvxml::test_trees::ExpectSameTree(*tree, *back.top);
        }
    }
    fs::remove_all(dir);
}

}  // namespace
