// Shows the settings pages of the program folder: binds each page library
// the way a step does, gives it a sample record, hosts its window in the step
// settings dialog, saves the dialog's picture and prints what the page
// hands back. The DRAM calibration page is the one the DRAM step itself
// makes for the sample script's DRAM step, read from the program folder's
// files (the program folder is made current, as the program does).
// Headless (offscreen unless QT_QPA_PLATFORM names another).
//   page_pictures [program folder] [picture folder]
#include <config/tool_script_file_parser.h>
#include <os/dynamic_library.h>
#include <stepcontract/step_interface.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ansi_text.h"
#include "page_host.h"

namespace {

struct S_SamplePage {
    const char* library;
    const char* title;
    void (*fill)(S_USBSTEPCONTAIN* record);
};

const S_SamplePage kSamplePages[] = {
    {.library = "Ombrel",
     .title = "User Procedures",
     .fill =
         [](S_USBSTEPCONTAIN* record) {
             const char data[] = "0000000200000001Erase$00000020Boot$";
             std::memcpy(record->BinaryData, data, sizeof data - 1);
             record->DataLength = sizeof data - 1;
         }},
    {.library = "Venmir",
     .title = "Jump",
     .fill =
         [](S_USBSTEPCONTAIN* record) {
             std::strcpy(record->LengthText, "3");
             record->Length = 3;
         }},
};

void PrintSettings(const char* library, const S_USBSTEPCONTAIN& record, int dataLength) {
    std::string data(reinterpret_cast<const char*>(record.BinaryData),
                     std::min<std::size_t>(record.DataLength, sizeof record.BinaryData));
    for (char& c : data)
        if (c < 0x20 || c > 0x7E) c = '.';
    std::printf(
        "%s: ActionName \"%.*s\", Disabled %u, Length %u, LengthText \"%.*s\", DataLength %d, data \"%s\"\n",
        library, int(sizeof record.ActionName), record.ActionName, record.Disabled, record.Length,
        int(sizeof record.LengthText), record.LengthText, dataLength, data.c_str());
}

bool SavePicture(QWidget& window, const std::filesystem::path& picture) {
    QTest::qWait(1);
    if (!window.grab().toImage().save(QString::fromStdString(picture.string()), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", picture.c_str());
        return false;
    }
    std::printf("%s\n", picture.c_str());
    return true;
}

// 0 when the page was shown, saved and read back.
int ShowPage(const S_SamplePage& sample, const std::filesystem::path& pictures) {
    PageStepPtr step = BindPageLibrary(sample.library);
    if (!step) {
        std::fprintf(stderr, "%s: the page library does not load\n", sample.library);
        return 1;
    }
    I_ZVUSBFabToolPlugInUI* page = step->Page();
    S_USBSTEPCONTAIN record;
    SetPageRecordDefaults(&record);
    sample.fill(&record);
    page->SetSettings(&record, sizeof record);
    page->SetTitle(sample.title);
    {
        S_HostedPage host(page, sample.title);
        if (!host.hosted) {
            std::fprintf(stderr, "%s: no window\n", sample.library);
            return 1;
        }
        if (!SavePicture(host.dialog, pictures / (std::string(sample.library) + ".png"))) return 1;
        int dataLength = 0;
        page->GetSettings(&record, &dataLength);
        PrintSettings(sample.library, record, dataLength);
    }  // the window goes with the dialog, before the library is unloaded
    return 0;
}

// The words of a DRAM step's data.
void PrintWords(const char* library, const S_USBSTEPCONTAIN& record) {
    std::printf("%s: ActionName \"%.*s\", Disabled %u, DataLength %u, words", library,
                int(sizeof record.ActionName), record.ActionName, record.Disabled, record.DataLength);
    const std::size_t length = std::min<std::size_t>(record.DataLength, sizeof record.BinaryData);
    for (std::size_t at = 0; at + 4 <= length; at += 4) {
        const std::uint8_t* b = record.BinaryData + at;
        std::printf(" %08X",
                    unsigned(b[0]) | unsigned(b[1]) << 8 | unsigned(b[2]) << 16 | unsigned(b[3]) << 24);
    }
    std::printf("\n");
}

// The sample script's "DRam Calibration" step; false when there is none.
bool SampleDramStep(S_USBSTEPCONTAIN* record) {
    C_ZVUSBToolScriptFileParser script;
    if (script.OpenScriptFile("sample.conf") != kConfigOk) return false;
    for (int i = 0; i < script.GetStepCount(); ++i)
        if (script.GetStep(i, record) && std::strcmp(record->ActionName, "DRam Calibration") == 0)
            return true;
    return false;
}

// 0 when the DRAM step's page was shown, saved and read back.
int ShowDramStepPage(const std::filesystem::path& pictures) {
    S_USBSTEPCONTAIN record;
    SetPageRecordDefaults(&record);
    if (!SampleDramStep(&record)) {
        std::fprintf(stderr, "Miravel: the sample script has no DRAM step\n");
        return 1;
    }
    // A plug-in takes the folder of the running program as its program
    // folder: the step folder beside this program (a link to the build's).
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    os::LibraryHandle module = os::LoadLibrary((own / "StepDll" / "Tessivo.so").string());
    auto factory =
        module ? os::FindFunction<CreateStepInterFaceFunction>(module, kStepFactoryExport) : nullptr;
    I_ZVUSBStep* step = nullptr;
    if (factory == nullptr || factory(&step) == 0 || step == nullptr) {
        std::fprintf(stderr, "Miravel: the DRAM step does not load\n");
        if (module != nullptr) os::FreeLibrary(module);
        return 1;
    }
    int failed = 1;
    {
        S_HostedPage host([&](QWidget** window) { return step->CreateStepUI(&record, window); },
                          record.ActionName);
        S_USBSTEPCONTAIN settings = record;
        if (!host.hosted)
            std::fprintf(stderr, "Miravel: no window\n");
        else if (!SavePicture(host.dialog, pictures / "Miravel.png"))
            ;
        else if (!step->GetStepSetting(&settings))
            std::fprintf(stderr, "Miravel: the step hands back no settings\n");
        else
            failed = 0;
        if (failed == 0) PrintWords("Miravel", settings);
    }  // the window goes with the dialog, before the step and its page
    step->Release();
    os::FreeLibrary(module);
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const std::filesystem::path folder = std::filesystem::absolute(argc > 1 ? argv[1] : FABRINO_DIST_DIR);
    const std::filesystem::path pictures = std::filesystem::absolute(argc > 2 ? argv[2] : PAGE_PICTURES_DIR);
    std::error_code error;
    std::filesystem::create_directories(pictures, error);
    // The step base loads page libraries from the program folder only.
    os::SetProgramPathOverride((folder / "Fabrino").string());
    std::filesystem::current_path(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot enter %s\n", folder.c_str());
        return 1;
    }
    int failed = 0;
    for (const S_SamplePage& sample : kSamplePages) failed |= ShowPage(sample, pictures);
    failed |= ShowDramStepPage(pictures);
    return failed;
}
