// The units per block that the read and write steps accept. A block carries
// its unit count in 16 bits, and 0 would never finish a transfer, so anything
// outside 1 to 65,535 is refused before a device is touched.
#pragma once

#include <cl/cl_string.h>
#include <stepcontract/step_data.h>

#include <cstdint>
#include <cstdio>

constexpr std::uint32_t kMaxUnitsPerTransfer = 0xFFFF;
// Check code of a record whose UnitsPerTransfer is out of range (an error,
// not a warning).
constexpr int kCheckUnitsPerTransferInvalid = 0x1105;

inline bool IsValidUnitsPerTransfer(std::uint32_t units) {
    return units >= 1 && units <= kMaxUnitsPerTransfer;
}

// The text for a record whose UnitsPerTransfer is refused.
inline C_CLString UnitsPerTransferText(std::uint32_t units) {
    C_CLString text;
    text.FormatText("UnitsPerTransfer %u is out of range (1 to %u)!", units, kMaxUnitsPerTransfer);
    return text;
}

// CheckStep's part: 0, or the check code with its text in the message.
inline int CheckUnitsPerTransfer(const S_USBSTEPCONTAIN& step, I_CLString* message) {
    const std::uint32_t units = GetStepDataWord(step, kStepDataUnitsPerTransfer);
    if (IsValidUnitsPerTransfer(units)) return 0;
    if (message != nullptr) message->SetString(UnitsPerTransferText(units).c_str());
    return kCheckUnitsPerTransferInvalid;
}
