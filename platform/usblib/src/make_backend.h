#pragma once

#include <memory>

#include "backend.h"
#include "settings.h"

namespace usblib {

// The back end the settings select; the sim one gets its own clock.
std::shared_ptr<Backend> MakeBackend(const LibrarySettings& settings);

}  // namespace usblib
