// tabrix.utils.drawkit: a validated row sample, drawn as the test part of
// scikit-learn's train_test_split so a caller gets exactly the rows it gives.
#include <string>
#include <vector>

#include "native/pyclass.hpp"
#include "native/pystmt.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

using tabrix::text_of;

// Both bounds are exclusive, and the upper one is compared only once the lower one holds. With 0
// and 1, 0.25 passes while 0.0 and 1.0 fail; NaN fails as well, since it is not greater than 0.
bool between(py::handle low, py::handle value, py::handle high) {
  return tabrix::truthy(tabrix::compare(low, Py_LT, value)) && tabrix::truthy(tabrix::compare(value, Py_LT, high));
}

// Raises ValueError for a float outside (0, 1) or an integer outside (0, num_rows). A value that
// is neither passes through unchecked and reaches train_test_split as it is.
void check_test_size(const py::module_& m, py::handle test_size, py::handle num_rows) {
  py::str type = text_of(py::type::of(test_size));
  if (PyFloat_Check(test_size.ptr()) && !between(py::int_(0), test_size, py::int_(1)))
    tabrix::raise(PyExc_ValueError, py::str("Parameter 'test_size' is of type: {}.It should be between 0 and 1. "
                                            "Its current value is: {}")
                                        .format(type, text_of(test_size)));
  // NumPy integers do not derive from Python's int, hence the further tests. With 10 rows, 1 to 9
  // pass and 10 is refused, so at least one row stays out of the sample.
  const bool integral = PyLong_Check(test_size.ptr()) ||
                        py::isinstance(test_size, m.attr("np").attr("integer")) ||
                        py::isinstance(test_size, m.attr("numbers").attr("Integral"));
  if (integral && !between(py::int_(0), test_size, num_rows))
    tabrix::raise(PyExc_ValueError, py::str("Parameter 'test_size' is of type: {}.It should be between 0 and maximum "
                                            "number of 'X' rows. Its current value is: {}. Maximum number of rows "
                                            "is: {}")
                                        .format(type, text_of(test_size), text_of(num_rows)));
}

// The test parts (every second item) of a train_test_split result over `count` arrays.
std::vector<py::object> test_parts(py::handle result, std::size_t count) {
  // The splitter returns a train and a test part for each array in turn. For count = 3 that is six
  // items, and positions 1, 3 and 5 are the test parts in argument order.
  std::vector<py::object> parts = tabrix::unpack(result, 2 * count), out;
  for (std::size_t i = 1; i < parts.size(); i += 2) out.push_back(parts[i]);
  return out;
}

// X, y and indices start as the whole input and are replaced by their drawn parts. With test_size
// None nothing is drawn, and the input comes back with the positions 0 to n-1.
py::object sample(const py::module_& m, Args& a) {
  py::object X = a["X"], y = a["y"], test_size = a["test_size"];
  py::object num_rows = py::tuple(X.attr("shape"))[0];
  // The row positions are split alongside the data, so each returned index still names the source
  // row after shuffling.
  py::object indices = m.attr("np").attr("arange")(num_rows);
  if (!test_size.is_none()) {
    check_test_size(m, test_size, num_rows);
    py::object split = m.attr("train_test_split");
    if (y.is_none()) {
      auto parts = test_parts(split(X, indices, py::arg("test_size") = test_size,
                                    py::arg("random_state") = a["random_state"], py::arg("shuffle") = a["shuffle"]),
                              2);
      X = parts[0];
      indices = parts[1];
    } else {
      // With a target, the caller's shuffle value is not read: draw passes true, which
      // scikit-learn requires for a stratified split.
      const bool stratify = tabrix::truthy(a["stratify_flag"]);
      // The three variables are assigned only after the split and its unpacking succeed. A draw
      // that throws therefore leaves them holding the full input, which the handler below relies
      // on.
      auto draw = [&](py::handle stratify_by) {
        auto parts = test_parts(split(X, y, indices, py::arg("test_size") = test_size,
                                      py::arg("random_state") = a["random_state"], py::arg("shuffle") = true,
                                      py::arg("stratify") = stratify_by),
                                3);
        X = parts[0];
        y = parts[1];
        indices = parts[2];
        return py::none();
      };
      try {
        draw(stratify ? y : py::none());
      } catch (py::error_already_set& error) {
        // A failed draw that was not stratified propagates, and so does an interrupt such as
        // KeyboardInterrupt, which is not an Exception.
        if (!stratify || !error.matches(PyExc_Exception)) throw;
        // The choice rests on words in the error text, so it depends on scikit-learn's wording.
        py::str message = text_of(error.value());
        // A class too small to stratify: draw without stratifying. Any other
        // failure of the stratified split leaves the whole input as the sample.
        if (message.contains("member") || message.contains("infinity"))
          tabrix::while_handling(error, [&] { return draw(py::none()); });
      }
    }
  }
  // The tuple has three items with a target and two without, so callers must unpack according to
  // whether they passed y.
  if (!y.is_none()) return py::make_tuple(X, y, indices);
  return py::make_tuple(X, indices);
}

// A positive size draws rows through sample; None, zero or a negative size keeps all rows. Either
// way y keeps its place in the result, even when it is None.
py::object numpy_sample_rows(const py::module_& m, Args& a) {
  py::object X = a["X"], y = a["y"], size = a["train_sample_rows_test_size"];
  py::object sampled_indices;
  // None has to be ruled out first, because Python raises TypeError for None > 0.
  if (!size.is_none() && tabrix::truthy(tabrix::compare(size, Py_GT, py::int_(0)))) {
    const bool stratify = tabrix::truthy(tabrix::compare(a["learning_type"], Py_EQ, py::str("classification")));
    py::object result = m.attr("sample")(py::arg("X") = X, py::arg("y") = y, py::arg("test_size") = size,
                                         py::arg("random_state") = a["random_state"],
                                         py::arg("stratify_flag") = stratify);
    // Without a target the sample is X alone, and y stays None.
    std::vector<py::object> parts = tabrix::unpack(result, y.is_none() ? 2 : 3);
    // The indices come last in both result shapes, so back() finds them with or without a target.
    X = parts.front();
    if (!y.is_none()) y = parts[1];
    sampled_indices = parts.back();
  } else {
    const Py_ssize_t n = tabrix::as_int64(py::tuple(X.attr("shape"))[0]);
    // Here the indices are a plain Python list, [0, 1, 2] for three rows, whereas a drawn sample
    // returns part of a NumPy array.
    py::list positions(n);
    for (Py_ssize_t i = 0; i < n; ++i) positions[i] = py::int_(i);
    sampled_indices = positions;
  }
  if (tabrix::truthy(a["return_sampled_indices"])) return py::make_tuple(X, y, sampled_indices);
  return py::make_tuple(X, y);
}

}  // namespace

PYBIND11_MODULE(drawkit, m) {
  // A second handle to the same module object. The lambdas copy it, so they see attributes set
  // through m when they are called.
  py::module_ mod = m;
  using tabrix::def;
  using tabrix::set_annotations;
  py::list all;
  all.append("sample");
  all.append("numpy_sample_rows");
  m.attr("__all__") = all;
  m.attr("numbers") = py::module_::import("numbers");
  py::module_ typing = py::module_::import("typing");
  // The annotation texts below mention Optional, Union, np and pd, so these names must exist in
  // the module for the texts to be evaluated there.
  m.attr("Optional") = typing.attr("Optional");
  m.attr("Union") = typing.attr("Union");
  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("train_test_split") = py::module_::import("sklearn.model_selection").attr("train_test_split");

  const char* features = "Union[pd.DataFrame, np.array]";
  const char* target = "Optional[Union[pd.DataFrame, np.array]]";
  const char* size = "Optional[Union[int, float]]";
  set_annotations(def(mod, "sample",
                      {"X", {"y", py::none()}, {"test_size", py::none()}, {"random_state", py::int_(33)},
                       {"shuffle", py::bool_(true)}, {"stratify_flag", py::bool_(true)}},
                      [mod](Args& a) { return sample(mod, a); }),
                  {{"X", features},
                   {"y", target},
                   {"test_size", size},
                   {"random_state", "Optional[int]"},
                   {"shuffle", "Optional[bool]"},
                   {"stratify_flag", "Optional[bool]"}});
  set_annotations(def(mod, "numpy_sample_rows",
                      {"X", "y", "train_sample_rows_test_size", "learning_type", {"random_state", py::int_(33)},
                       {"return_sampled_indices", py::bool_(true)}},
                      [mod](Args& a) { return numpy_sample_rows(mod, a); }),
                  {{"X", features},
                   {"y", target},
                   {"train_sample_rows_test_size", size},
                   {"learning_type", "str"},
                   {"random_state", "Optional[int]"},
                   {"return_sampled_indices", "bool"}});
}
