// Per-device progress: the reports the UI receives, the exact log lines with a
// fixed clock, the track text and its bound, and two devices logging at once.
#include "steps/device_progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/debug_output.h"
#include "os/local_time.h"
#include "os/thread.h"

namespace {

// Stands in for the UI and keeps every call as one line of text. The return values 7 and 8 differ
// from the 0 and 1 the progress gives by itself, so a test can tell that a result came from the
// row.
class RecordingRows final : public I_ZVUSBDeviceListProgressCallBack {
public:
    int UpdateDeviceProgress(const char* deviceName, const S_DeviceProgressInfo* p, const char* text,
                             int result) override {
        calls.push_back(Format("device %s", deviceName, p, text, result));
        return 7;
    }
    int UpdatePortProgress(eDeviceStatus status, std::uint16_t hub, std::uint16_t port,
                           const S_DeviceProgressInfo* p, const char* text, int result) override {
        // Format needs a "%s" in its head, so one is appended here and replaced by an empty name.
        calls.push_back(Format(
            "port " + std::to_string(status) + " " + std::to_string(hub) + "/" + std::to_string(port) + "%s",
            "", p, text, result));
        return 8;
    }
    std::vector<std::string> calls;

private:
    static std::string Format(const std::string& head, const char* name, const S_DeviceProgressInfo* p,
                              const char* text, int result) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "{%u,%u,%u,%u} '%s' %d", p->StepCount, p->StepIndex, p->Range,
                      p->Position, text, result);
        std::string first = head;
        first.replace(first.find("%s"), 2, name);
        return first + " " + buffer;
    }
};

// A folder with "log" in it, made the current folder for the test.
class LogFolderTest : public ::testing::Test {
protected:
    // mkdtemp writes the unique folder name back into pattern. The current folder belongs to the
    // whole process, so these tests cannot run side by side in one process.
    LogFolderTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fabrino-progress-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        std::filesystem::create_directory(folder / "log");
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    ~LogFolderTest() override {
        // The old folder is restored first, so the process does not stand in the folder being
        // removed.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
    std::string LogFile(const char* name) const {
        // Binary mode keeps each "\r\n" as written, which the exact comparisons rely on. A file
        // that cannot be opened reads as empty text.
        std::ifstream in(folder / "log" / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder, previous;
};

std::string Hex(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", id);
    return text;
}

TEST_F(LogFolderTest, ReportsReachTheRowAndTheLogInTheirExactForms) {
    // Hour 13 must come out as PM 01 and the final 7 as 07. The fourth value is the day, 16; the
    // third, 3, does not show in the stamp.
    os::FixedLocalTime clock({2026, 12, 3, 16, 13, 5, 6, 7});
    const std::string stamp = "2026/12/16 PM 01:05:06:07:" + Hex(os::CurrentThreadId());
    auto line = [&](const std::string& text) { return "-- [" + stamp + "] -- " + text + "\r\n"; };
    RecordingRows rows;
    os::DebugCapture debug;
    std::string expectedLog;
    {
        C_ZVUSBThreadDeviceProgress progress;
        ASSERT_EQ(progress.OpenDeviceLog("Hub1_Port2.log"), 1);
        progress.AttachDevice(&rows, "SN_1-2");
        progress.SetCurrentStepName("WriteBoot");
        EXPECT_EQ(progress.ShowStepText(4, 1, "Step 2 [WriteBoot] (1f)", 0), 7);
        // A null text updates only the numbers: the row is called again with its last text and the
        // log gets no line.
        EXPECT_EQ(progress.UpdateProgress(100, 40, nullptr, 0), 7);
        EXPECT_EQ(progress.ShowMessage("bare text", 1, kSinkLog), 1);
        // The row shows such a message behind the step number and current step name, as "Step 2
        // [WriteBoot]: to the row", and receives the level as its result.
        EXPECT_EQ(progress.ShowMessage("to the row", 0, kSinkUi), 1);
        EXPECT_EQ(progress.ShowMessage("everywhere", 1, kSinkAll), 1);
        // 7 selects no sink here, so neither the row nor the log may change, though the call still
        // returns 1.
        EXPECT_EQ(progress.ShowMessage("nowhere", 0, 7), 1);
        EXPECT_EQ(progress.UpdateProgress(100, 100, "verified", 0), 7);
        // The port call takes its own step count and index, but keeps the range and position of
        // the last update, hence {4,3,100,100} below.
        EXPECT_EQ(progress.ShowDeviceStatus(eDeviceStatus_Finish, 1, 2, 4, 3, "Download Completed!", 2), 8);
        EXPECT_EQ(progress.GetLastStatusText(), "Download Completed!");

        // The first line comes from AttachDevice. The update without text, the message for the row
        // alone and the one for no sink must leave nothing here.
        expectedLog = line("Device 'SN_1-2' Start download") + line("Step 2 [WriteBoot] (1f)") +
                      line("bare text") + line("everywhere") + line("verified") + line("Download Completed!");
        EXPECT_EQ(progress.GetTrackText(), expectedLog);
    }
    EXPECT_EQ(rows.calls,
              (std::vector<std::string>{
                  "device SN_1-2 {4,1,0,0} 'Step 2 [WriteBoot] (1f)' 0",
                  "device SN_1-2 {4,1,100,40} 'Step 2 [WriteBoot] (1f)' 0",  // the row keeps its text
                  "device SN_1-2 {4,1,100,40} 'Step 2 [WriteBoot]: to the row' 0",
                  "device SN_1-2 {4,1,100,40} 'Step 2 [WriteBoot]: everywhere' 1",
                  "device SN_1-2 {4,1,100,100} 'verified' 0",
                  "port 3 1/2 {4,3,100,100} 'Download Completed!' 2",
              }));
    EXPECT_EQ(LogFile("Hub1_Port2.log"), expectedLog);
    std::vector<std::string> traced;  // the lock traces left out
    for (const std::string& text : debug.Texts())
        if (text.starts_with("-- ")) traced.push_back(text);
    // Six log lines, each sent to the debug output twice: once as it stands in the log and once in
    // an "-- End" form.
    ASSERT_EQ(traced.size(), 12u);
    EXPECT_EQ(traced[0], line("Device 'SN_1-2' Start download"));
    EXPECT_EQ(traced[1], "-- End [" + stamp + "] -- Device 'SN_1-2' Start download\r\n");
}

TEST_F(LogFolderTest, WithoutARowOnlyTheLogSinkIsWrittenAndASecondRunAppends) {
    {
        C_ZVUSBThreadDeviceProgress progress;
        ASSERT_EQ(progress.OpenDeviceLog("Hub1_Port1.log"), 1);
        // Without a row these three calls return 0, write no log line and leave the stored range
        // at 0.
        EXPECT_EQ(progress.UpdateProgress(1, 1, "not shown", 0), 0);
        EXPECT_EQ(progress.ShowStepText(1, 0, "not shown", 0), 0);
        EXPECT_EQ(progress.ShowDeviceStatus(eDeviceStatus_Fail, 1, 1, 1, 0, "not shown", 1), 0);
        EXPECT_EQ(progress.ShowMessage("first run", 0, kSinkAll), 1);
        EXPECT_EQ(progress.GetProgress().Range, 0u);
    }
    C_ZVUSBThreadDeviceProgress second;
    ASSERT_EQ(second.OpenDeviceLog("Hub1_Port1.log"), 1);
    // The track text belongs to the object, so opening a file that already has lines does not load
    // them.
    EXPECT_EQ(second.GetTrackText(), "");
    second.WriteDeviceLog("second run");
    // The second object is still open here, so its line must reach the file without waiting for a
    // close.
    const std::string log = LogFile("Hub1_Port1.log");
    EXPECT_EQ(log.find("not shown"), std::string::npos);
    ASSERT_NE(log.find("first run\r\n"), std::string::npos);
    EXPECT_LT(log.find("first run\r\n"), log.find("second run\r\n"));
    EXPECT_EQ(second.GetTrackText().find("first run"), std::string::npos);
}

TEST_F(LogFolderTest, ALogThatCannotBeOpenedStillFillsTheTrackText) {
    // The folder is empty at this point, so a plain remove succeeds and the log file has nowhere
    // to be created.
    std::filesystem::remove(folder / "log");
    C_ZVUSBThreadDeviceProgress progress;
    EXPECT_EQ(progress.OpenDeviceLog("Hub2_Port3.log"), 0);
    EXPECT_EQ(progress.WriteDeviceLog("kept"), 1);
    EXPECT_NE(progress.GetTrackText().find("] -- kept\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "log" / "Hub2_Port3.log"));
}

TEST_F(LogFolderTest, TheTrackTextKeepsItsNewestWholeLinesWhileTheFileKeepsEverything) {
    constexpr std::size_t kLimit = 400;
    C_ZVUSBThreadDeviceProgress progress(kLimit);
    ASSERT_EQ(progress.OpenDeviceLog("Hub1_Port4.log"), 1);
    for (int i = 0; i < 200; ++i) progress.WriteDeviceLog(("line " + std::to_string(i)).c_str());
    const C_CLString track = progress.GetTrackText();
    EXPECT_LE(track.size(), kLimit);
    // Guards against trimming far more than needed, such as emptying the text each time the limit
    // is reached.
    EXPECT_GT(track.size(), kLimit / 2);
    EXPECT_EQ(track.rfind("-- [", 0), 0u);  // starts at a line's start
    EXPECT_NE(track.find("] -- line 199\r\n"), std::string::npos);
    EXPECT_EQ(track.find("] -- line 100\r\n"), std::string::npos);
    EXPECT_NE(LogFile("Hub1_Port4.log").find("] -- line 0\r\n"), std::string::npos);
}

// Once a run has ended, the lines written after it (the waiting passes of a
// run left open) are trimmed first: the run's end, its failure line, stays.
TEST_F(LogFolderTest, TheRunsOwnLinesOutliveTheLinesWrittenAfterIt) {
    constexpr std::size_t kLimit = 2000;
    C_ZVUSBThreadDeviceProgress progress(kLimit);
    for (int i = 0; i < 100; ++i) progress.WriteDeviceLog(("step line " + std::to_string(i)).c_str());
    progress.WriteDeviceLog("SenseErr: the failure");
    // The 100 step lines alone exceed the limit, so older ones are already trimmed. What is left
    // at this call, with the failure as its newest line, is what must survive.
    progress.KeepTrackText();
    for (int i = 0; i < 5000; ++i) progress.WriteDeviceLog(("waiting pass " + std::to_string(i)).c_str());
    const C_CLString track = progress.GetTrackText();
    EXPECT_LE(track.size(), kLimit);
    EXPECT_EQ(track.rfind("-- [", 0), 0u);
    EXPECT_NE(track.find("] -- SenseErr: the failure\r\n"), std::string::npos) << track;
    EXPECT_NE(track.find("] -- waiting pass 4999\r\n"), std::string::npos);
    // The thousand lines from 4000 on take more than 50 characters each, far beyond the limit of
    // 2000, so the later lines are still trimmed among themselves.
    EXPECT_EQ(track.find("] -- waiting pass 4000\r\n"), std::string::npos);
}

// Two devices' threads log at the same moment: every line arrives whole in its
// own device's file, stamped with the thread that wrote it.
TEST_F(LogFolderTest, TwoDevicesLoggingAtOnceKeepWholeLinesInTheirOwnFiles) {
    constexpr int kLines = 300;
    const char* files[2] = {"Hub1_Port1.log", "Hub1_Port2.log"};
    // Each thread fills its own entry, and the entries are read only after the joins.
    std::uint32_t writers[2] = {};
    {
        C_ZVUSBThreadDeviceProgress progress[2];
        for (int d = 0; d < 2; ++d) ASSERT_EQ(progress[d].OpenDeviceLog(files[d]), 1);
        std::vector<std::thread> threads;
        for (int d = 0; d < 2; ++d)
            threads.emplace_back([&, d] {
                writers[d] = os::CurrentThreadId();
                for (int i = 0; i < kLines; ++i) {
                    progress[d].WriteDeviceLog(
                        ("device " + std::to_string(d) + " line " + std::to_string(i)).c_str());
                    // No row is attached, so this goes to the log alone, through a second path
                    // that must not mix with WriteDeviceLog.
                    progress[d].ShowMessage("step text", 0, kSinkAll);
                }
            });
        // The UI thread reads the track text while they write.
        for (int i = 0; i < 50; ++i) {
            const C_CLString copy = progress[i % 2].GetTrackText();
            EXPECT_TRUE(copy.empty() || copy.ends_with("\r\n"));
        }
        // Joined inside the block, because the threads use the progress objects that are destroyed
        // at its end.
        for (std::thread& thread : threads) thread.join();
    }
    for (int d = 0; d < 2; ++d) {
        std::istringstream log(LogFile(files[d]));
        // The colon before the id and the bracket after it make the match exact: an id that merely
        // ends or begins with the same digits does not pass.
        const std::string tag = ":" + Hex(writers[d]) + "] -- ";
        int count = 0, next = 0;
        // count grows in the loop header, so lines skipped by continue are counted too.
        for (std::string line; std::getline(log, line); ++count) {
            // getline takes away only the "\n", so a whole line still ends in "\r".
            ASSERT_EQ(line.back(), '\r') << line;
            ASSERT_NE(line.find(tag), std::string::npos) << line;
            if (line.find("step text") != std::string::npos) continue;
            EXPECT_NE(line.find("device " + std::to_string(d) + " line " + std::to_string(next++) + "\r"),
                      std::string::npos)
                << line;
        }
        // Each pass writes one numbered line and one step text, so 300 passes make 600 lines.
        // There is no start line, as no device was attached.
        EXPECT_EQ(count, 2 * kLines);
        EXPECT_EQ(next, kLines);
    }
}

}  // namespace
