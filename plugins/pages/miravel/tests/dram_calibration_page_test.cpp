// The DRAM calibration page on the offscreen platform: what it offers, what
// it packs, how a stored step shows again, and what it does without its file.
#include "dram_calibration_page.h"

#include <gtest/gtest.h>
#include <list_ctrl_ex.h>
#include <stepbase/tlv_data.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <optional>
#include <vector>

#include "config_files.h"
#include "dram_calibration_window.h"

namespace fs = std::filesystem;

namespace {

// The page's warnings about size items, kept while it lives.
class SizeLog {
public:
    // Takes over Qt's message handler and keeps the one before it, which the destructor puts back.
    // The lines are cleared because they are static and would carry over from an earlier log.
    SizeLog() : previous_(qInstallMessageHandler(Keep)) { Lines().clear(); }
    ~SizeLog() { qInstallMessageHandler(previous_); }
    SizeLog(const SizeLog&) = delete;
    SizeLog& operator=(const SizeLog&) = delete;
    static QStringList& Lines() {
        // Static because Qt takes a plain function as its handler, which has no object to store
        // lines in.
        static QStringList lines;
        return lines;
    }

private:
    // Keeps warnings that mention DRamSize and drops other messages, so unrelated Qt output cannot
    // upset the comparison.
    static void Keep(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg && text.contains(QLatin1String("DRamSize"))) Lines() << text;
    }
    QtMessageHandler previous_;
};

// Builds one set's record as the page should pack it: the type word, the item count, the frequency
// and the size, then filler up to 26 words, which are 104 bytes.
std::vector<std::uint32_t> SetWords(std::uint32_t type, std::uint32_t frequency, std::uint32_t size) {
    std::vector<std::uint32_t> words = {kDramSetTypeBase + type, kDramSetItemCount, frequency, size};
    words.resize(kDramSetWords, kDramSetUnusedItem);
    return words;
}

// DataLength follows the words given, while the copy is held to the buffer's size. The empty case
// is left out because an empty vector may have no data pointer to copy from.
void SetData(S_USBSTEPCONTAIN* record, const std::vector<std::uint32_t>& words) {
    record->DataLength = static_cast<std::uint32_t>(words.size() * 4);
    if (!words.empty())
        std::memcpy(record->BinaryData, words.data(), std::min(words.size() * 4, sizeof record->BinaryData));
}

// The length is cut to the buffer because some tests store one that goes beyond it.
std::vector<std::uint32_t> Words(const S_USBSTEPCONTAIN& record) {
    return WordsFromBytes(record.BinaryData,
                          std::min<std::size_t>(record.DataLength, sizeof record.BinaryData));
}

class DramPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and the test's name keep the folders of tests run at the same time
        // apart.
        dir_ = fs::temp_directory_path() / ("miravel-page-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        config_ = dir_ / "dram.conf";
        ASSERT_TRUE(WriteConfig(ValidConfigKeys(), config_));
        page_ = new C_DRAMCalibrationDlg;
        page_->m_configPath = config_.string();
    }
    void TearDown() override {
        delete window_;
        // The page is given up through Release, not delete. It is null when a test has already
        // released it, and window_ is null after CloseWindow.
        if (page_ != nullptr) page_->Release();
        fs::remove_all(dir_);
    }

    // With a record, SetSettings comes before CreateUI, because the window's constructor decides
    // there whether to restore or to fill afresh.
    CDRAMCalibrationWindow* Open(const S_USBSTEPCONTAIN* given = nullptr) {
        if (given != nullptr) page_->SetSettings(given, sizeof *given);
        QWidget* made = nullptr;
        EXPECT_EQ(page_->CreateUI(&made), 1);
        window_ = static_cast<CDRAMCalibrationWindow*>(made);
        return window_;
    }
    void CloseWindow() {
        delete window_;
        // Cleared so that TearDown does not delete the window twice.
        window_ = nullptr;
    }
    template <class T>
    T* Control(int id) const {
        // Finds a control by the object name that BuildTemplate gave it.
        return window_->findChild<T*>(QStringLiteral("IDC_%1").arg(id));
    }
    QComboBox* Type() const { return Control<QComboBox>(CDRAMCalibrationWindow::kTypeId); }
    QComboBox* Sets() const { return Control<QComboBox>(CDRAMCalibrationWindow::kSetCountId); }
    QComboBox* Size() const { return Control<QComboBox>(CDRAMCalibrationWindow::kSizeId); }
    CListCtrlEx* List() const { return window_->List(); }
    // Writes the cell directly, past its list of choices, so texts such as "266" or "abc" can be
    // tried although the type does not offer them.
    void SetSpeed(int set, const char* text) {
        for (int row = 0; row < List()->GetItemCount(); ++row)
            if (List()->GetItemText(row, 0) == QString::asprintf("Set%d Speed", set))
                List()->SetItemText(row, 2, QString::fromLatin1(text));
    }
    // Fetches the settings as a host would, and checks that the length reported beside the record
    // equals the one inside it.
    S_USBSTEPCONTAIN Pack() {
        S_USBSTEPCONTAIN out;
        int length = -1;
        EXPECT_EQ(page_->GetSettings(&out, &length), 1);
        EXPECT_EQ(length, static_cast<int>(out.DataLength));
        return out;
    }

    fs::path dir_;
    fs::path config_;
    C_DRAMCalibrationDlg* page_ = nullptr;
    CDRAMCalibrationWindow* window_ = nullptr;
};

TEST_F(DramPageTest, OneSetOfOneRegisterPacksItsValueTypeAndSize) {
    ASSERT_TRUE(WriteConfig(ValidConfigKeys(1, 1), config_));
    Open();
    ASSERT_EQ(List()->GetItemCount(), 1);
    EXPECT_EQ(List()->GetItemText(0, 0), "Set0 Speed");
    EXPECT_EQ(List()->GetItemText(0, 1), "0x12345678");
    EXPECT_EQ(List()->GetItemText(0, 2), "400");
    EXPECT_EQ(Type()->currentText(), "DDR2");
    EXPECT_EQ(Sets()->count(), 1);
    // The kept size selection starts at 2, the third of 20, 40, 80. The text is hexadecimal, so it
    // packs as 0x80 and not as decimal 80.
    EXPECT_EQ(Size()->currentText(), "80");
    EXPECT_EQ(window_->windowTitle(), "");
    const S_USBSTEPCONTAIN out = Pack();
    EXPECT_EQ(Words(out), SetWords(0, 400, 0x80));
    EXPECT_EQ(out.DataLength, 104u);
    EXPECT_EQ(out.Disabled, 0u);
}

TEST_F(DramPageTest, ThreeSetsPackEachItsOwnSpeedRow) {
    ASSERT_TRUE(WriteConfig(ValidConfigKeys(4, 3), config_));
    Open();
    // Four sets of three rows each, although one set is selected at first: the list shows every
    // set offered.
    ASSERT_EQ(List()->GetItemCount(), 12);
    // Each set's rows went in at the top: the last set shows first.
    EXPECT_EQ(List()->GetItemText(0, 0), "Set3 Speed");
    EXPECT_EQ(List()->GetItemText(1, 0), "Register1");
    // Row 2 is Register2 of the last set; the test file gives register i an address ending in 4 *
    // i, here 08.
    EXPECT_EQ(List()->GetItemText(2, 1), "B0001008");
    EXPECT_EQ(List()->GetItemText(9, 0), "Set0 Speed");
    // Index 2 stands for three sets. It has to be chosen before the speeds are written, because
    // the change fills the list again.
    Sets()->setCurrentIndex(2);
    EXPECT_EQ(page_->m_setCountSelection, 2);
    SetSpeed(0, "400");
    SetSpeed(1, "333");
    SetSpeed(2, "266");
    // Set 3 is shown but lies beyond the selected count, so its 1 must not turn up in the packed
    // words.
    SetSpeed(3, "1");
    std::vector<std::uint32_t> expected;
    for (std::uint32_t frequency : {400u, 333u, 266u}) {
        const std::vector<std::uint32_t> set = SetWords(0, frequency, 0x80);
        expected.insert(expected.end(), set.begin(), set.end());
    }
    const S_USBSTEPCONTAIN out = Pack();
    EXPECT_EQ(Words(out), expected);
    // Three sets of 26 words make 78 words, or 312 bytes.
    EXPECT_EQ(out.DataLength, 78u * 4);
}

TEST_F(DramPageTest, DisablingTheStepDisablesTheChoicesAndPacksDisabled) {
    Open();
    QCheckBox* disable = Control<QCheckBox>(CDRAMCalibrationWindow::kDisableId);
    ASSERT_NE(disable, nullptr);
    window_->show();
    // Clicks near the left edge at mid height, where the box itself is drawn, so the real mouse
    // path is tested; the second change uses click() instead.
    QTest::mouseClick(disable, Qt::LeftButton, {}, QPoint(4, disable->height() / 2));
    ASSERT_TRUE(disable->isChecked());
    for (QWidget* control : std::initializer_list<QWidget*>{List(), Type(), Sets(), Size()})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_EQ(Pack().Disabled, 1u);
    disable->click();
    EXPECT_TRUE(Type()->isEnabled());
    EXPECT_EQ(Pack().Disabled, 0u);
}

// The window may outlive its page. OnDisable then has no record to write to, but the controls
// still have to follow the check box.
TEST_F(DramPageTest, TheCheckBoxStillGreysTheChoicesAfterThePageIsReleased) {
    Open();
    page_->Release();
    page_ = nullptr;
    QCheckBox* disable = Control<QCheckBox>(CDRAMCalibrationWindow::kDisableId);
    // The box starts unchecked, so the first click checks it and the second clears it.
    for (const bool checked : {true, false}) {
        disable->click();
        for (QWidget* control : std::initializer_list<QWidget*>{List(), Type(), Sets(), Size()})
            EXPECT_EQ(control->isEnabled(), !checked) << control->objectName().toStdString();
    }
}

TEST_F(DramPageTest, TheColumnsStayWholeWhenTheRowsNeedAScrollBar) {
    // The cases give 1, 12 and 32 rows: the first fits the list, the others need the vertical
    // scroll bar.
    const struct {
        int sets, registers;
        bool scrollBar;
    } cases[] = {{1, 1, false}, {4, 3, true}, {8, 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sets * c.registers);
        ASSERT_TRUE(WriteConfig(ValidConfigKeys(c.sets, c.registers), config_));
        Open()->show();
        // The rows' layout, then the scroll bars shown or hidden (queued).
        List()->doItemsLayout();
        // Qt shows or hides the bar from queued work, so the state is waited for rather than read
        // at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return List()->verticalScrollBar()->isVisible() == c.scrollBar; }));
        EXPECT_FALSE(List()->horizontalScrollBar()->isVisible());
        // A visible vertical bar narrows the viewport, and the three columns still have to fit in
        // what is left.
        EXPECT_LE(List()->horizontalHeader()->length(), List()->viewport()->width());
        CloseWindow();
    }
}

// Reading takes the leading digits after blanks: "333MHz" gives 333, and a text without digits
// gives 0. A number too large for 32 bits stops at 0xFFFFFFFF instead of wrapping round.
TEST_F(DramPageTest, ValueTextsAreReadAsDecimalNumbers) {
    const struct {
        const char* text;
        std::uint32_t value;
    } cases[] = {{"abc", 0}, {"", 0}, {"333MHz", 333}, {" 12", 12}, {"99999999999", 0xFFFFFFFF}};
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SetSpeed(0, c.text);
        EXPECT_EQ(Words(Pack()), SetWords(0, c.value, 0x80));
    }
}

// A size text packs as the number it shows, or the data stays as it was.
TEST(DramPacking, SizeTextsAreHexadecimalNumbersOfAtMost8Digits) {
    // The limit of 8 counts the digits after an optional 0x, so "0xFFFFFFFF" passes and
    // "0x123456789" does not. Leading zeros count as digits, and blanks are allowed around the
    // number but not inside it.
    const struct {
        const char* text;
        std::optional<std::uint32_t> size;
    } cases[] = {
        {"80", 0x80},
        {"10000000", 0x10000000},
        {"fffffff0", 0xFFFFFFF0},
        {"0x80", 0x80},
        {"0XfF", 0xFF},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"00000080", 0x80},
        {"0", 0},
        {" 40", 0x40},
        {"40\t ", 0x40},
        {"0001000", 0x1000},
        {"123456789", std::nullopt},
        {"0x123456789", std::nullopt},
        {"0x", std::nullopt},
        {"x80", std::nullopt},
        {"0x0x80", std::nullopt},
        {"40 MB", std::nullopt},
        {"8 0", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"zz", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        S_USBSTEPCONTAIN record;
        SetPageRecordDefaults(&record);
        // Starts from a set of another type and frequency than the one packed below, so data that
        // was kept cannot be mistaken for data that was packed.
        SetData(&record, SetWords(0, 400, 0x20));
        const S_USBSTEPCONTAIN before = record;
        const bool packed =
            PackDramChoices({.typeIndex = 1, .sizeText = c.text, .frequencyTexts = {"533"}}, &record);
        // A refusal has to show in both the result and the record, which must then equal its
        // earlier copy byte for byte.
        EXPECT_EQ(packed, c.size.has_value());
        if (c.size)
            EXPECT_EQ(Words(record), SetWords(1, 533, *c.size));
        else
            EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
}

TEST_F(DramPageTest, AStoredStepShowsItsOwnChoicesAndPacksTheSame) {
    // The cases include values the file does not offer: frequency 123 for a type with 400 and 333,
    // and sizes such as 0x1000 beside 20, 40, 80. The page has to add these to its choices, or
    // opening and packing a step would change it.
    const struct {
        const char* name;
        int type;
        std::uint32_t size;
        std::vector<std::uint32_t> frequencies;
        const char* sizeText;
    } cases[] = {
        {"one set", 0, 0x80, {400}, "80"},
        {"three sets of type 1", 1, 0x20, {533, 533, 533}, "20"},
        {"four sets, one frequency the type lacks", 0, 0x40, {333, 400, 123, 333}, "40"},
        {"a size the file lacks", 0, 0x1000, {400, 333}, "1000"},
        {"a size of 8 digits", 0, 0x10000000, {400}, "10000000"},
        {"the largest size", 1, 0xFFFFFFFF, {533}, "FFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        S_USBSTEPCONTAIN stored;
        SetPageRecordDefaults(&stored);
        std::vector<std::uint32_t> words;
        for (std::uint32_t frequency : c.frequencies) {
            const std::vector<std::uint32_t> set = SetWords(c.type, frequency, c.size);
            words.insert(words.end(), set.begin(), set.end());
        }
        SetData(&stored, words);
        Open(&stored);
        EXPECT_EQ(Type()->currentIndex(), c.type);
        // Compares the shown number, not the index, which is one less.
        EXPECT_EQ(Sets()->currentText().toInt(), static_cast<int>(c.frequencies.size()));
        EXPECT_EQ(Size()->currentText(), c.sizeText);
        EXPECT_EQ(page_->m_restoredSets, static_cast<int>(c.frequencies.size()));
        for (std::size_t i = 0; i < c.frequencies.size(); ++i)
            EXPECT_EQ(window_->SpeedText(int(i)).toUInt(), c.frequencies[i]) << i;
        // Nothing was edited, so packing has to give back the very words that were stored.
        EXPECT_EQ(Words(Pack()), words);
        CloseWindow();
    }
}

// The list offers only what packs as it reads; each item left out is named
// in the log.
TEST_F(DramPageTest, SizeItemsThatAreNoSizeAreLeftOutWithALogLine) {
    // With the kept selection at 2, the third item shown is packed, not the third in the file: the
    // first case shows 20, 0x80 and 40, so 0x40 is expected.
    const struct {
        const char* sizes;
        QStringList shown;
        QStringList leftOut;
        std::optional<std::uint32_t> packed;  // the last size shown (the kept selection is 2)
    } cases[] = {
        {"20,0x80,80G,123456789,0x,40", {"20", "0x80", "40"}, {"80G", "123456789", "0x"}, 0x40},
        {"0X1f, 80 ,0xFFFFFFFF", {"0X1f", " 80 ", "0xFFFFFFFF"}, {}, 0xFFFFFFFF},
        {"0x,zz", {}, {"0x", "zz"}, std::nullopt},
    };
    const SizeLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizes);
        ConfigKeys keys = ValidConfigKeys(1, 1);
        keys["GUIInformation\\DRamSize"] = c.sizes;
        ASSERT_TRUE(WriteConfig(keys, config_));
        // Cleared for each case before the window opens, since the fill is what writes the lines.
        // One fill gives one line for each item left out, in the file's order.
        SizeLog::Lines().clear();
        Open();
        QStringList shown;
        for (int i = 0; i < Size()->count(); ++i) shown << Size()->itemText(i);
        EXPECT_EQ(shown, c.shown);
        QStringList lines;
        for (const QString& item : c.leftOut)
            lines << QStringLiteral(
                         "%1: DRamSize item \"%2\" is not a hexadecimal number of at most 8 digits; left out")
                         .arg(QString::fromStdString(config_.string()), item);
        EXPECT_EQ(SizeLog::Lines(), lines);
        // When no item is a size, the box is empty and its empty text is refused, so the new
        // record keeps its length of 0.
        const S_USBSTEPCONTAIN out = Pack();
        if (c.packed)
            EXPECT_EQ(Words(out), SetWords(0, 400, *c.packed));
        else
            EXPECT_EQ(out.DataLength, 0u);
        CloseWindow();
    }
}

TEST_F(DramPageTest, DataThatIsNotThePagesShowsAFreshFill) {
    // Type 1, 533 and 0x20 all differ from what a fresh fill shows, so data taken over by mistake
    // would be seen in the boxes.
    const std::vector<std::uint32_t> good = SetWords(1, 533, 0x20);
    std::vector<std::uint32_t> mixed = good;
    const std::vector<std::uint32_t> other = SetWords(0, 400, 0x20);
    // Each of the two sets is valid alone; it is their different types that the page, which has
    // one type for all sets, cannot show.
    mixed.insert(mixed.end(), other.begin(), other.end());
    std::vector<std::uint32_t> shortCount = good;
    // One item is removed as well, so the count agrees with the length and only the number 23
    // itself is at odds with the page.
    shortCount[1] = 23;
    shortCount.pop_back();
    std::vector<std::uint32_t> below = good;
    below[0] = 0x79FFFFFF;
    std::vector<std::uint32_t> beyond = good;
    // The test file has types 0 and 1, so 2 is the first index it lacks.
    beyond[0] = kDramSetTypeBase + 2;
    const struct {
        const char* name;
        std::vector<std::uint32_t> words;
        std::uint32_t length;  // 0: the words' own
    } cases[] = {
        {"no data", {}, 0},
        {"a type below the page's", below, 0},
        {"a type the file lacks", beyond, 0},
        {"23 items", shortCount, 0},
        {"two DRAM types", mixed, 0},
        {"a cut record", good, 100},
        {"a length of no whole word", good, 103},
        {"a length beyond the data", good, 5000},
        {"the end mark first", {kTLVEndType}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        S_USBSTEPCONTAIN stored;
        SetPageRecordDefaults(&stored);
        SetData(&stored, c.words);
        // Sets a length that disagrees with the words: 100 bytes end one word before the 104 of a
        // full set, 103 is no multiple of 4, and 5000 exceeds the 4,096 bytes of data.
        if (c.length != 0) stored.DataLength = c.length;
        Open(&stored);
        EXPECT_EQ(Type()->currentIndex(), 0);
        EXPECT_EQ(Sets()->currentText(), "1");
        EXPECT_EQ(Size()->currentText(), "80");
        EXPECT_EQ(window_->SpeedText(0), "400");
        // A fresh fill lists the file's four sets with two rows each.
        EXPECT_EQ(List()->GetItemCount(), 8);
        CloseWindow();
    }
}

TEST_F(DramPageTest, SetCountsStopAt39AndALargerPackIsRefused) {
    // 255 is the largest count that fits the 8-bit member. 39 sets take 4,056 bytes and fit the
    // data, while 40 would take 4,160.
    ConfigKeys keys = ValidConfigKeys(255, 1);
    ASSERT_TRUE(WriteConfig(keys, config_));
    Open();
    EXPECT_EQ(Sets()->count(), kMaxDramSets);
    Sets()->setCurrentIndex(kMaxDramSets - 1);
    const S_USBSTEPCONTAIN out = Pack();
    EXPECT_EQ(out.DataLength, 39u * 104);
    EXPECT_EQ(Words(out).back(), kDramSetUnusedItem);

    S_USBSTEPCONTAIN record = out;
    // Calls the packing function directly, because the window's box ends at 39 and could not ask
    // for 40 sets.
    S_DramChoices tooMany{
        .typeIndex = 0, .sizeText = "80", .frequencyTexts = std::vector<std::string>(40, "400")};
    EXPECT_FALSE(PackDramChoices(tooMany, &record));
    // The refusal has to leave the full record of 39 sets untouched, not partly overwritten.
    EXPECT_EQ(std::memcmp(&record, &out, sizeof record), 0);
}

TEST_F(DramPageTest, WithoutItsFileThePageSaysSoAndPackingKeepsTheData) {
    S_USBSTEPCONTAIN stored;
    SetPageRecordDefaults(&stored);
    SetData(&stored, SetWords(0, 333, 0x40));
    Open(&stored);
    // The file goes after the controls were filled. StoreControls cannot load it again, so the 400
    // typed below must not replace the stored 333.
    fs::remove(config_);
    SetSpeed(0, "400");
    S_USBSTEPCONTAIN out = Pack();
    EXPECT_EQ(out.DataLength, stored.DataLength);
    EXPECT_EQ(Words(out), Words(stored));
    CloseWindow();

    // Opened again without a record and without the file: the page has to name the file it could
    // not read instead of showing choices.
    Open();
    // isHidden is asked because the window is not shown here; isVisible would be false for each of
    // its controls.
    EXPECT_FALSE(window_->Problem()->isHidden());
    EXPECT_TRUE(window_->Problem()->text().contains(QString::fromStdString(config_.string())));
    EXPECT_TRUE(List()->isHidden());
    EXPECT_EQ(Type()->count(), 0);
    out = Pack();
    EXPECT_EQ(out.DataLength, 0u);
}

// Guards the m_loaded check in StoreControls: loading the file at packing time succeeds here, but
// the controls were never filled, and packing them would replace two stored sets with empty
// choices.
TEST_F(DramPageTest, AStoredStepOpenedWithoutItsFileIsNotPackedFromTheEmptyPage) {
    S_USBSTEPCONTAIN stored;
    SetPageRecordDefaults(&stored);
    std::vector<std::uint32_t> words = SetWords(1, 533, 0x20);
    words.insert(words.end(), words.begin(), words.end());
    SetData(&stored, words);
    // Two sets of 104 bytes.
    ASSERT_EQ(stored.DataLength, 208u);
    fs::rename(config_, dir_ / "away.conf");
    Open(&stored);
    EXPECT_FALSE(window_->Problem()->isHidden());
    EXPECT_EQ(Type()->count(), 0);
    // The file is back by the time the settings are fetched.
    fs::rename(dir_ / "away.conf", config_);
    const S_USBSTEPCONTAIN out = Pack();
    EXPECT_EQ(out.DataLength, 208u);
    EXPECT_EQ(Words(out), words);
}

TEST_F(DramPageTest, AnEditedFileTakesEffectAtTheNextFill) {
    Open();
    EXPECT_EQ(Type()->itemText(1), "DDR3");
    // The file changes while the window is open. The boxes keep the old content until a selection
    // makes the page fill again.
    ConfigKeys keys = ValidConfigKeys(2, 2);
    keys["GUIInformation\\DRAMType1\\DRAMTypeName"] = "LPDDR";
    keys["GUIInformation\\DRAMType1\\SupportFreq"] = "200,166";
    keys["GUIInformation\\DRAMType1\\DefaultFreq"] = "200";
    ASSERT_TRUE(WriteConfig(keys, config_));
    // Choosing the type refills the controls from the new file, so the name, the set count and the
    // speeds all change with this one step.
    Type()->setCurrentIndex(1);
    EXPECT_EQ(Type()->itemText(1), "LPDDR");
    EXPECT_EQ(Sets()->count(), 2);
    // The first frequency of the new list "200,166".
    EXPECT_EQ(window_->SpeedText(0), "200");
    EXPECT_EQ(Words(Pack()), SetWords(1, 200, 0x80));
}

// One page serves a stored step and then a new one. Neither the first step's selections nor its
// record may carry over once its window is destroyed.
TEST_F(DramPageTest, ANewStepAfterADestroyedWindowShowsTheDefaults) {
    S_USBSTEPCONTAIN stored;
    SetPageRecordDefaults(&stored);
    std::strcpy(stored.AliasName, "first");
    std::vector<std::uint32_t> words = SetWords(1, 533, 0x20);
    words.insert(words.end(), words.begin(), words.end());
    SetData(&stored, words);
    Open(&stored);
    EXPECT_EQ(Sets()->currentText(), "2");
    CloseWindow();

    // Given after the window is gone, so it belongs to the new step and has to show as the next
    // window's title.
    page_->SetTitle("DRam Calibration");
    Open();
    EXPECT_EQ(Type()->currentIndex(), 0);
    EXPECT_EQ(Sets()->currentText(), "1");
    EXPECT_EQ(Size()->currentText(), "80");
    EXPECT_EQ(window_->windowTitle(), "DRam Calibration");
    const S_USBSTEPCONTAIN out = Pack();
    // The alias "first" came with the stored record, so an empty one shows that the record was
    // reset along with the selections.
    EXPECT_STREQ(out.AliasName, "");
    EXPECT_EQ(Words(out), SetWords(0, 400, 0x80));
}

}  // namespace
