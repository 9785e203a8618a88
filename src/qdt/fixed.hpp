// The deterministic model: one scenario in which every asset is worth its forward value from
// the dataset's curves and every payment is discounted with the base curve.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "asset/assets.hpp"
#include "core/value_vector.hpp"
#include "ledger/ledger.hpp"
#include "model/forward_state.hpp"
#include "model/model_error.hpp"

namespace velkor {

class TimeTable;

struct FixedParams {
    Assets assets;
    std::int64_t pricing_ts;  // milliseconds since the epoch, UTC
    std::uint32_t flags;
    // The tracks whose present values are reported besides the price (a book of contracts
    // valued in one call reads each contract's price from its own track).
    std::vector<std::uint64_t> pv_tracks = {};
};

struct Fixed {
    FixedParams params;

    // The valuation: forward sweep over one-entry values, then backward induction
    // (fixed_sweep.hpp).
    [[nodiscard]] std::expected<Ledger, ModelError> calculate(const TimeTable& timetable) const;
    // The only entry of track 0's present value.
    [[nodiscard]] std::expected<double, ModelError> price(const Ledger& ledger) const;
    [[nodiscard]] std::uint32_t flags() const noexcept { return params.flags; }
    [[nodiscard]] std::span<const std::uint64_t> pv_tracks() const noexcept {
        return params.pv_tracks;
    }

    // quantity times the asset's forward value at the event time: how names resolve to
    // assets in this model.
    [[nodiscard]] std::expected<ValueVector, ModelError> asset_value(
        const FwdModelStateGeneric& state, const ValueVector& quantity, std::string_view name,
        std::int64_t ts) const;
};

}  // namespace velkor
