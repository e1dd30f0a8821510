/*
 * Runs the calibration as a fixed conversation with the device: the parameters go out, the phases
 * run, a pause follows, and phase 4 brings back 512 bytes. ExecuteStep picks the handler and the
 * command code from the step table by action name; Calibrate then loads the write step, keeps the
 * channel and progress for RunDevice, and stores what it returns. The record is overwritten only
 * once the result file is complete, so a failed run leaves its parameters in place. The settings
 * operations go to the page and answer 0 without one.
 */
#include "tessivo/tessivo_step.h"

#include <os/path.h>
#include <os/program_folder.h>
#include <stepbase/command_block.h>
#include <stepbase/phase_sequence.h>
#include <stepbase/step_table.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_option.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

const S_CodedStepRow<C_Tessivo> kStepTable[] = {
    {"DRam Calibration", &C_Tessivo::Calibrate, kDramCalibrationCode},
};

constexpr const char* kWriteStepLibrary = "Scrivo.dll";

// Devices finish their calibration together; their results go to one file.
std::mutex g_resultFileMutex;

}  // namespace

// Splits at '/' only; a path without one gives the bare page name, which leaves the folder to the
// loader.
std::string DramPageLibraryPath(const std::string& ownLibraryPath) {
    const std::size_t slash = ownLibraryPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : ownLibraryPath.substr(0, slash + 1);
    return folder + "Miravel.dll";
}

bool WriteDramResultFile(const std::string& path, const std::uint8_t (&result)[kDramResultSize]) {
    std::lock_guard lock(g_resultFileMutex);
    std::FILE* file = std::fopen(os::ToOsPath(path).c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(result, 1, kDramResultSize, file) == kDramResultSize;
    // Closing comes first in the expression so that it happens after a short write too. Its answer
    // counts because buffered bytes may reach the disk, and fail, only here.
    return std::fclose(file) == 0 && written;
}

C_Tessivo::C_Tessivo(const char* pageLibraryPath) {
    SetUIProvider(pageLibraryPath, kDramPageExport);
    LoadUIProvider();  // without a page the settings operations answer 0
}

C_Tessivo::~C_Tessivo() {
    // The write step's code lives in the module, so the object has to go before the library is
    // freed.
    ReleaseScrivo();
    if (m_scrivoModule != nullptr) os::FreeLibrary(m_scrivoModule);
}

int C_Tessivo::CreateNewStepUI(std::uint32_t, const char* actionName, QWidget** window) {
    if (const auto* row = FindStepRow(kStepTable, actionName)) m_code = row->code;
    if (m_page == nullptr) return 0;
    m_page->SetTitle(actionName);
    m_page->CreateUI(window);
    return 1;
}

int C_Tessivo::CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) {
    if (m_page == nullptr) return 0;
    if (step != nullptr) m_page->SetSettings(step, static_cast<int>(kStepRecordSize));
    m_page->CreateUI(window);
    return 1;
}

int C_Tessivo::GetStepSetting(S_USBSTEPCONTAIN* step) {
    // The page refuses a null record too, but its length is written here.
    if (m_page == nullptr || step == nullptr) return 0;
    // Goes in as 512 and comes back as the page set it; a page that leaves it alone makes
    // DataLength 512.
    int length = static_cast<int>(kDramResultSize);
    m_page->GetSettings(step, &length);
    step->DataLength = static_cast<std::uint32_t>(length);
    return 1;
}

int C_Tessivo::ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                           I_ZVUSBUSBStepProgress* progress) {
    const auto* row = FindStepRow(kStepTable, step->ActionName);
    if (row == nullptr) return 0;
    m_code = row->code;
    return (this->*row->handler)(step, channel, progress);
}

int C_Tessivo::GetActionNames(I_CLStringArray* names) {
    return AddStepRowNames(kStepTable, names);
}

void C_Tessivo::Pause(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int C_Tessivo::LoadScrivo() {
    // A second run of the same object loads it afresh.
    ReleaseScrivo();
    if (m_scrivoModule != nullptr) os::FreeLibrary(m_scrivoModule);
    m_scrivoModule = nullptr;
    if (!LoadStep(kWriteStepLibrary, &m_scrivo, &m_scrivoModule)) return 0;
    const StepOptionTag tag = MakeStepOptionTag(kOptionDramParameters);
    m_scrivo->SetStepOption(tag.bytes, kStepOptionSize);
    return 1;
}

void C_Tessivo::ReleaseScrivo() {
    if (m_scrivo != nullptr) m_scrivo->Release();
    m_scrivo = nullptr;
}

int C_Tessivo::Calibrate(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                         I_ZVUSBUSBStepProgress* progress) {
    // Loading comes before any traffic, so a missing write step fails the run with the device
    // untouched.
    if (!LoadScrivo()) return kStepCommandFailed;
    m_channel = channel;
    m_progress = progress;
    std::uint8_t result[kDramResultSize] = {};
    int code = RunDevice(step, result);
    if (code == kStepSuccess) {
        // File first, record second: when the file fails, the record still holds the DRAM sets it
        // came with.
        if (WriteDramResultFile(os::ProgramFolder() + kDramResultFile, result))
            std::memcpy(step->BinaryData, result, kDramResultSize);
        else
            code = kStepCommandFailed;
    }
    ReleaseScrivo();
    return code;
}

int C_Tessivo::RunDevice(S_USBSTEPCONTAIN* step, std::uint8_t (&result)[kDramResultSize]) {
    // Only the record's own data goes out: what lies beyond DataLength may be
    // another step's, which the device would read as more DRAM sets.
    std::uint8_t parameters[kDramResultSize] = {};
    // 104 bytes of data leave 408 zeros behind them; 520 bytes lose their last 8.
    std::memcpy(parameters, step->BinaryData, std::min<std::uint32_t>(step->DataLength, kDramResultSize));
    const S_ZVCOMMANDBLOCK block = MakeDramParameterBlock();
    if (const int sent = SendCommandBlock(m_channel, block, kDirectionOut, parameters, kDramResultSize);
        sent != 0) {
        m_progress->ShowMessage(PhaseSendFailedText(block).c_str(), kMessageNormal, kSinkAll);
        return sent;
    }
    const S_ZVPhaseSequence sequence{m_code, 0, kMessageNormal, false};
    // No message is shown here, unlike at the two sends: the sequence gets m_progress and reports
    // its own failures.
    if (const int phases = RunPhaseSequence(m_channel, m_progress, sequence); phases != 0) return phases;
    Pause(kDramSettleMs);
    // The parameter is the low half of Length: 0x10005 is sent as 5.
    const S_ZVCOMMANDBLOCK fetch =
        MakePhaseBlock(m_code, 4, static_cast<std::uint16_t>(step->Length & 0xFFFF));
    if (const int sent = SendCommandBlock(m_channel, fetch, kDirectionIn, result, kDramResultSize);
        sent != 0) {
        m_progress->ShowMessage(PhaseSendFailedText(fetch).c_str(), kMessageNormal, kSinkAll);
        return sent;
    }
    return kStepSuccess;
}
