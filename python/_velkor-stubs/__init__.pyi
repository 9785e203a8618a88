"""Type stub of the extension module _velkor: the engine's six entry functions."""

from typing import Any, Protocol

import pyarrow

class _ArrowArrayExportable(Protocol):
    """An object exporting a struct array through the Arrow PyCapsule interface."""

    def __arrow_c_array__(self) -> tuple[object, object]: ...

_EventBatch = _ArrowArrayExportable | pyarrow.RecordBatch

__all__ = [
    "mc_price",
    "fixed_price",
    "fd_hullwhite_price",
    "fd_blackscholes_price",
    "backtest_csv",
    "backtest_py",
]

def mc_price(
    events_rb: _EventBatch, py_state: object, dataset: dict[str, Any], expressions: dict[str, Any]
) -> float: ...
def fixed_price(
    events_rb: _EventBatch, py_state: object, dataset: dict[str, Any], expressions: dict[str, Any]
) -> float: ...
def fd_hullwhite_price(
    events_rb: _EventBatch, py_state: object, dataset: dict[str, Any], expressions: dict[str, Any]
) -> float: ...
def fd_blackscholes_price(
    events_rb: _EventBatch, py_state: object, dataset: dict[str, Any], expressions: dict[str, Any]
) -> float: ...
def backtest_csv(
    events_rb: _EventBatch, py_state: object, _filename: str, base: str, expressions: dict[str, Any]
) -> None: ...
def backtest_py(
    events_rb: _EventBatch, py_state: object, expressions: dict[str, Any], base: str
) -> None: ...
