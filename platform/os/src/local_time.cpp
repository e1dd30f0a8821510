/*
 * Gives the local wall-clock time as a SystemTime, from the system clock or from an installed
 * source. The atomic flag lets LocalTime skip the mutex while no source is set; the source itself
 * is read, called and replaced only under SourceMutex.
 */
#include "os/local_time.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace os {

namespace {

std::atomic<bool> g_source_installed{false};

std::mutex& SourceMutex() {
    static std::mutex mutex;
    return mutex;
}

LocalTimeSource& Source() {
    static LocalTimeSource source;
    return source;
}

SystemTime ClockNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return SystemTime{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                      static_cast<uint16_t>(local.tm_wday), static_cast<uint16_t>(local.tm_mday),
                      static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                      // A leap second shows as :59, as the record has no room for :60.
                      static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
                      static_cast<uint16_t>(now.tv_nsec / 1000000)};
}

}  // namespace

SystemTime LocalTime() {
    if (g_source_installed.load(std::memory_order_acquire)) {
        std::lock_guard lock(SourceMutex());
        // Checked again because the source may have been removed after the flag was read. It runs
        // with the mutex held, so a source must not call LocalTime or SetLocalTimeSource.
        if (Source()) return Source()();
    }
    return ClockNow();
}

void SetLocalTimeSource(LocalTimeSource source) {
    std::lock_guard lock(SourceMutex());
    Source() = std::move(source);
    g_source_installed.store(static_cast<bool>(Source()), std::memory_order_release);
}

struct FixedLocalTime::Shared {
    std::mutex mutex;
    SystemTime time;
};

FixedLocalTime::FixedLocalTime(SystemTime time) : shared_(new Shared{{}, time}) {
    Shared* shared = shared_.get();
    SetLocalTimeSource([shared] {
        std::lock_guard lock(shared->mutex);
        return shared->time;
    });
}

FixedLocalTime::~FixedLocalTime() {
    // Takes the source mutex and so waits for a call in progress; afterwards no caller can reach
    // shared_ through the lambda, and it can be freed.
    SetLocalTimeSource({});
}

void FixedLocalTime::Set(SystemTime time) {
    std::lock_guard lock(shared_->mutex);
    shared_->time = time;
}

}  // namespace os
