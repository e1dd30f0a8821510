// Chips named by their makers' IDs, with the geometry the NAND layer's ID
// decoders give them: every block the layer may address exists, the blocks
// each die has beyond its nominal capacity included.
#pragma once

#include <string>
#include <vector>

#include "simnand/chip.h"

namespace simnand {

// The thirteen chips the layer knows by their six ID bytes, by name
// ("K9GBG08U0A", "H27UCG8T2M", ...).
const std::vector<ChipPreset>& known_id_presets();
const ChipPreset& known_id_preset(const std::string& name);
// A known chip with read-retry and SLC registers (by name) whose power-on
// values are its own: each 4 x `k` above the maker's preset (8-bit wrap), as
// chips alike by their ID differ from each other on one board.
const ChipPreset& known_id_preset_own_power_on(const std::string& name, unsigned k);

// An ONFI chip (2C 88) whose parameter page names the model the layer knows.
const ChipPreset& preset_onfi_micron();
// An ONFI chip of maker 0x89 whose device code is not one of the ONFI family:
// decoded by the classic rules.
const ChipPreset& preset_onfi_classic();
// A small-block chip: 512-byte pages, 32 pages a block, ID 20 75.
const ChipPreset& preset_small_block();
// IDs the layer does not support: an unknown maker, and a known maker with an
// unknown device code.
const ChipPreset& preset_unknown_maker();
const ChipPreset& preset_unknown_device();

}  // namespace simnand
