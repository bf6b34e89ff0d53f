// make_holdout_split: stratified (or fairness-aware) holdout for
// classification, with an unstratified fallback and a growing holdout while a
// part holds a single label; a plain, optionally unshuffled, split otherwise.
#include <string>
#include <vector>

#include "native/pyclass.hpp"
#include "native/pystmt.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/setaside/setaside.hpp"

namespace tabrix::setaside {
namespace {

constexpr const char* kHoldoutDoc = R"doc(
    This function is dedicated to have a backward compatibility for previous internal holdout split.
    It uses all old methods to retrieve a holdout dataset. The new approach is to have a houldout dataset
    defined and passed by the user.

    Parameters
    ----------
    x: array, required
        A numpy array (training one)

    y: array, required
        A numpy array (target column)

    learning_type: str, required
        One of: ['classification', 'binary', 'multiclass' , 'regression']

    test_size: float: required
        Float between 0 and 1. Indicates how big should be a houldout dataset.

    random_state: int, optional
        Default 33.

    fairness_info: dict, optional
        Dictionary with fairness metrics configuration parameters:
            fairness_info = {
                "protected_attributes": [
                    {"feature": "Age", "reference_group": [[20, 40]]}
                ],
                "favorable_labels": ["No Risk"]
            }

    return_only_holdout: bool, optional
        Default True. If set to False it will return also training dataet and train indices.

    time_ordered_data: bool, optional
        Default False. Should be passed if data is a time series and its ordering has to be preserved.
        Passing the argument results in splittlin the dataset into training and testing one without shuffling.

    Returns
    -------
    Numpy arrays:
    x_train, x_holdout, y_train, y_holdout, train_indices, holdout_indices
    if return_only_holdout:
    x_holdout, y_holdout, holdout_indices
    )doc";

// Stands in for scikit-learn's own message when stratifying leaves fewer holdout rows than
// classes: ten rows at a test_size of 0.2 give two holdout rows, which cannot cover three classes.
constexpr const char* kTooFewHoldoutRows =
    "The number of classes is greater than the number of rows reserved as holdout data. To resolve this, either "
    "increase the proportion of the holdout data, or increase the size of the data set.";

bool equals(py::handle a, const char* text) { return truthy(compare(a, Py_EQ, py::str(text))); }

bool has(const py::str& text, const char* part) { return text.contains(part); }

// train_test_split(x, y, positions, **keywords) through the module, unpacked.
std::vector<py::object> split(const py::module_& m, py::handle x, py::handle y, py::handle positions,
                              const py::dict& keywords) {
  // Three inputs give three train/holdout pairs, so the result has to unpack into exactly six
  // parts, in the order train x, holdout x, train y, holdout y, train positions, holdout
  // positions.
  return unpack(m.attr("train_test_split")(x, y, positions, **keywords), 6);
}

// Makes one attempt at the given test_size, which is passed apart from the arguments because
// classification_split raises it between attempts. A non-None fairness_info hands the split to the
// fairness-aware splitter; otherwise train_test_split stratifies by y. Errors are left for the
// caller to sort out.
std::vector<py::object> stratified_attempt(const py::module_& m, Args& a, py::handle positions,
                                           py::handle test_size) {
  py::object fairness_info = a["fairness_info"];
  py::dict kw;
  if (!fairness_info.is_none()) {
    // Imported at the point of use, so a split without fairness_info does not need this package to
    // be installed.
    py::object fair_split = import_from("pema.lib.equiset.util", "fair_stratified_train_test_split");
    kw["favorable_labels"] = fairness_info[py::str("favorable_labels")];
    kw["protected_attributes"] = fairness_info[py::str("protected_attributes")];
    kw["test_size"] = test_size;
    kw["random_state"] = a["random_state"];
    return unpack(fair_split(a["x"], a["y"], positions, **kw), 6);
  }
  kw["test_size"] = test_size;
  kw["random_state"] = a["random_state"];
  // Stratifying keeps the class shares of y about equal in both parts. scikit-learn raises
  // ValueError when a class has a single member or a part has fewer rows than there are classes;
  // classification_split tells these cases apart.
  kw["stratify"] = a["y"];
  kw["shuffle"] = py::bool_(true);
  return split(m, a["x"], a["y"], positions, kw);
}

// Repeats the split with a doubled test_size until the training and holdout targets each hold at
// least two distinct labels. Starting from 0.2 it tries 0.2, 0.4 and 0.8, then gives up, because
// 0.8 has passed the 0.5 limit. A y with a single label therefore ends in the ValueError below.
std::vector<py::object> classification_split(const py::module_& m, Args& a, py::handle positions) {
  py::object test_size = a["test_size"];
  py::object unique = m.attr("np").attr("unique");
  for (;;) {
    std::vector<py::object> parts;
    try {
      parts = stratified_attempt(m, a, positions, test_size);
    } catch (py::error_already_set& error) {
      // Both recoverable cases arrive as plain ValueError, so the message text is what separates
      // them. The fragments must match scikit-learn's wording, or the error goes on to the caller
      // unchanged.
      if (!error.matches(PyExc_ValueError)) throw;
      py::str message = text_of(error.value());
      if (has(message, "test_size") && has(message, "should be greater or equal to the number of classes"))
        raise_from(PyExc_ValueError, kTooFewHoldoutRows, error);
      if (!has(message, "The least populated class in y has only")) throw;
      // A class too small to stratify: split this attempt without stratifying, and without fairness.
      while_handling(error, [&]() -> py::object {
        // The fallback keeps the size and seed of the failed attempt and fills the outer parts by
        // reference, so the label check below applies to it too. If that check fails, the next
        // round tries to stratify again at the larger size.
        py::dict kw;
        kw["test_size"] = test_size;
        kw["random_state"] = a["random_state"];
        kw["stratify"] = py::none();
        kw["shuffle"] = py::bool_(true);
        parts = split(m, a["x"], a["y"], positions, kw);
        return py::none();
      });
    }
    if (py::len(unique(parts[2])) > 1 && py::len(unique(parts[3])) > 1) return parts;
    // Tested before doubling, so a size that is doubled was below 0.5 and stays below 1, the upper
    // bound for a fractional test_size.
    if (truthy(compare(test_size, Py_GE, py::float_(0.5))))
      raise(PyExc_ValueError, "Label distribution is too imbalanced to generate a holdout set");
    // PyNumber_Multiply returns a new reference, hence the steal, or null with a Python error set,
    // which the next line turns into a C++ exception.
    test_size = py::reinterpret_steal<py::object>(PyNumber_Multiply(test_size.ptr(), py::int_(2).ptr()));
    if (!test_size) throw py::error_already_set();
  }
}

py::object make_holdout_split(const py::module_& m, Args& a) {
  // The row numbers are split together with x and y, so the last two parts tell which original
  // rows went to each side.
  py::object positions = py::module_::import("builtins").attr("range")(py::len(a["x"]));
  py::object learning_type = a["learning_type"];
  std::vector<py::object> parts;
  // A learning_type other than these three, "regression" included, takes the plain split without
  // being checked.
  if (equals(learning_type, "classification") || equals(learning_type, "binary") ||
      equals(learning_type, "multiclass")) {
    parts = classification_split(m, a, positions);
  } else {
    py::dict kw;
    kw["test_size"] = a["test_size"];
    kw["random_state"] = a["random_state"];
    // Without shuffling, train_test_split cuts the rows in order and the holdout is the tail: ten
    // rows at 0.2 leave positions 8 and 9 as holdout.
    kw["shuffle"] = py::bool_(!truthy(a["time_ordered_data"]));
    parts = split(m, a["x"], a["y"], positions, kw);
  }
  // train x, holdout x, train y, holdout y, train positions, holdout positions
  if (truthy(a["return_only_holdout"])) return py::make_tuple(parts[1], parts[3], parts[5]);
  return py::make_tuple(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
}

}  // namespace

// Registers the function with its defaults and docstring. The leading "*" is Python's marker for
// keyword-only parameters. The lambda copies the module handle, which keeps a reference to the
// module for later lookups.
void add_holdout(py::module_& m) {
  py::object fn = def(m, "make_holdout_split",
                      {"*", "x", "y", "learning_type", "test_size", {"random_state", py::int_(33)},
                       {"fairness_info", py::none()}, {"return_only_holdout", py::bool_(true)},
                       {"time_ordered_data", py::bool_(false)}},
                      [m](Args& a) { return make_holdout_split(m, a); }, kHoldoutDoc);
  // The annotations are stored as text and are not evaluated here.
  py::dict annotations;
  annotations["x"] = "array";
  annotations["y"] = "array";
  annotations["learning_type"] = "str";
  annotations["test_size"] = "float";
  annotations["random_state"] = "int";
  annotations["fairness_info"] = "Dict[str, list]";
  annotations["return_only_holdout"] = "bool";
  annotations["time_ordered_data"] = "bool";
  annotations["return"] =
      "Union[Tuple[array, array, array], Tuple[array, array, array, array, array, array]]";
  fn.attr("__annotations__") = annotations;
}

}  // namespace tabrix::setaside
