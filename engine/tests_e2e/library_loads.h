// Which threads loaded which libraries: this test program's dlopen records
// every library that loaded, with the thread that asked, then hands over to
// the loader. Plug-ins load their own libraries through their own copy of the
// platform code, which nothing else lets a test watch.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

namespace loadwatch {

// The threads (os::CurrentThreadId) that loaded a library whose path ends
// with `pathEnd`.
std::set<std::uint32_t> LoadingThreads(std::string_view pathEnd);

}  // namespace loadwatch
