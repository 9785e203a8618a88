/*
 * Implements the deterministic model's three operations: asset values come from the dataset's
 * curves at the pricing time, calculate runs the fixed sweep, and price reads track 0's present
 * value from the resulting ledger.
 */
#include "qdt/fixed.hpp"

#include "model/dataset_value.hpp"
#include "qdt/fixed_sweep.hpp"

namespace velkor {

std::expected<ValueVector, ModelError> Fixed::asset_value(const FwdModelStateGeneric&,
                                                          const ValueVector& quantity,
                                                          std::string_view name,
                                                          std::int64_t ts) const {
    return dataset_asset_value(params.assets, quantity, name, ts, params.pricing_ts);
}

std::expected<Ledger, ModelError> Fixed::calculate(const TimeTable& timetable) const {
    return fixed_sweep(*this, timetable);
}

std::expected<double, ModelError> Fixed::price(const Ledger& ledger) const {
    auto pv = ledger.pv_vec(0);
    // A ledger with no present value on track 0 fails here.
    if (!pv) return std::unexpected(ModelError(std::move(pv.error())));
    // There is one scenario, so entry 0 is the whole value.
    return pv->get()[0];
}

}  // namespace velkor
