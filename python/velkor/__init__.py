"""Velkor: pricing and backtesting of contracts given as data.

Build a :class:`Contract` (or take one from :mod:`velkor.products`, with the day counts,
calendars and schedules of :mod:`velkor.conventions`), describe the :class:`Market` (its
curves bootstrapped from quotes with :mod:`velkor.curves`, if you like), choose an engine
(:class:`Fixed`, :class:`MonteCarlo`, :class:`BlackScholesGrid`, :class:`HullWhiteGrid`)
and call :func:`price`; :func:`price_many`
prices a book in-process or on an executor (a process pool, a Dask cluster),
:func:`price_scenarios` one contract over many markets in one engine call,
:mod:`velkor.risk` gives Greeks and scenario P&L, and :func:`compare` sets engines side by
side. :func:`implied_vol`, :class:`VolSurface` (with :mod:`velkor.vol`), the path models
:class:`Heston` and :class:`LocalVol` and :mod:`velkor.calibration` bring in the smile.
The engine is the extension module ``_velkor``, whose six functions are re-exported here for
direct use.
"""

from importlib.metadata import PackageNotFoundError, version

from _velkor import (
    backtest_csv,
    backtest_py,
    fd_blackscholes_price,
    fd_hullwhite_price,
    fixed_price,
    mc_price,
)
from velkor import (analytics, calibration, conventions, curves, plot, products, risk, sampling,
                    vol)
from velkor.backtest import Backtest, ExercisePolicy, ExerciseState, History, backtest
from velkor.batch import JobError, price_many
from velkor.book import BookRisk, Trade
from velkor.consistency import compare
from velkor.contract import Contract, Expression, Row
from velkor.control import ControlVariate
from velkor.conventions import calendar, daycount, schedule
from velkor.curves import YieldCurve
from velkor.engines import (
    BlackScholesGrid,
    Engine,
    Fixed,
    Grid,
    HullWhiteGrid,
    MonteCarlo,
    PathModel,
    PathModelFactory,
    Stat,
)
from velkor.events import to_events
from velkor.exercise import Regression
from velkor.fixings import Fixings
from velkor.market import ForwardCurve, Market, ZeroCurve
from velkor.models import GBM, Heston, HullWhite, LocalVol
from velkor.sampling import PseudoRandom, Sobol
from velkor.repricing import Repricer
from velkor.seasoning import Seasoned, season
from velkor.scenario_pricing import Scenarios, price_scenarios
from velkor.times import TimeLike
from velkor.valuation import Valuation, price
from velkor.vol import VolSurface, implied_vol

try:
    __version__ = version("velkor")
except PackageNotFoundError:  # run from a source tree, not installed
    __version__ = "0+unknown"

__all__ = [
    "Backtest",
    "BlackScholesGrid",
    "BookRisk",
    "Contract",
    "ControlVariate",
    "Engine",
    "ExercisePolicy",
    "ExerciseState",
    "Expression",
    "Fixed",
    "Fixings",
    "ForwardCurve",
    "GBM",
    "Grid",
    "Heston",
    "History",
    "HullWhite",
    "HullWhiteGrid",
    "JobError",
    "LocalVol",
    "Market",
    "MonteCarlo",
    "PathModel",
    "PathModelFactory",
    "PseudoRandom",
    "Regression",
    "Row",
    "Repricer",
    "Scenarios",
    "Seasoned",
    "Sobol",
    "Stat",
    "TimeLike",
    "Trade",
    "Valuation",
    "VolSurface",
    "YieldCurve",
    "ZeroCurve",
    "analytics",
    "backtest",
    "backtest_csv",
    "backtest_py",
    "calendar",
    "calibration",
    "compare",
    "conventions",
    "curves",
    "daycount",
    "fd_blackscholes_price",
    "fd_hullwhite_price",
    "fixed_price",
    "implied_vol",
    "mc_price",
    "plot",
    "price",
    "price_many",
    "price_scenarios",
    "products",
    "risk",
    "sampling",
    "schedule",
    "season",
    "to_events",
    "vol",
]
