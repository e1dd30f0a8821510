// The DRAM calibration step: hands the device the DRAM sets chosen on the
// DRAM calibration page (TLV words in the record's data), lets the device
// calibrate its DRAM in a phase sequence, and keeps the device's 512-byte
// result in the record and in the program folder's result file. Its settings
// window is the page of the library beside it, not a step UI provider.
#pragma once

#include <stepbase/step_base.h>

#include <cstdint>
#include <string>

constexpr std::uint16_t kDramCalibrationCode = 0xF821;
constexpr std::uint32_t kDramResultSize = 512;
constexpr std::uint32_t kDramSettleMs = 1000;  // between the end of the training and the result
constexpr const char* kDramPageExport = "CreateDRAMCalibrationUIInterFace";
constexpr const char* kDramResultFile = "TestTLVData.bin";

// The page library's path beside the step's own library file.
std::string DramPageLibraryPath(const std::string& ownLibraryPath);

class C_Tessivo : public C_ZVUSBStepBase {
public:
    explicit C_Tessivo(const char* pageLibraryPath);

    int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) override;
    int CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) override;
    int GetStepSetting(S_USBSTEPCONTAIN* step) override;
    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress) override;
    int GetActionNames(I_CLStringArray* names) override;

    // The handler of the step table.
    int Calibrate(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress);

protected:
    ~C_Tessivo() override;

    // The device settles after its training; tests let no real time pass.
    virtual void Pause(std::uint32_t ms);

private:
    int LoadScrivo();
    void ReleaseScrivo();
    int RunDevice(S_USBSTEPCONTAIN* step, std::uint8_t (&result)[kDramResultSize]);

    I_ZVUSBStep* m_scrivo = nullptr;
    std::uint16_t m_code = 0;
    I_ZVUSBCommandInterface* m_channel = nullptr;
    I_ZVUSBUSBStepProgress* m_progress = nullptr;
    os::Library* m_scrivoModule = nullptr;
};

// Writes the result file, one writer at a time; false when it cannot be
// created or not all of it is written and closed.
bool WriteDramResultFile(const std::string& path, const std::uint8_t (&result)[kDramResultSize]);
