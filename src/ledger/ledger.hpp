// The result of one valuation: each track's present value, one entry per path or grid point,
// with the optional choice and cashflow records. Every stored vector has exactly `size` entries;
// a track without a present value is worth zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/value_vector.hpp"
#include "core/vector_ops.hpp"
#include "ledger/ledger_error.hpp"
#include "ledger/record_map.hpp"
#include "ledger/track_cashflows.hpp"

namespace velkor {

class Op;

using TrackKey = std::uint64_t;
using EventIndex = std::uint64_t;

// The statistics flags: which results are reported, and which records the settlement keeps.
namespace stat_flags {
inline constexpr std::uint32_t pv_vec = 1;
inline constexpr std::uint32_t choices = 2;
inline constexpr std::uint32_t cashflow = 8;
}  // namespace stat_flags

class Ledger {
public:
    explicit Ledger(std::size_t size);

    // Keep choice and cashflow records compact (see track_cashflows.hpp): choices as bits, 64
    // paths to a word; cashflows the same in every path as one entry; a track's choice
    // cashflows as one record of the paying choice per path. Set before anything is recorded.
    void keep_compact_records() noexcept { compact_ = true; }
    [[nodiscard]] bool compact_records() const noexcept { return compact_; }

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    // Number of tracks holding a present value.
    [[nodiscard]] std::size_t tracks() const noexcept { return held_.size(); }

    // The track's present value, or TrackNotFound when nothing was settled on it.
    [[nodiscard]] std::expected<std::reference_wrapper<const ValueVector>, LedgerError> pv_vec(
        TrackKey track) const;

    // visit(track, values) for every track holding a present value, in no particular order.
    // The values are a span so that their length cannot change. Only the tracks holding a
    // value are visited: a grid that has dropped most of its tracks steps the few left.
    template <class Visit>
    void pvs_by_track_mut(Visit&& visit) {
        for (const TrackKey track : held_) visit(track, pvs_[track]->span());
    }

    // Sets the track's present value, for an engine that settles some events outside the
    // ledger and hands their results over; a length other than `size` is refused.
    [[nodiscard]] std::expected<void, LedgerError> insert_pv(TrackKey track, ValueVector pv);

    // Forgets the track's present value, for an engine that will not read it again; its
    // choice and cashflow records stay.
    void drop_pv(TrackKey track);

    [[nodiscard]] const ChoiceMap& choices() const noexcept { return choices_; }
    // The choice records, leaving none behind.
    [[nodiscard]] ChoiceMap take_choices();

    // Records the event's cashflow on the track (one entry is repeated to `size`), replacing
    // an earlier record of the same event. Another length is refused with TrackNotFound.
    [[nodiscard]] std::expected<void, LedgerError> cf_insert(EventIndex event, TrackKey track,
                                                             ValueVector cashflow);
    // In every record of the track so far, sets to 0.0 the paths whose mask entry is true.
    // Masking or scaling a track without records does nothing.
    [[nodiscard]] std::expected<void, LedgerError> cf_mask(TrackKey track,
                                                           std::span<const bool> mask);
    // Multiplies every record of the track by the factors (`size` entries or one).
    [[nodiscard]] std::expected<void, LedgerError> cf_scale(TrackKey track,
                                                            const ValueVector& factors);
    // The cashflow records, track by track, leaving none behind (compact: the choice
    // cashflows are apart, in take_choice_cashflows).
    [[nodiscard]] CashflowMap take_cashflows();
    // Compact: per track with choices, its choice record (TrackCashflows::take_choices).
    // Leaves none behind.
    [[nodiscard]] std::unordered_map<TrackKey, TrackCashflows::ChoiceRecord>
    take_choice_cashflows();

    // Settlement, defined in settlement.cpp.
    // Settles an event whose op is "+", ">" or "<" on its track, recording its choice and
    // cashflow as the flags ask. The value has `size` entries or one.
    [[nodiscard]] std::expected<void, LedgerError> one_track_event(const Op& op, TrackKey track,
                                                                   ValueVector value,
                                                                   EventIndex event,
                                                                   std::uint32_t flags);
    // Settles a choice event ">" or "<" whose decision was taken elsewhere: the value replaces
    // the continuation where `exercise` is true, and the records are those of a choice won in
    // exactly those paths. `exercise` has `size` entries.
    [[nodiscard]] std::expected<void, LedgerError> one_track_decision(
        TrackKey track, ValueVector value, std::span<const bool> exercise, EventIndex event,
        std::uint32_t flags);
    // Settles a conditional payment: the weights say how much of the track's continuation the
    // value replaces, path by path.
    [[nodiscard]] std::expected<void, LedgerError> one_track_weights(const ValueVector& weights,
                                                                     TrackKey track,
                                                                     ValueVector value,
                                                                     EventIndex event,
                                                                     std::uint32_t flags);

    // The exercise rules fitted during the valuation, by choice event, for an engine that
    // fits them; taking them leaves none behind.
    void insert_fit(EventIndex event, ValueVector fit) {
        fits_.insert_or_assign(event, std::move(fit));
    }
    [[nodiscard]] std::unordered_map<EventIndex, ValueVector> take_fits() {
        return std::exchange(fits_, {});
    }

private:
    // The cashflow records of a choice won where `wins` is true: later cashflows of the track
    // are not paid there, and the event pays its value there.
    [[nodiscard]] std::expected<void, LedgerError> record_choice_cashflow(
        TrackKey track, const ValueVector& value, std::span<const bool> wins, EventIndex event);
    [[nodiscard]] bool has_pv(TrackKey track) const noexcept {
        return track < pvs_.size() && pvs_[track].has_value();
    }
    // The track's present value, or null.
    [[nodiscard]] ValueVector* find_pv(TrackKey track) noexcept {
        return has_pv(track) ? &*pvs_[track] : nullptr;
    }
    // Sets the track's present value, replacing any.
    ValueVector& set_pv(TrackKey track, ValueVector pv);
    // The track's present value, created as zeros the first time it is needed.
    ValueVector& pv_or_zero(TrackKey track);
    // Refuses a vector that is neither one entry nor `size` entries long.
    [[nodiscard]] std::expected<void, LedgerError> check_length(TrackKey track,
                                                                const ValueVector& v) const;
    // A length refused below the ledger, reported for the track.
    [[nodiscard]] static std::expected<void, LedgerError> for_track(
        TrackKey track, std::expected<void, LengthMismatch> done);

    // Where the value wins the choice op against the track's continuation (held in
    // exercise_ until the next call).
    [[nodiscard]] std::expected<std::span<const bool>, LedgerError> mark_wins(
        const Op& op, TrackKey track, const ValueVector& value);
    // The track's cashflow records, made when first needed.
    TrackCashflows& records_of(TrackKey track);
    // Records where the value wins a choice, as this ledger keeps them.
    void record_choice(EventIndex event, TrackKey track, std::span<const bool> wins);

    std::size_t size_;
    bool compact_ = false;
    // By track key. The keys are positions in the track dictionary, few and dense, so a vector
    // indexed by key holds them: no hashing, and one allocation for every track.
    std::vector<std::optional<ValueVector>> pvs_;
    // The keys holding a present value, and each one's position in held_ (by key).
    std::vector<TrackKey> held_;
    std::vector<std::size_t> held_position_;
    ChoiceMap choices_;
    std::unordered_map<TrackKey, TrackCashflows> cashflows_;
    // Where the event's value wins a choice; made by the first choice event that records
    // cashflows, then reused.
    FlatVector<bool> exercise_;
    std::unordered_map<EventIndex, ValueVector> fits_;
};

}  // namespace velkor
