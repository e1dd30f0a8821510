// Image format: a line "fabrino-flash 1", then per chip a line
// "chip CS PRESET PAGE_BYTES PAGES" followed by PAGES records of an 8-byte
// little-endian page index and PAGE_BYTES bytes, then a line "end".
#include "board/flash_image.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "simnand/soc.h"

namespace board {
namespace {

constexpr const char* kMagic = "fabrino-flash 1";

[[noreturn]] void bad(const std::string& path, const std::string& what) {
    throw std::runtime_error("flash image " + path + ": " + what);
}

// Shifts rather than copying memory, so the file does not depend on the host's byte order: 0x0102
// is written as 02 01 and six zeros.
void put_index(std::ostream& out, std::uint64_t index) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(index >> (8 * i));
    out.write(bytes, 8);
}

std::uint64_t get_index(const unsigned char* bytes) {
    std::uint64_t index = 0;
    for (int i = 0; i < 8; ++i) index |= std::uint64_t{bytes[i]} << (8 * i);
    return index;
}

// Pages read for one chip, held back until the whole file has passed; the chip itself belongs to
// the board's Soc.
struct ChipPages {
    simnand::NandChip* chip;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pages;
};

}  // namespace

// Writes to a ".part" file beside the target and renames it at the end, so a failed save leaves an
// earlier image as it was.
void save_flash_image(simnand::Soc& soc, const std::string& path) {
    std::string temp = path + ".part";
    {
        // The inner scope closes the stream before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) bad(path, "cannot be written");
        out << kMagic << '\n';
        for (int cs = 0; cs < 4; ++cs) {
            simnand::NandChip* chip = soc.chip(cs);
            if (!chip) continue;
            // In index order, so that the same flash always gives the same file.
            std::vector<std::uint64_t> indexes;
            // Only pages the chip has stored are written, so the count in the chip line is theirs
            // and not the chip's capacity.
            for (const auto& [index, bytes] : chip->stored()) indexes.push_back(index);
            std::sort(indexes.begin(), indexes.end());
            out << "chip " << cs << ' ' << chip->preset().name << ' ' << chip->page_bytes() << ' '
                << indexes.size() << '\n';
            for (std::uint64_t index : indexes) {
                put_index(out, index);
                const std::vector<std::uint8_t>& bytes = chip->stored().at(index);
                out.write(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::streamsize>(bytes.size()));
            }
        }
        out << "end\n";
        out.flush();
        // Stream errors stick, so this one test after the flush covers all the writes above.
        if (!out) {
            std::remove(temp.c_str());
            bad(path, "cannot be written");
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        bad(path, "cannot be renamed into place");
    }
}

// Throws on any mismatch. Pages the image does not list are not touched, so loading over a used
// flash merges the two.
void load_flash_image(simnand::Soc& soc, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) bad(path, "cannot be read");
    std::string line;
    if (!std::getline(in, line) || line != kMagic) bad(path, "is not a flash image");
    // Everything is read and checked before any chip changes.
    std::vector<ChipPages> chips;
    // Records have no newline after them: the next line begins right behind the last page byte.
    while (std::getline(in, line) && line != "end") {
        std::istringstream words(line);
        std::string tag, preset;
        int cs = -1;
        std::uint32_t page_bytes = 0;
        std::uint64_t count = 0;
        if (!(words >> tag >> cs >> preset >> page_bytes >> count) || tag != "chip")
            bad(path, "bad line: " + line);
        simnand::NandChip* chip = soc.chip(cs);
        // Also ties page_bytes to the real chip before it sizes the record buffer.
        if (!chip || chip->preset().name != preset || chip->page_bytes() != page_bytes)
            bad(path,
                "holds chip select " + std::to_string(cs) + " with " + preset + ", which this board has not");
        const simnand::ChipGeometry& g = chip->geometry();
        // With 64 pages per block, 1024 blocks and one die this is 65536, so the highest index
        // accepted is 65535.
        std::uint64_t array_pages = std::uint64_t{g.pages_per_block} * g.blocks_per_die * g.dies;
        ChipPages pages{chip, {}};
        std::vector<unsigned char> record(8 + page_bytes);
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!in.read(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(record.size())))
                bad(path, "ends inside chip select " + std::to_string(cs));
            std::uint64_t index = get_index(record.data());
            if (index >= array_pages) bad(path, "holds a page beyond chip select " + std::to_string(cs));
            pages.pages.emplace_back(index, std::vector<std::uint8_t>(record.begin() + 8, record.end()));
        }
        chips.push_back(std::move(pages));
    }
    // The loop also stops at the end of the file; this tells a cut-off image from a complete one.
    if (line != "end") bad(path, "ends without its end line");
    // Reached only when every chip and page was accepted. A page listed twice is restored twice,
    // in file order.
    for (ChipPages& c : chips)
        for (auto& [index, bytes] : c.pages) c.chip->restore(index, std::move(bytes));
}

}  // namespace board
