/*
 * The default FDCN hooks and the single backward step. step_back first has the model write the
 * step's coefficients into the stepper's next buffer, then lets the stepper advance the ledger's
 * tracks. It moves state.ts only after both have succeeded.
 */
#include "qfd/crank.hpp"

#include "qfd/grid_time.hpp"

namespace velkor {
namespace {

// Shorter steps (about 3 ms) change nothing.
constexpr double kMinStepYears = 1e-10;

}  // namespace

std::expected<std::optional<ValueVector>, ModelError> FDCN::get_model_val_cn(
    const FdState&, std::string_view) const {
    return std::nullopt;
}

std::expected<double, ModelError> FDCN::grid_shift(std::int64_t, std::int64_t) const {
    return 0.0;
}

bool steps_between(std::int64_t from, std::int64_t to) {
    return year_fraction(from, to) >= kMinStepYears;
}

std::expected<void, ModelError> step_back(const FDCN& model, FdState& state, std::int64_t ts,
                                          StepScheme scheme) {
    // A step that is too short, or one with a negative year fraction, returns success and leaves
    // the state unchanged.
    if (!steps_between(state.ts, ts)) return {};
    if (auto coefficients = model.cn_coefficients(state, ts, state.stepper.next()); !coefficients)
        return coefficients;
    if (auto stepped = state.stepper.step(state.ledger, scheme); !stepped) return stepped;
    state.ts = ts;
    return {};
}

}  // namespace velkor
