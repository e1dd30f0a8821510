/*
 * Copies a range of device memory into a file, block by block, while a writer thread stores the
 * block received before. ExecuteStep looks the action up in a one-row table and ends in Read,
 * which puts the step's data into blocks and hands each received buffer to the writer. The command
 * word comes from SetStepOption and stays in m_readCommand, so it must be set before the read it
 * is meant for. CheckStep is where the output folder is created; Read does not create it and fails
 * at the open when it is missing.
 */
#include "lectrin.h"

#include <cl/cl_paths.h>
#include <cl/cl_string_array.h>
#include <lectrin/transfer_units.h>
#include <os/path.h>
#include <stepbase/step_table.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_data.h>
#include <stepcontract/step_option.h>
#include <stepcontract/step_ui.h>

#include <algorithm>
#include <filesystem>
#include <new>

#include "output_file.h"
#include "write_behind.h"

namespace {

// Running an action and listing the action names both use this table, so a new row shows up in
// both.
const S_PlainStepRow<C_ZVUSBLectrin> kStepTable[] = {
    {"Read", &C_ZVUSBLectrin::Read},
};

// An output path as Windows takes it: against the current folder, with "."
// and ".." resolved by name, so that a ".." after a missing folder works.
std::filesystem::path OutputOsPath(const char* stored) {
    // With an error_code, a failure to find the current folder is stored there instead of being
    // thrown out of the step.
    std::error_code error;
    // "a/b/../c/out.bin" becomes "a/c/out.bin" below the current folder, whether or not b exists.
    return std::filesystem::absolute(os::ToOsPath(stored), error).lexically_normal();
}

}  // namespace

C_ZVUSBLectrin::C_ZVUSBLectrin() {
    LoadStepUIProvider(kStepUIRead);
}

int C_ZVUSBLectrin::ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                                I_ZVUSBUSBStepProgress* progress) {
    return RunStepRow(this, kStepTable, step, channel, progress);
}

int C_ZVUSBLectrin::GetActionNames(I_CLStringArray* names) {
    return AddStepRowNames(kStepTable, names);
}

// The command word stays for later reads until it is set again. Nothing else in the tag is used
// here.
int C_ZVUSBLectrin::SetStepOption(const std::uint8_t* tag, int size) {
    m_readCommand.m_commandWord = ParseStepOption(tag).commandWord;
    return 1;
}

int C_ZVUSBLectrin::CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) {
    // The units are checked first, so a refused record leaves no new folder behind.
    if (const int code = CheckUnitsPerTransfer(*step, message); code != 0) return code;
    // The folder is taken after the path is resolved, so CheckStep and Read agree on where the
    // file goes.
    const std::string folder = os::ToStoredPath(OutputOsPath(step->CodeFile).parent_path().string());
    if (IsDirectory(folder.c_str()) || CreateDirectoryTree(folder.c_str()) == 0) return kCheckPassed;
    C_CLString text;
    text.FormatText("Can not create folder \"%s\" for reading", folder.c_str());
    message->SetString(text.c_str());
    return kCheckOutputFolderFailed;
}

int C_ZVUSBLectrin::Read(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                         I_ZVUSBUSBStepProgress* progress) {
    const auto show = [progress](int level, const C_CLString& text) {
        progress->ShowMessage(text.c_str(), level, kSinkAll);
    };
    C_CLString text;
    const std::uint32_t startAddress = GetStepDataWord(*step, kStepDataStartAddress);
    const std::uint32_t unitsPerTransfer = GetStepDataWord(*step, kStepDataUnitsPerTransfer);
    // Tested again here because ExecuteStep can run without CheckStep; nothing has been opened or
    // sent yet.
    if (!IsValidUnitsPerTransfer(unitsPerTransfer)) {
        show(kMessageError, UnitsPerTransferText(unitsPerTransfer));
        return kStepCommandFailed;
    }
    std::uint32_t totalUnits = 0, unitsPerBlock = 0, addressStep = 0;
    // The length is rounded up to whole units: 1000 bytes take 2 units of 512. addressStep is what
    // one unit adds to the address, 1 for memory type 0 and 512 for type 3.
    ComputeBlocks(step->Length, step->ChipType, unitsPerTransfer, &totalUnits, &unitsPerBlock, &addressStep);

    C_CLString outputName(step->CodeFile);
    if (GetStepDataWord(*step, kStepDataAppendHubPort) != 0) {
        std::uint16_t hub = 0, port = 0;
        channel->GetHubPort(&hub, &port);
        // The suffix follows the extension: "x.bin" on hub 1, port 3 becomes "x.binH1P3".
        outputName.FormatText("%sH%dP%d", step->CodeFile, hub, port);
    }
    C_OutputFile output;
    if (!output.Open(OutputOsPath(outputName.c_str()))) {
        text.FormatText("An error occurred during open file '%s'!", outputName.c_str());
        show(kMessageError, text);
        return kStepFileOpenFailed;
    }

    const std::uint8_t code = static_cast<std::uint8_t>(GetMemoryTypeCode(step->ChipType));
    m_readCommand.m_memoryCode = code;
    m_readCommand.m_unitSize = GetSectorSize();
    const std::size_t bufferSize = std::size_t{unitsPerBlock} * GetSectorSize();

    text.FormatText("Read address 0x%08x size 0x%08x memory type 0x%02x to file \"%s\"", startAddress,
                    step->Length, code, outputName.c_str());
    show(kMessageNormal, text);

    // Each block is written to the file while the next one is read from the device.
    C_WriteBehind writer(&output, bufferSize);
    // Set when a block is handed over and read one round later, so a failure reports the size of
    // the block that failed, not of the one just received.
    std::size_t handedBytes = 0;  // of the block being written
    const auto showWriteFailure = [&] {
        // Written() has returned before this runs, so the writer is no longer using the file.
        output.Close();
        text.FormatText("An error occurred during write file! Data Size: %d", static_cast<int>(handedBytes));
        show(kMessageError, text);
        return kStepFileTransferFailed;
    };
    std::uint32_t address = startAddress;
    std::uint32_t remainingUnits = totalUnits;
    std::uint32_t remainingBytes = step->Length;
    for (int loop = 0; remainingUnits > 0; ++loop) {
        const std::uint32_t unitsNow = std::min(unitsPerBlock, remainingUnits);
        const std::size_t blockBytes = std::size_t{unitsNow} * GetSectorSize();
        std::uint8_t* buffer = writer.Buffer();
        // A device that answers short must not leave an earlier block's bytes behind.
        std::fill_n(buffer, blockBytes, std::uint8_t{0});
        const int sent = m_readCommand.Send(channel, address, unitsNow, buffer);
        // The block before was written meanwhile. A failed write ends the read as it would have before
        // this block was sent, and the progress counts only blocks that are in the file.
        if (!writer.Written()) return showWriteFailure();
        // Counts the units before this block: 7 units in blocks of 2 report 0, 2, 4 and 6 here,
        // and 7 after the loop.
        progress->UpdateProgress(totalUnits, totalUnits - remainingUnits, nullptr, 0);
        if (sent != 0) {
            output.Close();
            text.FormatText(
                "An error occurred during write data! Loop: %d Command: [%s] Address: 0x%04X, Length: %d",
                loop, BlockBytesText(m_readCommand.m_lastBlock).c_str(), address,
                static_cast<int>(blockBytes));
            show(kMessageError, text);
            return kStepCommandFailed;
        }
        // Cuts the padding of the last unit: 1000 bytes in blocks of one unit are written as 512
        // and then 488.
        handedBytes = std::min<std::size_t>(bufferSize, remainingBytes);
        writer.Write(handedBytes);
        remainingBytes -= static_cast<std::uint32_t>(handedBytes);
        address += unitsNow * addressStep;
        remainingUnits -= unitsNow;
    }
    // The last block has only been handed over so far, so its result is fetched here. With a
    // length of 0 nothing was handed over and this passes at once.
    if (!writer.Written()) return showWriteFailure();
    progress->UpdateProgress(totalUnits, totalUnits, nullptr, 0);
    // The file gets its real name in this call, so the read cannot count as a success before it.
    if (!output.Close()) {
        text.FormatText("An error occurred during open file '%s'!", outputName.c_str());
        show(kMessageError, text);
        return kStepFileOpenFailed;
    }
    return kStepSuccess;
}

FABRINO_PLUGIN_EXPORT int CreateStepInterFace(I_ZVUSBStep** step) {
    *step = new (std::nothrow) C_ZVUSBLectrin;
    return 1;
}
