// The step settings dialog on the real tool core and step plug-ins, in a
// copy of the program folder, driven through the main window's callback.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core_harness.h"
#include "device/usb_library_loader.h"
#include "download_harness.h"
#include "fabrino_dlg.h"
#include "os/path.h"
#include "os/program_folder.h"
#include "recording_prompts.h"
#include "step_list_edit.h"
#include "step_setting_dlg.h"
#include "widget_test_support.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StepSettingsProgram : public ::testing::Test {
protected:
    StepSettingsProgram()
        : previous(fs::current_path()),
          folder(FABRINO_DIST_DIR, download::SimulatedDevices(1, false)),
          root(folder.Root()) {
        Write("conf/USBTool.conf", download::ToolSettingsText("one.conf", 1, 1));
        for (const char* type : {"Sarnel", "Torvik"})
            Write(std::string("conf/Body/") + type + "_ChipInfo.conf",
                  download::ChipInfoText(type, {"StepDll\\Scrivo", "StepDll\\Lectrin"}));
        // The images the script check looks for.
        Write("image.bin", std::string(4096, 'i'));
        Write("edited.bin", std::string(4096, 'e'));
        download::WriteScriptFile(root / "conf/Script/one.conf", "Sarnel",
                                  {download::WriteStep("image.bin", 0, 0, 64, true, false)});
        os::SetProgramPathOverride((root / "Fabrino").string());
        C_USBLibraryLoader::Instance().SetUSBLibraryPath((root / "ZelvoUSBLibEx.so").c_str());
        boxes = std::make_unique<C_EngineMessageBoxes>(prompts);
        S_FabrinoDlgParts parts;
        parts.MakeToolCore = [] {
            I_ZVUSBToolCore* core = nullptr;
            CreateUSBToolCore(&core);
            return core;
        };
        window = std::make_unique<CFabrinoDlg>(prompts, parts);
        window->OnInitDialog();
    }
    ~StepSettingsProgram() override {
        window.reset();
        boxes.reset();
        os::SetProgramPathOverride("");
        fs::current_path(previous);  // the core made the program folder current
    }
    void Write(const std::string& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << text;
    }
    std::unique_ptr<CZVUSBSTepSettingDlg> OpenSettings() {
        auto settings = std::make_unique<CZVUSBSTepSettingDlg>(prompts, window.get());
        settings->SetStepUICallBack(window.get());
        C_CLString path;
        window->ToolCore()->GetScriptFilePath(&path);
        settings->SetScriptPath(path.c_str());
        settings->OnInitDialog();
        settings->show();
        return settings;
    }
    static void Click(CZVUSBSTepSettingDlg& settings, int row) {
        CListEditBox& list = settings.StepList();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(row)).center());
    }
    static void Press(CZVUSBSTepSettingDlg& settings, int id) {
        settings.findChild<QPushButton*>(QStringLiteral("IDC_%1").arg(id))->click();
    }
    static QLineEdit* CodeFile(CZVUSBSTepSettingDlg& settings) {
        return settings.CurrentPage()
                   ? settings.CurrentPage()->findChild<QLineEdit*>(QStringLiteral("CodeFile"))
                   : nullptr;
    }

    fs::path previous;
    download::RunFolder folder;
    fs::path root;
    C_RecordingPrompts prompts;
    std::unique_ptr<C_EngineMessageBoxes> boxes;
    std::unique_ptr<CFabrinoDlg> window;
};

// A plug-in page is still hosted when the CPU type changes and the dialog is
// cancelled: the reload of Cancel unloads that page's code.
TEST_F(StepSettingsProgram, CancelAfterACPUTypeChangeWithAPageHosted) {
    auto settings = OpenSettings();
    ASSERT_EQ(settings->StepList().count(), 1);
    Click(*settings, 0);
    ASSERT_NE(CodeFile(*settings), nullptr) << ::testing::PrintToString(prompts.Texts());
    EXPECT_EQ(CodeFile(*settings)->text(), "image.bin");

    prompts.Answers = {PromptAnswer::No};
    const int torvik = settings->CPUTypeCombo().findText(QStringLiteral("Torvik"));
    ASSERT_GE(torvik, 0);
    settings->CPUTypeCombo().setCurrentIndex(torvik);
    emit settings->CPUTypeCombo().activated(torvik);
    EXPECT_EQ(settings->CurrentCPUType(), torvik);
    Click(*settings, 0);
    ASSERT_NE(settings->CurrentPage(), nullptr) << "a page of the plug-ins loaded for the new type";
    Press(*settings, 2);
    EXPECT_EQ(settings->CurrentPage(), nullptr);
    settings.reset();

    C_CLString type;
    window->ToolCore()->GetCPUType(&type);
    EXPECT_EQ(type, "Sarnel") << "the saved settings read again";
}

TEST_F(StepSettingsProgram, AStepAddedEditedAndSavedAsReadsBackTheSame) {
    auto settings = OpenSettings();
    QTimer::singleShot(0, [&] {
        CZVUSBStepAddListDlg& adder = settings->AddStepDialog();
        const QList<QListWidgetItem*> write =
            adder.ActionList().findItems(QStringLiteral("Write"), Qt::MatchExactly);
        ASSERT_EQ(write.size(), 1);
        write.first()->setSelected(true);
        adder.AddButton().click();
    });
    settings->Command(kCommandNewStep)->trigger();
    ASSERT_EQ(settings->StepList().count(), 2);
    ASSERT_NE(CodeFile(*settings), nullptr);
    CodeFile(*settings)->setText(QStringLiteral("edited.bin"));
    QTest::qWait(1);
    SaveArtefact(*settings, "step_settings_real_page");

    const fs::path two = root / "conf/Script/two.conf";
    prompts.SaveFile = os::ToStoredPath(two.string());
    Press(*settings, 1059);
    ASSERT_FALSE(settings->isVisible()) << (prompts.Texts().empty() ? "" : prompts.Texts().back());
    settings.reset();
    const std::string saved = ReadText(two);
    EXPECT_NE(saved.find("edited.bin"), std::string::npos);

    settings = OpenSettings();
    prompts.ChosenFile = prompts.SaveFile;
    Press(*settings, 1040);
    ASSERT_EQ(settings->StepList().count(), 2);
    Click(*settings, 1);
    ASSERT_NE(CodeFile(*settings), nullptr);
    EXPECT_EQ(CodeFile(*settings)->text(), "edited.bin");
    // The same name in another folder: the root element is named after it.
    const fs::path again = root / "copy/two.conf";
    fs::create_directories(again.parent_path());
    prompts.SaveFile = os::ToStoredPath(again.string());
    Press(*settings, 1059);
    ASSERT_FALSE(settings->isVisible());
    EXPECT_EQ(ReadText(again), saved);
}

}  // namespace
