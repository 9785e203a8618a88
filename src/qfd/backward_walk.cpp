/*
 * Steps the finite-difference state backwards from the last event's time, through a lattice of
 * regular times, down to each requested stop, and polls for an interrupt before every step. Kinks
 * are found once from the timetable. Settling a kink restarts the lattice at its time, possibly
 * with a shorter step, and arms damped steps that are each split into two implicit half steps.
 * When geometry is requested, each time the state moves to is recorded.
 */
#include "qfd/backward_walk.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "model/interrupt.hpp"
#include "qfd/grid_time.hpp"
#include "timetable/timetable.hpp"

namespace velkor {

std::vector<bool> kink_rows(const TimeTable& timetable) {
    std::vector<bool> kinks(timetable.size(), false);
    std::unordered_set<TrackKey> chosen;
    // Rows are scanned latest first, so the choice that insert reports as new for a track is its
    // last in time; choices without a track key stay false.
    for (std::size_t k = timetable.size(); k-- > 0;) {
        if (!timetable.op_at(k).is_choice()) continue;
        if (auto track = timetable.track_key_at(k)) kinks[k] = chosen.insert(*track).second;
    }
    return kinks;
}

BackwardWalk::BackwardWalk(const FDCN& model, FdState& state, const TimeTable& timetable,
                           std::int64_t h)
    : model_(model),
      state_(state),
      settings_(model.grid_params().walk),
      pricing_ts_(model.grid_params().pricing_ts),
      h_(h),
      regular_(step_earlier(state.ts, h)) {
    if (settings_.refined()) {
        kinks_ = kink_rows(timetable);
        restart(state.ts);
    }
    if (settings_.geometry) times_.push_back(state.ts);
}

void BackwardWalk::restart(std::int64_t ts) {
    if (settings_.kink_steps > 0) {
        std::int64_t ahead;
        const auto steps = static_cast<std::int64_t>(std::min<std::size_t>(
            settings_.kink_steps, std::numeric_limits<std::int64_t>::max()));
        // Only a positive distance to the pricing time, computed without overflow, shrinks the
        // step: 1000 ms over 4 kink steps gives 250, which is kept only if it is below h_, and
        // never below 1. h_ carries over, so later restarts never grow it back.
        if (!__builtin_sub_overflow(ts, pricing_ts_, &ahead) && ahead > 0)
            h_ = std::clamp<std::int64_t>(ahead / steps, 1, h_);
    }
    regular_ = step_earlier(ts, h_);
}

void BackwardWalk::settled(std::size_t row, std::int64_t ts) {
    if (row >= kinks_.size() || !kinks_[row]) return;
    restart(ts);
    damping_left_ = settings_.damping_steps;
}

std::expected<void, ModelError> BackwardWalk::walk_to(std::int64_t stop) {
    // A step's work grows with the grid and the tracks stepped (a few units per entry).
    const auto step_work = [&] {
        // For example, 100 grid points and 2 tracks cost kEventWork + 2400.
        return kEventWork + 8 * state_.n_grid * (1 + state_.ledger.tracks());
    };
    for (; regular_ > stop; regular_ = step_earlier(regular_, h_)) {
        if (auto polled = poll_interrupt(step_work()); !polled) return polled;
        if (auto stepped = step_to(regular_); !stepped) return stepped;
    }
    // The loop stops before reaching stop, so the last interval always ends exactly at stop.
    if (auto polled = poll_interrupt(step_work()); !polled) return polled;
    return step_to(stop);
}

std::expected<void, ModelError> BackwardWalk::step_to(std::int64_t target) {
    if (damping_left_ == 0 || !steps_between(state_.ts, target))
        return step(target, StepScheme::crank_nicolson);
    --damping_left_;
    // Halfway, rounded towards the later end: the walk never overshoots.
    const std::int64_t half = state_.ts - (state_.ts - target) / 2;
    if (auto first = step(half, StepScheme::implicit); !first) return first;
    return step(target, StepScheme::implicit);
}

std::expected<void, ModelError> BackwardWalk::step(std::int64_t target, StepScheme scheme) {
    const std::int64_t before = state_.ts;
    if (auto stepped = step_back(model_, state_, target, scheme); !stepped) return stepped;
    // A step that leaves the time unchanged adds nothing, so consecutive recorded times differ.
    if (settings_.geometry && state_.ts != before) times_.push_back(state_.ts);
    return {};
}

std::expected<GridGeometry, ModelError> BackwardWalk::geometry() const {
    GridGeometry out{state_.grid, FlatVector<std::int64_t>(std::span<const std::int64_t>(times_)),
                     ValueVector(times_.size(), 0.0)};
    for (std::size_t j = 1; j < times_.size(); ++j) {
        auto shift = model_.grid_shift(times_[j - 1], times_[j]);
        if (!shift) return std::unexpected(std::move(shift.error()));
        out.shifts[j] = *shift;
    }
    if (times_.size() > 1) {
        // The first time has no preceding interval, so it borrows the first step's shift.
        out.shifts[0] = out.shifts[1];
    } else if (!times_.empty()) {
        // No step was taken: the shift of one regular step that would end here, if the
        // curves reach that far.
        out.shifts[0] = std::numeric_limits<double>::quiet_NaN();
        std::int64_t later;
        if (!__builtin_add_overflow(times_[0], h_, &later))
            if (auto shift = model_.grid_shift(later, times_[0])) out.shifts[0] = *shift;
    }
    return out;
}

}  // namespace velkor
