// The write step: copies an image (a plain file or the image inside an HDB
// file) to the device in 512-byte units with write blocks, then verifies it
// by reading it back through the read step and/or by a checksum. The Quellan
// write step derives from it and changes only what its hooks below offer.
#pragma once

#include <cl/cl_string.h>
#include <stepbase/command_block.h>
#include <stepbase/step_base.h>

#include <cstdint>
#include <memory>

class C_ReadBackComparison;

class C_ZVUSBScrivo : public C_ZVUSBStepBase {
public:
    C_ZVUSBScrivo();

    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress) override;
    int GetActionNames(I_CLStringArray* names) override;
    int CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) override;
    int SetStepOption(const std::uint8_t* tag, int size) override;

    // 1 when both files hold the same bytes.
    virtual int CompareFiles(const char* sourcePath, const char* readBackPath);
    // 0, 0x1104 or the warning 0x3000, with the reason in message.
    virtual int CheckHdbToolInfo(const char* path, I_CLString* message);
    // The file to send (the image extracted from an HDB file into a temporary
    // file) and its length: 0, or 0x103 after showing why not.
    virtual int PrepareSourceFile(const char* path, C_CLString* sourcePath, std::uint32_t* byteCount);
    // 1 with the length; 0 when the file cannot be opened or is 4 GiB or more.
    virtual int GetFileSize(const char* path, std::uint32_t* size);
    // Reads byteCount bytes of the device area back through the read step:
    // without a buffer compared with the source, with one copied into it.
    virtual int ReadBackFile(S_USBSTEPCONTAIN* step, const char* sourcePath, std::uint8_t* buffer,
                             std::uint32_t byteCount);
    virtual int VerifyAfterWrite(S_USBSTEPCONTAIN* step, const char* sourcePath, std::uint32_t byteCount);
    virtual int VerifyReadBack(S_USBSTEPCONTAIN* step, const char* sourcePath, std::uint32_t byteCount);
    virtual int VerifyCheckSum(S_USBSTEPCONTAIN* step, const char* sourcePath, std::uint32_t byteCount);

    // The "Write" row's handler, also the Quellan row's.
    int Write(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress);

protected:
    // The Quellan write step brings its own UI kind and block builder.
    C_ZVUSBScrivo(int uiKind, std::unique_ptr<C_ZVUSBWriteCommand> writeCommand);
    ~C_ZVUSBScrivo() override;

    // Called once before the first block of a write.
    virtual void BeginWrite(const S_USBSTEPCONTAIN& step) {}
    // Called after the last block (also when there was none): 0, or the
    // step's result.
    virtual int EndWrite(std::uint8_t memoryCode) { return 0; }
    // Whether a failed block asks the channel for its last error code and a
    // transfer error also goes to the debugger output.
    virtual bool ReportsDetailedErrors() const { return true; }

    // Shows the text on both sinks of the current run's progress sink.
    void ShowMessage(int level, const char* format, ...) CL_PRINTF_FORMAT(3, 4);

    C_ZVUSBWriteCommand& WriteCommand() { return *m_writeCommand; }
    I_ZVUSBCommandInterface* Channel() const { return m_channel; }
    I_ZVUSBUSBStepProgress* Progress() const { return m_progress; }

private:
    int WriteImage(const S_USBSTEPCONTAIN& step, const char* sourcePath, std::uint32_t byteCount);
    void ShowWriteFailure(int loop, std::uint32_t address, std::uint32_t length, int sendResult);
    void ShowReadFailure(std::size_t wanted);
    // The end of a read-back compared as it arrived: 1 when the files are the same.
    int FinishComparison(const C_ReadBackComparison& comparison, const char* sourcePath,
                         const char* readBackPath);
    void ReleaseReadStep();

    I_ZVUSBCommandInterface* m_channel = nullptr;  // of the current run, not owned
    I_ZVUSBUSBStepProgress* m_progress = nullptr;  // of the current run, not owned
    std::unique_ptr<C_ZVUSBWriteCommand> m_writeCommand;
    I_ZVUSBStep* m_readStep = nullptr;
    std::int32_t m_verifyOnly = 0;
    os::Library* m_readModule = nullptr;
};
