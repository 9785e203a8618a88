/*
 * Decides regression exercise for each choice row. The constructor marks, by walking the timetable
 * backwards, which choices have a value known at their own time. observe runs as the simulation
 * passes each row: at a choice it evaluates the regressor names (assets read at that time, the
 * state's snaps, then the configured names). One shared set serves all choices at the same time
 * until a snapper resets it. exercise later takes that recorded set for its event, adds the value
 * itself when known, and either fits the expected gain or reads a given rule. It then returns, per
 * path, whether to exercise.
 */
#include "qmc/exercise_regression.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "model/event_error.hpp"
#include "model/lang_model.hpp"
#include "qmc/mc_model.hpp"
#include "timetable/timetable.hpp"

namespace velkor {
namespace {

// Per row, whether a choice's value is known at its time: a value read at the time (an
// asset, snap or phrase) is; a track's value is when every row that track has settled by then
// (its later rows, and the tracks they pay in turn) is at that time too.
std::vector<bool> values_known_at_their_time(const TimeTable& timetable) {
    const std::size_t n = timetable.size();
    std::vector<bool> known(n, true);
    // The latest time among the rows each track has settled so far, walking backwards.
    std::unordered_map<std::uint64_t, std::int64_t> horizon;
    // Rows later in time are seen first, so horizon holds how far into the future each track is
    // filled. Example: a row at t = 10 carries track A. A choice at t = 3 whose unit is track A
    // then reaches 10 > 3 and is not known. Rows with no time neither change horizon nor lose
    // known = true.
    for (std::size_t r = n; r-- > 0;) {
        if (timetable.time_is_null(r)) continue;
        const std::int64_t ts = timetable.ts_at(r);
        std::int64_t reaches = ts;
        if (const auto unit = timetable.unit_key_at(r))
            if (const auto* track = std::get_if<Unit::Track>(&timetable.unit_by_key(*unit).value))
                if (const auto found = horizon.find(track->key); found != horizon.end())
                    reaches = std::max(reaches, found->second);
        known[r] = reaches <= ts;
        if (const auto track = timetable.track_key_at(r)) {
            // A track inherits the reach of what its row reads, so the delay passes from track to
            // track.
            auto [slot, added] = horizon.try_emplace(*track, reaches);
            if (!added) slot->second = std::max(slot->second, reaches);
        }
    }
    return known;
}

// The assets that the rows at time ts (the rows around row i) read, by name.
std::set<std::string, std::less<>> assets_read_at(const TimeTable& timetable, std::size_t i,
                                                   std::int64_t ts) {
    std::set<std::string, std::less<>> names;
    auto add = [&](std::size_t r) {
        if (timetable.time_is_null(r) || timetable.ts_at(r) != ts) return false;
        if (const auto unit = timetable.unit_key_at(r))
            if (const auto* asset = std::get_if<Unit::Asset>(&timetable.unit_by_key(*unit).value))
                names.insert(asset->name);
        return true;
    };
    // Only the contiguous run of rows sharing ts around i is scanned: each direction stops at the
    // first row with no time or another time.
    for (std::size_t r = i; r-- > 0 && add(r);) {
    }
    for (std::size_t r = i; r < timetable.size() && add(r); ++r) {
    }
    return names;
}

}  // namespace

ExerciseRegression::ExerciseRegression(const RegressionSettings& settings,
                                       const TimeTable& timetable)
    : settings_(settings),
      timetable_(timetable),
      value_known_(values_known_at_their_time(timetable)),
      recorded_(timetable.size()) {}

std::expected<void, ModelError> ExerciseRegression::observe(const MCModel& model,
                                                            const FwdModelStateGeneric& state,
                                                            std::size_t i, std::int64_t ts) {
    if (!timetable_.op_at(i).is_choice()) {
        // A snapper changes the snaps: later choices at this time record their own.
        if (const auto unit = timetable_.unit_key_at(i))
            if (std::holds_alternative<Unit::Snapper>(timetable_.unit_by_key(*unit).value))
                last_.reset();
        return {};
    }
    // Rows share one evaluation per time. A new time, or a snapper since the last choice, forces a
    // fresh one.
    if (!last_ || last_time_ != ts) {
        std::vector<std::string> names;
        for (const auto& asset : assets_read_at(timetable_, i, ts)) names.push_back(asset);
        std::set<std::string, std::less<>> snaps;
        for (const auto& [name, values] : state.snaps) snaps.emplace(name);
        // The order of names fixes the regressor order, and with it the layout of a fitted or
        // given rule. Assets and snaps come sorted by the sets, and configured names follow in
        // settings order, skipping those already listed.
        names.insert(names.end(), snaps.begin(), snaps.end());
        for (const auto& name : settings_.regressors)
            if (std::ranges::find(names, name) == names.end()) names.push_back(name);

        const std::size_t paths = state.ledger.size();
        Regressors values;
        for (const auto& name : names) {
            auto value = name_value(model, state, timetable_, name, ts);
            if (!value)
                return std::unexpected(event_error(
                    timetable_, i, "regressor '" + name + "': " + value.error().message()));
            if (value->size() != 1 && value->size() != paths)
                return std::unexpected(event_error(
                    timetable_, i,
                    "regressor '" + name + "' has " + std::to_string(value->size()) +
                        " values where 1 or " + std::to_string(paths) + " were expected"));
            values.push_back(std::move(*value));
        }
        // Shared, so every choice at this time keeps the same vectors without copying them.
        last_ = std::make_shared<const Regressors>(std::move(values));
        last_time_ = ts;
    }
    recorded_[i] = last_;
    return {};
}

std::expected<FlatVector<bool>, ModelError> ExerciseRegression::exercise(
    std::size_t event, const Op& op, const ValueVector& value, const ValueVector& continuation) {
    const std::size_t paths = continuation.size();
    const bool known = value_known_[event];
    // Moved out, so the vectors are released once this event has decided. A second call for the
    // same event would find no recorded regressors.
    std::shared_ptr<const Regressors> recorded = std::move(recorded_[event]);
    std::vector<const ValueVector*> regressors;
    if (known) regressors.push_back(&value);
    if (recorded)
        for (const ValueVector& x : *recorded) regressors.push_back(&x);

    const auto v = [&value](std::size_t i) { return value.size() == 1 ? value[0] : value[i]; };
    // Only a holder's choice with a known value has a money to be in.
    const bool in_the_money = settings_.in_the_money && known && op.is<Op::Max>();
    // Paths left out here are neither fitted nor exercised.
    FlatVector<bool> considered(paths, true);
    if (in_the_money)
        for (std::size_t i = 0; i < paths; ++i) considered[i] = v(i) > 0.0;

    const PolynomialBasis basis(regressors.size(), settings_.degree);
    ExerciseFit fit;
    if (settings_.coefficients) {
        const auto given = settings_.coefficients->find(event);
        if (given == settings_.coefficients->end())
            return std::unexpected(ModelError::Message{
                "REGRESSION: COEFFICIENTS has no rule for the choice at event#" +
                std::to_string(event)});
        auto read = ExerciseFit::unflatten(given->second, basis);
        if (!read)
            return std::unexpected(ModelError::Message{"REGRESSION: the rule of event#" +
                                                       std::to_string(event) +
                                                       " in COEFFICIENTS " + read.error()});
        fit = std::move(*read);
    } else {
        ValueVector gain = ValueVector::uninitialized(paths);
        // Gain of exercising now: value 5 against continuation 3 gives 2.
        for (std::size_t i = 0; i < paths; ++i) gain[i] = v(i) - continuation[i];
        fit = fit_exercise(basis, regressors, gain, considered.span(), paths);
        // The fitted rule is kept per event in the same flat layout that a given COEFFICIENTS rule
        // must use.
        fits_.insert_or_assign(event, fit.flatten());
    }

    const ValueVector expected = predict_exercise(basis, fit, regressors, paths);
    const bool holder = op.is<Op::Max>();
    FlatVector<bool> exercise(paths);
    for (std::size_t i = 0; i < paths; ++i)
        exercise[i] = considered[i] && (holder ? expected[i] > 0.0 : expected[i] < 0.0);
    return exercise;
}

}  // namespace velkor
