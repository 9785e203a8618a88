// Reading the dataset's market data ("BASE" and "ASSETS") into Assets: one curve per entry,
// visited in the dictionary's order, a later equal name replacing an earlier one. The optional
// "INTERPOLATION" and "EXTRAPOLATION" ({asset name: text}) shape the named curves; without them
// every curve is linear in Y and ends at its last point.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>

#include "asset/assets.hpp"
#include "python_module/pyerror.hpp"

namespace velkor::py {

[[nodiscard]] std::expected<Assets, PyParseError> create_assets(PyObject* dataset);

}  // namespace velkor::py
