"""QuantLib as a test-only reference: dates both ways, and QuantLib calendars holding the
holidays of ours, which check the logic of schedules, rolls and curves apart from the holiday
data (where QuantLib's own tables and the holidays package differ)."""

import datetime as dt

import QuantLib as ql

import velkor

UNITS = {"D": ql.Days, "W": ql.Weeks, "M": ql.Months, "Y": ql.Years}


def qd(date):
    return ql.Date(date.day, date.month, date.year)


def pyd(date):
    return dt.date(date.year(), date.month(), date.dayOfMonth())


def listed(container):
    """A QuantLib container's items by index: iterating one ends with a C++ exception, which
    the sanitizer run's preloaded runtime cannot pass."""
    return [container[i] for i in range(len(container))]


def period(text):
    p = velkor.conventions.Period.parse(text)
    return ql.Period(p.length, UNITS[p.unit])


_BESPOKE = {}


def bespoke(name):
    """A QuantLib calendar with our calendar `name`'s weekends and holidays, 1990 to 2090."""
    if name not in _BESPOKE:
        ours = velkor.calendar(name)
        calendar = ql.BespokeCalendar(name)
        if name != "NONE":
            calendar.addWeekend(ql.Saturday)
            calendar.addWeekend(ql.Sunday)
        for day in ours.holidays("1990-01-01", "2090-12-31"):
            calendar.addHoliday(qd(day))
        _BESPOKE[name] = calendar
    return _BESPOKE[name]


# Discount factors of two curves at the same dates: an OIS curve and a term index's curve.
CURVES_DAY = dt.date(2025, 3, 14)
CURVE_DATES = [dt.date(2025, 6, 18), dt.date(2026, 3, 18), dt.date(2027, 3, 18),
               dt.date(2030, 3, 18), dt.date(2035, 3, 19), dt.date(2045, 3, 20)]
OIS_FACTORS = [0.99312, 0.97645, 0.95431, 0.89312, 0.79046, 0.60112]
TERM_FACTORS = [0.99201, 0.97238, 0.94822, 0.88211, 0.77404, 0.57982]


def discount_curves(today=CURVES_DAY, dates=CURVE_DATES,
                    factor_lists=(OIS_FACTORS, TERM_FACTORS)):
    """Ours and QuantLib's log-linear discount curves through the same discount factors at
    `dates` (one curve per list of `factor_lists`), extrapolated."""
    ours, theirs = [], []
    for factors in factor_lists:
        ours.append(velkor.curves.YieldCurve(reference=today, dates=dates,
                                             discount_factors=factors))
        curve = ql.DiscountCurve([qd(today)] + [qd(d) for d in dates], [1.0] + list(factors),
                                 ql.Actual365Fixed())
        curve.enableExtrapolation()
        theirs.append(curve)
    return ours, theirs
