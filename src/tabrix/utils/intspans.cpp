// tabrix.utils.intspans: a short grid of roughly evenly spaced integers over an
// inclusive interval, the search grid of the integer hyper-parameter type.
#include "native/checked.hpp"
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;
using tabrix::checked;

namespace {

constexpr const char* kDoc =
    "Return roughly evenly spaced integers from rmin to rmax, both included.\n"
    "\n"
    "About `size` values: fewer when the interval is short or when the rounded\n"
    "step comes out slightly too large, slightly more when it comes out slightly\n"
    "too small.";

// The integers' own arithmetic throughout, so bounds of any size and a size
// of any number type behave as the interpreter's operators do.
py::object uniform_integers(Args& args) {
  py::object rmin = args["rmin"], rmax = args["rmax"], size = args["size"];
  py::handle builtins = tabrix::imported("builtins");

  // The span carries 2, not 1: the grid leans towards one value more.
  py::object span = checked(PyNumber_Subtract(checked(PyNumber_Add(py::int_(2).ptr(), rmax.ptr())).ptr(), rmin.ptr()));
  py::object step = builtins.attr("round")(checked(PyNumber_TrueDivide(span.ptr(), size.ptr())));
  if (tabrix::truthy(tabrix::compare(step, Py_EQ, py::int_(0)))) step = py::int_(1);

  py::object stop = checked(PyNumber_Add(rmax.ptr(), py::int_(1).ptr()));
  py::list values(builtins.attr("range")(rmin, stop, step));
  if (py::len(values) == 0) tabrix::raise(PyExc_IndexError, "list index out of range");
  if (tabrix::truthy(tabrix::compare(values[py::len(values) - 1], Py_NE, rmax))) values.append(rmax);
  return values;
}

}  // namespace

PYBIND11_MODULE(intspans, m) {
  py::module_ mod = m;
  tabrix::def(mod, "uniform_integers", {"rmin", "rmax", "size"}, uniform_integers, kDoc);
}
