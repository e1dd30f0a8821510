// The Hedmaker command: reads ./<project>/bootheader.ini and writes
// ./<project>/bootheader.bin, talking to the operator on the console.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "boot_header.h"

namespace hedmaker {

struct RunOptions {
    // Folder the relative project paths start from; empty for the current folder.
    std::filesystem::path folder;
    std::ostream& out;
    std::ostream& err;
    std::function<std::uint32_t()> serial_number = random_serial_number;
};

// args are the command-line arguments after the program name. Returns the exit code.
int run(const std::vector<std::string>& args, const RunOptions& options);

}  // namespace hedmaker
