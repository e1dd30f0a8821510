// The debugger output: trace lines of locks, threads and per-device logs go
// here. Off by default (see kDebugOutputVariable); while off, a trace costs one atomic load and callers
// can skip formatting by asking DebugOutputOn() first.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// Receives each text as one piece, as it was written. Called under the
// output's own lock: a sink must not write to the debugger output itself.
using DebugSink = std::function<void(std::string_view text)>;

namespace detail {
extern std::atomic<bool> debug_output_on;
void DeliverDebugOutput(std::string_view text);
}  // namespace detail

inline bool DebugOutputOn() {
    return detail::debug_output_on.load(std::memory_order_relaxed);
}

inline void DebugOutput(std::string_view text) {
    if (DebugOutputOn()) detail::DeliverDebugOutput(text);
}

// Formats only when the output is on.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// With this environment variable set to "stderr", every module sends its
// output to the standard error from the start.
inline constexpr const char* kDebugOutputVariable = "FABRINO_DEBUG_OUTPUT";

// Installs a sink (an empty one turns the output off); returns the previous.
DebugSink ExchangeDebugSink(DebugSink sink);

// Collects every text written while it lives, for tests; restores the
// previous sink when it ends.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> Texts() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    DebugSink previous_;
};

}  // namespace os
