"""Velkor's worked example: contracts from velkor.products priced by every engine, each beside
an independent reference, and a backtest over a price history.

Run it with scripts/example.sh (which builds and installs Velkor first)."""

import backtest
import deterministic
import finite_difference
import monte_carlo
import rates


def main() -> None:
    deterministic.main()
    monte_carlo.main()
    finite_difference.main()
    rates.main()
    backtest.main()


if __name__ == "__main__":
    main()
