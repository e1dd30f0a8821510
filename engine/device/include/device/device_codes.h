// Result codes of the device agent, besides the USB device library's own.
#pragma once

inline constexpr int kAgentOk = 0;
inline constexpr int kAgentUnknownName = 6;         // InvokeByName: no enumerated device has the name
inline constexpr int kAgentNoCommandInterface = 9;  // the device is open but gives no command interface
inline constexpr int kAgentNoLibraryAgent = 16;     // the USB device library could not be reached
inline constexpr int kAgentBadDevice = 17;          // bad index, unknown name or device not open
inline constexpr int kAgentDriverNotReady = 768;    // enumerated, but a device's driver is not ready yet

// Devices with an index of this or more are counted but never opened.
inline constexpr int kAgentSlotCount = 32;

inline constexpr unsigned kCommandBlockLength = 16;
