/*
 * Settles one event's value into a track's present value in the ledger and, as the stat flags ask,
 * records the cashflows and choices that go with it. one_track_event compares a choice op's value
 * with the continuation through compare and mark_wins, makes its records, then applies the op.
 * one_track_decision takes the exercise mask from outside instead, and one_track_weights blends by
 * per-path weights. The records of each of these methods are made before the present value
 * changes. mark_wins keeps its marks in the ledger's exercise_ buffer and hands out a span into
 * it.
 */
#include "ledger/settlement.hpp"

#include <utility>

namespace velkor {

namespace {

// write(i, wins) for every path, where wins says whether value[i] beats pv[i] under a choice
// op. Comparisons are strict and false for NaN, so ties and missing values never win.
template <class Write>
std::expected<void, LengthMismatch> compare(const Op& op, const ValueVector& pv,
                                            const ValueVector& value, Write write) {
    const double* p = pv.data();
    if (op.is<Op::Max>())
        return for_each_broadcast(pv.size(), value,
                                  [&](std::size_t i, double x) { write(i, x > p[i]); });
    if (op.is<Op::Min>())
        return for_each_broadcast(pv.size(), value,
                                  [&](std::size_t i, double x) { write(i, x < p[i]); });
    // Only Max and Min are compared; any other op writes nothing and succeeds.
    return {};
}

// A one-entry 0.0 stands for "nothing paid": such a choice records no cashflow of its own.
bool is_single_zero(const ValueVector& v) { return v.size() == 1 && v[0] == 0.0; }

}  // namespace

std::expected<void, LengthMismatch> update_choice(const ValueVector& pv, ChoiceVector& choice,
                                                  const ValueVector& value, const Op& op,
                                                  std::uint64_t mark) {
    // choice must already hold one mark per path of pv; the error reports pv's length first, then
    // choice's.
    if (choice.size() != pv.size())
        return std::unexpected(LengthMismatch{pv.size(), choice.size()});
    std::uint64_t* c = choice.data();
    return compare(op, pv, value, [c, mark](std::size_t i, bool wins) {
        // Losing paths keep their earlier mark, so each path ends with the mark of the last call
        // it won; mark 1 on a zeroed vector with wins {true,false} gives {1,0}.
        c[i] = wins ? mark : c[i];
    });
}

std::expected<ValueVector, LengthMismatch> filter(std::span<const bool> mask,
                                                  const ValueVector& value) {
    // Each entry is set by the loop below before out is returned; on a length error out is dropped
    // unread.
    ValueVector out = ValueVector::uninitialized(mask.size());
    double* o = out.data();
    const bool* m = mask.data();
    auto done = for_each_broadcast(mask.size(), value,
                                   [o, m](std::size_t i, double x) { o[i] = m[i] ? x : 0.0; });
    if (!done) return std::unexpected(done.error());
    return out;
}

std::expected<void, LedgerError> Ledger::one_track_event(const Op& op, TrackKey track,
                                                         ValueVector value, EventIndex event,
                                                         std::uint32_t flags) {
    // The length is checked before any record or present value is touched, so a refused value
    // leaves the ledger as it was.
    if (auto ok = check_length(track, value); !ok) return ok;

    // Both records compare against the continuation value before the op changes it.
    if ((flags & stat_flags::cashflow) != 0) {
        if (op.is<Op::Add>()) {
            // An Add pays its whole value, so it is stored as it stands.
            if (auto stored = cf_insert(event, track, value); !stored) return stored;
        } else if (op.is_choice()) {
            auto wins = mark_wins(op, track, value);
            if (!wins) return std::unexpected(std::move(wins.error()));
            if (auto stored = record_choice_cashflow(track, value, *wins, event); !stored)
                return stored;
        }
    }

    if ((flags & stat_flags::choices) != 0 && op.is_choice() && compact_) {
        // Marked again because the cashflow branch above runs only under its own flag; the same
        // buffer is rewritten.
        auto wins = mark_wins(op, track, value);
        if (!wins) return std::unexpected(std::move(wins.error()));
        record_choice(event, track, *wins);
    } else if ((flags & stat_flags::choices) != 0 && op.is_choice()) {
        const ValueVector& pv = pv_or_zero(track);
        // Without compact records each choice event gets its own full vector: 1 where the event
        // won, 0 elsewhere.
        ChoiceVector chosen(size_, 0);
        if (auto marked = update_choice(pv, chosen, value, op, 1); !marked)
            return for_track(track, marked);
        choices_.insert(event, track, std::move(chosen));
    }

    ValueVector* found = find_pv(track);
    if (found == nullptr) {
        // The track's first settlement: the op against its zero continuation, written over
        // the value, which becomes the present value; no vector of zeros is filled first.
        if (auto applied = op.apply_to_zero(value); !applied) {
            // On a failed op the track still gets a present value of size_ zeros before the error
            // is returned.
            set_pv(track, ValueVector(size_, 0.0));
            return std::unexpected(LedgerError::OpError{std::move(applied.error())});
        }
        // The value has one entry or `size`.
        auto full = broadcast_to(std::move(value), size_);
        // A value that cannot be broadcast to size_ leaves the track without a present value.
        if (!full) return for_track(track, std::unexpected(full.error()));
        set_pv(track, std::move(*full));
        return {};
    }
    // A present value that already exists is updated in place by op.apply, which reports its own
    // errors.
    if (auto applied = op.apply(*found, value); !applied)
        return std::unexpected(LedgerError::OpError{std::move(applied.error())});
    return {};
}

std::expected<std::span<const bool>, LedgerError> Ledger::mark_wins(const Op& op,
                                                                    TrackKey track,
                                                                    const ValueVector& value) {
    const ValueVector& pv = pv_or_zero(track);
    // Reallocated only when the path count changed, so repeated choices reuse one allocation.
    if (exercise_.size() != size_) exercise_ = FlatVector<bool>(size_);
    bool* e = exercise_.data();
    auto marked = compare(op, pv, value, [e](std::size_t i, bool wins) { e[i] = wins; });
    if (!marked)
        return std::unexpected(
            LedgerError::LengthMismatch{track, marked.error().left, marked.error().right});
    // The span stays valid only until the next mark_wins, which overwrites the same buffer.
    return exercise_.span();
}

std::expected<void, LedgerError> Ledger::record_choice_cashflow(TrackKey track,
                                                                const ValueVector& value,
                                                                std::span<const bool> wins,
                                                                EventIndex event) {
    // Where this event's value wins, the later cashflows of the track are not paid.
    if (auto masked = cf_mask(track, wins); !masked) return masked;
    // Compact records keep one per-path record of the paying choice for the track, so the value
    // goes over whole with the wins.
    if (compact_) {
        records_of(track).choose(event, wins, value);
        return {};
    }
    // A single 0.0 pays nothing, so only the mask above takes effect.
    if (is_single_zero(value)) return {};
    // The cashflow is the value where the event wins and 0.0 elsewhere; the mask ran first, so
    // this new record is not zeroed by its own wins.
    auto paid = filter(wins, value);
    if (!paid) return for_track(track, std::unexpected(paid.error()));
    return cf_insert(event, track, std::move(*paid));
}

std::expected<void, LedgerError> Ledger::one_track_decision(TrackKey track, ValueVector value,
                                                            std::span<const bool> exercise,
                                                            EventIndex event,
                                                            std::uint32_t flags) {
    if (auto ok = check_length(track, value); !ok) return ok;
    // The exercise mask comes from outside and must match the path count exactly; unlike value, it
    // is never broadcast.
    if (exercise.size() != size_)
        return std::unexpected(LedgerError::LengthMismatch{track, size_, exercise.size()});
    if ((flags & stat_flags::cashflow) != 0)
        if (auto stored = record_choice_cashflow(track, value, exercise, event); !stored)
            return stored;
    if ((flags & stat_flags::choices) != 0) record_choice(event, track, exercise);
    // The decision is taken as given, with no comparison: exercise {true,false}, value {7} and
    // present value {3,4} give {7,4}.
    double* p = pv_or_zero(track).data();
    const bool* e = exercise.data();
    return for_track(track, for_each_broadcast(size_, value, [p, e](std::size_t i, double v) {
                         p[i] = e[i] ? v : p[i];
                     }));
}

std::expected<void, LedgerError> Ledger::one_track_weights(const ValueVector& weights,
                                                           TrackKey track, ValueVector value,
                                                           EventIndex event,
                                                           std::uint32_t flags) {
    if (auto ok = check_length(track, weights); !ok) return ok;
    if (auto ok = check_length(track, value); !ok) return ok;

    if ((flags & stat_flags::cashflow) != 0) {
        // Later cashflows are paid only in the part of each path the event does not replace.
        auto kept = combine(ValueVector{1.0}, weights, minus);
        if (!kept) return for_track(track, std::unexpected(kept.error()));
        // Earlier cashflows shrink by kept before this event's payment is inserted, so the new
        // record is not scaled.
        if (auto scaled = cf_scale(track, *kept); !scaled) return scaled;
        if (!is_single_zero(value)) {
            // The event pays value times weight; a single 0.0 value records nothing.
            auto paid = combine(weights, value, times);
            if (!paid) return for_track(track, std::unexpected(paid.error()));
            if (auto stored = cf_insert(event, track, std::move(*paid)); !stored) return stored;
        }
    }

    double* p = pv_or_zero(track).data();
    return for_track(track, for_each_broadcast(size_, weights, value,
                                               [p](std::size_t i, double w, double v) {
                                                   // Continuation and value blended by weight: p 10, w
                                                   // 0.25, v 2 gives 7.5 + 0.5 = 8.
                                                   p[i] = p[i] * (1.0 - w) + v * w;
                                               }));
}

}  // namespace velkor
