/*
 * Implements the pricing flow shared by every MCModel. calculate either hands the whole run to
 * calculate_forward or, when regression settings exist, runs the forward sweep while an
 * ExerciseRegression records each event's regressors. It then runs backward induction, which
 * consults that rule at choices, and copies any fitted rules into the ledger. move_to and
 * asset_value are the steps the sweep calls. price reads the result as the mean of track 0's
 * per-path present values.
 */
#include "qmc/mc_model.hpp"

#include "core/vector_ops.hpp"
#include "model/dataset_value.hpp"
#include "model/forward_sweep.hpp"

namespace velkor {

std::expected<void, ModelError> MCModel::move_to(FwdModelStateGeneric& state, std::int64_t ts,
                                                 std::int64_t current) const {
    // Events at the model's current time see it where it is: no step, no call.
    if (ts <= current) return {};
    return advance(state, ts);
}

std::expected<ValueVector, ModelError> MCModel::asset_value(const FwdModelStateGeneric& state,
                                                            const ValueVector& quantity,
                                                            std::string_view name,
                                                            std::int64_t ts) const {
    // A model error propagates, while an empty optional means the model does not know the name and
    // falls through to the dataset curves below.
    auto own = get_model_val_mc(state, name);
    if (!own) return std::unexpected(std::move(own.error()));
    if (*own) {
        // The model's values are a fresh copy: scaled where they are.
        ValueVector value = std::move(**own);
        // Scales the model's values by quantity entry by entry. If the two lengths cannot be
        // combined, both lengths are named in the error.
        if (auto scaled = combine_into(value, quantity, times); !scaled)
            return std::unexpected(ModelError::Message{
                "Values of '" + std::string(name) + "' have " +
                std::to_string(scaled.error().left) + " entries where 1 or " +
                std::to_string(scaled.error().right) + " were expected"});
        return value;
    }
    // Names unknown to the model are valued from the dataset's assets at ts, relative to the
    // pricing time.
    return dataset_asset_value(assets(), quantity, name, ts, pricing_ts());
}

std::expected<Ledger, ModelError> MCModel::calculate(const TimeTable& timetable) const {
    const RegressionSettings* settings = regression();
    // Without regression settings, each path's choice compares its own value with its own
    // continuation.
    if (settings == nullptr) return calculate_forward(*this, timetable);
    // The rule keeps references to the settings and the timetable, and it must stay alive through
    // both the sweep and the backward pass.
    ExerciseRegression rule(*settings, timetable);
    auto state = create_state(timetable);
    if (!state) return std::unexpected(std::move(state.error()));
    // The regressors must all be recorded here, forward, before evolve_pvs_backward asks the rule
    // for exercise decisions.
    auto swept = sweep_forward(*this, *state, timetable,
                               [&](const FwdModelStateGeneric& s, std::size_t i, std::int64_t ts) {
                                   return rule.observe(*this, s, i, ts);
                               });
    if (!swept) return std::unexpected(std::move(swept.error()));
    if (auto settled = evolve_pvs_backward(*state, timetable, flags(), &rule); !settled)
        return std::unexpected(std::move(settled.error()));
    Ledger ledger = std::move(*state).into_ledger();
    // Holds nothing when the settings supplied the coefficients, so in that case no fit is
    // inserted.
    for (auto& [event, fit] : rule.take_fits()) ledger.insert_fit(event, std::move(fit));
    return ledger;
}

std::expected<double, ModelError> MCModel::price(const Ledger& ledger) const {
    auto pv = ledger.pv_vec(0);
    if (!pv) return std::unexpected(ModelError(std::move(pv.error())));
    // With zero paths there is nothing to average, so this is an error rather than a NaN mean.
    if (pv->get().empty()) return std::unexpected(ModelError::Message{"Empty PV Vector"});
    return mean(pv->get());
}

}  // namespace velkor
