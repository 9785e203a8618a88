/*
 * Swaps this thread's interrupt hook in and out with each scope, and asks the current hook once a
 * poll finds the work budget spent.
 */
#include "model/interrupt.hpp"

namespace velkor {

InterruptScope::InterruptScope(Hook hook) noexcept
    : outer_hook_(detail::interrupt_poll.hook), outer_budget_(detail::interrupt_poll.budget) {
    detail::interrupt_poll = {hook, kInterruptPollWork};
}

InterruptScope::~InterruptScope() { detail::interrupt_poll = {outer_hook_, outer_budget_}; }

namespace detail {

std::expected<void, ModelError> poll_hook() {
    InterruptPoll& poll = interrupt_poll;
    // The budget is refilled before the hook is asked, so a hook that says to go on is next asked
    // only after another full budget of work.
    poll.budget = kInterruptPollWork;
    if (poll.hook != nullptr && poll.hook()) return std::unexpected(ModelError::Interrupted{});
    return {};
}

}  // namespace detail
}  // namespace velkor
