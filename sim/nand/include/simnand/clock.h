// Virtual time for the simulated SoC: a clock in nanoseconds and a queue of
// timed events. Single-threaded and deterministic: events run in time order,
// ties in the order they were scheduled.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace simnand {

using Ns = std::uint64_t;
constexpr Ns kUs = 1000;
constexpr Ns kMs = 1000 * kUs;

class VirtualClock {
public:
    using EventId = std::uint64_t;

    Ns now() const { return now_; }

    // Runs `fn` when time reaches `at` (at once on the next run if `at` is past).
    EventId schedule_at(Ns at, std::function<void()> fn);
    EventId schedule_in(Ns delay, std::function<void()> fn) {
        return schedule_at(now_ + delay, std::move(fn));
    }
    void cancel(EventId id);

    std::optional<Ns> next_event_time() const;

    // Moves time forward to `t`, running every event that falls due on the way.
    void advance_to(Ns t);
    void advance(Ns d) { advance_to(now_ + d); }

    // Runs the earliest event if it falls at or before `deadline` (time jumps to
    // it). Returns false, leaving time alone, when there is none.
    bool run_next_until(Ns deadline);

    // Called after every event; the kernel stand-in delivers interrupts here.
    void set_after_event(std::function<void()> fn) { after_event_ = std::move(fn); }

private:
    using Key = std::pair<Ns, EventId>;
    Ns now_ = 0;
    EventId next_id_ = 1;
    std::map<Key, std::function<void()>> events_;
    std::map<EventId, Ns> when_;
    std::function<void()> after_event_;
};

}  // namespace simnand
