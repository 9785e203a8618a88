// The cashflow records of one track, one vector of path amounts per event. Masks are applied
// lazily: a mask only stamps the paths it zeroes, and a record is brought up to date before it
// is scaled or taken out, so a choice costs one pass over the paths however many records the
// track already holds. Results are those of zeroing and scaling every record eagerly, in order.
//
// Compact records (for reports that can take them) keep what is smaller: a record the same in
// every path stays one entry until a mask splits it, and the choices of the track share one
// record of the choice that pays in each path, since a choice cancels every later one where it
// is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/value_vector.hpp"
#include "core/vector_ops.hpp"

namespace velkor {

class TrackCashflows {
public:
    // Records of `paths` entries each, or compact ones.
    explicit TrackCashflows(std::size_t paths, bool compact = false)
        : paths_(paths), compact_(compact) {}

    // The event in a compact choice record of paths that no choice pays.
    static constexpr std::uint64_t kNoEvent = ~std::uint64_t{0};

    // Stores amounts (one entry per path; compact, also one for all) for the event, replacing
    // an earlier record of it.
    [[nodiscard]] std::expected<void, LengthMismatch> insert(std::uint64_t event,
                                                             ValueVector amounts);

    // Sets to 0.0, in every record stored so far, each path whose zero entry is true. zero has
    // one entry per path.
    [[nodiscard]] std::expected<void, LengthMismatch> mask(std::span<const bool> zero);

    // Multiplies every record by the factors (one per path, or a single one for all).
    [[nodiscard]] std::expected<void, LengthMismatch> scale(const ValueVector& factors);

    // Compact: the choice event pays its value (one entry or one per path) where `wins` is
    // true, in place of the choice that paid there before; a single 0.0 pays nothing. The
    // masking of the other records is mask()'s.
    void choose(std::uint64_t event, std::span<const bool> wins, const ValueVector& value);

    [[nodiscard]] bool empty() const noexcept { return records_.empty() && chosen_.empty(); }

    // The records by event, up to date; leaves no records behind.
    [[nodiscard]] std::unordered_map<std::uint64_t, ValueVector> take();
    // The compact choice record: per path the paying choice event (kNoEvent for none) and
    // its amount, and the choice events that recorded a cashflow (all but those of a single
    // 0.0), in the order recorded; empty when the track had no choice. Leaves none behind.
    struct ChoiceRecord {
        ChoiceVector events;
        ValueVector amounts;
        ChoiceVector recorded;
    };
    [[nodiscard]] ChoiceRecord take_choices();

private:
    struct Record {
        ValueVector amounts;
        // How many masks amounts already reflects: those numbered above it are still pending.
        std::uint64_t masks_applied;
    };

    void bring_up_to_date(Record& record) const;

    std::size_t paths_;
    bool compact_;
    std::unordered_map<std::uint64_t, Record> records_;
    ChoiceVector chosen_;  // compact: the paying choice event of each path
    ValueVector chosen_amounts_;
    std::vector<std::uint64_t> recorded_;  // compact: the choice events that paid anything
    // Per path, the number (from 1) of the latest mask that zeroed it; 0 if none has.
    std::vector<std::uint64_t> zeroed_by_;
    std::uint64_t masks_ = 0;
};

}  // namespace velkor
