/*
 * Keeps each track's present value in a vector indexed by track key. held_ lists the occupied keys
 * and held_position_ gives each key's place in held_, so insertion, removal and iteration over the
 * few held tracks stay cheap. Cashflow records live per track in a hash map, made on first use.
 * Choice records go to choices_, either as one 0/1 word per path or, when compact, as packed bits.
 * The take_ methods move records out and leave none behind; in compact mode take_cashflows must
 * run before take_choice_cashflows, which clears every track's records.
 */
#include "ledger/ledger.hpp"

#include <algorithm>
#include <utility>

#include "core/vector_ops.hpp"

namespace velkor {

Ledger::Ledger(std::size_t size) : size_(size) {}

std::expected<std::reference_wrapper<const ValueVector>, LedgerError> Ledger::pv_vec(
    TrackKey track) const {
    if (!has_pv(track)) return std::unexpected(LedgerError::TrackNotFound{track});
    return std::cref(*pvs_[track]);
}

std::expected<void, LedgerError> Ledger::insert_pv(TrackKey track, ValueVector pv) {
    if (pv.size() != size_)
        return std::unexpected(LedgerError::LengthMismatch{track, size_, pv.size()});
    set_pv(track, std::move(pv));
    return {};
}

ValueVector& Ledger::set_pv(TrackKey track, ValueVector pv) {
    // A few tracks take one allocation; more grow the table geometrically.
    constexpr std::size_t kFirstTracks = 8;
    if (track >= pvs_.size()) {
        // For example, the first value on track 3 gives max(4, 0, 8) = 8 slots, and track 20 with
        // 8 slots gives max(21, 16, 8) = 21. held_position_ grows in step, so it can be indexed by
        // any key below pvs_.size().
        const std::size_t slots = std::max({std::size_t{track} + 1, 2 * pvs_.size(), kFirstTracks});
        pvs_.resize(slots);
        held_position_.resize(slots);
    }
    std::optional<ValueVector>& slot = pvs_[track];
    // Only an empty slot adds the key to held_, so setting a track twice never lists it twice.
    if (!slot) {
        held_position_[track] = held_.size();
        held_.push_back(track);
    }
    slot = std::move(pv);
    return *slot;
}

void Ledger::drop_pv(TrackKey track) {
    if (!has_pv(track)) return;
    pvs_[track].reset();
    // The last held key takes the dropped one's place.
    const std::size_t position = held_position_[track];
    held_[position] = held_.back();
    held_position_[held_[position]] = position;
    held_.pop_back();
}

ValueVector& Ledger::pv_or_zero(TrackKey track) {
    if (ValueVector* pv = find_pv(track)) return *pv;
    return set_pv(track, ValueVector(size_, 0.0));
}

std::expected<void, LedgerError> Ledger::for_track(TrackKey track,
                                                   std::expected<void, LengthMismatch> done) {
    if (done) return {};
    return std::unexpected(
        LedgerError::LengthMismatch{track, done.error().left, done.error().right});
}

std::expected<void, LedgerError> Ledger::check_length(TrackKey track,
                                                      const ValueVector& v) const {
    if (v.size() == size_ || v.size() == 1) return {};
    return std::unexpected(LedgerError::LengthMismatch{track, size_, v.size()});
}

ChoiceMap Ledger::take_choices() { return std::exchange(choices_, ChoiceMap{}); }

std::expected<void, LedgerError> Ledger::cf_insert(EventIndex event, TrackKey track,
                                                   ValueVector cashflow) {
    // In compact mode a one-entry cashflow stays one entry; otherwise broadcast_to repeats it to
    // size_, and any failure there is reported as TrackNotFound.
    auto full = compact_ && cashflow.size() == 1 ? std::expected<ValueVector, LengthMismatch>(
                                                       std::move(cashflow))
                                                 : broadcast_to(std::move(cashflow), size_);
    if (!full) return std::unexpected(LedgerError::TrackNotFound{track});
    return for_track(track, records_of(track).insert(event, std::move(*full)));
}

std::expected<void, LedgerError> Ledger::cf_mask(TrackKey track, std::span<const bool> mask) {
    if (mask.size() != size_)
        return std::unexpected(LedgerError::LengthMismatch{track, size_, mask.size()});
    const auto records = cashflows_.find(track);
    if (records == cashflows_.end()) return {};
    return for_track(track, records->second.mask(mask));
}

std::expected<void, LedgerError> Ledger::cf_scale(TrackKey track, const ValueVector& factors) {
    if (auto ok = check_length(track, factors); !ok) return ok;
    const auto records = cashflows_.find(track);
    if (records == cashflows_.end()) return {};
    return for_track(track, records->second.scale(factors));
}

TrackCashflows& Ledger::records_of(TrackKey track) {
    auto records = cashflows_.find(track);
    if (records == cashflows_.end())
        records = cashflows_.emplace(track, TrackCashflows(size_, compact_)).first;
    return records->second;
}

void Ledger::record_choice(EventIndex event, TrackKey track, std::span<const bool> wins) {
    if (!compact_) {
        ChoiceVector chosen(size_, 0);
        for (std::size_t i = 0; i < size_; ++i) chosen[i] = wins[i] ? 1 : 0;
        choices_.insert(event, track, std::move(chosen));
        return;
    }
    // For example, size_ 130 takes (130 + 63) / 64 = 3 words, and path 70 sets bit 6 of word 1. In
    // both branches wins must hold at least size_ entries.
    ChoiceVector bits((size_ + 63) / 64, 0);
    for (std::size_t i = 0; i < size_; ++i)
        if (wins[i]) bits[i / 64] |= std::uint64_t{1} << (i % 64);
    choices_.insert(event, track, std::move(bits));
}

std::unordered_map<TrackKey, TrackCashflows::ChoiceRecord> Ledger::take_choice_cashflows() {
    std::unordered_map<TrackKey, TrackCashflows::ChoiceRecord> out;
    for (auto& [track, records] : cashflows_) {
        auto chosen = records.take_choices();
        if (!chosen.events.empty()) out.emplace(track, std::move(chosen));
    }
    // Clears every track's records, the non-choice ones included, so in compact mode
    // take_cashflows must be called first.
    cashflows_.clear();
    return out;
}

CashflowMap Ledger::take_cashflows() {
    CashflowMap out;
    for (auto& [track, records] : cashflows_)
        for (auto& [event, amounts] : records.take()) out.insert(track, event, std::move(amounts));
    // The compact choice records stay for take_choice_cashflows.
    if (!compact_) cashflows_.clear();
    return out;
}

}  // namespace velkor
