/*
 * Runs the backward walk shared by every FDCN model. calculate_fd checks the step size, builds the
 * model's state and checks the rows. It then visits rows from the last to the first: it walks the
 * grid back to each row's time, settles the row on its track through settle and one_track_event,
 * and drops tracks that no earlier row needs. After the rows it walks on to the pricing time and
 * returns the ledger. price_fd reads track 0 at the grid centre. Asset units take the model's own
 * grid values when the model has them, and the dataset's value otherwise.
 */
#include "qfd/fd1f_model.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/number_format.hpp"
#include "core/vector_ops.hpp"
#include "model/dataset_value.hpp"
#include "model/event_error.hpp"
#include "model/interrupt.hpp"
#include "qfd/backward_walk.hpp"
#include "qfd/grid_time.hpp"
#include "timetable/timetable.hpp"

namespace velkor {
namespace {

// Merges the lambdas below into one visitor for std::visit.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Settles event k, at time ts, with the value its unit gives.
std::expected<void, ModelError> settle(const FDCN& model, FdState& state,
                                       const TimeTable& timetable, std::size_t k,
                                       std::int64_t ts) {
    // q scales the settled value: either the whole present-value vector of a track, or the asset
    // units priced by asset_value.
    const double q = timetable.quantity_at(k);
    const auto key = timetable.unit_key_at(k);
    if (!key) return std::unexpected(ModelError::EventSpec{"Missing Unit Name"});
    using Result = std::expected<void, ModelError>;
    return std::visit(
        Overloaded{
            [&](const Unit::Track& track) -> Result {
                auto pv = state.ledger.pv_vec(track.key);
                if (!pv) return std::unexpected(ModelError(std::move(pv.error())));
                // This is a copy, so scaling it by q leaves the read track's stored vector
                // unchanged.
                ValueVector v = pv->get();
                scale(v, q);
                return one_track_event(model, state, timetable, k, std::move(v));
            },
            [&](const Unit::Asset& asset) -> Result {
                // Passing q as a one-entry scale lets asset_value multiply either the model's grid
                // spot or the dataset's value by the quantity.
                auto v = asset_value(model, state, ValueVector{q}, asset.name, ts);
                if (!v) return std::unexpected(std::move(v.error()));
                return one_track_event(model, state, timetable, k, std::move(*v));
            },
            [](const Unit::Snapper& snapper) -> Result {
                return std::unexpected(
                    ModelError::NotImplemented{"Snapper in FD: " + snapper.name});
            },
            [](const Unit::Snap& snap) -> Result {
                return std::unexpected(ModelError::NotImplemented{"Snap in FD: " + snap.name});
            },
            [](const Unit::Phrase& phrase) -> Result {
                return std::unexpected(ModelError::NotImplemented{"Phrase in FD: " + phrase.name});
            },
            [](const Unit::None&) -> Result {
                return std::unexpected(ModelError::EventSpec{"Unknown Unit"});
            },
        },
        timetable.unit_by_key(*key).value);
}

// Rows with a time and a quantity, in time order, as the forward engines require: the first
// row without either, or earlier than the one before it, is refused with the forward engines'
// messages.
std::expected<void, ModelError> check_rows(const TimeTable& timetable) {
    // current holds the previous row's time, so rows at equal times pass and only a strictly
    // earlier time is refused.
    std::optional<std::int64_t> current;
    std::size_t k = 0;
    for (const std::optional<std::int64_t> ts : timetable.ts_iter()) {
        if (!ts) return std::unexpected(event_error(timetable, k, kNoTimeCause));
        if (current && *ts < *current)
            return std::unexpected(event_in_past(timetable, k, *current));
        if (timetable.quantity_is_null(k))
            return std::unexpected(event_error(timetable, k, kNoQuantityCause));
        current = ts;
        ++k;
    }
    return {};
}

// A track other than 0 and the first row that settles on it or reads it: once the walk has
// settled that row, nothing needs the track's value again, so it is no longer stepped.
struct TrackLastRead {
    std::size_t row;
    TrackKey track;
};

// Latest row first, the order in which the walk meets them.
std::vector<TrackLastRead> tracks_by_last_read(const TimeTable& timetable) {
    std::unordered_map<TrackKey, std::size_t> first_row;
    const auto touch = [&](TrackKey track, std::size_t k) {
        // try_emplace keeps the first row seen for each track, because rows are visited in
        // ascending k. Track 0 is skipped because price_fd reads it.
        if (track != 0) first_row.try_emplace(track, k);
    };
    for (std::size_t k = 0; k < timetable.size(); ++k) {
        if (auto track = timetable.track_key_at(k)) touch(*track, k);
        if (auto key = timetable.unit_key_at(k))
            if (const auto* read = std::get_if<Unit::Track>(&timetable.unit_by_key(*key).value))
                touch(read->key, k);
    }
    std::vector<TrackLastRead> order;
    order.reserve(first_row.size());
    for (const auto& [track, row] : first_row) order.push_back({row, track});
    // The rows come out in descending order to match calculate_fd's loop, so one iterator can
    // advance through them. For example, tracks first used at rows 2 and 5 come out as row 5, then
    // row 2.
    std::ranges::sort(order, std::ranges::greater{}, &TrackLastRead::row);
    return order;
}

}  // namespace

std::expected<std::int64_t, ModelError> last_event_ts(const TimeTable& timetable) {
    if (timetable.size() == 0)
        return std::unexpected(ModelError::Message{"No events to value: the timetable is empty"});
    // This is the last row's time; once check_rows has passed, it is also the latest time.
    return timetable.ts_at(timetable.size() - 1);
}

std::expected<FdState, ModelError> state_at_last_event(const FD1FParams& params,
                                                       const TimeTable& timetable) {
    auto last = last_event_ts(timetable);
    if (!last) return std::unexpected(std::move(last.error()));
    return FdState::create(params.n_x, params.max_x, *last);
}

std::expected<Ledger, ModelError> calculate_fd(const FDCN& model, const TimeTable& timetable,
                                               std::optional<GridGeometry>* geometry) {
    const FD1FParams& params = model.grid_params();
    if (auto last = last_event_ts(timetable); !last)
        return std::unexpected(std::move(last.error()));
    // The step in whole milliseconds; anything below one is refused.
    const std::int64_t h = timestep_millis(params.timestep);
    if (h < 1)
        return std::unexpected(ModelError::Message{
            "Time step of " + format_number(params.timestep) +
            " years is shorter than one millisecond"});
    auto state = model.create_state_cn(timetable);
    if (!state) return std::unexpected(std::move(state.error()));
    if (auto ordered = check_rows(timetable); !ordered)
        return std::unexpected(std::move(ordered.error()));
    const std::vector<TrackLastRead> last_reads = tracks_by_last_read(timetable);
    auto next_last_read = last_reads.begin();

    BackwardWalk walk(model, *state, timetable, h);
    // The test k-- > 0 runs k from size - 1 down to 0 without wrapping the unsigned index.
    for (std::size_t k = timetable.size(); k-- > 0;) {
        const std::int64_t ts = timetable.ts_at(k);
        if (auto walked = walk.walk_to(ts); !walked)
            return std::unexpected(std::move(walked.error()));
        // Any settle error is rewrapped with the row's context through event_error, keeping only
        // its message.
        if (auto settled = settle(model, *state, timetable, k, ts); !settled)
            return std::unexpected(event_error(timetable, k, settled.error().message()));
        // The walk is told about row k only after that row has settled successfully.
        walk.settled(k, ts);
        // Every track whose first row is k is dropped here, since no earlier row reads or settles
        // it. Several tracks can share a row, hence the loop.
        for (; next_last_read != last_reads.end() && next_last_read->row == k; ++next_last_read)
            state->ledger.drop_pv(next_last_read->track);
    }
    // The grid at the pricing time: the last step is shorter when the pricing time is off the
    // lattice, and none is taken when the first event is at or before it.
    if (auto walked = walk.walk_to(params.pricing_ts); !walked)
        return std::unexpected(std::move(walked.error()));
    // The geometry is copied out only when the caller passed a place for it and the settings ask
    // for it.
    if (geometry != nullptr && params.walk.geometry) {
        auto visited = walk.geometry();
        if (!visited) return std::unexpected(std::move(visited.error()));
        *geometry = std::move(*visited);
    }
    // Moves the ledger out of the state; the state is not used after this.
    return std::move(*state).into_ledger();
}

std::expected<double, ModelError> price_fd(const FDCN& model, const Ledger& ledger) {
    auto pv = ledger.pv_vec(0);
    if (!pv) return std::unexpected(ModelError(std::move(pv.error())));
    // With n_grid = 2 n_x + 1 points, index n_x is the middle one: n_x = 100 gives 201 points with
    // the centre at index 100.
    const std::size_t centre = model.grid_params().n_x;
    const ValueVector& v = pv->get();
    // Any vector with n_x entries or fewer has no centre index and is refused, including a
    // one-entry vector when n_x > 0.
    if (centre >= v.size())
        return std::unexpected(ModelError::Message{
            "Grid centre " + std::to_string(centre) + " outside a present value of " +
            std::to_string(v.size()) + " entries"});
    return v[centre];
}

std::expected<void, ModelError> one_track_event(const FDCN& model, FdState& state,
                                                const TimeTable& timetable, std::size_t event,
                                                ValueVector v) {
    const Op& op = timetable.op_at(event);
    auto track = timetable.track_key_at(event);
    if (!track) return std::unexpected(ModelError(std::move(track.error())));
    auto settled =
        state.ledger.one_track_event(op, *track, std::move(v), event, model.grid_params().flags);
    if (!settled) return std::unexpected(ModelError(std::move(settled.error())));
    return {};
}

std::expected<ValueVector, ModelError> asset_value(const FDCN& model, const FdState& state,
                                                   const ValueVector& scale_by,
                                                   std::string_view name, std::int64_t ts) {
    auto on_grid = model.get_model_val_cn(state, name);
    if (!on_grid) return std::unexpected(std::move(on_grid.error()));
    // The model's grid value takes precedence over the dataset, so an asset the model carries is
    // priced point by point.
    if (*on_grid) {
        auto v = multiply(**on_grid, scale_by);
        if (!v)
            return std::unexpected(ModelError::Message{
                "Cannot scale " + std::to_string(v.error().left) + " grid values by " +
                std::to_string(v.error().right) + " entries"});
        return std::move(*v);
    }
    const FD1FParams& params = model.grid_params();
    return dataset_asset_value(params.assets, scale_by, name, ts, params.pricing_ts);
}

std::expected<Ledger, ModelError> FDCN::calculate(const TimeTable& timetable) const {
    // Cleared first so that a failed calculate leaves no geometry from an earlier run.
    geometry_.reset();
    return calculate_fd(*this, timetable, &geometry_);
}

std::expected<double, ModelError> FDCN::price(const Ledger& ledger) const {
    return price_fd(*this, ledger);
}

}  // namespace velkor
