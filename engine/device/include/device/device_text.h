// Texts that come from devices and hubs (names, descriptions) go into
// fixed-size record fields and from there into logs and the operator's view.
#pragma once

#include <cstddef>

// Copies the text into a field of `size` bytes: cut at a whole character so
// that it fits with its end, control characters replaced, so a device cannot
// break or forge a log line. A null text gives an empty field.
void CopyDeviceText(char* field, std::size_t size, const char* text);

template <std::size_t N>
void CopyDeviceText(char (&field)[N], const char* text) {
    CopyDeviceText(field, N, text);
}
