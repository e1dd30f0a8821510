// Result codes of a step run and check codes of a step check: the plug-ins'
// own and the engine's, in one place because the engine acts on both.
#pragma once

#include <cstdint>

// ExecuteStep results of the plug-ins.
constexpr int kStepSuccess = 0;
constexpr int kStepCommandFailed = 1;  // a block failed, a sibling did not load, ...
constexpr int kStepFileOpenFailed = 0x103;
constexpr int kStepFileTransferFailed = 0x105;  // read/write during a transfer, or verification
constexpr int kStepDeviceNotBack = 0x1004;      // "WaitConnection": the device must be power-cycled

// Results of the engine.
constexpr int kStepDropThread = 2;           // as an exit code: no final status
constexpr int kStepInternalError = 0x1000;   // 4096
constexpr int kStepActionNotFound = 0x1001;  // 4097, at run time
constexpr int kStepCancelled = 0x1002;       // 4098
constexpr int kStepForcedQuit = 0x1004;      // 4100

// CheckStep results.
constexpr int kCheckPassed = 0;
constexpr int kCheckCodeFileMissing = 0x1100;
constexpr int kCheckOutputFolderFailed = 0x1101;
constexpr int kCheckPreStepNotLoaded = 0x1102;
constexpr int kCheckActionNotFound = 0x1102;   // 4354, the engine's
constexpr int kCheckIndexOutOfRange = 0x1103;  // 4355, the engine's
constexpr int kCheckToolIdMismatch = 0x1104;
constexpr int kCheckToolVersionWarning = 0x3000;

// A check code with both bits of 0x3000 set may be passed by the operator.
constexpr bool IsCheckWarning(int code) {
    return (code & kCheckToolVersionWarning) == kCheckToolVersionWarning;
}
