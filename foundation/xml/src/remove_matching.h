// Removing every entry of a list that a test accepts, in one pass.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace zvxml {

// Removes every entry `match` accepts, handing each to `removed` as it is
// found, and closes the gaps while keeping the order of the rest: every entry
// that stays moves at most once. Returns the number removed. `removed` must
// not touch the list.
template <typename T, typename Match, typename Removed>
std::size_t RemoveMatching(std::vector<T>& items, Match&& match, Removed&& removed) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (match(items[i])) {
            removed(items[i]);
            continue;
        }
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    const std::size_t count = items.size() - kept;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
    return count;
}

}  // namespace zvxml
