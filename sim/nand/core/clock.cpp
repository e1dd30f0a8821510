/*
 * Runs scheduled events in order of time, then of id, and moves the virtual time forward to each.
 * A second map gives an event's time by its id for cancel, so both maps must change together.
 */
#include "simnand/clock.h"

namespace simnand {

VirtualClock::EventId VirtualClock::schedule_at(Ns at, std::function<void()> fn) {
    // A time already past becomes now, so the clock never has to go back.
    if (at < now_) at = now_;
    EventId id = next_id_++;
    events_.emplace(Key{at, id}, std::move(fn));
    when_.emplace(id, at);
    return id;
}

void VirtualClock::cancel(EventId id) {
    auto it = when_.find(id);
    if (it == when_.end()) return;
    events_.erase(Key{it->second, id});
    when_.erase(it);
}

std::optional<Ns> VirtualClock::next_event_time() const {
    if (events_.empty()) return std::nullopt;
    return events_.begin()->first.first;
}

bool VirtualClock::run_next_until(Ns deadline) {
    if (events_.empty() || events_.begin()->first.first > deadline) return false;
    auto node = events_.extract(events_.begin());
    when_.erase(node.key().second);
    if (node.key().first > now_) now_ = node.key().first;
    // The event may schedule or cancel others, so it runs after removal.
    node.mapped()();
    if (after_event_) after_event_();
    return true;
}

void VirtualClock::advance_to(Ns t) {
    // Events scheduled by these events run in this call too if due by t.
    while (run_next_until(t)) {
    }
    if (t > now_) now_ = t;
}

}  // namespace simnand
