// How a long valuation lets its host stop it: the engines count their work and, about once a
// millisecond of it, ask the hook the host installed for this thread whether to stop. A "stop"
// ends the valuation with ModelError::Interrupted; the host knows why and reports it itself.
// Without a hook nothing is ever interrupted. Hooks nest: an inner scope (a valuation started
// from inside another one) hides the outer hook until it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "model/model_error.hpp"

namespace velkor {

// Work units are rough nanoseconds of engine work: a poll about every millisecond.
inline constexpr std::int64_t kInterruptPollWork = 1'000'000;
// The work of one event, besides its vectors' entries (a few units each).
inline constexpr std::size_t kEventWork = 100;

class InterruptScope {
public:
    // True when the valuation must stop.
    using Hook = bool (*)();

    explicit InterruptScope(Hook hook) noexcept;
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    Hook outer_hook_;
    std::int64_t outer_budget_;
};

namespace detail {

struct InterruptPoll {
    InterruptScope::Hook hook = nullptr;
    std::int64_t budget = kInterruptPollWork;  // work left before the next poll
};

inline thread_local InterruptPoll interrupt_poll;

[[nodiscard]] std::expected<void, ModelError> poll_hook();

}  // namespace detail

// Counts `work` units done since the last call; asks the hook once the budget is spent.
[[nodiscard]] inline std::expected<void, ModelError> poll_interrupt(std::size_t work) {
    detail::InterruptPoll& poll = detail::interrupt_poll;
    poll.budget -= static_cast<std::int64_t>(work);
    if (poll.budget > 0) return {};
    return detail::poll_hook();
}

// Asks the hook now, whatever the budget: after work that cannot be counted (the caller's code).
[[nodiscard]] inline std::expected<void, ModelError> poll_interrupt_now() {
    return detail::poll_hook();
}

}  // namespace velkor
