/*
 * Runs 16-byte command blocks against one modelled device held in memory. Execute takes the lock,
 * counts the command, picks up a fault armed for it and hands the block to Dispatch, which routes
 * it by the big-endian word in its first two bytes. Plain writes go straight to an area, while
 * staged writes wait in staging_ until phase 3 of the matching boot command copies them over.
 * Phase commands step through operation_: 1 starts, 2 polls, 3 finishes, and DRAM calibration adds
 * 4 to fetch its result. The private handlers count on Execute holding mutex_; the public getters
 * lock it themselves.
 */
#include "usbdev/sim_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "stepui/memory_type_codes.h"

namespace usbdev {
namespace {

// Command blocks are big-endian, while DRAM data and phase answers are little-endian. The casts
// come before the shifts because a promoted int would overflow for a first byte of 0x80 or more.
std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t Be16(const std::uint8_t* p) {
    return std::uint16_t(p[0] << 8 | p[1]);
}
void PutLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
    PutLe16(p, std::uint16_t(v));
    PutLe16(p + 2, std::uint16_t(v >> 16));
}
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
// An empty range counts as zero.
bool AllZero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

SimAnswer Refuse(std::uint32_t sense) {
    return {SimStatus::CheckCondition, sense, 0, false};
}
SimAnswer Done(std::uint32_t transferred) {
    return {SimStatus::Ok, 0, transferred, false};
}

// Where each staging word's data lands when its phase command commits it.
std::uint8_t StagingTarget(std::uint16_t stagingWord) {
    // Any word other than the boot header's falls through to type 14, so pass nothing but a
    // staging word.
    return stagingWord == kCmdStageBootHeader ? stepui::MemoryTypeToCode(13) : stepui::MemoryTypeToCode(14);
}

// Ends the list of sets early; a remainder of zeros ends it as well.
constexpr std::uint32_t kDramEndType = 0xFFFFFFFF;
constexpr std::uint32_t kDramSetTypeFirst = 0x86000000;
constexpr std::uint32_t kDramSetTypeLast = 0x860000FF;
// 4 bytes of tag, 2 of parameter, 2 of set count and 32 of serial make up the 40.
constexpr std::size_t kDramResultHeader = 40;
constexpr std::size_t kDramResultSerial = 32;
constexpr std::size_t kDramResultSetBytes = 16;

// The 32-bit FNV-1a hash, which relies on unsigned wrap-around. The cast keeps a negative char
// from being sign-extended into the upper 24 bits.
std::uint32_t Fnv1a(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) hash = (hash ^ std::uint8_t(c)) * 16777619u;
    return hash;
}

}  // namespace

// Walks records made of a type word, a count word and that many payload words. False means either
// a malformed list or one without a usable set, and in both cases the sets come back empty.
bool ParseDramSets(const std::uint8_t* block, std::size_t length, std::vector<SimDramSet>* sets) {
    sets->clear();
    const std::size_t words = length / 4;
    std::size_t at = 0;
    // Tests the whole remainder rather than one word, so a zero type with data after it is still
    // walked as a record.
    while (at < words && !AllZero(block + 4 * at, length - 4 * at)) {
        const std::uint32_t type = Le32(block + 4 * at);
        if (type == kDramEndType) break;
        // The first test guards the reading of the count, the second keeps the payload inside the
        // block. In a block of 128 words, a record at word 120 may carry at most 128 - 120 - 2 = 6
        // payload words.
        if (words - at < 2 || Le32(block + 4 * at + 4) > words - at - 2) {
            sets->clear();
            return false;
        }
        const std::uint32_t count = Le32(block + 4 * at + 4);
        // Records of other types, or with fewer than two payload words, are stepped over without
        // an error. Payload beyond the second word is ignored.
        if (type >= kDramSetTypeFirst && type <= kDramSetTypeLast && count >= 2)
            sets->push_back({type, Le32(block + 4 * at + 8), Le32(block + 4 * at + 12)});
        // Even a count of 0 moves on by two words, so the walk ends.
        at += 2 + count;
    }
    return !sets->empty();
}

// Depends on nothing but its arguments, so the same sets, parameter and serial give the same bytes
// on each run. Unused space stays zero.
std::array<std::uint8_t, 512> DramCalibrationResult(const std::vector<SimDramSet>& sets,
                                                    std::uint16_t parameter, const std::string& serial) {
    std::array<std::uint8_t, 512> result{};
    std::memcpy(result.data(), "ZVDR", 4);
    PutLe16(result.data() + 4, parameter);
    PutLe16(result.data() + 6, std::uint16_t(sets.size()));
    // A longer serial is cut at 32 bytes, and one that fills the field has no terminator.
    std::memcpy(result.data() + 8, serial.data(), std::min(serial.size(), kDramResultSerial));
    const std::uint32_t hash = Fnv1a(serial);
    std::uint8_t* out = result.data() + kDramResultHeader;
    for (const SimDramSet& set : sets) {
        // (512 - 40) / 16 leaves room for 29 whole sets; further ones are left out.
        if (out + kDramResultSetBytes > result.data() + result.size()) break;
        PutLe32(out, set.type);
        PutLe32(out + 4, set.frequencyMhz);
        PutLe32(out + 8, set.sizeMb);
        // The shift binds tighter than the xor. For 2400 MHz, 512 MB and parameter 1 the hash is
        // xored with 0x09600201, so results differ between serials as well as between sets.
        PutLe32(out + 12, hash ^ set.frequencyMhz << 16 ^ set.sizeMb ^ parameter);
        out += kDramResultSetBytes;
    }
    return result;
}

SimDevice::SimDevice(SimDeviceTimings timings, std::uint16_t rebootAfterCommand, std::string serial)
    : timings_(timings), rebootAfter_(rebootAfterCommand), serial_(std::move(serial)) {}

// atCommand counts from now and starts at 1: after 7 commands, a value of 1 is stored as 8 and
// strikes the next Execute.
void SimDevice::ArmFault(FaultKind kind, std::uint32_t atCommand, std::uint32_t sense) {
    std::lock_guard lock(mutex_);
    faults_.push_back({kind, commands_ + atCommand, sense});
}

// Waits for a command in progress, then applies from the next one on.
void SimDevice::SetTimings(const SimDeviceTimings& timings) {
    std::lock_guard lock(mutex_);
    timings_ = timings;
}

// The lock is held for the whole command, including time slept on the clock, so one device works
// on one command at a time and its getters wait too. data must have room for length bytes.
SimAnswer SimDevice::Execute(const std::uint8_t block[16], bool dataOut, void* data, std::uint32_t length,
                             std::uint32_t timeoutSeconds, SimClock& clock) {
    std::lock_guard lock(mutex_);
    // Counted before any check, so refused and faulted commands count too, and the search below
    // sees the number of this command.
    ++commands_;
    std::optional<SimFault> fault;
    const auto hit = std::find_if(faults_.begin(), faults_.end(),
                                  [this](const SimFault& f) { return f.atCommand == commands_; });
    if (hit != faults_.end()) {
        // Copied out first, because erasing invalidates the iterator. Once erased, the fault
        // cannot strike again.
        fault = *hit;
        faults_.erase(hit);
    }
    auto* bytes = static_cast<std::uint8_t*>(data);
    if (fault) {
        // The kinds that return here leave areas, operation and data untouched. The last two let
        // the command run and spoil its outcome afterwards.
        switch (fault->kind) {
            case FaultKind::Sense:
                return Refuse(fault->sense);
            case FaultKind::Timeout:
                // Widened before multiplying, as 32 bits of microseconds run out after 4294
                // seconds.
                clock.SleepUs(std::uint64_t(timeoutSeconds) * 1000000);
                return {SimStatus::Timeout, 0, 0, false};
            case FaultKind::Unplug:
                return {SimStatus::Unplugged, 0, length / 2, false};
            case FaultKind::ShortTransfer:
            case FaultKind::WrongEcho:
                break;
        }
    }
    SimAnswer answer = Dispatch(block, dataOut, bytes, length, clock);
    // A command the device refused keeps its own sense.
    if (fault && answer.status == SimStatus::Ok) {
        if (fault->kind == FaultKind::ShortTransfer) {
            // The command has taken full effect by now; just the report is short, for example 256
            // of 512 bytes.
            answer.status = SimStatus::ShortTransfer;
            answer.transferred = length / 2;
        } else if (!dataOut && length >= kPhaseAnswerSize) {
            // In a phase answer byte 6 is the low byte of the echoed phase, so phase 2 comes back
            // as 3. A read gets one wrong data bit instead.
            bytes[6] ^= 0x01;  // WrongEcho
        }
    }
    return answer;
}

SimAnswer SimDevice::Dispatch(const std::uint8_t* block, bool dataOut, std::uint8_t* data,
                              std::uint32_t length, SimClock& clock) {
    // Checked ahead of the command word, so a block without this trailer is an invalid field even
    // if its word is unknown too.
    if (block[14] != 'Z' || block[15] != 'V') return Refuse(kSenseInvalidField);
    const std::uint16_t word = Be16(block);
    switch (word) {
        // Each command has one fixed direction, and sending it the other way is answered as a
        // length error before its fields are looked at.
        case kCmdWrite:
        case kCmdStageBootHeader:
        case kCmdStageBootLoader:
            return dataOut ? Write(block, word, data, length) : Refuse(kSenseLengthError);
        case kCmdRead:
            return dataOut ? Refuse(kSenseLengthError) : Read(block, data, length);
        case kCmdFlush:
            return dataOut ? Flush(block, length) : Refuse(kSenseLengthError);
        case kCmdDramParameters:
            return dataOut ? DramParametersIn(block, data, length) : Refuse(kSenseLengthError);
        case kCmdBootHeader:
        case kCmdBootLoader:
        case kCmdAppFormat:
        case kCmdAppInit:
        case kCmdDataFormat:
        case kCmdDataInit:
        case kCmdDramCalibration:
            return dataOut ? Refuse(kSenseLengthError) : Phase(block, word, data, length, clock);
        default:
            return Refuse(kSenseInvalidOpcode);
    }
}

// Turns a block's address into bytes: as it stands for byte-addressed types, times kUnitSize
// otherwise. The product needs 64 bits, since address 0x800000 in 512-byte units is already 4 GiB.
std::uint64_t SimDevice::ByteOffset(std::uint8_t code, std::uint32_t address) {
    const auto* type = stepui::FindMemoryTypeByCode(code);
    return type && type->byteAddressed ? address : std::uint64_t(address) * kUnitSize;
}

bool SimDevice::InArea(std::uint64_t byteOffset, std::uint64_t length) const {
    const std::uint64_t size = std::uint64_t(timings_.areaSizeMiB) << 20;
    // Written without adding the two, so a huge offset cannot wrap round and pass. A range ending
    // exactly at the area's end fits.
    return byteOffset <= size && length <= size - byteOffset;
}

SimAnswer SimDevice::Write(const std::uint8_t* block, std::uint16_t word, const std::uint8_t* data,
                           std::uint32_t length) {
    const std::uint32_t address = Be32(block + 2);
    const std::uint8_t code = block[6];
    const std::uint16_t units = Be16(block + 7);
    const std::uint32_t total = Be32(block + 9);  // byte 13 is free (the Quellan step's value)
    // The total has to cover this write's units but is not tracked from one write to the next.
    if (!stepui::FindMemoryTypeByCode(code) || units == 0 || total < units) return Refuse(kSenseInvalidField);
    if (length != std::uint32_t(units) * kUnitSize) return Refuse(kSenseLengthError);
    const std::uint64_t offset = ByteOffset(code, address);
    if (!InArea(offset, length)) return Refuse(kSenseOutOfRange);
    if (word == kCmdWrite) {
        areas_[code].Write(offset, data, length);
        return Done(length);
    }
    // Staged until the boot row's phase command commits it. A write at the
    // first address starts a new image, so an abandoned one is not mixed in.
    Staging& staging = staging_[word];
    // With a first write at address 10, one at 11 extends the image and another at 10 discards it
    // and starts over, even under a different code.
    if (!staging.active || address == staging.firstAddress) staging = {true, code, address, {}};
    if (code != staging.code) return Refuse(kSenseInvalidField);
    const std::uint64_t base = ByteOffset(code, staging.firstAddress);
    // The buffer begins at the first address and cannot grow downwards. This also keeps the
    // unsigned subtraction below from wrapping.
    if (offset < base) return Refuse(kSenseOutOfRange);
    const std::size_t at = offset - base;
    // Gaps read as unwritten memory. In 512-byte units, single-unit writes at addresses 10 and 12
    // give 1536 bytes, with 0xFF in 512 to 1023. Rewriting an earlier part does not shrink the
    // image.
    if (staging.bytes.size() < at + length) staging.bytes.resize(at + length, 0xFF);
    std::memcpy(staging.bytes.data() + at, data, length);
    return Done(length);
}

SimAnswer SimDevice::Read(const std::uint8_t* block, std::uint8_t* data, std::uint32_t length) {
    const std::uint32_t address = Be32(block + 2);
    const std::uint8_t code = block[6];
    const std::uint16_t units = Be16(block + 7);
    // Bytes 9 to 13 must be zero here, though a write carries its total in the first four of them.
    if (!stepui::FindMemoryTypeByCode(code) || units == 0 || !AllZero(block + 9, 5))
        return Refuse(kSenseInvalidField);
    if (length != std::uint32_t(units) * kUnitSize) return Refuse(kSenseLengthError);
    const std::uint64_t offset = ByteOffset(code, address);
    if (!InArea(offset, length)) return Refuse(kSenseOutOfRange);
    // Looked up with find, so that reading an area nobody wrote does not create it.
    const auto area = areas_.find(code);
    if (area == areas_.end())
        std::memset(data, 0xFF, length);
    else
        area->second.Read(offset, data, length);
    return Done(length);
}

// Writes take effect at once, so there is nothing to flush and the call is just counted. It is a
// data-out command with no data, although its unit field must be 1.
SimAnswer SimDevice::Flush(const std::uint8_t* block, std::uint32_t length) {
    static constexpr std::uint8_t kMagic[4] = {0x01, 0x02, 0x03, 0x04};
    if (std::memcmp(block + 2, kMagic, 4) != 0 || !stepui::FindMemoryTypeByCode(block[6]) ||
        Be16(block + 7) != 1 || !AllZero(block + 9, 5))
        return Refuse(kSenseInvalidField);
    if (length != 0) return Refuse(kSenseLengthError);
    ++flushes_;
    return Done(0);
}

SimAnswer SimDevice::DramParametersIn(const std::uint8_t* block, const std::uint8_t* data,
                                      std::uint32_t length) {
    // All 14 bytes are fixed: phase byte 0 and parameter 1, given twice as in a phase command.
    static constexpr std::uint8_t kBlock[14] = {0xF8, 0x20, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0};
    if (std::memcmp(block, kBlock, sizeof kBlock) != 0) return Refuse(kSenseInvalidField);
    if (length != kDramBlockSize) return Refuse(kSenseLengthError);
    // Parsed into a local first, so a refused block leaves the earlier parameters and sets in
    // force.
    std::vector<SimDramSet> sets;
    if (!ParseDramSets(data, length, &sets)) return Refuse(kSenseBadDramSets);
    dramParameters_.emplace();
    std::memcpy(dramParameters_->data(), data, kDramBlockSize);
    dramSets_ = std::move(sets);
    return Done(length);
}

// Checks the fields, then the length, then the order of phases. Polling is optional: phase 3 may
// follow phase 1 directly.
SimAnswer SimDevice::Phase(const std::uint8_t* block, std::uint16_t word, std::uint8_t* data,
                           std::uint32_t length, SimClock& clock) {
    const int phase = block[6];
    const std::uint16_t parameter = Be16(block + 7);
    // The parameter stands twice, at bytes 7 and 11, and both copies must agree. Phases 2 and 3
    // must carry 0, and phase 4 exists for calibration alone.
    if (!AllZero(block + 2, 4) || !AllZero(block + 9, 2) || block[13] != 0 || Be16(block + 11) != parameter ||
        phase < 1 || phase > 4 || (phase == 4 && word != kCmdDramCalibration) ||
        ((phase == 2 || phase == 3) && parameter != 0))
        return Refuse(kSenseInvalidField);
    if (length != (phase == 4 ? kDramBlockSize : kPhaseAnswerSize)) return Refuse(kSenseLengthError);

    // Phases 2 and 3 are accepted just for the command that was started last.
    const bool running = operation_.code == word && (operation_.phase == 1 || operation_.phase == 2);
    std::uint8_t answer[kPhaseAnswerSize] = {};
    PutLe16(answer + 6, std::uint16_t(phase));
    SimAnswer result = Done(length);
    switch (phase) {
        case 1: {
            if (word == kCmdDramCalibration && !dramParameters_) return Refuse(kSenseSequenceError);
            if (word == kCmdBootHeader || word == kCmdBootLoader) {
                // The parameter is the unit count of the staged image (low 16 bits).
                const Staging& staging = staging_[std::uint16_t(word - 1)];
                const std::size_t units =
                    staging.active ? (staging.bytes.size() + kUnitSize - 1) / kUnitSize : 0;
                // An image of 70000 units must be announced as 70000 - 65536 = 4464; with nothing
                // staged the parameter must be 0.
                if (parameter != std::uint16_t(units)) return Refuse(kSenseInvalidField);
            }
            // Replaces whatever was in progress, which then has to begin again at phase 1.
            operation_ = {word, 1, 0};
            PutLe16(answer, timings_.pollCount);
            PutLe16(answer + 2, timings_.pollMs);
            break;
        }
        case 2: {
            if (!running) return Refuse(kSenseSequenceError);
            clock.SleepUs(std::uint64_t(timings_.pollMs) * 1000);
            operation_.phase = 2;
            ++operation_.pollsDone;
            PutLe16(answer, timings_.pollCount);
            PutLe16(answer + 2, timings_.pollMs);
            // With pollsUntilDone at 0 polling does not report completion, yet phase 3 is still
            // accepted.
            if (timings_.pollsUntilDone != 0 && operation_.pollsDone >= timings_.pollsUntilDone)
                answer[4] = answer[5] = 0xE0;
            break;
        }
        case 3:
            if (!running) return Refuse(kSenseSequenceError);
            if (word == kCmdDramCalibration && DramTrainingFails()) {
                // Training has to restart at phase 1, but the DRAM parameters stay and need not be
                // sent again.
                operation_ = {};
                return Refuse(kSenseDramTrainingFailed);
            }
            Complete(word);  // the device finishes the work before it answers
            answer[4] = answer[5] = 0xE0;
            // Calibration stays at phase 3 so that phase 4 can follow. Other commands go idle, and
            // a repeated phase 3 is a sequence error.
            operation_ = word == kCmdDramCalibration ? Operation{word, 3, 0} : Operation{};
            if (word == rebootAfter_) {
                result.rebootAfter = true;
                rebootAfter_ = 0;  // back in its in-system-programming mode, it does not restart again
            }
            break;
        case 4:
            if (operation_.code != kCmdDramCalibration || operation_.phase != 3)
                return Refuse(kSenseSequenceError);
            // The 512-byte result goes straight to the caller, bypassing the short answer below.
            // Clearing the operation lets it be fetched once per calibration.
            std::memcpy(data, DramCalibrationResult(dramSets_, parameter, serial_).data(), kDramBlockSize);
            operation_ = {};
            return result;
    }
    // Copied last, so a refusal leaves the caller's buffer as it was.
    std::memcpy(data, answer, kPhaseAnswerSize);
    return result;
}

void SimDevice::Complete(std::uint16_t word) {
    switch (word) {
        case kCmdBootHeader:
        case kCmdBootLoader: {
            // Committed where the verification reads it back: the staged image
            // starts at the same address, counted the way the target area counts.
            const std::uint16_t stagingWord = std::uint16_t(word - 1);
            Staging& staging = staging_[stagingWord];
            if (staging.active) {
                const std::uint8_t target = StagingTarget(stagingWord);
                areas_[target].Write(ByteOffset(target, staging.firstAddress), staging.bytes.data(),
                                     staging.bytes.size());
            }
            // The image is used up; another commit needs it staged afresh.
            staging = {};
            break;
        }
        case kCmdAppFormat:
        case kCmdAppInit:
        case kCmdDataFormat:
        case kCmdDataInit: {
            const bool app = word == kCmdAppFormat || word == kCmdAppInit;
            const std::uint8_t code = stepui::MemoryTypeToCode(app ? 7 : 8);
            areas_[code].Erase();
            // Formatting and initialising both erase, but formatting clears the flag that
            // initialising sets.
            initialised_[code] = word == kCmdAppInit || word == kCmdDataInit;
            break;
        }
        default:
            break;
    }
}

// A dramFailMhz of 0 turns the failure off; otherwise one set at exactly that frequency is enough.
bool SimDevice::DramTrainingFails() const {
    return timings_.dramFailMhz != 0 &&
           std::any_of(dramSets_.begin(), dramSets_.end(),
                       [this](const SimDramSet& set) { return set.frequencyMhz == timings_.dramFailMhz; });
}

// Looks at the contents without sending a command, so it neither advances the command count nor
// triggers faults. Bytes not written come back as 0xFF.
std::vector<std::uint8_t> SimDevice::ReadArea(std::uint8_t code, std::uint64_t byteOffset,
                                              std::size_t length) const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> out(length, 0xFF);
    const auto area = areas_.find(code);
    if (area != areas_.end()) area->second.Read(byteOffset, out.data(), length);
    return out;
}

// Empty until a parameter block has been accepted.
std::optional<std::array<std::uint8_t, kDramBlockSize>> SimDevice::DramParameters() const {
    std::lock_guard lock(mutex_);
    return dramParameters_;
}

std::uint32_t SimDevice::FlushCount() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

// False for an area not yet initialised as well as for one formatted since.
bool SimDevice::AreaInitialised(std::uint8_t code) const {
    std::lock_guard lock(mutex_);
    const auto it = initialised_.find(code);
    return it != initialised_.end() && it->second;
}

std::uint32_t SimDevice::CommandCount() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

}  // namespace usbdev
