// tabrix.corvane.transforms.fexbits: small element-wise numeric functions the
// feature-engineering transforms apply to columns. Built from the arguments'
// own operators, so they work on scalars, arrays and Series alike.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

// Registers numeric helpers as module functions, most of which combine their arguments through the
// arguments' own operators, while cube and sigmoid hand over to numpy and scipy. The C++ helpers
// turn a failed Python operation into an exception, so a type that lacks an operator raises its
// usual error.
py::object subtract(const py::object& a, const py::object& b) { return a - b; }

py::object absolute(const py::object& x) {
  PyObject* result = PyNumber_Absolute(x.ptr());
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

py::object power(const py::object& base, const py::object& exponent) {
  // None as the third argument means no modulus, as in base ** exponent.
  PyObject* result = PyNumber_Power(base.ptr(), exponent.ptr(), Py_None);
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

}  // namespace

PYBIND11_MODULE(fexbits, m) {
  py::module_ mod = m;
  m.attr("np") = tabrix::imported("numpy");
  m.attr("scipy") = tabrix::imported("scipy");
  tabrix::imported("scipy.special");  // makes scipy.special reachable as an attribute

  tabrix::def(mod, "dummyret2", {"x"}, [](Args& a) -> py::object {
    // The first item is the argument itself, not a copy; 3 gives (3, 6).
    return py::make_tuple(a["x"], py::int_(2) * a["x"]);
  });
  tabrix::def(mod, "hash_pair", {"x", "y"}, [](Args& a) {
    py::object str = tabrix::imported("builtins").attr("str");
    py::object hash = tabrix::imported("builtins").attr("hash");
    // Both arguments need an apply method, as Series have. The comma keeps pairs apart: (1, 23)
    // and (12, 3) give "1,23" and "12,3".
    py::object text = a["x"].attr("apply")(str) + py::str(",") + a["y"].attr("apply")(str);
    return text.attr("apply")(hash);
  });
  tabrix::def(mod, "distance", {"lat1", "long1", "lat2", "long2"}, [](Args& a) {
    py::object dlat = subtract(a["lat1"], a["lat2"]);
    py::object dlong = subtract(a["long1"], a["long2"]);
    // Straight-line distance on plain coordinates, with no earth curvature: differences of 3 and 4
    // give 5.
    return power(dlat * dlat + dlong * dlong, py::float_(0.5));
  });
  tabrix::def(mod, "m_distance", {"lat1", "long1", "lat2", "long2"}, [](Args& a) {
    // Sum of the absolute differences, so 3 and 4 give 7.
    return absolute(subtract(a["lat1"], a["lat2"])) + absolute(subtract(a["long1"], a["long2"]));
  });
  tabrix::def(mod, "speed", {"distance", "time1", "time2"}, [](Args& a) {
    // The later time comes second: distance 10 from time 2 to time 4 gives 5, and swapped times
    // give -5.
    return a["distance"] / subtract(a["time2"], a["time1"]);
  });
  tabrix::def(mod, "cube", {"x"},
              [mod](Args& a) { return mod.attr("np").attr("power")(a["x"], 3); });
  tabrix::def(mod, "sigmoid", {"x"}, [mod](Args& a) {
    return mod.attr("scipy").attr("special").attr("expit")(a["x"]);
  });
}
