// Shows the settings pages of the program folder: binds each page library
// the way a step does, gives it a sample record, hosts its window in the step
// settings dialog, saves the dialog's picture and prints what the page
// hands back. Headless (offscreen unless QT_QPA_PLATFORM names another).
//   page_pictures [program folder] [picture folder]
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
        QTest::qWait(1);
        const std::filesystem::path picture = pictures / (std::string(sample.library) + ".png");
        if (!host.dialog.grab().toImage().save(QString::fromStdString(picture.string()), "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", sample.library, picture.c_str());
            return 1;
        }
        std::printf("%s\n", picture.c_str());
        int dataLength = 0;
        page->GetSettings(&record, &dataLength);
        PrintSettings(sample.library, record, dataLength);
    }  // the window goes with the dialog, before the library is unloaded
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const std::filesystem::path folder = argc > 1 ? argv[1] : FABRINO_DIST_DIR;
    const std::filesystem::path pictures = argc > 2 ? argv[2] : PAGE_PICTURES_DIR;
    std::error_code error;
    std::filesystem::create_directories(pictures, error);
    // The step base loads page libraries from the program folder only.
    os::SetProgramPathOverride((std::filesystem::absolute(folder) / "Fabrino").string());
    int failed = 0;
    for (const S_SamplePage& sample : kSamplePages) failed |= ShowPage(sample, pictures);
    return failed;
}
