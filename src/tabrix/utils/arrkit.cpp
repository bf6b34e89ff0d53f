// tabrix.utils.arrkit: numpy column functions, the shared missing-value
// markers and the logged error raiser. Functions reach one another through
// the module namespace at call time, so rebinding a name changes what runs.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"

namespace py = pybind11;
namespace ak = tabrix::arrkit;

PYBIND11_MODULE(arrkit, m) {
  py::module_ mod = m;
  for (const char* name : {"datetime", "hashlib", "logging", "numbers", "time", "traceback"})
    m.attr(name) = py::module_::import(name);
  m.attr("Counter") = py::module_::import("collections").attr("Counter");
  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("six") = py::module_::import("six");
  m.attr("FC") = py::module_::import("tabrix.utils.colprobe");

  // The fourth marker is numpy's own nan object: `in` finds it by identity.
  m.attr("global_missing_values_reference_list") =
      py::make_tuple("?", "", "-", m.attr("np").attr("nan"));
  tabrix::bind_logger(mod);
  py::object int_or_float = py::reinterpret_steal<py::object>(
      PyNumber_Or(reinterpret_cast<PyObject*>(&PyLong_Type), reinterpret_cast<PyObject*>(&PyFloat_Type)));
  if (!int_or_float) throw py::error_already_set();
  py::object alpha_numeric = py::reinterpret_steal<py::object>(
      PyNumber_Or(int_or_float.ptr(), reinterpret_cast<PyObject*>(&PyUnicode_Type)));
  if (!alpha_numeric) throw py::error_already_set();
  m.attr("AlphaNumeric") = alpha_numeric;

  ak::add_basics(mod);
  ak::add_whatis(mod);
  ak::add_columns(mod);
  ak::add_numstrings(mod);
  ak::add_compress(mod);
  ak::add_masks(mod);
  ak::add_unique(mod);
  ak::add_categories(mod);
  ak::add_fcplus(mod);
  ak::add_datasets(mod);
  ak::add_constcols(mod);
}
