/*
 * Sends an image to the device block by block and can then check it by reading it back. Write
 * settles the source file first, lets WriteImage send it, and starts the verification only when
 * that succeeded; a verify-only run takes the same path but sends no block. The reading back is
 * done by a second plug-in, which ReadBackFile loads afresh for each call and runs with the
 * current progress sink. Write keeps the channel and the sink in members that the helpers use, so
 * it must set them before it calls any of these.
 */
#include "scrivo/scrivo_step.h"

#include <cl/cl_paths.h>
#include <cl/cl_string_array.h>
#include <lectrin/transfer_units.h>
#include <os/debug_output.h>
#include <os/dynamic_library.h>
#include <os/path.h>
#include <stepbase/hdb_file.h>
#include <stepbase/step_table.h>
#include <stepbase/temp_file.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_data.h>
#include <stepcontract/step_option.h>
#include <stepcontract/step_ui.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "read_back_comparison.h"
#include "scrivo/file_read_ahead.h"
#include "scrivo/read_back_checksum.h"

namespace {

// ExecuteStep and GetActionNames both work from this table, so an action's name and its handler
// are kept together here.
const S_PlainStepRow<C_ZVUSBScrivo> kStepTable[] = {
    {"Write", &C_ZVUSBScrivo::Write},
};

constexpr const char* kReadStepLibrary = "Lectrin.dll";
// The program's own log folder, below the current folder.
constexpr const char* kReadBackFolder = "log";
// The compared files are read in passes of this many bytes each: enough to
// keep the disk busy, small enough for 32 devices verifying at once.
constexpr std::size_t kCompareBufferSize = std::size_t{4} << 20;

// unique_ptr calls this only for a non-null pointer, so a failed fopen needs no special case.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenForReading(const char* path) {
    return File(std::fopen(os::ToOsPath(path).c_str(), "rb"));
}

// The file length, or -1 when it cannot be opened.
long long FileLength(const char* path) {
    // Opens the file a second time on its own, so a caller's open stream keeps its read position.
    File file = OpenForReading(path);
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return -1;
    return std::ftell(file.get());
}

// Both files of a comparison, open, and their common length; or -1 and the
// text that says why they cannot be compared.
struct ComparedFiles {
    File source;
    File readBack;
    long long length = -1;
    C_CLString failure;
};

// The caller can tell failure by length -1 alone; failure then holds the text to show. Files of
// unequal length are refused here, before a single byte is compared.
ComparedFiles OpenComparedFiles(const char* sourcePath, const char* readBackPath, int errorCode) {
    ComparedFiles files;
    files.source = OpenForReading(sourcePath);
    // The read-back file is tried only once the source is open, so the message names the file that
    // failed first.
    if (files.source) files.readBack = OpenForReading(readBackPath);
    if (!files.source || !files.readBack) {
        files.failure.FormatText("An error %d occurred during open file '%s'!", errorCode,
                                 files.source ? readBackPath : sourcePath);
        return files;
    }
    const long long length = FileLength(sourcePath);
    if (length != FileLength(readBackPath)) {
        files.failure =
            "Stop the file comparsion!!! Target file is smaller \t\t\t\t\t\tthan source file. Please make sure the 'source file' is correct";
        return files;
    }
    files.length = length;
    return files;
}

// Prints the four bytes from the highest down: 0x01020A04 becomes 1.2.10.4.
C_CLString VersionText(std::uint32_t version) {
    C_CLString text;
    text.FormatText("%d.%d.%d.%d", int(version >> 24), int(version >> 16 & 0xFF), int(version >> 8 & 0xFF),
                    int(version & 0xFF));
    return text;
}

}  // namespace

C_ZVUSBScrivo::C_ZVUSBScrivo() : C_ZVUSBScrivo(kStepUIWrite, std::make_unique<C_ZVUSBWriteCommand>()) {}

// Loading the provider may leave m_stepUI null; the constructor does not report that, Write does
// when it runs.
C_ZVUSBScrivo::C_ZVUSBScrivo(int uiKind, std::unique_ptr<C_ZVUSBWriteCommand> writeCommand)
    : m_writeCommand(std::move(writeCommand)) {
    LoadStepUIProvider(uiKind);
}

C_ZVUSBScrivo::~C_ZVUSBScrivo() {
    ReleaseReadStep();
}

void C_ZVUSBScrivo::ReleaseReadStep() {
    // The step must go before its library: Release runs code that lives in the library. Clearing
    // both pointers makes a second call harmless, which matters because ReadBackFile and the
    // destructor call this without knowing whether a step is loaded.
    if (m_readStep != nullptr) m_readStep->Release();
    m_readStep = nullptr;
    if (m_readModule != nullptr) os::FreeLibrary(m_readModule);
    m_readModule = nullptr;
}

int C_ZVUSBScrivo::ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                               I_ZVUSBUSBStepProgress* progress) {
    return RunStepRow(this, kStepTable, step, channel, progress);
}

int C_ZVUSBScrivo::GetActionNames(I_CLStringArray* names) {
    return AddStepRowNames(kStepTable, names);
}

int C_ZVUSBScrivo::SetStepOption(const std::uint8_t* tag, int size) {
    const StepOption option = ParseStepOption(tag);
    // Any nonzero first byte turns on verify-only. Both values stay in the object and apply to
    // each later run until this is called again.
    m_verifyOnly = tag[0];
    m_writeCommand->m_commandWord = option.commandWord;
    return 1;
}

int C_ZVUSBScrivo::CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) {
    // The cheap checks come first, and the first one that does not pass decides the code and the
    // message. CheckHdbToolInfo needs an existing file, so it comes last.
    if (const int code = CheckUnitsPerTransfer(*step, message); code != 0) return code;
    C_CLString text;
    if (!IsPathExist(C_CLString(step->CodeFile), 0)) {
        text.FormatText("Can not found file : \"%s\" ", step->CodeFile);
        message->SetString(text.c_str());
        return kCheckCodeFileMissing;
    }
    C_CLString reason;
    const int code = CheckHdbToolInfo(step->CodeFile, &reason);
    // A mere version warning also arrives here as a nonzero code and is passed on unchanged, so
    // the caller must look at the code to tell a warning from an error.
    if (code != 0) {
        text.FormatText("HDB file %s verify Failed!\n%s", step->CodeFile, reason.c_str());
        message->SetString(text.c_str());
        return code;
    }
    return kCheckPassed;
}

int C_ZVUSBScrivo::CheckHdbToolInfo(const char* path, I_CLString* message) {
    if (!IsHdbFile(path)) return 0;
    C_CLString text;
    std::uint16_t toolId = 0;
    std::uint32_t toolVersion = 0;
    if (!ReadHdbToolInfo(path, &toolId, &toolVersion)) {
        text.FormatText("Failed to read HDB file %s", path);
        message->SetString(text.c_str());
        return 0;
    }
    // A different tool ID is an error and is tested before the version, so a version warning is
    // given only for a file with the matching ID.
    if (toolId != m_toolId) {
        text.FormatText("SWTool ID of HDB file : 0x%04X \nSWTool ID of Fab Tool: 0x%04X", toolId, m_toolId);
        message->SetString(text.c_str());
        return kCheckToolIdMismatch;
    }
    if (toolVersion == m_toolVersion) return 0;
    text.FormatText("SWTool Ver of HDB file : %s \nSWTool Ver of Fab Tool: %s",
                    VersionText(toolVersion).c_str(), VersionText(m_toolVersion).c_str());
    message->SetString(text.c_str());
    return kCheckToolVersionWarning;
}

int C_ZVUSBScrivo::GetFileSize(const char* path, std::uint32_t* size) {
    const long long length = FileLength(path);
    // Byte counts are 32 bits wide throughout the step: 4294967295 bytes still pass, 4294967296 do
    // not.
    if (length < 0 || length > 0xFFFFFFFFLL) return 0;
    *size = static_cast<std::uint32_t>(length);
    return 1;
}

int C_ZVUSBScrivo::PrepareSourceFile(const char* path, C_CLString* sourcePath, std::uint32_t* byteCount) {
    *sourcePath = path;
    if (IsHdbFile(path)) {
        C_CLString title, deviceName;
        ExtractFileTitle(C_CLString(path), &title, 0);
        m_channel->GetDeviceName(&deviceName);
        // The device name is part of the file name, so devices with different names that extract
        // the same HDB file do not ask for the same temporary name.
        const std::string name = title + deviceName + ".bin";
        char target[kTempPathSize] = {};
        C_ZVFabHeaderBinFile file;
        if (CreateTempFile(target, name.c_str())) file.SetTargetFile(target);
        // An empty target means there is no temporary file to extract into. When the extraction
        // itself fails, whatever it has already written is removed before the error is shown.
        if (target[0] == '\0' || !file.LoadHeaderFile(path, 1)) {
            if (target[0] != '\0') std::remove(os::ToOsPath(target).c_str());
            ShowMessage(kMessageError, "An error occurred during extract file '%s'!", path);
            return kStepFileOpenFailed;
        }
        *sourcePath = target;
    }
    if (!GetFileSize(sourcePath->c_str(), byteCount)) {
        // GetFileSize returns 0 both for a file that cannot be opened and for one that is too
        // large, so the length is asked for again to choose the right text.
        if (FileLength(sourcePath->c_str()) > 0xFFFFFFFFLL)
            ShowMessage(kMessageError, "The image of '%s' is 4 GiB or larger and cannot be written!", path);
        else
            ShowMessage(kMessageError, "An error occurred during open file '%s'!", path);
        return kStepFileOpenFailed;
    }
    return 0;
}

int C_ZVUSBScrivo::Write(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                         I_ZVUSBUSBStepProgress* progress) {
    // Set before anything else, since even the first error message below goes out through
    // m_progress.
    m_channel = channel;
    m_progress = progress;
    // The memory-type code of every block comes from the step UI provider.
    if (m_stepUI == nullptr) {
        ShowMessage(kMessageError, "The step UI provider '%s' could not be loaded!", kStepUIProviderLibrary);
        return kStepCommandFailed;
    }
    const std::uint32_t unitsPerTransfer = GetStepDataWord(*step, kStepDataUnitsPerTransfer);
    if (!IsValidUnitsPerTransfer(unitsPerTransfer)) {
        ShowMessage(kMessageError, "%s", UnitsPerTransferText(unitsPerTransfer).c_str());
        return kStepCommandFailed;
    }
    C_CLString sourcePath;
    std::uint32_t byteCount = 0;
    if (PrepareSourceFile(step->CodeFile, &sourcePath, &byteCount) != 0) return kStepFileOpenFailed;
    // PrepareSourceFile changes the path only for an HDB file, so a plain image, which belongs to
    // the user, is never the file removed below.
    const bool extracted = sourcePath != step->CodeFile;
    const int result = WriteImage(*step, sourcePath.c_str(), byteCount);
    // WriteImage also returns success for a verify-only run, which is how such a run gets to the
    // verification. After a failed write, that failure is the result and nothing is read back.
    const int verified =
        result == kStepSuccess ? VerifyAfterWrite(step, sourcePath.c_str(), byteCount) : result;
    // The extracted image lives in the private temporary folder: gone on every path.
    if (extracted) std::remove(os::ToOsPath(sourcePath).c_str());
    return verified;
}

int C_ZVUSBScrivo::WriteImage(const S_USBSTEPCONTAIN& step, const char* sourcePath, std::uint32_t byteCount) {
    std::uint32_t totalUnits = 0, unitsPerBlock = 0, addressStep = 0;
    ComputeBlocks(byteCount, step.ChipType, GetStepDataWord(step, kStepDataUnitsPerTransfer), &totalUnits,
                  &unitsPerBlock, &addressStep);
    // Room for one full block, so the zero padding of the last unit fits too: unitsNow is never
    // more than unitsPerBlock.
    const std::size_t bufferSize = std::size_t{unitsPerBlock} * GetSectorSize();
    // The next block is read from the file while the current one is on its way to the device.
    C_FileReadAhead source;
    // A verify-only run opens the file with length 0: a missing file is still reported, but no
    // block is read ahead.
    if (!source.Open(os::ToOsPath(sourcePath), bufferSize, m_verifyOnly ? 0 : byteCount)) {
        ShowMessage(kMessageError, "An error occurred during open file '%s'!", step.CodeFile);
        return kStepFileOpenFailed;
    }
    const std::uint8_t code = static_cast<std::uint8_t>(GetMemoryTypeCode(step.ChipType));
    // The write command outlives a single run, so its memory code and unit size are set anew each
    // time and cannot remain from a step with another memory type.
    m_writeCommand->m_memoryCode = code;
    m_writeCommand->m_unitSize = GetSectorSize();
    if (m_verifyOnly) return kStepSuccess;

    BeginWrite(step);
    const std::uint32_t startAddress = GetStepDataWord(step, kStepDataStartAddress);
    ShowMessage(kMessageNormal, "Writing File \"%s\" to 0x%08x memory type 0x%02x", step.CodeFile,
                startAddress, code);
    std::uint32_t address = startAddress;
    std::uint32_t remainingUnits = totalUnits;
    std::uint32_t remainingBytes = byteCount;
    // Units and bytes are counted apart because the last unit may be partly filled. With 512-byte
    // units, a 1000-byte image takes 2 units: wanted and block.size are 1000, blockBytes is 1024,
    // and 24 zero bytes fill the end.
    for (int loop = 0; remainingUnits > 0; ++loop) {
        m_progress->UpdateProgress(totalUnits, totalUnits - remainingUnits, nullptr, 0);
        const std::size_t wanted = std::min<std::size_t>(remainingBytes, bufferSize);
        const C_FileReadAhead::Block block = source.Next();
        // The length was taken earlier, so a file that has shrunk since or cannot be read gives a
        // short or empty block. It is not sent; blocks sent before it stay on the device.
        if (block.size != wanted) {
            ShowReadFailure(wanted);
            return kStepFileTransferFailed;
        }
        const std::uint32_t unitsNow = std::min(unitsPerBlock, remainingUnits);
        const std::size_t blockBytes = std::size_t{unitsNow} * GetSectorSize();
        // The last unit's tail beyond the image goes out as zeros, not as an earlier block's bytes.
        std::fill(block.data + block.size, block.data + blockBytes, std::uint8_t{0});
        const int sent = m_writeCommand->Send(m_channel, address, totalUnits,
                                              static_cast<std::uint16_t>(unitsNow), block.data);
        if (sent != 0) {
            ShowWriteFailure(loop, address, static_cast<std::uint32_t>(blockBytes), sent);
            return kStepCommandFailed;
        }
        remainingBytes -= static_cast<std::uint32_t>(block.size);
        // addressStep is the address distance of one unit: with a step of 1, 128 units move the
        // address by 128; with a step of 512, by 65536.
        address += unitsNow * addressStep;
        remainingUnits -= unitsNow;
    }
    // The hook runs before the progress reaches its end, and a nonzero result becomes the step's
    // own, so no verification follows.
    if (const int ended = EndWrite(code); ended != 0) return ended;
    m_progress->UpdateProgress(totalUnits, totalUnits, nullptr, 0);
    return kStepSuccess;
}

void C_ZVUSBScrivo::ShowReadFailure(std::size_t wanted) {
    C_CLString text;
    text.FormatText("An error occurred during read file! Data Size: %d", static_cast<int>(wanted));
    ShowMessage(kMessageError, "%s", text.c_str());
    // The Quellan step can switch this output off through the hook; the message to the progress
    // sink is shown either way.
    if (ReportsDetailedErrors()) os::DebugOutput(text.c_str());
}

void C_ZVUSBScrivo::ShowWriteFailure(int loop, std::uint32_t address, std::uint32_t length, int sendResult) {
    const std::string block = BlockBytesText(m_writeCommand->m_lastBlock);
    // Without detailed errors the channel is not asked for anything more, and the text leaves out
    // the two codes at its end.
    if (!ReportsDetailedErrors()) {
        ShowMessage(kMessageError,
                    "An error occurred during write data! Loop: %d Command: [%s] Address: 0x%04X, Length: %d",
                    loop, block.c_str(), address, static_cast<int>(length));
        return;
    }
    std::uint32_t lastError = 0xFFFFFFFF;
    if (m_channel->GetLastErrorCode(&lastError) != 0) {
        ShowMessage(kMessageError, "Failed to get last error code!!");
        // The failed call may have changed the variable, so the marker is put back and the text
        // below ends in 0xffffffff.
        lastError = 0xFFFFFFFF;
    }
    C_CLString text;
    text.FormatText(
        "An error occurred during write data! Loop: %d Command: [%s] Address: 0x%04X, Length: %d (0x%x-->0x%x)",
        loop, block.c_str(), address, static_cast<int>(length), static_cast<unsigned>(sendResult), lastError);
    ShowMessage(kMessageError, "%s", text.c_str());
    os::DebugOutput(text.c_str());
}

int C_ZVUSBScrivo::VerifyAfterWrite(S_USBSTEPCONTAIN* step, const char* sourcePath, std::uint32_t byteCount) {
    // The two checks are independent, and each reads the device area back for itself, so with both
    // set the area is read twice. The checksum is not tried after a failed comparison, and with
    // neither set the write counts as good without a read.
    if (step->ReadBackVerify && !VerifyReadBack(step, sourcePath, byteCount)) {
        ShowMessage(kMessageError, "Source File Path:%s", sourcePath);
        return kStepFileTransferFailed;
    }
    if (step->CheckSumVerify && !VerifyCheckSum(step, sourcePath, byteCount)) {
        ShowMessage(kMessageError, "Source File Path:%s", sourcePath);
        return kStepFileTransferFailed;
    }
    if (std::strcmp(sourcePath, step->CodeFile) != 0) std::remove(os::ToOsPath(sourcePath).c_str());
    return kStepSuccess;
}

int C_ZVUSBScrivo::VerifyReadBack(S_USBSTEPCONTAIN* step, const char* sourcePath, std::uint32_t byteCount) {
    // The null buffer is what tells ReadBackFile to compare with the source instead of handing the
    // data over.
    return ReadBackFile(step, sourcePath, nullptr, byteCount) ? 1 : 0;
}

int C_ZVUSBScrivo::VerifyCheckSum(S_USBSTEPCONTAIN* step, const char* sourcePath, std::uint32_t byteCount) {
    std::vector<std::uint8_t> buffer(byteCount);
    // With a buffer given, the source file plays no part: the image has to carry its own proof. An
    // image of the four bytes E1 96 3C 5A passes, since they form the word 0x5A3C96E1, which XORed
    // with the equal seed gives 0.
    if (!ReadBackFile(step, sourcePath, buffer.data(), byteCount)) return 0;
    if (ReadBackChecksum(buffer.data(), buffer.size()) == 0) return 1;
    ShowMessage(kMessageError, "Check sum CRC failed!");
    return 0;
}

int C_ZVUSBScrivo::ReadBackFile(S_USBSTEPCONTAIN* step, const char* sourcePath, std::uint8_t* buffer,
                                std::uint32_t byteCount) {
    // An earlier call that failed during the read leaves its step loaded; it is released here
    // before the pointers are overwritten.
    ReleaseReadStep();
    if (!LoadStep(kReadStepLibrary, &m_readStep, &m_readModule)) return 0;

    // The name comes from hub and port numbers only.
    std::uint16_t hub = 0, port = 0;
    m_channel->GetHubPort(&hub, &port);
    C_CLString readBackPath;
    readBackPath.FormatText("%s/ReadVerify_Hub%dPort%d.bin", kReadBackFolder, hub, port);
    auto read = std::make_unique<S_USBSTEPCONTAIN>();
    std::memset(read.get(), 0, sizeof *read);
    // Copied before the fields below are set, so the read's own action, length and file name stand
    // whatever the copy brings along from the write step.
    CopyStepParam(read.get(), step);
    std::snprintf(read->ActionName, sizeof read->ActionName, "%s", "Read");
    read->Length = byteCount;
    std::snprintf(read->CodeFile, sizeof read->CodeFile, "%s", readBackPath.c_str());
    MakeDirectory(kReadBackFolder);

    // A comparison sees the data as it arrives, unless the read step writes
    // to another name than the one compared (then the files are compared).
    const bool compareOnArrival = buffer == nullptr && GetStepDataWord(*read, kStepDataAppendHubPort) == 0;
    C_ReadBackComparison comparison(m_channel);
    // Passes are as large as the image, up to 4 MiB: 1000 bytes give one pass of 1000, 10 MiB give
    // passes of 4, 4 and 2 MiB, and an empty image still gets the valid size 1.
    if (compareOnArrival)
        comparison.Start(
            os::ToOsPath(sourcePath), byteCount,
            static_cast<std::size_t>(std::clamp<std::uint32_t>(byteCount, 1, kCompareBufferSize)));
    // The read step cannot tell the two channels apart. The comparison lives on this function's
    // stack, which is long enough because the channel is used only during the ExecuteStep call
    // below.
    I_ZVUSBCommandInterface* channel = compareOnArrival ? &comparison : m_channel;
    if (m_readStep->ExecuteStep(read.get(), channel, m_progress) != 0) {
        ShowMessage(kMessageError, "Read back data failed!");
        return 0;
    }
    if (buffer == nullptr) {
        const int same = compareOnArrival ? FinishComparison(comparison, sourcePath, readBackPath.c_str())
                                          : CompareFiles(sourcePath, readBackPath.c_str());
        ReleaseReadStep();
        // A read-back file that does not match stays in the log folder; only one that matched is
        // removed.
        if (!same) return 0;
        std::remove(os::ToOsPath(readBackPath).c_str());
        return 1;
    }
    File file = OpenForReading(readBackPath.c_str());
    if (!file) {
        ShowMessage(kMessageError, "Read back data failed!");
        return 0;
    }
    std::fread(buffer, 1, byteCount, file.get());
    file.reset();
    ReleaseReadStep();
    return 1;
}

int C_ZVUSBScrivo::FinishComparison(const C_ReadBackComparison& comparison, const char* sourcePath,
                                    const char* readBackPath) {
    const C_ReadBackComparison::Outcome outcome = comparison.Result();
    // Unfinished is no verdict, only a sign that the comparison on arrival could not decide, so
    // the two files are compared in full.
    if (outcome == C_ReadBackComparison::Outcome::Unfinished) return CompareFiles(sourcePath, readBackPath);
    // The files are checked as a comparison of the files checks them, in the same order.
    const ComparedFiles files = OpenComparedFiles(sourcePath, readBackPath, GetStepErrorCode());
    // Needed even when all bytes matched: the outcome speaks of the data that crossed the channel,
    // not of the file the read step wrote.
    if (files.length < 0) {
        // The text may hold a path, and a percent sign in it would be taken for a format if it
        // were not passed as an argument.
        ShowMessage(kMessageError, "%s", files.failure.c_str());
        return 0;
    }
    if (outcome == C_ReadBackComparison::Outcome::Different) {
        ShowMessage(kMessageError, "The two file is different.");
        return 0;
    }
    const auto range = static_cast<std::uint32_t>(files.length);
    m_progress->UpdateProgress(range, range, nullptr, 0);
    return 1;
}

// Reads both files in step, pass by pass. For two files of 5 MiB the passes are 4 MiB and 1 MiB,
// and a third read that returns 0 at the end of the source means they are the same.
int C_ZVUSBScrivo::CompareFiles(const char* sourcePath, const char* readBackPath) {
    const ComparedFiles files = OpenComparedFiles(sourcePath, readBackPath, GetStepErrorCode());
    if (files.length < 0) {
        ShowMessage(kMessageError, "%s", files.failure.c_str());
        return 0;
    }
    const long long length = files.length;
    std::FILE* source = files.source.get();
    std::FILE* readBack = files.readBack.get();
    // Buffers no larger than the files need.
    const std::size_t size = static_cast<std::size_t>(std::clamp<long long>(length, 1, kCompareBufferSize));
    std::vector<std::uint8_t> a(size), b(size);
    const auto range = static_cast<std::uint32_t>(length);
    std::uint32_t left = range;
    for (;;) {
        m_progress->UpdateProgress(range, range - left, nullptr, 0);
        const std::size_t got = std::fread(a.data(), 1, size, source);
        if (got == 0) {
            if (std::feof(source)) {
                m_progress->UpdateProgress(range, range, nullptr, 0);
                return 1;
            }
            ShowMessage(kMessageError, "Read %d bytes data from file '%s' be failed!", GetStepErrorCode(),
                        sourcePath);
            return 0;
        }
        const std::size_t gotBack = std::fread(b.data(), 1, size, readBack);
        // A read-back file that has simply ended is not a read error; it falls through to the test
        // below and counts as different.
        if (gotBack == 0 && !std::feof(readBack)) {
            ShowMessage(kMessageError, "Read %d bytes data from file '%s' be failed!", GetStepErrorCode(),
                        readBackPath);
            return 0;
        }
        // The counts are compared first, so memcmp sees only bytes that both files delivered in
        // this pass, not remains of the one before.
        if (got != gotBack || std::memcmp(a.data(), b.data(), got) != 0) {
            ShowMessage(kMessageError, "The two file is different.");
            return 0;
        }
        left -= static_cast<std::uint32_t>(got);
    }
}

void C_ZVUSBScrivo::ShowMessage(int level, const char* format, ...) {
    C_CLString text;
    va_list args;
    va_start(args, format);
    text.FormatTextV(format, args);
    va_end(args);
    // The text is complete before the sink gets it, so the sink never sees the format or its
    // arguments.
    m_progress->ShowMessage(text.c_str(), level, kSinkAll);
}
