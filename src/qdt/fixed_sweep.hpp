// The deterministic model's valuation, written for its single scenario: each unit is resolved
// once per dictionary entry, the discount factor is valued once per distinct time and an
// asset's forward once per (asset, distinct time), and event values and track present values
// are plain numbers in arrays indexed by event and by track key. Events of every other kind
// (phrases, snaps, snappers, conditions) go through the shared forward step, and from the
// first event the plain numbers cannot settle (a missing op or track, an unsettled track
// reference, a conditional payment, or any event when choices or cashflows are recorded) the
// shared backward induction takes over, from the same state: results and messages are theirs.
#pragma once

#include <expected>

#include "ledger/ledger.hpp"
#include "model/model_error.hpp"

namespace velkor {

class TimeTable;
struct Fixed;

// Forward sweep, then backward induction, into the ledger of one-entry present values.
[[nodiscard]] std::expected<Ledger, ModelError> fixed_sweep(const Fixed& model,
                                                           const TimeTable& timetable);

}  // namespace velkor
