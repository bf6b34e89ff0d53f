// Internal declarations shared by the topic files of
// tabrix.corvane.transforms.fexaddons.
#pragma once
#include <pybind11/pybind11.h>

namespace fexaddons {
namespace py = pybind11;

// Each defines its classes on the module, in the module's class order.
void define_preprocessing(py::module_& mod);  // ImputerWrapper, StringLabeler
void define_estimators(py::module_& mod);     // Frequency ... IsolationForestAnomaly

// pandas' and numpy's `[:, i]`.
py::tuple all_rows(py::handle column);
// `[..., None]`: one trailing axis.
py::tuple trailing_axis();

}  // namespace fexaddons
