/*
 * Runs the backward induction for the forward-sweep engines: drain_backward hands each saved
 * event, last first, to a visitor that makes one ledger settlement on the event's track. Pay and
 * track-reference states go through settle, which calls decide when a rule is given and the op is
 * a choice, and one_track_event otherwise; conditional payments go to one_track_weights. decide
 * asks the rule for an exercise mask against the present value so far and passes it to
 * one_track_decision. Each event first polls for an interrupt.
 */
#include "model/forward_model.hpp"

#include "model/interrupt.hpp"

namespace velkor {
namespace {

template <class T, class E>
std::expected<void, ModelError> as_model_error(std::expected<T, E> result) {
    // The success value is dropped; only the error is carried over, as a ModelError.
    if (!result) return std::unexpected(ModelError(std::move(result.error())));
    return {};
}

// A choice settled where the rule says, against the track's continuation so far.
std::expected<void, ModelError> decide(Ledger& ledger, ExerciseRule& rule, const Op& op,
                                       std::uint64_t track, ValueVector value,
                                       std::size_t event, std::uint32_t flags) {
    // A value the ledger cannot hold is refused as every settlement refuses it.
    if (value.size() != 1 && value.size() != ledger.size())
        return as_model_error(ledger.one_track_event(op, track, std::move(value), event, flags));
    // When pv_vec gives no vector, the rule sees a continuation of ledger.size() zeros, built only
    // in that case.
    auto settled = ledger.pv_vec(track);
    const ValueVector none = settled ? ValueVector() : ValueVector(ledger.size(), 0.0);
    auto exercise = rule.exercise(event, op, value, settled ? settled->get() : none);
    if (!exercise) return std::unexpected(std::move(exercise.error()));
    // The rule's mask replaces the path-wise comparison; one_track_decision does not repeat it.
    return as_model_error(
        ledger.one_track_decision(track, std::move(value), exercise->span(), event, flags));
}

}  // namespace

std::expected<void, ModelError> evolve_pvs_backward(FwdModelStateGeneric& state,
                                                    const TimeTable& timetable,
                                                    std::uint32_t flags, ExerciseRule* rule) {
    Ledger& ledger = state.ledger;
    auto settle = [&](std::size_t event, std::uint64_t track,
                      ValueVector value) -> std::expected<void, ModelError> {
        const Op& op = timetable.op_at(event);
        if (rule != nullptr && op.is_choice())
            return decide(ledger, *rule, op, track, std::move(value), event, flags);
        return as_model_error(ledger.one_track_event(op, track, std::move(value), event, flags));
    };
    // The work reported per event is kEventWork plus 4 per path.
    const std::size_t work = kEventWork + 4 * ledger.size();
    return state.graph.drain_backward([&](std::size_t event, EvState& saved) {
        if (auto polled = poll_interrupt(work); !polled) return polled;
        return std::visit(
            [&](auto& s) -> std::expected<void, ModelError> {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, EvState::Unsaved>) {
                    // An event with nothing saved settles nothing.
                    return {};
                } else {
                    auto track = timetable.track_key_at(event);
                    if (!track) return std::unexpected(ModelError(std::move(track.error())));
                    if constexpr (std::is_same_v<S, EvState::Pay>) {
                        return settle(event, *track, std::move(s.value));
                    } else if constexpr (std::is_same_v<S, EvState::TrackRef>) {
                        // The referenced track as settled so far: its later rows only.
                        auto referenced = ledger.pv_vec(s.track);
                        // Unlike decide, a referenced track with no present value is an error
                        // here, not a zero continuation.
                        if (!referenced)
                            return std::unexpected(ModelError(std::move(referenced.error())));
                        // A copy is settled, so the referenced track's own vector is neither moved
                        // nor changed.
                        return settle(event, *track, ValueVector(referenced->get()));
                    } else {
                        // Conditional payments blend by their saved weights and never reach the
                        // rule.
                        return as_model_error(ledger.one_track_weights(
                            s->weights, *track, std::move(s->value), event, flags));
                    }
                }
            },
            saved.value);
    });
}

}  // namespace velkor
