// Regression (Longstaff-Schwartz) exercise: each choice is taken where the expected gain of
// exercising, estimated by least squares from what is known at the choice's time, is positive
// (">") or negative ("<"), instead of where the path's own future says so. A valuation either
// fits the rules on its paths (and reports them) or applies rules fitted on other paths, which
// makes its price a low-biased estimate free of foresight.
//
// The regressors of a choice at time t: the event's own value when it is known at t (every
// row it settles is at t), the per-path values of the assets that rows at t read, the snaps
// recorded so far (by name), and the names the settings add, in that order.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/value_vector.hpp"
#include "ledger/ledger.hpp"
#include "model/exercise_rule.hpp"
#include "model/forward_state.hpp"
#include "qmc/exercise_fit.hpp"

namespace velkor {

class MCModel;
class TimeTable;

struct RegressionSettings {
    unsigned degree = 2;
    // Names valued at every choice (phrases, snaps or assets) besides the default regressors.
    std::vector<std::string> regressors;
    // A holder's choice whose value is known at its time is fitted on, and taken in, the paths
    // where that value is positive only.
    bool in_the_money = true;
    // The rules to apply, by choice event (flattened ExerciseFit); none: fit them.
    std::optional<std::unordered_map<EventIndex, ValueVector>> coefficients;
};

class ExerciseRegression final : public ExerciseRule {
public:
    ExerciseRegression(const RegressionSettings& settings, const TimeTable& timetable);

    // Records the regressors of event i when it is a choice; the model is at its time ts.
    [[nodiscard]] std::expected<void, ModelError> observe(const MCModel& model,
                                                          const FwdModelStateGeneric& state,
                                                          std::size_t i, std::int64_t ts);

    [[nodiscard]] std::expected<FlatVector<bool>, ModelError> exercise(
        std::size_t event, const Op& op, const ValueVector& value,
        const ValueVector& continuation) override;

    // The fitted rules (flattened), by choice event; none when they were given.
    [[nodiscard]] std::unordered_map<EventIndex, ValueVector> take_fits() {
        return std::move(fits_);
    }

private:
    const RegressionSettings& settings_;
    const TimeTable& timetable_;
    // Per row: whether its value is known at its time (only read for choices).
    std::vector<bool> value_known_;
    // Per row: the regressors recorded for it; choices at one time share them.
    std::vector<std::shared_ptr<const Regressors>> recorded_;
    std::int64_t last_time_ = 0;
    std::shared_ptr<const Regressors> last_;
    std::unordered_map<EventIndex, ValueVector> fits_;
};

}  // namespace velkor
