// A download on the devices of a built program folder, with its settings,
// without the operator program. Writes a plain image, the
// image of an HDB file and a boot loader with their verifications, reads the
// first area back to a file per device, and prints each device's result. The
// run's own files (images, device logs, read-back files) go to a run folder
// of their own, kept when anything failed.
#include <stepbase/hdb_file.h>
#include <stepbase/sum_rv.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "download_harness.h"
#include "test_images.h"

namespace {

// Builds its own test images and steps, runs them on the devices and turns the outcome into an
// exit code. main hands the folder to Run, which owns the run folder and turns an exception into a
// failure. Run calls RunIn, where WriteImages fills the folder and returns the script, which is
// checked before devices are opened. The PutLe, AppendChunk and PlainHdb helpers assemble the HDB
// container in memory. The image files on disk are the shared state: the steps name them, and the
// final comparison reads system.bin again.
void PutLe(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void AppendChunk(std::vector<std::uint8_t>& out, const char id[4], const std::vector<std::uint8_t>& data) {
    out.insert(out.end(), id, id + 4);
    // An offset rather than a pointer, because the resize may move the vector's storage. The size
    // field counts the data alone, without the 8 bytes of id and size.
    const std::size_t at = out.size();
    out.resize(at + 4);
    PutLe(out, at, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
}

// An HDB file holding the image as it is (pack kind 0).
std::vector<std::uint8_t> PlainHdb(const std::vector<std::uint8_t>& image) {
    C_SumRV sums;
    sums.Add(image.data(), image.size());
    std::vector<std::uint8_t> header(kHdbHeaderSize, 0);
    PutLe(header, 0, kHdbHeaderVersion, 4);
    // The + 1 copies the terminating NUL too. Text and NUL have to fit in the 34 bytes before
    // offset 38, where the next field starts.
    std::memcpy(&header[4], kHdbMakerText, std::strlen(kHdbMakerText) + 1);
    PutLe(header, 38, kHdbHeaderVersion, 4);
    PutLe(header, 118, kHdbPackPlain, 2);
    PutLe(header, 120, sums.WordSum(), 4);
    PutLe(header, 124, sums.ByteSum(), 4);
    std::vector<std::uint8_t> version(kHdbVersionTextSize, 0);
    // Copies the seven characters without a NUL; the rest of the field stays zero from the
    // vector's initialisation.
    std::memcpy(version.data(), "1.0.0.0", 7);

    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'Z', 'H', 'D', 'B'};
    AppendChunk(file, "hdr ", header);
    AppendChunk(file, "ver ", version);
    AppendChunk(file, "bin ", image);
    // Filled in last, since the total is known only after every chunk is appended. It leaves out
    // the first 8 bytes: with header H, version V and image N bytes long, the file has 36 + H + V
    // + N bytes and the field holds 28 + H + V + N.
    PutLe(file, 4, static_cast<std::uint32_t>(file.size() - 8), 4);
    return file;
}

// The images in the run folder, and the script that writes them.
std::vector<S_USBSTEPCONTAIN> WriteImages(const download::RunFolder& work) {
    const std::vector<std::uint8_t> system = rwtest::SealedImage(4 << 20, 1);
    const std::vector<std::uint8_t> app = rwtest::SealedImage((1 << 20) + 300, 2);
    const std::vector<std::uint8_t> loader = rwtest::SealedImage(64 << 10, 3);
    work.Write("images/system.bin", system);
    work.Write("images/app.hdb", PlainHdb(app));
    work.Write("images/loader.bin", loader);
    std::filesystem::create_directories(work.Root() / "out");
    // The last two flags of a write step choose read-back and checksum verification, so the three
    // writes cover each alone and then both. The read step comes after the writes and asks for
    // exactly the size of system.bin, so that the files can be compared whole.
    std::vector<S_USBSTEPCONTAIN> script = {
        download::WriteStep("images\\system.bin", 0, 0, 128, true, false),
        download::WriteStep("images\\app.hdb", 7, 0, 128, false, true),
        download::WriteStep("images\\loader.bin", 14, 0, 64, true, true),
        download::ReadStep("out\\system.bin", static_cast<std::uint32_t>(system.size()), 0, 0, 128, true)};
    // Applies to whichever step is last in the list, here the read step. snprintf cuts the text to
    // the field and always terminates it.
    std::snprintf(script.back().AliasName, sizeof script.back().AliasName, "%s", "SetDevIspModFinish");
    std::printf(
        "Script: write system.bin (%zu bytes, read-back verify), app.hdb (%zu bytes, checksum verify),\n"
        "        loader.bin (%zu bytes, both verifications), read the system area back per device\n",
        system.size(), app.size(), loader.size());
    return script;
}

// 0 when every device finished and read back what was written.
int RunIn(const std::filesystem::path& programFolder, const download::RunFolder& work) {
    const std::vector<S_USBSTEPCONTAIN> script = WriteImages(work);
    download::Download run(programFolder, work.Root(), false);

    // Warnings are only printed. Any error ends the run with 1 before OpenDevices is called.
    const download::ScriptCheck check = run.Check(script);
    for (const std::string& warning : check.warnings)
        std::printf("Script check warning: %s\n", warning.c_str());
    for (const std::string& error : check.errors) std::printf("Script check failed: %s\n", error.c_str());
    if (!check.errors.empty()) {
        std::printf("No device was touched.\n");
        return 1;
    }

    run.OpenDevices();
    std::printf("Devices found: %d\n", run.DeviceCount());
    // The clock starts after the devices are open, so the printed time covers the script alone.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<download::DeviceResult> results = run.Run(script);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::vector<std::uint8_t> system = download::ReadFileBytes(work.Root() / "images/system.bin");
    int failed = 0;
    for (const download::DeviceResult& device : results) {
        // The output name carries the device's place as a suffix: hub 1 port 2 gives
        // out/system.binH1P2.
        const std::filesystem::path output = work.Root() / ("out/system.binH" + std::to_string(device.hub) +
                                                            "P" + std::to_string(device.port));
        // The exit code is tested first, so the output of a failed device is not read.
        const bool readBack = device.exitCode == 0 && download::ReadFileBytes(output) == system;
        // The condition adds at most 1, so a device that failed and therefore has no matching file
        // still counts once.
        failed += device.exitCode != 0 || !readBack;
        std::printf("  %s%s\n", download::ResultLine(device).c_str(),
                    device.exitCode != 0 ? ""
                    : readBack           ? ", read file matches"
                                         : ", read file differs");
    }
    std::printf("%zu devices in %.2f s, %d failed; end of in-system programming reported by %d\n",
                results.size(), seconds, failed, run.IspFinishReports());
    // An empty result list also gives 1: without devices nothing failed, but nothing was tested
    // either.
    return failed == 0 && !results.empty() ? 0 : 1;
}

int Run(const std::filesystem::path& programFolder) {
    // Declared outside the try block so that the folder still exists after an exception and can be
    // kept. An exception leaves status at its initial 1 and so takes the same path as a failed
    // device.
    download::RunFolder work;
    int status = 1;
    try {
        status = RunIn(programFolder, work);
    } catch (const std::exception& error) {
        std::printf("download failed: %s\n", error.what());
    }
    if (status != 0) {
        work.Keep();
        // The program folder test finds the path by the words "Run folder kept" and the ": /"
        // before it, so a change of this text has to be made there too.
        std::printf("Run folder kept (images, device logs in log/, read files in out/): %s\n",
                    work.Root().c_str());
    }
    return status;
}

}  // namespace

// Exit codes are 0 for a good run, 1 for a failed one and 2 for wrong usage.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER\n", argv[0]);
        return 2;
    }
    // Has to come before the first output to stdout. Into a pipe stdout would otherwise be fully
    // buffered, and its lines would appear late and out of order with stderr.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        // This outer try also catches what Run's own cannot: a failure to resolve the path or to
        // create the run folder.
        return Run(std::filesystem::absolute(argv[1]));
    } catch (const std::exception& error) {
        std::printf("download failed: %s\n", error.what());
        return 1;
    }
}
