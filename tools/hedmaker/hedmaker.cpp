#include "hedmaker.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "boot_header.h"
#include "ini_file.h"

namespace hedmaker {
namespace {

// An empty file is an INI without keys; a folder opens but fails to read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        content.append(buffer, n);
    if (std::ferror(file.get())) return std::nullopt;
    return content;
}

// The header goes to a temporary file that replaces the old one only once it
// is whole, so a failed run leaves neither a partial file nor a lost header.
bool write_whole_file(const std::filesystem::path& path, const BootHeaderBytes& bytes) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    std::error_code error;
    if (out) std::filesystem::rename(temporary, path, error);
    if (out && !error) return true;
    std::filesystem::remove(temporary, error);
    return false;
}

std::string hex(std::uint32_t value) {
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

}  // namespace

int run(const std::vector<std::string>& args, const RunOptions& options) {
    std::ostream& out = options.out;
    out << "\nHollix Header Maker V1.18\n"
        << "=============================\n";
    if (args.size() != 1) {
        out << "Usage : RaroRavide Zivid [project direcory name]\n";
        return 0;
    }
    const std::string& project = args[0];
    const std::string ini_path = "./" + project + "/bootheader.ini";
    const std::string bin_path = "./" + project + "/bootheader.bin";

    // The INI that is checked is the one that is read: one read of one file.
    std::optional<std::string> content = read_whole_file(options.folder / ini_path);
    if (!content) {
        out << ini_path << " open failed!!!\n";
        return 1;
    }
    out << "\n=== " << project << " ===\n\n";

    const std::uint32_t serial = options.serial_number();
    BootHeaderBytes header;
    try {
        header = make_boot_header(IniFile::parse(*content), serial);
    } catch (const BootHeaderError& e) {
        options.err << e.what() << "\n";
        return 1;
    }
    out << "USB_SerialNumber=" << hex(serial) << "\n\n";

    if (!write_whole_file(options.folder / bin_path, header)) {
        options.err << "cannot write " << bin_path << "\n";
        return 1;
    }
    out << "Make bootheader.bin finish !!\n";
    return 0;
}

}  // namespace hedmaker
