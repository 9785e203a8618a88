// The statistics a pricing function reports to the caller's object through
// py_state.set_stat, as its flags ask: "PV_VEC", "CHOICES", "CASHFLOW", in that order, then
// the Monte Carlo engine's optional ones; and
// the cashflow report of a backtest, one Arrow record batch per track.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "ledger/ledger.hpp"
#include "model/model_error.hpp"
#include "python_module/py_ref.hpp"
#include "qfd/grid_geometry.hpp"
#include "python_module/python_exception.hpp"

namespace velkor::py {

// Reports the ledger's statistics; the reported records are taken out of the ledger. Every
// failure on the Python side is ignored; only a missing track 0 for "PV_VEC" is an error.
// A ledger that keeps compact records reports them as kept: "CHOICES" arrays of bits (path i
// is bit i % 64 of word i / 64), "CASHFLOW" arrays of one entry where a record is the same in
// every path and without the choices' cashflows, which follow as "CHOICE_CASHFLOW": {track
// key: (paying choice event of each path, 2^64 - 1 for none: uint64 array, its amount:
// float64 array, the choice events that recorded a cashflow: uint64 array)}.
[[nodiscard]] std::expected<void, ModelError> py_save_stats(std::uint32_t flags, Ledger& ledger,
                                                            PyObject* py_state);

// The optional report of the deterministic and Monte Carlo engines, after those of the
// flags: "PV_TRACKS" ({track key: float64 array}, a copy of each named track's present value;
// a track holding none is an error) when `tracks` names any.
[[nodiscard]] std::expected<void, ModelError> py_save_pv_tracks(
    std::span<const std::uint64_t> tracks, const Ledger& ledger, PyObject* py_state);

// The Monte Carlo engine's last report: "REGRESSION" ({event index: float64 array}, the
// rules fitted for the choices, taken out of the ledger) when the valuation fitted any.
[[nodiscard]] std::expected<void, ModelError> py_save_fits(Ledger& ledger, PyObject* py_state);
// Sends py_state.set_stat("GRID", {"X": float64 array, "TIMES": int64 array, "SHIFTS":
// float64 array}): the grid's state variable per point, from the highest down, the times in
// ms the walk stood at, from the last event down, and the shift added to the state variable
// at each. Failures on the Python side are ignored, as for the other statistics.
[[nodiscard]] std::expected<void, ModelError> save_grid_geometry(GridGeometry geometry,
                                                                 PyObject* py_state);

// Sends py_state.set_stat("CASHFLOW", {track key: pyarrow.RecordBatch}) exactly once, also
// when there is nothing to report. Each batch has the non-nullable columns "index" (UInt64,
// the event's row) and "value" (Float64, entry 0 of its record), sorted by "index"; the
// records are taken out of the ledger. Only building or converting a batch can fail: the
// former as the model error for Arrow, the latter with pyarrow's own exception. Whatever
// set_stat or a dict assignment does is ignored.
[[nodiscard]] std::expected<void, PythonException> save_backtest_cashflow(Ledger& ledger,
                                                                          PyObject* py_state);

}  // namespace velkor::py
