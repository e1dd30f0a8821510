// Local time as the eight-field calendar record the system stores and shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace os {

struct SystemTime {
    uint16_t year;
    uint16_t month;        // 1-12
    uint16_t day_of_week;  // 0-6, 0 = Sunday
    uint16_t day;          // 1-31
    uint16_t hour;         // 0-23
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};
static_assert(sizeof(SystemTime) == 16);
static_assert(offsetof(SystemTime, day_of_week) == 4);
static_assert(offsetof(SystemTime, milliseconds) == 14);

// The local clock now (or the installed source's answer).
SystemTime LocalTime();

// Seam for tests: an installed source answers LocalTime() in place of the
// clock; an empty one restores the clock.
using LocalTimeSource = std::function<SystemTime()>;
void SetLocalTimeSource(LocalTimeSource source);

// Fixes the local time while it lives (tests).
class FixedLocalTime {
public:
    explicit FixedLocalTime(SystemTime time);
    ~FixedLocalTime();
    FixedLocalTime(const FixedLocalTime&) = delete;
    FixedLocalTime& operator=(const FixedLocalTime&) = delete;
    void Set(SystemTime time);

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace os
