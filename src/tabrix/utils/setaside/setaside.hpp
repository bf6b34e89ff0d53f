/*
 * Declares the two functions that add the holdout and target helpers to a module.
 */
#pragma once
#include <pybind11/pybind11.h>

namespace tabrix::setaside {
namespace py = pybind11;

void add_holdout(py::module_& m);
void add_targets(py::module_& m);

}  // namespace tabrix::setaside
