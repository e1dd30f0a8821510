// The program Fabrino itself, run as the operator's `make run` runs it
// without a display: on a program folder of the test's own with the
// simulated devices, started once, awaited, stopped, its rows printed and
// its window saved. Also one run as a real X11 window under Xvfb.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A status of -1 stands both for a command that could not be started and for one that did not exit
// by itself, so it matches none of the exit codes 0, 1 and 2 that the tests expect.
struct Output {
    int status = -1;
    std::string text;  // standard output and error
};

// The command goes through the shell, so callers quote paths themselves and may put `env` or
// `xvfb-run` in front. Standard error is joined to standard output because the tests look for
// messages without caring which stream carried them.
Output RunCommand(const std::string& command) {
    Output output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    // Reads until the end of the stream before pclose waits for the child; a child with much to
    // say would otherwise block on a full pipe. The byte count goes to append, so zero bytes in
    // the output are kept.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.text.append(buffer, n);
    const int status = ::pclose(pipe);
    // Only a normal exit carries an exit code; an end by a signal leaves -1.
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// Counts matches that do not overlap, not lines: two matches in one line count as two. In this
// regex grammar `.` does not match a newline, so a pattern with `.*` stays within one line of the
// output.
int CountLines(const std::string& text, const std::string& pattern) {
    const std::regex line(pattern);
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()));
}

// Each test gets a fixture of its own and with it a fresh copy of the program folder, so a test
// may edit settings, delete libraries or leave logs behind without changing what the next one
// sees.
class ProgramRun : public ::testing::Test {
protected:
    ProgramRun() {
        // mkdtemp writes the folder's real name over the six X characters, so it needs the
        // string's own writable buffer.
        std::string pattern = (fs::temp_directory_path() / "fabrino-program-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) top = pattern;
        // The program folder sits one level below the temporary one because the window's picture
        // is written next to it, as top / "Fabrino.png"; removing top then removes both.
        folder = top / "dist";
        fs::create_directory(folder);
        // The program folder as the build makes it (the program itself is
        // copied: it finds its folder from its own path).
        for (const fs::directory_entry& entry : fs::directory_iterator(FABRINO_DIST_DIR)) {
            const std::string name = entry.path().filename().string();
            // These are traces of earlier runs in the build's folder. A copied log folder would
            // break the test that expects none after a refused start.
            if (name == "log" || name == "SampleProject" || name == "Fabrino.lock") continue;
            fs::copy(entry.path(), folder / name, fs::copy_options::recursive);
        }
    }
    // The overload with an error code does not throw for a file system error; an exception leaving
    // a destructor would end the whole test program.
    ~ProgramRun() override {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    // The prefix is put directly before the quoted program path, so it has to end with a space.
    // The options are passed to the shell as they are and may hold quotes of their own.
    Output Run(const std::string& options, const std::string& prefix = "") {
        return RunCommand(prefix + "'" + (folder / "Fabrino").string() + "' " + options);
    }
    // The long limit is for runs meant to reach their end; tests about running out of time call
    // Run with a short one.
    Output RunBatch() { return Run("-platform offscreen --batch --timeout 240"); }

    // Replaces the first text in a file of the program folder.
    void Edit(const std::string& file, const std::string& from, const std::string& to) {
        const fs::path path = folder / file;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string conf = text.str();
        // Finds the first occurrence only; later ones stay as they are.
        const std::size_t at = conf.find(from);
        // A text that is not found fails the test here instead of letting it run on unchanged
        // settings. ASSERT returns from this helper only, so the calling test goes on, already
        // marked as failed.
        ASSERT_NE(at, std::string::npos) << from;
        conf.replace(at, from.size(), to);
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before a program is started on it.
        std::ofstream(path, std::ios::trunc) << conf;
    }

    // Adds a line to the [device] section of the device on that port.
    void SetDeviceOption(int port, const std::string& line) {
        const fs::path path = folder / "conf" / "ZelvoUSBLibEx.conf";
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string conf = text.str();
        // The three lines must stand in the file exactly so, one after the other. For port 2 the
        // text is "[device]", "hub = 1", "port = 2"; the newline at the end keeps port 1 from
        // matching a port 10.
        const std::string section = "[device]\nhub = 1\nport = " + std::to_string(port) + "\n";
        const std::size_t at = conf.find(section);
        ASSERT_NE(at, std::string::npos);
        // Inserted right behind the port line, the new line still belongs to this device's section
        // and not to the next one.
        conf.insert(at + section.size(), line + "\n");
        std::ofstream(path, std::ios::trunc) << conf;
    }

    fs::path top;
    fs::path folder;
};

TEST_F(ProgramRun, FourSimulatedDevicesFinish) {
    const Output run = RunBatch();
    EXPECT_EQ(run.status, 0) << run.text;
    // The pattern ties status, last step, result text and colour to one row. The count is a sum
    // over ports 1 to 4, so four matches are needed for the four devices.
    EXPECT_EQ(
        CountLines(run.text,
                   R"(\[Hub 1\]\[Port [1-4]\]: status Finish, step 5/5, .*"Download Completed!" \(green\))"),
        4)
        << run.text;
    EXPECT_NE(run.text.find("Every device finished."), std::string::npos);
    // A QImage is null when the file is absent or cannot be decoded, so one check covers both.
    const QImage window(QString::fromStdString((top / "Fabrino.png").string()));
    EXPECT_FALSE(window.isNull()) << "the window's picture next to the program folder";
    EXPECT_GT(window.height(), 4 * 26);
    // The copy only keeps the picture for people to look at; its failure must not fail the test.
    std::error_code ignored;
    fs::copy_file(top / "Fabrino.png", fs::path(UI_TEST_ARTEFACTS) / "program_four_devices.png",
                  fs::copy_options::overwrite_existing, ignored);
    EXPECT_TRUE(fs::exists(folder / "log" / "GlobalLog.log"));
    EXPECT_TRUE(fs::exists(folder / "log" / "UsbToolCore.log")) << "opened after \"log\" was emptied";
}

// At a tenth of the rate the downloads take long enough for progress lines to appear; at full
// speed a run could end before the first one.
TEST_F(ProgramRun, TheRunSaysWhatEachDeviceDoesWhileItRuns) {
    // Slow devices, so that the run lasts a few progress periods.
    Edit("conf/ZelvoUSBLibEx.conf", "device_rate_mbs = 40", "device_rate_mbs = 4");
    const Output run = RunBatch();
    EXPECT_EQ(run.status, 0) << run.text;
    for (int port = 1; port <= 4; ++port) {
        const std::string device = R"(\[Hub 1\]\[Port )" + std::to_string(port) + R"(\])";
        // Each device must start five steps and end five. `[^\n]+` and the closing newline hold a
        // match to one line. The pattern accepts any step from 1 to 5, so it is the total that is
        // checked, not that each number occurs once.
        EXPECT_EQ(CountLines(run.text, device + R"( step [1-5]/5 [^\n]+ started\n)"), 5) << run.text;
        EXPECT_EQ(CountLines(run.text, device + R"( step [1-5]/5 [^\n]+ ended\n)"), 5) << run.text;
        EXPECT_EQ(CountLines(run.text, device + R"( finished: "Download Completed!"\n)"), 1) << run.text;
    }
    // How many progress lines appear depends on the speed of the machine, so just one is required.
    EXPECT_GE(
        CountLines(run.text, R"(Progress: \[Hub 1\]\[Port [1-4]\] step [1-5]/5 [^\n]+ [0-9]+% [0-9.]+ MB/s)"),
        1)
        << run.text;
    EXPECT_EQ(CountLines(run.text, R"(: status Finish, step 5/5, 100%, result "Download Completed!")"), 4)
        << run.text;
    // Qt prints warnings with these words when the runtime folder is unset or when the offscreen
    // platform is asked for size hints; the operator's output has to stay free of them.
    EXPECT_EQ(run.text.find("XDG_RUNTIME_DIR"), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("propagateSizeHints"), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("verify Failed"), std::string::npos) << "the sample HDB file passes its check";
}

// Runs that cannot succeed end with exit code 1 and the line that says why;
// none of them touches a device.
TEST_F(ProgramRun, ARunThatCannotSucceedSaysWhy) {
    // One way to spoil the settings: setUp changes the fresh conf folder, and line is a regular
    // expression for the reason the program must print.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        const char* line;
    };
    const std::string script = (folder / "conf" / "Script" / "sample.conf").string();
    // Truncates first, so the script holds just these bytes afterwards; an empty string leaves a
    // file of length zero, which is a case of its own below.
    const auto writeScript = [script](const std::string& bytes) {
        std::ofstream(script, std::ios::trunc) << bytes;
    };
    const Case cases[] = {
        {"missing script", [&] { fs::remove(script); }, R"(Script file ".*sample.conf" is not existed!!)"},
        {"random bytes", [&] { writeScript(std::string("\x8f\x01<\xfe\x13=\"\xc0 garbage", 17)); },
         R"(Script file ".*sample.conf" cannot be read: the file breaks the script syntax or ends too early!!)"},
        {"truncated script",
         [&] {
             // Stream buffer iterators take every byte, spaces and newlines included, so the half
             // written back is an exact beginning of the sample script.
             std::ifstream in(script);
             std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             writeScript(text.substr(0, text.size() / 2));
         },
         R"(Script file ".*sample.conf" cannot be read: the file breaks the script syntax or ends too early!!)"},
        {"empty script", [&] { writeScript(""); },
         R"(Script file ".*sample.conf" cannot be read: the file is empty!!)"},
        {"count above the devices",
         [this] { Edit("conf/USBTool.conf", "ReadyDeviceCount=\"4\"", "ReadyDeviceCount=\"5\""); },
         R"(Not started: waiting for 5 ready devices, 4 present)"},
        {"count below the devices",
         [this] { Edit("conf/USBTool.conf", "ReadyDeviceCount=\"4\"", "ReadyDeviceCount=\"3\""); },
         R"(Not started: waiting for 3 ready devices, 4 present)"},
        {"broken library settings", [this] { Edit("conf/ZelvoUSBLibEx.conf", "[hub]", "[hub"); },
         R"(Message box "Fabrino" \(error\): The USB device library cannot start: .*ZelvoUSBLibEx.conf: line [0-9]+)"},
    };
    // The untouched settings are kept outside the program folder and copied before the first case
    // changes anything.
    const fs::path shipped = top / "shipped";
    fs::copy(folder / "conf", shipped, fs::copy_options::recursive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the shipped settings. Without this a removed script would stay
        // missing, and Edit would no longer find ReadyDeviceCount="4" after an earlier case had
        // made it 5.
        fs::remove_all(folder / "conf");
        fs::copy(shipped, folder / "conf", fs::copy_options::recursive);
        c.setUp();
        // The short limit bounds each of the seven runs, also where the program waits for a number
        // of devices that does not come.
        const Output run = Run("-platform offscreen --batch --timeout 3");
        EXPECT_EQ(run.status, 1) << run.text;
        // Exactly one match: the reason must be given, and not repeated.
        EXPECT_EQ(CountLines(run.text, c.line), 1) << run.text;
        // Neither a success nor a running download may show up, which is how the test sees that
        // the devices were left alone.
        EXPECT_EQ(run.text.find("Download Completed!"), std::string::npos) << run.text;
        EXPECT_EQ(run.text.find("status Downloading"), std::string::npos) << run.text;
    }
}

TEST_F(ProgramRun, ATimeOutIsSaidToBeOne) {
    // Slowed to a tenth, the devices cannot finish within the 2 seconds given below, so the limit
    // is what ends the run.
    Edit("conf/ZelvoUSBLibEx.conf", "device_rate_mbs = 40", "device_rate_mbs = 4");
    const Output run = Run("-platform offscreen --batch --timeout 2");
    EXPECT_EQ(run.status, 1) << run.text;
    EXPECT_NE(run.text.find("Not every device finished: the run timed out after 2 s."), std::string::npos)
        << run.text;
}

TEST_F(ProgramRun, AFailingDeviceShowsRedAndTheRunFails) {
    // The DRAM calibration takes the first 7 commands (with 3 polls); the
    // fifth command of the first write answers "Write Error".
    SetDeviceOption(2, "fault = sense 12 0x0F0086");
    const Output run = RunBatch();
    EXPECT_EQ(run.status, 1) << run.text;
    // The sense code is set as 0x0F0086 above but printed in lower case, so the pattern has
    // 0x0f0086.
    EXPECT_EQ(
        CountLines(run.text,
                   R"(\[Hub 1\]\[Port 2\]: status Fail, .*"SenseErr: Code:0x0f0086, Write Error" \(red\))"),
        1)
        << run.text;
    // One device's failure must not stop the others: ports 1, 3 and 4 still finish in green, while
    // the run as a whole ends with exit code 1.
    EXPECT_EQ(CountLines(run.text, R"(\[Hub 1\]\[Port [134]\]: status Finish, .*\(green\))"), 3) << run.text;
    EXPECT_NE(run.text.find("Not every device finished."), std::string::npos);

    const QImage window(QString::fromStdString((top / "Fabrino.png").string()));
    ASSERT_FALSE(window.isNull());
    std::error_code ignored;
    fs::copy_file(top / "Fabrino.png", fs::path(UI_TEST_ARTEFACTS) / "program_failing_device.png",
                  fs::copy_options::overwrite_existing, ignored);
    // Counts pixels of exactly the failure colour. Smoothed edges of letters have blended colours
    // and do not count, so the bound of 20 is kept low. The left third of the window is left out
    // of the search.
    int red = 0;
    for (int y = 0; y < window.height(); ++y)
        for (int x = window.width() / 3; x < window.width(); ++x)
            red += window.pixelColor(x, y) == QColor(255, 48, 48);
    EXPECT_GT(red, 20) << "the failed row's text is red";
}

TEST_F(ProgramRun, ASecondProgramOnTheSameFolderIsRefused) {
    // The lock file was not copied with the folder, so it is created here, in the place where the
    // program looks for it.
    const int lock = ::open((folder / "Fabrino.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    // flock locks belong to one opening of the file, so the program's own opening of it conflicts
    // with this one even though the test started the program. LOCK_NB makes a lock that is already
    // held fail the test instead of hanging it.
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const Output run = RunBatch();
    ::close(lock);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.text.find("Fabrino is already running with the program folder"), std::string::npos)
        << run.text;
    EXPECT_FALSE(fs::exists(folder / "log")) << "the other program's logs are left alone";
}

TEST_F(ProgramRun, AMissingLRunasEndsWithAReason) {
    // Removed from this test's copy only; the program has to end with exit code 1 and a message
    // instead of going on without the rights check.
    fs::remove(folder / "LRunas.so");
    const Output run = RunBatch();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.text.find("cannot check the operator's rights"), std::string::npos) << run.text;
}

TEST_F(ProgramRun, TheOptionsAreExplainedAndCheckedBeforeAnythingRuns) {
    const Output help = Run("-platform offscreen --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.text.find("--batch"), std::string::npos);
    // Wrong usage ends with exit code 2, which keeps it apart from a run that was started and
    // failed with 1.
    const Output bad = Run("-platform offscreen --batch --timeout soon");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.text.find("--timeout needs a positive number of seconds"), std::string::npos) << bad.text;
}

// Without a display Qt cannot start; the options are still checked and the
// program says how to run without one.
TEST_F(ProgramRun, WithoutADisplayItSaysHowToRunHeadless) {
    // QT_QPA_PLATFORM is cleared along with both display variables, since a platform set there
    // would let Qt start without a display. The space at the end separates the prefix from the
    // program path.
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    const struct {
        const char* options;
        int status;
        const char* text;
    } cases[] = {
        {"--help", 0, "--batch"},
        {"--bogus", 2, "unknown option --bogus"},
        {"--batch", 2, "Fabrino -platform offscreen --batch"},
        {"", 2, "there is no display"},
    };
    // Help and an unknown option are answered as they would be with a display. A valid `--batch`
    // gets as far as the missing display and is answered with the command line that works without
    // one.
    for (const auto& c : cases) {
        const Output run = Run(c.options, noDisplay);
        EXPECT_EQ(run.status, c.status) << c.options << "\n" << run.text;
        EXPECT_NE(run.text.find(c.text), std::string::npos) << c.options << "\n" << run.text;
    }
}

// A real X11 window: Xvfb as the display, Qt's xcb platform, and a picture
// of the whole screen.
TEST_F(ProgramRun, RunsAsAnX11WindowUnderXvfb) {
    // `command -v` is part of the shell and fails when the tool is not installed; the test is then
    // skipped, not failed.
    if (RunCommand("command -v xvfb-run").status != 0)
        GTEST_SKIP() << "xvfb-run is missing (scripts/deps installs it)";
    const fs::path screen = top / "screen.png";
    // The X11 platform's own libraries keep a little memory to the end.
    const Output run =
        Run("--batch --timeout 240 --screen-png '" + screen.string() + "'",
            "env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS
            " xvfb-run -a -s '-screen 0 1280x800x24' ");
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(CountLines(run.text, R"(status Finish)"), 4) << run.text;
    const QImage shot(QString::fromStdString(screen.string()));
    ASSERT_FALSE(shot.isNull()) << run.text;
    // The picture must have the size given to Xvfb above, which shows that the whole screen was
    // saved and not just the window.
    EXPECT_EQ(shot.size(), QSize(1280, 800));
    std::error_code ignored;
    fs::copy_file(screen, fs::path(UI_TEST_ARTEFACTS) / "program_xvfb_screen.png",
                  fs::copy_options::overwrite_existing, ignored);
}

}  // namespace
