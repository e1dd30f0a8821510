// A board's flash as a file: every stored page of every chip, so that a later
// process (a second updater run) finds what an earlier one wrote.
#pragma once

#include <string>

namespace simnand {
class Soc;
}

namespace board {

// Writes the pages of the SoC's chips to `path` (through a temporary file in
// the same folder, renamed when complete). Throws std::runtime_error.
void save_flash_image(simnand::Soc& soc, const std::string& path);
// Puts the pages of `path` back into the SoC's chips, which must be the ones
// the image was saved from (same chip selects and presets). Throws
// std::runtime_error and changes no chip when the file does not fit.
void load_flash_image(simnand::Soc& soc, const std::string& path);

}  // namespace board
