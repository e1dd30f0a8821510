// Free names for the temporary files of the steps (the extracted image of an
// HDB file), in a private folder (mode 0700) made once per module and removed
// with what is left in it when the module ends.
#pragma once

#include <cstddef>

constexpr std::size_t kTempPathSize = 260;
constexpr int kTempNameRetries = 100;

// Writes into path the private folder followed by name, creates that file
// empty (never through a link, never over an existing file) and closes it.
// When the name is taken, "_1", "_2", ... are appended in turn to the name as
// it stands. 1 on success; 0 (path emptied) for a name that is empty or
// holds a separator, a path that would not fit, or no free name. The caller
// removes the file when done with it.
int CreateTempFile(char path[kTempPathSize], const char* name);
