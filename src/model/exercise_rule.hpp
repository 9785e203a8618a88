// How a backward induction decides a choice event when it does not compare the event's value
// with the continuation path by path (which sees each path's own future): a rule that says
// where the choice is taken, from what was known at the event's time.
#pragma once

#include <cstddef>
#include <expected>

#include "core/value_vector.hpp"
#include "model/model_error.hpp"
#include "timetable/op.hpp"

namespace velkor {

class ExerciseRule {
public:
    virtual ~ExerciseRule() = default;

    // Where the choice of row `event` (op ">" or "<") is taken, one entry per path. value is
    // the event's value (one entry or one per path); continuation is the track's present
    // value before the choice, one entry per path.
    [[nodiscard]] virtual std::expected<FlatVector<bool>, ModelError> exercise(
        std::size_t event, const Op& op, const ValueVector& value,
        const ValueVector& continuation) = 0;

protected:
    ExerciseRule() = default;
    ExerciseRule(const ExerciseRule&) = default;
    ExerciseRule& operator=(const ExerciseRule&) = default;
};

}  // namespace velkor
