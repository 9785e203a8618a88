/*
 * Carries out the lazy masking of TrackCashflows: mask stamps the paths it zeroes in zeroed_by_
 * with a rising mask number, each record remembers how many masks it reflects, and
 * bring_up_to_date applies the pending ones before scale or take reads it. The compact choice
 * record is edited directly by choose, mask and scale and emptied by take_choices, while take
 * empties the ordinary records and restarts the mask numbering.
 */
#include "ledger/track_cashflows.hpp"

#include <utility>

namespace velkor {

std::expected<void, LengthMismatch> TrackCashflows::insert(std::uint64_t event,
                                                           ValueVector amounts) {
    // A one-entry record is allowed only in compact mode; otherwise each record holds one amount
    // per path.
    if (amounts.size() != paths_ && !(compact_ && amounts.size() == 1))
        return std::unexpected(LengthMismatch{paths_, amounts.size()});
    // Earlier masks do not apply to a record made after them.
    records_.insert_or_assign(event, Record{std::move(amounts), masks_});
    return {};
}

std::expected<void, LengthMismatch> TrackCashflows::mask(std::span<const bool> zero) {
    if (zero.size() != paths_) return std::unexpected(LengthMismatch{paths_, zero.size()});
    if (!chosen_.empty()) {
        // Where this mask's choice is taken, the later choice pays nothing (the choice then
        // records itself there).
        std::uint64_t* chosen = chosen_.data();
        double* amounts = chosen_amounts_.data();
        for (std::size_t i = 0; i < paths_; ++i)
            if (zero[i]) {
                chosen[i] = kNoEvent;
                amounts[i] = 0.0;
            }
    }
    // With no records there is nothing to zero, and a later record starts at the current count, so
    // no mask number is spent.
    if (records_.empty()) return {};
    // Allocated on the first mask with records to affect; from then on it exists whenever masks_
    // is above 0, which bring_up_to_date relies on.
    if (zeroed_by_.empty()) zeroed_by_.assign(paths_, 0);
    const std::uint64_t number = ++masks_;
    std::uint64_t* __restrict stamp = zeroed_by_.data();
    const bool* __restrict z = zero.data();
    // Only the latest stamp per path is kept: a record is zeroed in a path exactly when some mask
    // after it touched that path, which the latest stamp shows.
    for (std::size_t i = 0; i < paths_; ++i) stamp[i] = z[i] ? number : stamp[i];
    return {};
}

void TrackCashflows::bring_up_to_date(Record& record) const {
    if (record.masks_applied == masks_) return;
    const std::uint64_t applied = record.masks_applied;
    const std::uint64_t* __restrict stamp = zeroed_by_.data();
    if (record.amounts.size() == 1) {
        // The same in every path until a mask zeroes some of them.
        bool split = false;
        // Example: a record inserted at mask count 2 is split when mask 3 stamps path 0 (3 > 2); a
        // path last stamped by mask 1 is left alone.
        for (std::size_t i = 0; i < paths_; ++i) split = split || stamp[i] > applied;
        if (!split) {
            record.masks_applied = masks_;
            return;
        }
        record.amounts = ValueVector(paths_, record.amounts[0]);
    }
    double* __restrict a = record.amounts.data();
    // A mask sets the entry to 0.0; it is not a product, so a NaN entry becomes 0.0 too.
    for (std::size_t i = 0; i < paths_; ++i) a[i] = stamp[i] > applied ? 0.0 : a[i];
    record.masks_applied = masks_;
}

std::expected<void, LengthMismatch> TrackCashflows::scale(const ValueVector& factors) {
    if (factors.size() != paths_ && factors.size() != 1)
        return std::unexpected(LengthMismatch{paths_, factors.size()});
    if (!chosen_amounts_.empty()) {
        double* a = chosen_amounts_.data();
        auto scaled =
            for_each_broadcast(paths_, factors, [a](std::size_t i, double f) { a[i] *= f; });
        if (!scaled) return scaled;
    }
    for (auto& [event, record] : records_) {
        // Pending masks came first, so they are applied first: a NaN factor on a zeroed path gives
        // NaN, as eager zeroing then scaling would.
        bring_up_to_date(record);
        // A one-entry record stays compact under a single factor and is expanded only for per-path
        // factors.
        if (record.amounts.size() == 1 && factors.size() != 1)
            record.amounts = ValueVector(paths_, record.amounts[0]);
        double* a = record.amounts.data();
        // Scales are applied one by one: a product of several factors would round differently.
        auto scaled = for_each_broadcast(record.amounts.size(), factors,
                                         [a](std::size_t i, double f) { a[i] *= f; });
        if (!scaled) return scaled;
    }
    return {};
}

void TrackCashflows::choose(std::uint64_t event, std::span<const bool> wins,
                            const ValueVector& value) {
    if (chosen_.empty()) {
        chosen_ = ChoiceVector(paths_, kNoEvent);
        chosen_amounts_ = ValueVector(paths_, 0.0);
    }
    const bool pays = !(value.size() == 1 && value[0] == 0.0);
    if (pays) recorded_.push_back(event);
    std::uint64_t* chosen = chosen_.data();
    double* amounts = chosen_amounts_.data();
    const double* v = value.data();
    const bool one = value.size() == 1;
    // Expects wins of paths_ entries and value of one or paths_ entries.
    for (std::size_t i = 0; i < paths_; ++i)
        if (wins[i]) {
            chosen[i] = pays ? event : kNoEvent;
            amounts[i] = pays ? v[one ? 0 : i] : 0.0;
        }
}

TrackCashflows::ChoiceRecord TrackCashflows::take_choices() {
    // Moving out empties chosen_, so the next choose starts afresh with every path at kNoEvent.
    ChoiceRecord record{std::exchange(chosen_, ChoiceVector()),
                        std::exchange(chosen_amounts_, ValueVector()),
                        ChoiceVector(std::span<const std::uint64_t>(recorded_))};
    recorded_.clear();
    return record;
}

std::unordered_map<std::uint64_t, ValueVector> TrackCashflows::take() {
    std::unordered_map<std::uint64_t, ValueVector> out;
    out.reserve(records_.size());
    for (auto& [event, record] : records_) {
        bring_up_to_date(record);
        out.emplace(event, std::move(record.amounts));
    }
    records_.clear();
    zeroed_by_.clear();
    // Restarting at 0 holds only because no record is left to compare against it.
    masks_ = 0;
    return out;
}

}  // namespace velkor
