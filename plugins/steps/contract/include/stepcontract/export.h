// Marks a plug-in's factory as its one export; everything else in a plug-in
// is built with hidden visibility.
#pragma once

#define FABRINO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
