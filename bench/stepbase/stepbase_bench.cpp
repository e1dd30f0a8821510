// The sums over an image and the extraction of an HDB image (plain and
// packed), as a write step does once per device.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <stepbase/hdb_file.h>
#include <stepbase/sum_rv.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Measures checksumming a 16 MiB image and extracting that image from an HDB file. The fixture
// builds the file itself: it sums the image, puts the sums in a header, optionally zips the image
// with a password, and wraps everything in RIFF chunks. The extraction then loads that file
// repeatedly and writes the result to a target beside it.
constexpr std::size_t kImageSize = 16 << 20;

Bytes Image() {
    Bytes image(kImageSize);
    std::uint32_t x = 1;
    // The fixed seed and wrapping unsigned arithmetic give the same bytes on every run, starting
    // with 0xC6. Such noise leaves zip little to compress.
    for (auto& b : image) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    return image;
}

// Overwrites four existing bytes, lowest first, so out must already reach at + 4: 0x12345678 is
// stored as 78 56 34 12.
void PutLe32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Exactly four characters of id are written, without a terminator, and the size covers the data
// alone.
void AddChunk(Bytes& file, const char* id, const Bytes& data) {
    file.insert(file.end(), id, id + 4);
    Bytes size(4);
    PutLe32(size, 0, static_cast<std::uint32_t>(data.size()));
    file.insert(file.end(), size.begin(), size.end());
    file.insert(file.end(), data.begin(), data.end());
}

// A folder with an HDB file of the image, plain or packed.
struct Fixture {
    explicit Fixture(bool packed) {
        std::string pattern = (fs::temp_directory_path() / "stepbase-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        LoadHdbZipPasswords(SHIPPED_PASSWORDS_FILE, &passwords);
        Bytes image = Image();
        C_SumRV sums;
        // The sums are taken over the unpacked image, also when the file will hold the zip.
        sums.Add(image.data(), image.size());
        Bytes header(kHdbHeaderSize, 0);
        PutLe32(header, 0, kHdbHeaderVersion);
        std::memcpy(&header[4], kHdbMakerText, std::strlen(kHdbMakerText) + 1);
        header[118] = packed ? kHdbPackZip : kHdbPackPlain;
        PutLe32(header, 120, sums.WordSum());
        PutLe32(header, 124, sums.ByteSum());
        Bytes bin = image;
        if (packed) {
            // The temporary stream closes at the end of this statement, so the data is written out
            // before zip reads it.
            std::ofstream(root / "image", std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()),
                       static_cast<std::streamsize>(image.size()));
            // Changing into the folder first stores the member as plain "image", without a path.
            std::string command =
                "cd '" + root.string() + "' && zip -q -X -P '" + passwords.bin + "' image.zip image";
            if (std::system(command.c_str()) != 0) return;
            std::ifstream in(root / "image.zip", std::ios::binary);
            bin = Bytes(std::istreambuf_iterator<char>(in), {});
        }
        Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'Z', 'H', 'D', 'B'};
        AddChunk(file, "hdr ", header);
        AddChunk(file, "ver ", Bytes(kHdbVersionTextSize, 'v'));
        AddChunk(file, "bin ", bin);
        // The RIFF size leaves out the first 8 bytes, so it can be filled in only once all chunks
        // are added: a 100-byte file stores 92.
        PutLe32(file, 4, static_cast<std::uint32_t>(file.size() - 8));
        std::ofstream(root / "image.hdb", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    ~Fixture() { fs::remove_all(root); }

    fs::path root;
    HdbZipPasswords passwords;
};

void BM_Sums(benchmark::State& state) {
    Bytes image = Image();
    for (auto _ : state) {
        C_SumRV sums;
        sums.Add(image.data(), image.size());
        benchmark::DoNotOptimize(sums.WordSum());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_Sums);

void BM_Extract(benchmark::State& state) {
    // Building the fixture, including the zip run, happens before the timed loop.
    Fixture fixture(state.range(0) != 0);
    std::string hdb = (fixture.root / "image.hdb").string();
    std::string target = (fixture.root / "image.bin").string();
    for (auto _ : state) {
        C_ZVFabHeaderBinFile file;
        file.SetZipPasswords(fixture.passwords);
        file.SetTargetFile(target.c_str());
        if (!file.LoadHeaderFile(hdb.c_str(), 1)) state.SkipWithError(file.ErrorText().c_str());
    }
    // Both variants count the unpacked size, so their rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_Extract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
