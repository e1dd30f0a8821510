/*
 * Loads the page library by path, makes one page per test through its exported factory and checks
 * what the page gives back through the interface alone. A record goes in through SetSettings, may
 * be edited in the page's window, and comes out through GetSettings with the length of its data
 * block.
 */
#include <stepcontract/page_interface.h>

#include <cstring>

#include "library_fixture.h"

#ifdef STEPUI_WITH_WINDOWS
#include <QLineEdit>
#include <QWidget>
#endif

namespace {

class PagewellTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto create = library_.Find<CreatePageInterFaceFunction>(kDefaultPageExport);
        ASSERT_NE(create, nullptr) << "cannot load " << PAGEWELL_PATH;
        ASSERT_EQ(create(&page_), 1);
        ASSERT_NE(page_, nullptr);
    }
    void TearDown() override {
        if (page_) page_->Release();
    }

    // Unloaded when the fixture is destroyed, which is after TearDown, so the page's code is still
    // mapped when Release runs.
    LoadedLibrary library_{PAGEWELL_PATH};
    I_ZVUSBFabToolPlugInUI* page_ = nullptr;
};

TEST_F(PagewellTest, NewPageHandsOutTheDefaultsWithItsTitle) {
    ASSERT_EQ(page_->SetTitle("Some Step"), 1);
    S_USBSTEPCONTAIN out;
    // A byte that GetSettings leaves unwritten stays 0xEE and shows up in the whole-record
    // comparison below.
    std::memset(&out, 0xEE, sizeof out);
    int dataLength = 512;
    ASSERT_EQ(page_->GetSettings(&out, &dataLength), 1);
    S_USBSTEPCONTAIN expected;
    SetPageRecordDefaults(&expected);
    std::strcpy(expected.ActionName, "Some Step");
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
    EXPECT_EQ(dataLength, 0);
}

TEST_F(PagewellTest, TakesOnlyWholeRecords) {
    S_USBSTEPCONTAIN step;
    SetPageRecordDefaults(&step);
    std::strcpy(step.CodeFile, "a.bin");
    step.DataLength = 8;
    std::memset(step.BinaryData, 0x11, 8);
    // 100 is short of kStepRecordSize; the next call has the right size but no record.
    EXPECT_EQ(page_->SetSettings(&step, 100), 0);
    EXPECT_EQ(page_->SetSettings(nullptr, static_cast<int>(kStepRecordSize)), 0);
    ASSERT_EQ(page_->SetSettings(&step, static_cast<int>(kStepRecordSize)), 1);
    S_USBSTEPCONTAIN out;
    int dataLength = 0;
    page_->GetSettings(&out, &dataLength);
    EXPECT_STREQ(out.CodeFile, "a.bin");
    EXPECT_EQ(dataLength, 8);
    EXPECT_EQ(out.BinaryData[7], 0x11);
}

#ifdef STEPUI_WITH_WINDOWS
TEST_F(PagewellTest, WindowRoundTrip) {
    TestApplication();
    S_USBSTEPCONTAIN step;
    SetPageRecordDefaults(&step);
    std::strcpy(step.AliasName, "Shown");
    page_->SetSettings(&step, static_cast<int>(kStepRecordSize));
    QWidget* window = nullptr;
    ASSERT_EQ(page_->CreateUI(&window), 1);
    // Set while the window is open, the title must reach both the window's caption and the
    // record's ActionName.
    page_->SetTitle("Caption");
    EXPECT_EQ(window->windowTitle(), "Caption");
    auto alias = window->findChild<QLineEdit*>("AliasName");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->text(), "Shown");
    alias->setText("Changed");
    S_USBSTEPCONTAIN out;
    int dataLength = 0;
    page_->GetSettings(&out, &dataLength);
    EXPECT_STREQ(out.AliasName, "Changed");
    EXPECT_STREQ(out.ActionName, "Caption");
    delete window;
}
#endif

}  // namespace
