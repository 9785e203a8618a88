"""Products: functions returning :class:`velkor.Contract` s, each documented with its cash
flows."""

from velkor.products.asian import asian_option
from velkor.products.autocallable import autocallable
from velkor.products.barriers import barrier_option
from velkor.products.bonds import fixed_rate_bond, floating_rate_note, zero_coupon_bond
from velkor.products.cliquet import cliquet
from velkor.products.forwards import forward
from velkor.products.options import american_option, bermudan_option, european_option
from velkor.products.swaps import interest_rate_swap, overnight_index_swap
from velkor.products.swaptions import bermudan_swaption, european_swaption

__all__ = [
    "american_option",
    "asian_option",
    "autocallable",
    "barrier_option",
    "bermudan_option",
    "bermudan_swaption",
    "cliquet",
    "european_option",
    "european_swaption",
    "fixed_rate_bond",
    "floating_rate_note",
    "forward",
    "interest_rate_swap",
    "overnight_index_swap",
    "zero_coupon_bond",
]
