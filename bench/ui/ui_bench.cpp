// The main window's cost. A download on 32 simulated devices (USB 2.0 bus
// model, real clock) driven by the main window, against the same download
// driven through the tool core alone, as a ratio, the two side by side in
// each repetition. And with 32 step threads reporting progress at 1 kHz each:
// the window thread's event loop latency (the delay of a 0 ms timer) and the
// device list's repaints per second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core_harness.h"
#include "device/usb_library_loader.h"
#include "download_harness.h"
#include "fabrino_dlg.h"
#include "os/program_folder.h"
#include "test_images.h"
#include "ui_prompts.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sizes both benchmarks: the simulated devices, the count that Settled waits for and the rows of
// the device list. The reporter threads also index names by it, so a registered reporter count
// must not exceed it.
constexpr int kDevices = 32;
// 8 MiB, which is 128 blocks of 64 KiB for each device and 256 MiB over the 32 devices, before the
// read back.
constexpr std::uint32_t kImageSize = 8u << 20;
constexpr std::uint32_t kUnitsPerTransfer = 128;  // 64 KiB blocks

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Takes the values by copy because it sorts them. The index is share times the size, cut to a
// whole number and clamped to the last element: with 4 values, 0.5 picks index 2, and 1.0 gives 4,
// which is clamped to 3, the maximum. An empty set yields 0.
double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

// Every question answered Yes, nothing shown.
class C_QuietPrompts final : public I_UiPrompts {
public:
    // Returns at once, since a real modal box would hold the window thread with nobody there to
    // close it. Button sets other than YesNo get Ok.
    PromptAnswer MessageBox(const char*, const char*, PromptIcon, PromptButtons buttons) override {
        return buttons == PromptButtons::YesNo ? PromptAnswer::Yes : PromptAnswer::Ok;
    }
    void PostMessageBox(const char*, const char*, PromptIcon) override {}
    // False with the string untouched means no path comes from a dialog; the script names the
    // image instead.
    bool GetOpenFileName(const S_OpenFileRequest&, std::string*) override { return false; }
    bool GetSaveFileName(const S_OpenFileRequest&, std::string*) override { return false; }
};

// A program folder with 32 devices and a script that writes and reads back
// the image on each.
std::unique_ptr<download::RunFolder> MakeFolder() {
    // The caller owns the folder and has to keep it for as long as a run works from its root.
    auto folder = std::make_unique<download::RunFolder>(FABRINO_DIST_DIR,
                                                        download::SimulatedDevices(kDevices, true, false));
    folder->Write("image.bin", rwtest::Pattern(kImageSize, 5));
    const fs::path root = folder->Root();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a run can read it. The script name given here must match the file written below.
    std::ofstream(root / "conf/USBTool.conf", std::ios::binary)
        << download::ToolSettingsText("bench.conf", kDevices, kDevices);
    // The chip name appears in this file's name, in its text and in the script, so the three
    // change together.
    std::ofstream(root / "conf/Body/Sarnel_ChipInfo.conf", std::ios::binary)
        << download::ChipInfoText("Sarnel", {"StepDll\\Scrivo", "StepDll\\Lectrin"});
    download::WriteScriptFile(root / "conf/Script/bench.conf", "Sarnel",
                              {download::WriteStep("image.bin", 0, 0, kUnitsPerTransfer, true, false)});
    return folder;
}

// Times the span from just before Start until the last device settles, so the script check is
// included. Building the folder, checking the results and stopping stay outside the measurement.
double CoreAlone() {
    const auto folder = MakeFolder();
    download::CoreDownload run(folder->Root(), 0);
    const Clock::time_point start = Clock::now();
    if (!run.Start()) throw std::runtime_error("the script check failed");
    run.RunUntil("every device settled", [&] { return run.AllSettled(); });
    const double seconds = Seconds(Clock::now() - start);
    // A device that fails also settles, perhaps early, so its time would say nothing about a full
    // download. The check throws instead of returning such a time.
    for (const download::CoreDeviceResult& device : run.Results(false))
        if (device.status != eDeviceStatus_Finish)
            throw std::runtime_error("a device failed through the core");
    run.Stop();
    return seconds;
}

// Counts the ports that have reached an end state, failed ones included, so that a failing device
// cannot keep the caller's polling loop waiting. A null list counts as nothing settled.
bool Settled(I_ZVUSBToolCore* core) {
    I_ZVUSBToolPortStatusList* ports = nullptr;
    core->GetPortStatusList(&ports);
    int finished = 0;
    for (int i = 0; ports && i < ports->GetCount(); ++i) {
        // Set before the call so that a port whose status is not filled in counts as unsettled.
        eDeviceStatus status = eDeviceStatus_None;
        ports->GetStatusAt(i, &status);
        finished += status == eDeviceStatus_Finish || status == eDeviceStatus_Fail;
    }
    return finished >= kDevices;
}

// Waits by running a nested event loop, so the window keeps painting and handling its events
// meanwhile. A plain sleep would freeze the thread being measured.
void RunEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Both figures cover the same span, from the click on start until the devices have settled.
struct WindowRun {
    double seconds;
    double repaintsPerSecond;
};

WindowRun WithMainWindow() {
    const auto folder = MakeFolder();
    // Kept so that the working directory can be put back whatever the run does to it.
    const fs::path previous = fs::current_path();
    // The program path and the library path are process-wide, so they are set before the dialog
    // and its core exist and reset after the inner scope has destroyed them.
    os::SetProgramPathOverride((folder->Root() / "Fabrino").string());
    C_USBLibraryLoader::Instance().SetUSBLibraryPath((folder->Root() / "ZelvoUSBLibEx.so").c_str());
    C_QuietPrompts prompts;
    WindowRun result{};
    {
        // Declared before the dialog, and therefore destroyed after it, so engine messages still
        // reach the quiet prompts while the dialog is torn down.
        C_EngineMessageBoxes boxes(prompts);
        S_FabrinoDlgParts parts;
        parts.MakeToolCore = [] {
            I_ZVUSBToolCore* core = nullptr;
            CreateUSBToolCore(&core);
            return core;
        };
        CFabrinoDlg dialog(prompts, parts);
        dialog.OnInitDialog();
        dialog.show();
        // Lets the events caused by show run now, so they fall before the paint count and the
        // clock are read.
        QCoreApplication::processEvents();
        // Looked up by its object name, so the string must match the dialog's. The same button
        // starts the run and later stops it.
        QPushButton* start = dialog.findChild<QPushButton*>(QStringLiteral("IDC_1085"));
        const int paintsBefore = dialog.DeviceList().PaintCount();
        // Read before the click so that work done inside the click handler is included, as Start
        // is in CoreAlone.
        const Clock::time_point begin = Clock::now();
        start->click();
        while (!Settled(dialog.ToolCore())) RunEvents(20);
        // The loop above looks every 20 ms, so the time can exceed the real end by about one such
        // interval.
        result.seconds = Seconds(Clock::now() - begin);
        result.repaintsPerSecond = (dialog.DeviceList().PaintCount() - paintsBefore) / result.seconds;
        // The dialog must not be destroyed during a run, so the loop below keeps serving events
        // until the stop has taken effect.
        start->click();  // stop
        while (dialog.IsDownloadingRun()) RunEvents(20);
    }
    C_USBLibraryLoader::Instance().SetUSBLibraryPath(nullptr);
    os::SetProgramPathOverride("");
    // With an error code the call reports failure without throwing, so the measured result is
    // still returned.
    std::error_code ignored;
    fs::current_path(previous, ignored);
    return result;
}

void BM_DownloadWithMainWindow(benchmark::State& state) {
    double core = 0, window = 0, repaints = 0;
    int repetition = 0;
    for (auto _ : state) {
        // Side by side, the order alternating between repetitions.
        if (repetition++ % 2 == 0) {
            core = CoreAlone();
            const WindowRun run = WithMainWindow();
            window = run.seconds;
            repaints = run.repaintsPerSecond;
        } else {
            const WindowRun run = WithMainWindow();
            window = run.seconds;
            repaints = run.repaintsPerSecond;
            core = CoreAlone();
        }
        state.SetIterationTime(window);
    }
    state.counters["core_alone_s"] = core;
    state.counters["window_s"] = window;
    // Above 1 the window costs time: 1.1 means the download took 10% longer than through the core
    // alone.
    state.counters["window_over_core"] = window / core;
    state.counters["repaints_per_s"] = repaints;
}

// 32 step threads, each reporting its row's progress every millisecond,
// while the window thread measures how late a 0 ms timer fires.
void BM_EventLoopUnderReports(benchmark::State& state) {
    const int reporters = int(state.range(0));
    constexpr int kRunMs = 3000;
    std::vector<double> latenciesUs;
    double repaintsPerSecond = 0, reportsPerSecond = 0;
    for (auto _ : state) {
        // Owns the list through Qt's parent link, so both go at the end of the iteration, after
        // the reporter threads have been joined.
        QWidget window;
        window.resize(820, 60 + kDevices * kDeviceRowHeight);
        auto list = new CDeviceListCtrl(&window);
        list->setGeometry(5, 50, 800, kDevices * kDeviceRowHeight + 8);
        // Filled completely before the threads start, because they read the strings without a
        // lock.
        std::vector<std::string> names;
        for (int i = 0; i < kDevices; ++i) {
            names.push_back("ZV" + std::to_string(20260001 + i));
            S_ZVUSBDeviceInfo info{};
            // The structure is zeroed and the last byte is left out of the copy, so the name stays
            // terminated even if it is cut.
            std::strncpy(info.DeviceName, names.back().c_str(), sizeof info.DeviceName - 1);
            info.HubNumber = 1;
            info.PortNumber = std::uint16_t(i + 1);
            list->SetRowChecked(1, info.PortNumber, 1);
            list->AddDevice(i, info);
        }
        list->RefreshRows();
        window.show();
        RunEvents(100);

        std::atomic<bool> stop{false};
        std::atomic<long> reports{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < reporters; ++t)
            threads.emplace_back([&, t] {
                // Each thread keeps an absolute schedule. Time spent in a report does not shift
                // the next deadline, and a late thread catches up without sleeping, which holds
                // the average near 1 kHz.
                Clock::time_point next = Clock::now();
                for (std::uint32_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                    next += std::chrono::milliseconds(1);
                    std::this_thread::sleep_until(next);
                    // At n = 2500 the second field is 2500 / 1000 % 4 = 2 and the last is 500, so
                    // the position climbs to 999 and then the second field moves on.
                    const S_DeviceProgressInfo progress{4, n / 1000 % 4, 1000, n % 1000};
                    list->UpdateDeviceProgress(names[std::size_t(t)].c_str(), &progress, "Writing", 0);
                    reports.fetch_add(1, std::memory_order_relaxed);
                }
            });

        const int paintsBefore = list->PaintCount();
        QEventLoop loop;
        const Clock::time_point begin = Clock::now();
        const Clock::time_point end = begin + std::chrono::milliseconds(kRunMs);
        // A std::function, because the lambda has to name itself to schedule the next probe. It is
        // captured by reference and outlives the loop that calls it.
        std::function<void()> probe = [&] {
            const Clock::time_point asked = Clock::now();
            QTimer::singleShot(0, &loop, [&, asked] {
                // The start time is captured by value, since the call that took it has returned by
                // the time the timer fires.
                latenciesUs.push_back(Seconds(Clock::now() - asked) * 1e6);
                if (Clock::now() < end)
                    QTimer::singleShot(1, &loop, probe);  // about a thousand probes a second
                else
                    loop.quit();
            });
        };
        probe();
        loop.exec();
        const double seconds = Seconds(Clock::now() - begin);
        // The threads are stopped and joined before the counters are read and before the names and
        // the list they use are destroyed.
        stop = true;
        for (std::thread& thread : threads) thread.join();
        repaintsPerSecond = (list->PaintCount() - paintsBefore) / seconds;
        reportsPerSecond = double(reports.load()) / seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["latency_median_us"] = Percentile(latenciesUs, 0.5);
    state.counters["latency_p99_us"] = Percentile(latenciesUs, 0.99);
    state.counters["latency_max_us"] = Percentile(latenciesUs, 1.0);
    state.counters["repaints_per_s"] = repaintsPerSecond;
    state.counters["reports_per_s"] = reportsPerSecond;
}

double MinOf(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// One iteration is a whole download, so repetitions supply the samples. The minimum is the one
// least disturbed by other load.
BENCHMARK(BM_DownloadWithMainWindow)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", MinOf)
    ->ReportAggregatesOnly(false)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
// The run with 0 reporters gives the idle latency against which the run with 32 is read.
BENCHMARK(BM_EventLoopUnderReports)
    ->Arg(0)
    ->Arg(32)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", MinOf)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The platform variable has to be set before QApplication reads it; the final 0 keeps a value the
// user has already set. QApplication then takes its own options out of the arguments before the
// benchmark library parses the rest.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
