#include "qdt/fixed_sweep.hpp"

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utc_time.hpp"
#include "core/vector_ops.hpp"
#include "model/event_error.hpp"
#include "model/forward_model.hpp"
#include "model/forward_state.hpp"
#include "model/forward_sweep.hpp"
#include "model/interrupt.hpp"
#include "qdt/fixed.hpp"
#include "timetable/timetable.hpp"

namespace velkor {
namespace {

// Events between two looks for pending signals (a power of two).
constexpr std::size_t kPollEvents = 4096;

// What the forward pass found for an event: a value paid with the event's op, a track whose
// present value it pays, or whatever the shared step saved into the shared state's graph. The
// value or the track key sits in the event's slot, the kind in a byte beside it: the backward
// pass reads 9 bytes per event.
enum class SavedKind : std::uint8_t { Pay, TrackRef, Shared };

// Named ops are conditions; settling with Empty or Named is an error.
enum class OpKind : std::uint8_t { Add, Max, Min, Empty, Named };

OpKind op_kind(const Op& op) {
    if (op.is<Op::Add>()) return OpKind::Add;
    if (op.is<Op::Max>()) return OpKind::Max;
    if (op.is<Op::Min>()) return OpKind::Min;
    if (op.is<Op::Named>()) return OpKind::Named;
    return OpKind::Empty;
}

// A unit dictionary entry, resolved once: a track, an asset with a curve this model values
// itself, or anything left to the shared step.
struct UnitPlan {
    enum class Kind : std::uint8_t { Track, Asset, Shared };
    Kind kind = Kind::Shared;
    std::uint64_t track = 0;
    const AssetLogFwd* curve = nullptr;
    std::string_view name;
    // The forward value at the time numbered `valued_at` (see Valuation::time_number_).
    std::uint64_t valued_at = 0;
    double forward = 0.0;
};

UnitPlan plan_unit(const Unit& unit, const Assets& assets) {
    UnitPlan plan;
    if (const auto* track = std::get_if<Unit::Track>(&unit.value)) {
        plan.kind = UnitPlan::Kind::Track;
        plan.track = track->key;
    } else if (const auto* asset = std::get_if<Unit::Asset>(&unit.value)) {
        const AssetLogFwd* curve = assets.find(asset->name);
        // A missing curve or one quoted in another asset fails in the shared step.
        if (curve != nullptr && !std::holds_alternative<FwdBase::NonStandard>(curve->kind().value)) {
            plan.kind = UnitPlan::Kind::Asset;
            plan.curve = curve;
            plan.name = asset->name;
        }
    }
    return plan;
}

class Valuation {
public:
    Valuation(const Fixed& model, const TimeTable& timetable)
        : model_(model),
          timetable_(timetable),
          events_(timetable.events()),
          slots_(std::make_unique_for_overwrite<std::uint64_t[]>(timetable.size())),
          kinds_(std::make_unique_for_overwrite<SavedKind[]>(timetable.size())) {
        units_.reserve(timetable.units().size());
        for (const Unit& unit : timetable.units())
            units_.push_back(plan_unit(unit, model.params.assets));
        ops_.reserve(timetable.ops().size());
        for (const Op& op : timetable.ops()) ops_.push_back(op_kind(op));
    }

    std::expected<Ledger, ModelError> run() {
        if (auto swept = sweep_forward(); !swept) return std::unexpected(std::move(swept.error()));
        return settle_backward();
    }

private:
    std::expected<void, ModelError> sweep_forward();
    std::expected<Ledger, ModelError> settle_backward();
    // The shared backward induction for events 0 to `events` - 1, from the present values
    // settled so far.
    std::expected<Ledger, ModelError> hand_over(std::size_t events);
    // Created on first use, with a graph of every event.
    FwdModelStateGeneric& shared_state();

    OpKind op_at(std::int64_t row) const {
        if (events_.op.is_null(row)) return OpKind::Empty;
        return ops_[static_cast<std::size_t>(events_.op.index(row))];
    }

    const Fixed& model_;
    const TimeTable& timetable_;
    const Events& events_;
    std::vector<UnitPlan> units_;
    std::vector<OpKind> ops_;
    // By event: the value paid (its bits) or the track key, and which of the two.
    std::unique_ptr<std::uint64_t[]> slots_;
    std::unique_ptr<SavedKind[]> kinds_;
    std::optional<FwdModelStateGeneric> shared_;
    // Counts the distinct event times met so far: an asset valued at the current number
    // needs no new valuation.
    std::uint64_t time_number_ = 0;
    // By track key: the present value, and whether any event has settled on the track.
    struct TrackTotal {
        double pv = 0.0;
        bool settled = false;
    };
    std::vector<TrackTotal> totals_;
};

FwdModelStateGeneric& Valuation::shared_state() {
    if (!shared_) shared_ = FwdModelStateGeneric::create(timetable_, 1);
    return *shared_;
}

std::expected<void, ModelError> Valuation::sweep_forward() {
    const std::size_t n = timetable_.size();
    const std::int64_t* times = events_.time.values().data();
    const double* quantities = events_.quantity.values().data();
    const Assets& assets = model_.params.assets;
    const std::int64_t pricing_ts = model_.params.pricing_ts;
    std::int64_t current = pricing_ts;
    // The discount factor and year fraction of the time numbered time_number_.
    std::int64_t valued_ts = 0;
    double df = 1.0;
    double t = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto row = static_cast<std::int64_t>(i);
        // Signals are looked for every few thousand events: about once a millisecond.
        if ((i & (kPollEvents - 1)) == 0)
            if (auto polled = poll_interrupt(kPollEvents * kEventWork); !polled) return polled;
        if (events_.time.is_null(row))
            return std::unexpected(event_error(timetable_, i, kNoTimeCause));
        const std::int64_t ts = times[i];
        if (ts < current) return std::unexpected(event_in_past(timetable_, i, current));
        if (events_.quantity.is_null(row))
            return std::unexpected(event_error(timetable_, i, kNoQuantityCause));
        if (time_number_ == 0 || ts != valued_ts) {
            t = year_fraction(ts, pricing_ts);
            auto discount = assets.discount_factor(t);
            if (!discount) return std::unexpected(ModelError(std::move(discount.error())));
            df = *discount;
            valued_ts = ts;
            ++time_number_;
        }
        current = ts;

        if (!events_.unit.is_null(row)) {
            UnitPlan& unit = units_[static_cast<std::size_t>(events_.unit.index(row))];
            if (unit.kind == UnitPlan::Kind::Track) {
                slots_[i] = unit.track;
                kinds_[i] = SavedKind::TrackRef;
                continue;
            }
            // A condition's weights come from the shared step.
            if (unit.kind == UnitPlan::Kind::Asset && op_at(row) != OpKind::Named) {
                if (unit.valued_at != time_number_) {
                    auto forward = Assets::curve_value(*unit.curve, unit.name, t);
                    // The shared step's message for an asset that cannot be valued.
                    if (!forward)
                        return std::unexpected(event_error(
                            timetable_, i, ModelError(std::move(forward.error())).message()));
                    unit.forward = *forward;
                    unit.valued_at = time_number_;
                }
                // The discounted quantity first, then the forward, as the shared step does.
                slots_[i] = std::bit_cast<std::uint64_t>((df * quantities[i]) * unit.forward);
                kinds_[i] = SavedKind::Pay;
                continue;
            }
        }
        kinds_[i] = SavedKind::Shared;
        FwdModelStateGeneric& state = shared_state();
        state.df = ValueVector{df};
        if (auto valued = value_event(model_, state, timetable_, i, ts); !valued) return valued;
    }
    return {};
}

std::expected<Ledger, ModelError> Valuation::settle_backward() {
    const std::size_t n = timetable_.size();
    const std::uint32_t flags = model_.params.flags;
    // Choice and cashflow records are the ledger's.
    if ((flags & (stat_flags::choices | stat_flags::cashflow)) != 0) return hand_over(n);
    const auto tracks = static_cast<std::size_t>(events_.track.dictionary_size());
    totals_.assign(tracks, TrackTotal{});
    for (std::size_t e = n; e-- > 0;) {
        if ((e & (kPollEvents - 1)) == 0)
            if (auto polled = poll_interrupt(kPollEvents * kEventWork); !polled)
                return std::unexpected(std::move(polled.error()));
        double value;
        if (kinds_[e] == SavedKind::Pay) {
            value = std::bit_cast<double>(slots_[e]);
        } else if (kinds_[e] == SavedKind::TrackRef) {
            const TrackTotal& referenced = totals_[slots_[e]];
            if (!referenced.settled) return hand_over(e + 1);
            value = referenced.pv;
        } else {
            const auto& state = shared_->graph.states()[e].value;
            if (std::holds_alternative<EvState::Unsaved>(state)) continue;
            const auto* pay = std::get_if<EvState::Pay>(&state);
            if (pay == nullptr || pay->value.size() != 1) return hand_over(e + 1);
            value = pay->value[0];
        }
        const auto row = static_cast<std::int64_t>(e);
        if (events_.track.is_null(row)) return hand_over(e + 1);
        const auto track = static_cast<std::size_t>(events_.track.index(row));
        TrackTotal& total = totals_[track];
        double& pv = total.pv;
        switch (op_at(row)) {
            case OpKind::Add:
                pv = pv + value;
                break;
            case OpKind::Max:
                pv = max_ignoring_nan(pv, value);
                break;
            case OpKind::Min:
                pv = min_ignoring_nan(pv, value);
                break;
            case OpKind::Empty:
            case OpKind::Named:
                return hand_over(e + 1);
        }
        total.settled = true;
    }
    Ledger ledger(1);
    for (std::size_t track = 0; track < totals_.size(); ++track)
        if (totals_[track].settled)
            if (auto set = ledger.insert_pv(track, ValueVector{totals_[track].pv}); !set)
                return std::unexpected(ModelError(std::move(set.error())));
    return ledger;
}

std::expected<Ledger, ModelError> Valuation::hand_over(std::size_t events) {
    FwdModelStateGeneric& state = shared_state();
    state.graph.truncate(events);
    for (std::size_t e = 0; e < events; ++e) {
        std::expected<void, LedgerError> stored;
        if (kinds_[e] == SavedKind::Pay)
            stored = state.graph.save_pay(e, ValueVector{std::bit_cast<double>(slots_[e])});
        else if (kinds_[e] == SavedKind::TrackRef)
            stored = state.graph.save_t(e, slots_[e]);
        if (!stored) return std::unexpected(ModelError(std::move(stored.error())));
    }
    for (std::size_t track = 0; track < totals_.size(); ++track)
        if (totals_[track].settled)
            if (auto set = state.ledger.insert_pv(track, ValueVector{totals_[track].pv}); !set)
                return std::unexpected(ModelError(std::move(set.error())));
    if (auto settled = evolve_pvs_backward(state, timetable_, model_.params.flags); !settled)
        return std::unexpected(std::move(settled.error()));
    return std::move(state).into_ledger();
}

}  // namespace

std::expected<Ledger, ModelError> fixed_sweep(const Fixed& model, const TimeTable& timetable) {
    return Valuation(model, timetable).run();
}

}  // namespace velkor
