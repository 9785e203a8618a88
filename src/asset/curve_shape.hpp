// How a curve runs between and beyond its points. The default shape is the engine's own:
// Y linear between the points and no value past the last one; the others are optional
// dataset settings ("INTERPOLATION" and "EXTRAPOLATION").
#pragma once

namespace velkor {

enum class Interpolation {
    Linear,        // Y(t) linear between points
    LinearZero,    // the average rate since the origin (the first point, or (0, 0) when the
                   // first time is later), (Y(t) - Y_o) / (t - t_o), linear between points
    NaturalCubic,  // a natural cubic spline through the points of Y
};

enum class Extrapolation {
    None,         // no value past the last point
    FlatForward,  // the rate at the last point (dY/dt there) held for every later time
};

struct CurveShape {
    Interpolation interpolation = Interpolation::Linear;
    Extrapolation extrapolation = Extrapolation::None;

    friend bool operator==(const CurveShape&, const CurveShape&) = default;
};

}  // namespace velkor
