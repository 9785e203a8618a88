"""Calibration: model parameters fitted to market quotes, Heston to option quotes or a
volatility surface, Hull-White to European swaptions or caps."""

from velkor.calibration.heston import HestonCalibration, calibrate_heston
from velkor.calibration.hull_white import HullWhiteCalibration, calibrate_hull_white
from velkor.calibration.hull_white_options import hull_white_price
from velkor.calibration.rate_quotes import Cap, Swaption

__all__ = ["Cap", "HestonCalibration", "HullWhiteCalibration", "Swaption", "calibrate_heston",
           "calibrate_hull_white", "hull_white_price"]
