#include "usbdev/sim_clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <chrono>

namespace usbdev {
namespace {

// The last stretch of a real-clock sleep is spent watching the clock instead
// of sleeping: a timer wakes its thread tens of microseconds late, which at a
// 2 ms transfer would cost the modelled bus a few percent. Yielding instead
// would hand the processor to whoever waits, often for longer than that.
constexpr std::uint64_t kWatchUs = 60;

timespec TimeSpec(std::uint64_t us) {
    return {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
}

}  // namespace

std::uint64_t RealClock::NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::SleepUntilUs(std::uint64_t whenUs) {
    // The default timer slack alone makes a sleep up to 50 us late.
    thread_local const bool slackSet = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    static_cast<void>(slackSet);
    if (whenUs > kWatchUs && NowUs() < whenUs - kWatchUs) {
        // steady_clock is CLOCK_MONOTONIC in microseconds on Linux.
        const timespec until = TimeSpec(whenUs - kWatchUs);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
    while (NowUs() < whenUs) {
    }
}

void VirtualClock::SleepUntilUs(std::uint64_t whenUs) {
    // Never moves time backwards when several callers sleep at once.
    std::uint64_t now = now_.load();
    while (now < whenUs && !now_.compare_exchange_weak(now, whenUs)) {
    }
}

}  // namespace usbdev
