// tabrix.scorers.scorers: negated RMSE and RMSLE for regressions, so that a
// larger score means a smaller error.
#include <string>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

// Registers two regression scores that are zero for a perfect prediction and negative otherwise.
// The log variant is computed step by step with NumPy, while the plain one takes the root of
// scikit-learn's mean_squared_error. Both look up their helpers on the module at call time, so the
// attributes set during module initialisation must remain there.
bool is_pandas(py::handle obj) {
  py::handle pd = tabrix::imported("pandas");
  return py::isinstance(obj, pd.attr("Series")) || py::isinstance(obj, pd.attr("DataFrame"));
}

// For y_true [0, 3] and y_pred [1, 3] the log differences are 0.693 and 0, the mean square is
// 0.240 and the result is about -0.490. Adding one keeps a zero valid, as log(1) is 0.
py::object neg_root_mean_squared_log_error(const py::module_& m, Args& a) {
  py::object y_true = a["y_true"], y_pred = a["y_pred"];
  const auto n_true = py::len(y_true), n_pred = py::len(y_pred);
  // Without this check, NumPy would broadcast a single prediction against every true value.
  if (n_true != n_pred)
    tabrix::raise(PyExc_ValueError, ("y_true and y_pred have different lengths: " + std::to_string(n_true) + " and " +
                                     std::to_string(n_pred))
                                        .c_str());
  // Two pandas objects would be matched by index label; the samples pair up by position.
  if (is_pandas(y_true) && is_pandas(y_pred)) y_true = y_true.attr("to_numpy")();
  py::object np = m.attr("np");
  const py::int_ one(1);
  py::object log_pred = np.attr("log")(y_pred + one);  // first, as the formula reads
  py::object log_true = np.attr("log")(y_true + one);
  py::object squared = np.attr("square")(log_pred - log_true);
  return -tabrix::imported("operator").attr("pow")(squared.attr("mean")(), py::float_(0.5));
}

// Errors of 3 and 4 give a mean square of 12.5 and a score of about -3.54.
py::object neg_root_mean_squared_error(const py::module_& m, Args& a) {
  py::object error = m.attr("mean_squared_error")(py::arg("y_true") = a["y_true"], py::arg("y_pred") = a["y_pred"]);
  return -m.attr("np").attr("sqrt")(error);
}

}  // namespace

PYBIND11_MODULE(scorers, m) {
  py::module_ mod = m;
  m.attr("np") = py::module_::import("numpy");
  m.attr("mean_squared_error") = py::module_::import("sklearn.metrics").attr("mean_squared_error");
  tabrix::def(mod, "neg_root_mean_squared_log_error", {"y_true", "y_pred"},
              [mod](Args& a) { return neg_root_mean_squared_log_error(mod, a); });
  tabrix::def(mod, "neg_root_mean_squared_error", {"y_true", "y_pred"},
              [mod](Args& a) { return neg_root_mean_squared_error(mod, a); });
}
