// One simulated target device: the vendor command set of 16-byte blocks
// ending in "ZV", its memory areas (one per memory-type code byte), the
// staged boot header and boot loader, the phase commands with polling, and
// injected faults.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usbdev/sim_clock.h"
#include "usbdev/sim_memory.h"

namespace usbdev {

// Command words the device knows.
inline constexpr std::uint16_t kCmdWrite = 0xFF2A;
inline constexpr std::uint16_t kCmdFlush = 0xFF29;
inline constexpr std::uint16_t kCmdRead = 0xFF28;
inline constexpr std::uint16_t kCmdStageBootHeader = 0xF810;
inline constexpr std::uint16_t kCmdBootHeader = 0xF811;
inline constexpr std::uint16_t kCmdStageBootLoader = 0xF812;
inline constexpr std::uint16_t kCmdBootLoader = 0xF813;
inline constexpr std::uint16_t kCmdAppFormat = 0xF814;
inline constexpr std::uint16_t kCmdAppInit = 0xF815;
inline constexpr std::uint16_t kCmdDataFormat = 0xF816;
inline constexpr std::uint16_t kCmdDataInit = 0xF817;
inline constexpr std::uint16_t kCmdDramParameters = 0xF820;
inline constexpr std::uint16_t kCmdDramCalibration = 0xF821;

inline constexpr std::uint32_t kUnitSize = 512;
inline constexpr std::uint32_t kPhaseAnswerSize = 8;
inline constexpr std::uint32_t kDramBlockSize = 512;

// Refusals, as packed sense codes (key << 16 | ASC << 8 | ASCQ).
inline constexpr std::uint32_t kSenseInvalidOpcode = 0x052000;
inline constexpr std::uint32_t kSenseOutOfRange = 0x052100;
inline constexpr std::uint32_t kSenseInvalidField = 0x052400;   // bad byte in the block, or no "ZV"
inline constexpr std::uint32_t kSenseLengthError = 0x051A00;    // data length or direction does not fit
inline constexpr std::uint32_t kSenseSequenceError = 0x052C00;  // phase out of order
inline constexpr std::uint32_t kSenseBadDramSets = 0x052600;    // DRAM parameters without a set, or cut
inline constexpr std::uint32_t kSenseDramTrainingFailed = 0x0F0080;

// The DRAM parameter block: 32-bit little-endian words forming records (type,
// item count, one word per item), ended by a type 0xFFFFFFFF, by a rest of
// zeros or by the block's end. A set is a record of type 0x86000000 to
// 0x860000FF with at least two items, the frequency (MHz) and the size (MB).
struct SimDramSet {
    std::uint32_t type;
    std::uint32_t frequencyMhz;
    std::uint32_t sizeMb;
    bool operator==(const SimDramSet&) const = default;
};

// The sets of a parameter block; false (and no sets) when a record is cut by the block's
// end or there is no set.
bool ParseDramSets(const std::uint8_t* block, std::size_t length, std::vector<SimDramSet>* sets);

// The calibration result that phase 4 answers. Bytes 0-3 "ZVDR"; 4-5 phase
// 4's parameter and 6-7 the set count (little-endian); 8-39 the serial,
// cut to 32 bytes and padded with zeros; from byte 40, 16 bytes per set (up
// to 29): type, frequency, size and the trained value, each a little-endian
// word, where the trained value is the serial's FNV-1a hash (32 bits) xor
// frequency << 16 xor size xor the parameter; the rest zeros.
std::array<std::uint8_t, 512> DramCalibrationResult(const std::vector<SimDramSet>& sets,
                                                    std::uint16_t parameter, const std::string& serial);

struct SimDeviceTimings {
    std::uint16_t pollCount = 10;      // phase-1 answer: polls the host may make
    std::uint16_t pollMs = 100;        // phase-1 answer: each poll takes this long on the device
    std::uint16_t pollsUntilDone = 2;  // phase-2 polls until the device reports E0 E0; 0: never
    std::uint32_t areaSizeMiB = 1024;  // addressable bytes of each memory area
    std::uint32_t dramFailMhz = 0;     // DRAM training fails for a set at this frequency; 0: never
};

enum class FaultKind { Sense, WrongEcho, ShortTransfer, Timeout, Unplug };

struct SimFault {
    FaultKind kind;
    std::uint32_t atCommand;  // 1 = the next command the device receives
    std::uint32_t sense = kSenseInvalidField;
};

enum class SimStatus { Ok, CheckCondition, Timeout, ShortTransfer, Unplugged };

struct SimAnswer {
    SimStatus status = SimStatus::Ok;
    std::uint32_t sense = 0;
    std::uint32_t transferred = 0;
    bool rebootAfter = false;  // the device restarts once this answer is out
};

class SimDevice {
public:
    // rebootAfterCommand: the device restarts once after that command's
    // phase 3, then stays in its in-system-programming mode.
    explicit SimDevice(SimDeviceTimings timings = {}, std::uint16_t rebootAfterCommand = 0,
                       std::string serial = {});

    // Runs one block. dataOut: the host sends length bytes from data; else
    // the device fills up to length bytes of data.
    SimAnswer Execute(const std::uint8_t block[16], bool dataOut, void* data, std::uint32_t length,
                      std::uint32_t timeoutSeconds, SimClock& clock);

    // Faults count commands from now: atCommand 1 hits the next one.
    void ArmFault(FaultKind kind, std::uint32_t atCommand, std::uint32_t sense = kSenseInvalidField);
    void SetTimings(const SimDeviceTimings& timings);

    // For tests and checks: what the device holds.
    std::vector<std::uint8_t> ReadArea(std::uint8_t code, std::uint64_t byteOffset, std::size_t length) const;
    std::optional<std::array<std::uint8_t, kDramBlockSize>> DramParameters() const;
    std::uint32_t FlushCount() const;
    bool AreaInitialised(std::uint8_t code) const;
    std::uint32_t CommandCount() const;

private:
    struct Staging {
        bool active = false;
        std::uint8_t code = 0;
        std::uint32_t firstAddress = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Operation {
        std::uint16_t code = 0;
        int phase = 0;  // last phase done; 0 = none running
        std::uint16_t pollsDone = 0;
    };

    SimAnswer Dispatch(const std::uint8_t* block, bool dataOut, std::uint8_t* data, std::uint32_t length,
                       SimClock& clock);
    SimAnswer Write(const std::uint8_t* block, std::uint16_t word, const std::uint8_t* data,
                    std::uint32_t length);
    SimAnswer Read(const std::uint8_t* block, std::uint8_t* data, std::uint32_t length);
    SimAnswer Flush(const std::uint8_t* block, std::uint32_t length);
    SimAnswer DramParametersIn(const std::uint8_t* block, const std::uint8_t* data, std::uint32_t length);
    SimAnswer Phase(const std::uint8_t* block, std::uint16_t word, std::uint8_t* data, std::uint32_t length,
                    SimClock& clock);
    void Complete(std::uint16_t word);
    bool DramTrainingFails() const;
    bool InArea(std::uint64_t byteOffset, std::uint64_t length) const;
    static std::uint64_t ByteOffset(std::uint8_t code, std::uint32_t address);

    mutable std::mutex mutex_;
    SimDeviceTimings timings_;
    std::uint16_t rebootAfter_;  // 0 once the device has restarted for it
    std::map<std::uint8_t, SimMemory> areas_;
    std::map<std::uint16_t, Staging> staging_;  // by staging command word
    const std::string serial_;
    std::optional<std::array<std::uint8_t, kDramBlockSize>> dramParameters_;
    std::vector<SimDramSet> dramSets_;  // of the parameters last received
    std::map<std::uint8_t, bool> initialised_;
    Operation operation_;
    std::vector<SimFault> faults_;
    std::uint32_t commands_ = 0;
    std::uint32_t flushes_ = 0;
};

}  // namespace usbdev
