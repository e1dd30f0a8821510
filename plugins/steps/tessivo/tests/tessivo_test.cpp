// The DRAM calibration step on a simulated device: the blocks it sends, the
// data it hands over and the result it keeps, every point at which the
// device or the result file can fail, and the calls its settings page gets.
#include <cl/cl_string_array.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <os/dynamic_library.h>
#include <os/program_folder.h>
#include <stepbase/tlv_data.h>
#include <stepcontract/step_codes.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <usblib/zv_usb_lib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "rw_test_support.h"
#include "sim_device_channel.h"
#include "tessivo/tessivo_step.h"

namespace {

namespace fs = std::filesystem;
using rwtest::ReadFile;
using rwtest::RecordingProgress;
using Block = std::array<std::uint8_t, 16>;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kSerial = "ZV20260001";
constexpr std::uint8_t Z = 'Z', V = 'V';

// A program folder of the test's own: the step library, the write step and
// the step UI provider it needs, and a test page as the page library.
class ProgramFolder {
public:
    // Lays out the folder before any step is built, because the C_Tessivo constructor already
    // looks for its page. Without withScrivo the write step cannot be loaded; a null page leaves
    // the page library out.
    ProgramFolder(bool withScrivo, const char* page) {
        std::string pattern = (fs::temp_directory_path() / "tessivo-XXXXXX").string();
        // mkdtemp replaces the X's inside the string it is given, so it needs the writable buffer
        // of pattern and not a constant.
        root_ = mkdtemp(pattern.data());
        fs::create_directories(root_ / "StepDll");
        const fs::path built = STEPDLL_DIR;
        // Unloading the provider loses a few bytes of its own; kept loaded.
        dlopen((built / "ZADaziRIVuruduru.so").c_str(), RTLD_NOW | RTLD_NODELETE);
        fs::create_symlink(built / "ZADaziRIVuruduru.so", root_ / "StepDll/ZADaziRIVuruduru.so");
        if (withScrivo) fs::create_symlink(built / "Scrivo.so", root_ / "StepDll/Scrivo.so");
        fs::copy_file(built / "Tessivo.so", root_ / "StepDll/Tessivo.so");
        if (page != nullptr) fs::copy_file(fs::path(TEST_PAGE_DIR) / page, root_ / "StepDll/Miravel.so");
        // The override names a program file, not a folder. No file called Fabrino has to exist:
        // the step takes the folder part, root_, and writes its result there, where ResultFile
        // looks.
        os::SetProgramPathOverride((root_ / "Fabrino").string());
    }
    ~ProgramFolder() {
        // The override is global to the process, so it is taken back before the folder it points
        // into disappears.
        os::SetProgramPathOverride("");
        std::error_code ignored;
        // The error_code form does not throw on a file system error, which in a destructor would
        // end the test program.
        fs::remove_all(root_, ignored);
    }
    // A copy would remove the same folder a second time, and the first one to die would take it
    // from the other.
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    // Named .dll as the step itself names it, while the file on disk is Miravel.so; the tests
    // thereby also rely on the library loader turning one name into the other.
    fs::path PagePath() const { return root_ / "StepDll/Miravel.dll"; }
    fs::path ResultFile() const { return root_ / kDramResultFile; }
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
};

// One call of Pause. blocksBefore is the number of blocks the channel had seen by then, which
// places the pause in the traffic: {1000, 5} means one second, after the fifth block and before
// the sixth.
struct PauseTaken {
    std::uint32_t ms;
    std::size_t blocksBefore;
    bool operator==(const PauseTaken&) const = default;
};

// The write step as the DRAM step loads it: the options it is given are
// recorded on the way to the real one.
class RecordingWriteStep final : public C_ZVUSBStepBase {
public:
    // Takes over the step it wraps and releases it in Release. The options list stays with the
    // caller and has to outlive every SetStepOption call.
    RecordingWriteStep(I_ZVUSBStep* step, std::vector<Bytes>* options) : step_(step), options_(options) {}

    int SetStepOption(const std::uint8_t* tag, int size) override {
        // The bytes are copied, since the tag is a local variable of LoadScrivo and is gone when
        // that returns.
        options_->emplace_back(tag, tag + size);
        return step_->SetStepOption(tag, size);
    }
    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress) override {
        return step_->ExecuteStep(step, channel, progress);
    }
    // Releases the real step first, then this wrapper through the base class. Leaving out either
    // would leak one object for each run. The options list is not touched here, so a release
    // during the destruction of the owning TestTessivo would do no harm.
    int Release() override {
        step_->Release();
        return C_ZVUSBStepBase::Release();
    }

private:
    I_ZVUSBStep* step_;
    std::vector<Bytes>* options_;
};

// The step with its pause recorded instead of waited for, and the steps it
// loads and the options it gives them.
class TestTessivo final : public C_Tessivo {
public:
    // blocks may be null for tests that use no device; Pause then records 0 blocks. Otherwise it
    // has to outlive the step.
    TestTessivo(const char* pagePath, const std::vector<simtest::ChannelBlock>* blocks)
        : C_Tessivo(pagePath), blocks_(blocks) {}

    std::vector<PauseTaken> pauses;
    std::vector<std::string> loaded;
    std::vector<Bytes> options;

    // Stands between LoadScrivo and the real loader. The name is recorded even when loading fails;
    // the wrapper is put in place only after a success, when *step holds a real object to pass
    // calls on to.
    int LoadStep(const char* fileName, I_ZVUSBStep** step, os::Library** module) override {
        loaded.emplace_back(fileName);
        if (!C_Tessivo::LoadStep(fileName, step, module)) return 0;
        *step = new RecordingWriteStep(*step, &options);
        return 1;
    }

protected:
    void Pause(std::uint32_t ms) override {
        pauses.push_back({ms, blocks_ != nullptr ? blocks_->size() : 0});
    }

private:
    const std::vector<simtest::ChannelBlock>* blocks_;
};

// Lets unique_ptr end the step through Release, the way the step interface ends its objects, and
// not through a plain delete.
struct StepDeleter {
    void operator()(TestTessivo* step) const { step->Release(); }
};
using StepPtr = std::unique_ptr<TestTessivo, StepDeleter>;

// Packs the sets into the TLV form the record carries, with the position in the list as the record
// index. One set comes to 104 bytes and five to 520. The bytes are copied out before the parser is
// released.
Bytes SetBytes(const std::vector<S_DramSet>& sets) {
    auto* parser = new C_ZVStepCmdTLVDataParser;
    I_ZVDataPacker* packer = parser->GetPacker(kTLVModeValue);
    for (std::size_t i = 0; i < sets.size(); ++i) SetDramSetRecord(packer, static_cast<int>(i), sets[i]);
    Bytes bytes = PackToBytes(packer);
    parser->Release();
    return bytes;
}

// Builds a record as the engine would hand it over. rest fills all of BinaryData before the data
// is laid over its start, so that a test can plant foreign bytes beyond DataLength. The data has
// to fit into BinaryData, as nothing here cuts it.
std::unique_ptr<S_USBSTEPCONTAIN> DramRecord(const Bytes& data, std::uint32_t length, std::uint8_t rest = 0) {
    auto step = std::make_unique<S_USBSTEPCONTAIN>();
    std::memset(step.get(), 0, sizeof *step);
    std::snprintf(step->ActionName, sizeof step->ActionName, "%s", "DRam Calibration");
    step->Length = length;
    std::memset(step->BinaryData, rest, sizeof step->BinaryData);
    std::memcpy(step->BinaryData, data.data(), data.size());
    step->DataLength = static_cast<std::uint32_t>(data.size());
    return step;
}

// Asks the simulator for the result it would compute itself, so a test compares the bytes that
// travelled through the step with their source. The sets are given as the device sees them: a set
// packed with 0 as its first value is expected as 0x86000000, one with 2 as 0x86000002.
Bytes Expected(const std::vector<usbdev::SimDramSet>& sets, std::uint16_t parameter,
               const std::string& serial) {
    const auto result = usbdev::DramCalibrationResult(sets, parameter, serial);
    return {result.begin(), result.end()};
}

Bytes RecordResult(const S_USBSTEPCONTAIN& step) {
    return {step.BinaryData, step.BinaryData + kDramResultSize};
}

// The block expected for one phase of command 0xF821. The phase is in byte 6; the parameter stands
// high byte first in bytes 7 and 8 and again in 11 and 12. Phase(4, 5) therefore has 4 in byte 6,
// and 0, 5 in both places.
Block Phase(std::uint8_t phase, std::uint16_t parameter) {
    return {0xF8,
            0x21,
            0,
            0,
            0,
            0,
            phase,
            std::uint8_t(parameter >> 8),
            std::uint8_t(parameter),
            0,
            0,
            std::uint8_t(parameter >> 8),
            std::uint8_t(parameter),
            0,
            Z,
            V};
}

// One device and one step object, as each run of the engine has.
struct DeviceRun {
    // The ProgramFolder has to exist already, since building the step loads the page. The member
    // order matters too: step gets the address of channel.blocks, so channel is built before it,
    // and as the last member step is destroyed first, while channel and progress still live.
    explicit DeviceRun(const ProgramFolder& folder, usbdev::SimDeviceTimings timings = {},
                       const std::string& serial = kSerial)
        : channel(timings, 1, 3, serial), step(new TestTessivo(folder.PagePath().c_str(), &channel.blocks)) {}

    int Execute(S_USBSTEPCONTAIN* record) { return step->ExecuteStep(record, &channel, &progress); }

    simtest::SimDeviceChannel channel;
    RecordingProgress progress;
    StepPtr step;
};

// With pollsUntilDone at 2 the device needs phase 2 twice, within the 4 polls allowed, so a good
// run has six blocks: the parameters, phase 1, phase 2 twice, phase 3 and phase 4. The default
// dramFailMhz of 0 stands for no training failure, as no set here uses it.
usbdev::SimDeviceTimings Timings(std::uint32_t dramFailMhz = 0) {
    usbdev::SimDeviceTimings timings;
    timings.pollCount = 4;
    timings.pollMs = 1500;
    timings.pollsUntilDone = 2;
    timings.dramFailMhz = dramFailMhz;
    return timings;
}

const S_DramSet kSet400{0, 400, 0x80};

// Follows one good run from the record to the result: the blocks and their transfers, the pause,
// the option given to the write step, the bytes the device received, and the result in both places
// it is kept.
TEST(TessivoTest, HandsTheSetsOverCalibratesAndKeepsTheResult) {
    ProgramFolder folder(true, "RecordingPage.so");
    DeviceRun run(folder, Timings());
    const Bytes data = SetBytes({kSet400});
    ASSERT_EQ(data.size(), 104u);
    // A length above 16 bits shows the cut: 0x10005 must reach phase 4 as parameter 5, which the
    // last expected block and the expected result both use.
    auto record = DramRecord(data, 0x10005);
    ASSERT_EQ(run.Execute(record.get()), kStepSuccess);

    const Block parameters = {0xF8, 0x20, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, Z, V};
    const std::vector<Block> expectedBlocks{parameters,  Phase(1, 0), Phase(2, 0),
                                            Phase(2, 0), Phase(3, 0), Phase(4, 5)};
    std::vector<Block> blocks;
    std::vector<std::tuple<int, std::uint32_t, int>> transfers;
    for (const auto& sent : run.channel.blocks) {
        blocks.push_back(sent.block);
        transfers.emplace_back(sent.direction, sent.length, sent.timeout);
    }
    EXPECT_EQ(blocks, expectedBlocks);
    // Direction, length and timeout of each block in the same order. The polling phase has a
    // timeout of its own, 2 where the others have 10, and only the first and last transfers carry
    // the full 512 bytes.
    EXPECT_EQ(transfers, (std::vector<std::tuple<int, std::uint32_t, int>>{{kDirectionOut, 512, 10},
                                                                           {kDirectionIn, 8, 10},
                                                                           {kDirectionIn, 8, 2},
                                                                           {kDirectionIn, 8, 2},
                                                                           {kDirectionIn, 8, 10},
                                                                           {kDirectionIn, 512, 10}}));
    EXPECT_EQ(run.step->pauses, (std::vector<PauseTaken>{{1000, 5}}));  // between phases 3 and 4
    EXPECT_EQ(run.step->loaded, std::vector<std::string>{"Scrivo.dll"});
    // The option value goes out lowest byte first, so 0xF8200000 is recorded as 00 00 20 F8.
    EXPECT_EQ(run.step->options, std::vector<Bytes>{Bytes({0x00, 0x00, 0x20, 0xF8})}) << "0xF8200000";

    // The device always gets a full 512-byte block; the 104 bytes of the set must be followed by
    // zeros.
    Bytes handed = data;
    handed.resize(512, 0);
    const auto received = run.channel.device.DramParameters();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(Bytes(received->begin(), received->end()), handed);

    const Bytes expected = Expected({{0x86000000, 400, 0x80}}, 5, kSerial);
    EXPECT_EQ(RecordResult(*record), expected);
    EXPECT_EQ(ReadFile(folder.ResultFile()), expected);
    // A good run shows no message at all, so anything recorded here would be a false alarm to the
    // operator.
    EXPECT_TRUE(run.progress.shown.empty());
}

TEST(TessivoTest, OnlyTheRecordsOwnDataGoesToTheDeviceAndAtMost512Bytes) {
    ProgramFolder folder(true, nullptr);
    {
        // A record that held another step: its bytes beyond DataLength stay home.
        DeviceRun run(folder, Timings());
        // Everything behind the 104 bytes of data is 0xAB. If the step copied a full 512 bytes
        // from the record, the device would receive 408 of these in place of zeros.
        auto record = DramRecord(SetBytes({kSet400}), 0, 0xAB);
        ASSERT_EQ(run.Execute(record.get()), kStepSuccess);
        const auto received = run.channel.device.DramParameters();
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(Bytes(received->begin() + 104, received->end()), Bytes(408, 0));
    }
    {
        // Five sets are 520 bytes: the fifth is cut at 512, which the device refuses.
        DeviceRun run(folder, Timings());
        // Four sets take 416 bytes, so the fifth runs from 416 to 520 and loses its last 8 bytes
        // at the 512 limit.
        const Bytes data = SetBytes({kSet400, kSet400, kSet400, kSet400, {0, 333, 0x80}});
        ASSERT_EQ(data.size(), 520u);
        auto record = DramRecord(data, 0);
        EXPECT_EQ(run.Execute(record.get()), kZVUsbErrCheckCondition);
        // The refusal of the parameters ends the run at once: no phase follows and the single
        // block still has the full length.
        ASSERT_EQ(run.channel.blocks.size(), 1u);
        EXPECT_EQ(run.channel.blocks[0].length, 512u);
        std::uint32_t sense = 0;
        run.channel.GetSenseCode(&sense);
        EXPECT_EQ(sense, usbdev::kSenseBadDramSets);
        EXPECT_EQ(run.progress.Texts(), (std::vector<std::string>{"0xF820 - 0x00 : Command failed!"}));
    }
}

// One way to fail and what it must lead to. atCommand counts blocks from 1: the parameters are 1,
// phase 1 is 2, the two polls of phase 2 are 3 and 4, phase 3 is 5 and phase 4 is 6. blocks
// includes the failing one, so it equals atCommand wherever a fault is armed.
struct FailureCase {
    const char* name;
    usbdev::FaultKind fault;
    std::uint32_t atCommand;  // 0: no fault armed
    std::uint32_t dramFailMhz;
    int result;
    std::uint32_t sense;
    const char* text;
    std::size_t blocks;
    std::size_t pauses;
};

TEST(TessivoTest, EachFailurePointEndsTheStepWithItsCodeAndKeepsNoResult) {
    using usbdev::FaultKind;
    // Faults of the transfer or the device keep their own error code, while a wrong echo arrives
    // in a transfer that succeeded: the host finds it, so the result is kStepCommandFailed and the
    // sense stays 0. Only the phase 4 case has a pause, because the step waits after phase 3 has
    // passed.
    const FailureCase cases[] = {
        {"parameters refused", FaultKind::Sense, 1, 0, kZVUsbErrCheckCondition, usbdev::kSenseInvalidField,
         "0xF820 - 0x00 : Command failed!", 1, 0},
        {"wrong echo in phase 1", FaultKind::WrongEcho, 2, 0, kStepCommandFailed, 0,
         "Command 0xf821 Failed!! Unexpected response index 0x0 (should be 0x1)", 2, 0},
        {"failed phase 2", FaultKind::Sense, 3, 0, kZVUsbErrCheckCondition, usbdev::kSenseInvalidField,
         "0xF821 - 0x02 : Command failed!", 3, 0},
        {"wrong echo in phase 2", FaultKind::WrongEcho, 4, 0, kStepCommandFailed, 0,
         "Command 0xf821 Failed!! Unexpected response index 0x3 (should be 0x2)", 4, 0},
        {"wrong echo in phase 3", FaultKind::WrongEcho, 5, 0, kStepCommandFailed, 0,
         "Command 0xf821 Failed!! Unexpected response index 0x2 (should be 0x3)", 5, 0},
        {"failed phase 3", FaultKind::Timeout, 5, 0, kZVUsbErrTimeout, 0, "0xF821 - 0x03 : Command failed!",
         5, 0},
        {"training fails at 400 MHz", FaultKind::Sense, 0, 400, kZVUsbErrCheckCondition,
         usbdev::kSenseDramTrainingFailed, "0xF821 - 0x03 : Command failed!", 5, 0},
        {"short phase 4", FaultKind::ShortTransfer, 6, 0, kZVUsbErrShortTransfer, 0,
         "0xF821 - 0x04 : Command failed!", 6, 1},
    };
    ProgramFolder folder(true, nullptr);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRun run(folder, Timings(c.dramFailMhz));
        if (c.atCommand != 0) run.channel.device.ArmFault(c.fault, c.atCommand);
        const Bytes data = SetBytes({kSet400});
        auto record = DramRecord(data, 0);
        EXPECT_EQ(run.Execute(record.get()), c.result);
        EXPECT_EQ(run.channel.blocks.size(), c.blocks);
        EXPECT_EQ(run.step->pauses.size(), c.pauses);
        std::uint32_t sense = 0;
        run.channel.GetSenseCode(&sense);
        EXPECT_EQ(sense, c.sense);
        // Exactly one message: a failure reported both by the phase sequence and by the step would
        // show up here as two.
        ASSERT_EQ(run.progress.shown.size(), 1u);
        EXPECT_EQ(run.progress.shown[0].text, c.text);
        EXPECT_EQ(run.progress.shown[0].level, kMessageNormal);
        EXPECT_EQ(run.progress.shown[0].sinks, kSinkAll);
        // The record must still hold its DRAM sets, so the same step can be run again. The cases
        // share one folder, so the missing file also shows that no earlier case left one.
        EXPECT_EQ(Bytes(record->BinaryData, record->BinaryData + data.size()), data);
        EXPECT_FALSE(fs::exists(folder.ResultFile()));
    }
}

// The two runs differ in serial and length, and so in their expected results. 0x30001 is cut to
// parameter 1, while 2 stays 2. Matching the second result exactly shows that nothing of the first
// is left in the file.
TEST(TessivoTest, EachRunReplacesTheResultFile) {
    ProgramFolder folder(true, nullptr);
    const Bytes data = SetBytes({{2, 266, 0x40}});
    for (const auto& [serial, length] : {std::pair{"ZV20260001", 0x30001u}, std::pair{"ZV20260002", 2u}}) {
        DeviceRun run(folder, Timings(), serial);
        auto record = DramRecord(data, length);
        ASSERT_EQ(run.Execute(record.get()), kStepSuccess);
        const Bytes expected = Expected({{0x86000002, 266, 0x40}}, std::uint16_t(length), serial);
        EXPECT_EQ(RecordResult(*record), expected);
        EXPECT_EQ(ReadFile(folder.ResultFile()), expected);
    }
}

// Root writes a file whatever its mode, unless its thread lacks the
// capability to: dropped from this thread (the step writes its result file on
// the thread that runs it) for as long as the object lives.
class WithoutDacOverride {
public:
    WithoutDacOverride() {
        // When the capabilities cannot be read, dropped_ stays false and the destructor restores
        // nothing, so saved_ is never written back unfilled.
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Only the effective set is lowered. The permitted set keeps the capability, without which
        // the destructor could not raise it again.
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutDacOverride() {
        if (dropped_) syscall(SYS_capset, &header_, saved_);
    }
    WithoutDacOverride(const WithoutDacOverride&) = delete;
    WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;

private:
    // Pid 0 means the calling thread. Version 3 of the interface spreads the capabilities over two
    // data elements, hence the arrays of two; CAP_DAC_OVERRIDE is in the first.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// The file is written last, after phase 4, so each case must show all six blocks and still fail,
// with the record left as it was.
TEST(TessivoTest, AResultFileThatCannotBeWrittenFailsTheStepAfterTheDevice) {
    ProgramFolder folder(true, nullptr);
    // Each case's reason why it cannot be made here; empty when it can.
    const auto unwritable = [](const fs::path& file) {
        // Opened without O_TRUNC, so a file that turns out to be writable keeps its content.
        // Success means the case cannot be staged for this user.
        const int fd = ::open(file.c_str(), O_WRONLY);
        if (fd < 0) return std::string();
        ::close(fd);
        return std::string("the read-only file stays writable for this user");
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::function<std::string(const fs::path&)> cannot;
    } cases[] = {
        {"read-only file",
         [](const fs::path& file) {
             // The unnamed stream is closed at the end of this statement, so "old" is on disk
             // before the next line takes the write permission away.
             std::ofstream(file) << "old";
             fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         unwritable},
        {"a folder in its place", [](const fs::path& file) { fs::create_directory(file); }, nullptr},
        {"a full disk", [](const fs::path& file) { fs::create_symlink("/dev/full", file); },
         [](const fs::path&) { return std::string(fs::exists("/dev/full") ? "" : "there is no /dev/full"); }},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Clears what the previous case left. For the symbolic link this removes the link itself
        // and not /dev/full.
        fs::remove_all(folder.ResultFile(), ignored);
        c.spoil(folder.ResultFile());
        // Made after the file is spoiled but before the check, so that the check and the step run
        // with the same rights. It ends with each turn of the loop, giving the clean-up its full
        // rights back.
        const WithoutDacOverride asAnyUser;
        // The folder case has no check, and calling an empty std::function would throw, hence the
        // test of c.cannot first.
        if (const std::string reason = c.cannot ? c.cannot(folder.ResultFile()) : ""; !reason.empty()) {
            skipped += std::string(c.name) + " (" + reason + ") ";
            continue;
        }
        DeviceRun run(folder, Timings());
        const Bytes data = SetBytes({kSet400});
        auto record = DramRecord(data, 0);
        EXPECT_EQ(run.Execute(record.get()), kStepCommandFailed);
        EXPECT_EQ(run.channel.blocks.size(), 6u);  // phase 4 was answered
        EXPECT_EQ(Bytes(record->BinaryData, record->BinaryData + data.size()), data);
        // True only for the read-only case: the others leave a folder or a link to a device, which
        // have no old content to compare. The open must fail before it can truncate, so "old"
        // survives.
        if (fs::is_regular_file(folder.ResultFile())) {
            EXPECT_EQ(ReadFile(folder.ResultFile()), Bytes({'o', 'l', 'd'})) << "the old result stays";
        }
    }
    // Skipping waits until the loop is done, because GTEST_SKIP returns from the test and would
    // drop the cases still to come.
    if (!skipped.empty()) GTEST_SKIP() << "cases not run here: " << skipped;
}

TEST(TessivoTest, WithoutTheWriteStepNothingIsSent) {
    ProgramFolder folder(false, nullptr);
    DeviceRun run(folder, Timings());
    auto record = DramRecord(SetBytes({kSet400}), 0);
    EXPECT_EQ(run.Execute(record.get()), kStepCommandFailed);
    EXPECT_TRUE(run.channel.blocks.empty());
}

// Loading the page library again gives the instance the step already uses, with the same call
// record. The handle goes back through keep: it holds the library in memory after the step has let
// go of it, and the caller frees it.
const char* PageCalls(const ProgramFolder& folder, os::LibraryHandle* keep) {
    *keep = os::LoadLibrary((folder.Root() / "StepDll/Miravel.so").string());
    auto calls = os::FindFunction<const char* (*)()>(*keep, "RecordedPageCalls");
    return calls != nullptr ? calls() : "";
}

// Checks which page call each settings operation makes, and that the page is released together
// with the step. The inner scope ends the step while the library stays loaded through page.
TEST(TessivoTest, TheSettingsOperationsGoToThePage) {
    ProgramFolder folder(true, "RecordingPage.so");
    os::LibraryHandle page = nullptr;
    {
        StepPtr step(new TestTessivo(folder.PagePath().c_str(), nullptr));
        S_USBSTEPCONTAIN record = {};
        std::snprintf(record.ActionName, sizeof record.ActionName, "%s", "DRam Calibration");
        QWidget* window = nullptr;
        EXPECT_EQ(step->CreateNewStepUI(6, "DRam Calibration", &window), 1);
        EXPECT_EQ(step->CreateStepUI(&record, &window), 1);
        // A null record is allowed here: the window is created without SetSettings, which is why
        // the expected calls hold two CreateUI in a row at that point.
        EXPECT_EQ(step->CreateStepUI(nullptr, &window), 1);
        EXPECT_EQ(step->GetStepSetting(nullptr), 0) << "refused before the page is asked";
        EXPECT_EQ(step->GetStepSetting(&record), 1);
        // Both values come from the test page: 104 through the length pointer, which the step
        // copies into DataLength, and 0x10005 written straight into the record.
        EXPECT_EQ(record.DataLength, 104u);
        EXPECT_EQ(record.Length, 0x10005u);
        EXPECT_STREQ(PageCalls(folder, &page),
                     "Create;SetTitle(DRam Calibration);CreateUI;SetSettings(DRam Calibration,4964);CreateUI;"
                     "CreateUI;GetSettings(512);");

        // The remaining operations need no page; apart from GetActionNames, C_Tessivo leaves them
        // to its base class.
        S_USBSTEPCONTAIN check = {};
        EXPECT_EQ(step->CheckStep(&check, nullptr), kCheckPassed);
        EXPECT_EQ(step->GetStepErrorCode(), 1);
        std::int32_t state = 0;
        EXPECT_EQ(step->GetStepState(&state), 1);
        C_CLStringArray names;
        EXPECT_EQ(step->GetActionNames(&names), 1);
        ASSERT_EQ(names.GetCount(), 1);
        EXPECT_STREQ(names.GetAt(0), "DRam Calibration");
    }
    // The step is gone by now, and only the handle in page keeps this function callable. The text
    // must have grown by exactly one Release.
    auto calls = os::FindFunction<const char* (*)()>(page, "RecordedPageCalls");
    EXPECT_STREQ(calls(),
                 "Create;SetTitle(DRam Calibration);CreateUI;SetSettings(DRam Calibration,4964);CreateUI;"
                 "CreateUI;GetSettings(512);Release;");
    os::FreeLibrary(page);
}

TEST(TessivoTest, WithoutAPageTheSettingsOperationsAnswerZeroAndTheStepStillRuns) {
    // Two ways to have no page: no library at all, and a library whose factory answers 1 but hands
    // out null. The cast gives both list elements the same type, which the loop needs to deduce
    // one.
    for (const char* page : {static_cast<const char*>(nullptr), "NoPage.so"}) {
        SCOPED_TRACE(page != nullptr ? page : "no library");
        ProgramFolder folder(true, page);
        DeviceRun run(folder, Timings());
        S_USBSTEPCONTAIN record = {};
        QWidget* window = nullptr;
        EXPECT_EQ(run.step->CreateNewStepUI(6, "DRam Calibration", &window), 0);
        EXPECT_EQ(run.step->CreateStepUI(&record, &window), 0);
        EXPECT_EQ(run.step->CreateStepUI(nullptr, &window), 0);
        EXPECT_EQ(run.step->GetStepSetting(&record), 0);
        auto dram = DramRecord(SetBytes({kSet400}), 0);
        // The settings page is not needed for a run: the record alone carries the DRAM sets.
        EXPECT_EQ(run.Execute(dram.get()), kStepSuccess);
    }
}

TEST(TessivoTest, ThePluginFindsItsPageBesideItsOwnFile) {
    EXPECT_EQ(DramPageLibraryPath("/opt/fab/StepDll/Tessivo.so"), "/opt/fab/StepDll/Miravel.dll");
    // The plug-in has a program folder of its own, the test program's: its
    // copy and the page go into a folder below that.
    std::string pattern = os::ProgramFolder() + "tessivo-XXXXXX";
    const fs::path root = mkdtemp(pattern.data());
    fs::create_directories(root / "StepDll");
    fs::copy_file(fs::path(STEPDLL_DIR) / "Tessivo.so", root / "StepDll/Tessivo.so");
    fs::copy_file(fs::path(TEST_PAGE_DIR) / "RecordingPage.so", root / "StepDll/Miravel.so");
    {
        // Asked for as .dll although the copy is Tessivo.so, as with the page. The factory then
        // works out the page path from where this copy was loaded.
        os::LibraryHandle library = os::LoadLibrary((root / "StepDll/Tessivo.dll").string());
        ASSERT_NE(library, nullptr);
        auto factory = os::FindFunction<CreateStepInterFaceFunction>(library, kStepFactoryExport);
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(factory(nullptr), 0);
        I_ZVUSBStep* step = nullptr;
        ASSERT_EQ(factory(&step), 1);
        ASSERT_NE(step, nullptr);
        // A second handle on the page, taken before the step is released, so that calls stays
        // valid for the check after Release.
        os::LibraryHandle page = os::LoadLibrary((root / "StepDll/Miravel.so").string());
        auto calls = os::FindFunction<const char* (*)()>(page, "RecordedPageCalls");
        ASSERT_NE(calls, nullptr);
        EXPECT_STREQ(calls(), "Create;");
        // An action no row holds runs nothing.
        simtest::SimDeviceChannel channel;
        RecordingProgress progress;
        S_USBSTEPCONTAIN record = {};
        std::snprintf(record.ActionName, sizeof record.ActionName, "%s", "Write");
        // The answer is 0 and not an error code, since the table has no row for "Write"; the
        // handler is never reached, so nothing goes over the channel.
        EXPECT_EQ(step->ExecuteStep(&record, &channel, &progress), 0);
        EXPECT_TRUE(channel.blocks.empty());
        // The step's code is in library, so it is released before that library is freed.
        step->Release();
        EXPECT_STREQ(calls(), "Create;Release;");
        os::FreeLibrary(page);
        os::FreeLibrary(library);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
