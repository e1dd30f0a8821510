#include "os/debug_output.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace os {

namespace detail {
std::atomic<bool> debug_output_on{false};
}

namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

DebugSink& Sink() {
    static DebugSink sink;
    return sink;
}

// Stands in for an attached debugger: one write per text, so lines of several
// modules and threads do not mix.
void WriteToStandardError(std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (written <= 0) return;
        done += static_cast<size_t>(written);
    }
}

// Every module has its own copy of this layer; the environment reaches them
// all, so each turns its output on from it when it loads.
[[maybe_unused]] const bool g_from_environment = [] {
    const char* value = std::getenv(kDebugOutputVariable);
    if (value && std::string_view(value) == "stderr") ExchangeDebugSink(WriteToStandardError);
    return true;
}();

}  // namespace

void detail::DeliverDebugOutput(std::string_view text) {
    std::lock_guard lock(SinkMutex());
    if (Sink()) Sink()(text);
}

void DebugPrintf(const char* format, ...) {
    if (!DebugOutputOn()) return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length >= 0) {
        std::string text(static_cast<size_t>(length), '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        detail::DeliverDebugOutput(text);
    }
    va_end(again);
}

DebugSink ExchangeDebugSink(DebugSink sink) {
    std::lock_guard lock(SinkMutex());
    DebugSink previous = std::move(Sink());
    Sink() = std::move(sink);
    detail::debug_output_on.store(static_cast<bool>(Sink()), std::memory_order_relaxed);
    return previous;
}

DebugCapture::DebugCapture() {
    previous_ = ExchangeDebugSink([this](std::string_view text) {
        std::lock_guard lock(mutex_);
        texts_.emplace_back(text);
    });
}

DebugCapture::~DebugCapture() {
    ExchangeDebugSink(std::move(previous_));
}

std::vector<std::string> DebugCapture::Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

void DebugCapture::Clear() {
    std::lock_guard lock(mutex_);
    texts_.clear();
}

}  // namespace os
