#include "usbdev/sim_clock.h"

#include <chrono>
#include <thread>

namespace usbdev {

std::uint64_t RealClock::NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::SleepUntilUs(std::uint64_t whenUs) {
    using namespace std::chrono;
    std::this_thread::sleep_until(steady_clock::time_point(microseconds(whenUs)));
}

void VirtualClock::SleepUntilUs(std::uint64_t whenUs) {
    // Never moves time backwards when several callers sleep at once.
    std::uint64_t now = now_.load();
    while (now < whenUs && !now_.compare_exchange_weak(now, whenUs)) {
    }
}

}  // namespace usbdev
