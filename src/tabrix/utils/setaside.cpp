// tabrix.utils.setaside: holdout splits for the model search, and splitting
// or cleaning a data set by its target values. Functions reach one another
// and the splitting routine through the module namespace at call time.
#include "native/pyclass.hpp"
#include "tabrix/utils/setaside/setaside.hpp"

namespace py = pybind11;

PYBIND11_MODULE(setaside, m) {
  py::module_ mod = m;
  py::list all;
  all.append("make_holdout_split");
  all.append("numpy_remove_missing_target_rows");
  m.attr("__all__") = all;

  // The annotation texts name these.
  py::module_ typing = py::module_::import("typing");
  for (const char* name : {"Sequence", "Dict", "List", "Optional", "Union", "Tuple"})
    m.attr(name) = typing.attr(name);
  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("array") = m.attr("np").attr("array");
  m.attr("train_test_split") = py::module_::import("sklearn.model_selection").attr("train_test_split");
  py::module_ arrkit = py::module_::import("tabrix.utils.arrkit");
  m.attr("global_missing_values_reference_list") = arrkit.attr("global_missing_values_reference_list");
  m.attr("numpy_compute_missing_indicator") = arrkit.attr("numpy_compute_missing_indicator");

  tabrix::setaside::add_holdout(mod);
  tabrix::setaside::add_targets(mod);
}
