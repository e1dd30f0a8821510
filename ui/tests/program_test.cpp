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
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Output {
    int status = -1;
    std::string text;  // standard output and error
};

Output RunCommand(const std::string& command) {
    Output output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.text.append(buffer, n);
    const int status = ::pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

int CountLines(const std::string& text, const std::string& pattern) {
    const std::regex line(pattern);
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()));
}

class ProgramRun : public ::testing::Test {
protected:
    ProgramRun() {
        std::string pattern = (fs::temp_directory_path() / "fabrino-program-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) top = pattern;
        folder = top / "dist";
        fs::create_directory(folder);
        // The program folder as the build makes it (the program itself is
        // copied: it finds its folder from its own path).
        for (const fs::directory_entry& entry : fs::directory_iterator(FABRINO_DIST_DIR)) {
            const std::string name = entry.path().filename().string();
            if (name == "log" || name == "SampleProject" || name == "Fabrino.lock") continue;
            fs::copy(entry.path(), folder / name, fs::copy_options::recursive);
        }
    }
    ~ProgramRun() override {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    Output Run(const std::string& options, const std::string& prefix = "") {
        return RunCommand(prefix + "'" + (folder / "Fabrino").string() + "' " + options);
    }
    Output RunBatch() { return Run("-platform offscreen --batch --timeout 240"); }

    // Adds a line to the [device] section of the device on that port.
    void SetDeviceOption(int port, const std::string& line) {
        const fs::path path = folder / "conf" / "ZelvoUSBLibEx.conf";
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string conf = text.str();
        const std::string section = "[device]\nhub = 1\nport = " + std::to_string(port) + "\n";
        const std::size_t at = conf.find(section);
        ASSERT_NE(at, std::string::npos);
        conf.insert(at + section.size(), line + "\n");
        std::ofstream(path, std::ios::trunc) << conf;
    }

    fs::path top;
    fs::path folder;
};

TEST_F(ProgramRun, FourSimulatedDevicesFinish) {
    const Output run = RunBatch();
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(
        CountLines(run.text,
                   R"(\[Hub 1\]\[Port [1-4]\]: status Finish, step 5/5, .*"Download Completed!" \(green\))"),
        4)
        << run.text;
    EXPECT_NE(run.text.find("Every device finished."), std::string::npos);
    const QImage window(QString::fromStdString((top / "Fabrino.png").string()));
    EXPECT_FALSE(window.isNull()) << "the window's picture next to the program folder";
    EXPECT_GT(window.height(), 4 * 26);
    std::error_code ignored;
    fs::copy_file(top / "Fabrino.png", fs::path(UI_TEST_ARTEFACTS) / "program_four_devices.png",
                  fs::copy_options::overwrite_existing, ignored);
    EXPECT_TRUE(fs::exists(folder / "log" / "GlobalLog.log"));
    EXPECT_TRUE(fs::exists(folder / "log" / "UsbToolCore.log")) << "opened after \"log\" was emptied";
}

TEST_F(ProgramRun, AFailingDeviceShowsRedAndTheRunFails) {
    // The DRAM calibration takes the first 7 commands (with 3 polls); the
    // fifth command of the first write answers "Write Error".
    SetDeviceOption(2, "fault = sense 12 0x0F0086");
    const Output run = RunBatch();
    EXPECT_EQ(run.status, 1) << run.text;
    EXPECT_EQ(
        CountLines(
            run.text,
            R"(\[Hub 1\]\[Port 2\]: status Fail, .*"SenseErr: Code:0x0f0086, Write Error\\r\\n" \(red\))"),
        1)
        << run.text;
    EXPECT_EQ(CountLines(run.text, R"(\[Hub 1\]\[Port [134]\]: status Finish, .*\(green\))"), 3) << run.text;
    EXPECT_NE(run.text.find("Not every device finished."), std::string::npos);

    const QImage window(QString::fromStdString((top / "Fabrino.png").string()));
    ASSERT_FALSE(window.isNull());
    std::error_code ignored;
    fs::copy_file(top / "Fabrino.png", fs::path(UI_TEST_ARTEFACTS) / "program_failing_device.png",
                  fs::copy_options::overwrite_existing, ignored);
    int red = 0;
    for (int y = 0; y < window.height(); ++y)
        for (int x = window.width() / 3; x < window.width(); ++x)
            red += window.pixelColor(x, y) == QColor(255, 48, 48);
    EXPECT_GT(red, 20) << "the failed row's text is red";
}

TEST_F(ProgramRun, ASecondProgramOnTheSameFolderIsRefused) {
    const int lock = ::open((folder / "Fabrino.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const Output run = RunBatch();
    ::close(lock);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.text.find("Fabrino is already running with the program folder"), std::string::npos)
        << run.text;
    EXPECT_FALSE(fs::exists(folder / "log")) << "the other program's logs are left alone";
}

TEST_F(ProgramRun, AMissingLRunasEndsWithAReason) {
    fs::remove(folder / "LRunas.so");
    const Output run = RunBatch();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.text.find("cannot check the operator's rights"), std::string::npos) << run.text;
}

TEST_F(ProgramRun, TheOptionsAreExplainedAndCheckedBeforeAnythingRuns) {
    const Output help = Run("-platform offscreen --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.text.find("--batch"), std::string::npos);
    const Output bad = Run("-platform offscreen --batch --timeout soon");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.text.find("--timeout needs a positive number of seconds"), std::string::npos) << bad.text;
}

// A real X11 window: Xvfb as the display, Qt's xcb platform, and a picture
// of the whole screen.
TEST_F(ProgramRun, RunsAsAnX11WindowUnderXvfb) {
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
    EXPECT_EQ(shot.size(), QSize(1280, 800));
    std::error_code ignored;
    fs::copy_file(screen, fs::path(UI_TEST_ARTEFACTS) / "program_xvfb_screen.png",
                  fs::copy_options::overwrite_existing, ignored);
}

}  // namespace
