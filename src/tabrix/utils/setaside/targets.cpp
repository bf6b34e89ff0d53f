// Which target rows hold reference values or missing-value markers, and
// splitting a data set by them. Rows are always chosen by position: a target
// Series with its own index (a y_train, say) gives the rows at those places.
#include <string>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/setaside/setaside.hpp"

namespace tabrix::setaside {
namespace {

constexpr const char* kRefValuesDoc = R"doc(
    Returns indices of rows with reference values (or non-reference values) of a pandas dataframe or numpy array

    Parameters
    ----------
    y: pd.DataFrame or np.array, required

    ref_values: list or set, optional
        Vector containing the reference values.

    output_non_reference_indicator_flag: bool, optional
        Outputs the non-reference values of target.

    output_type: str, optional
        Type of the returned indicator variable: list of indices ('list'), binary vector ('int')
        or boolean vector ('bool'). Default is 'list'

    Returns
    -------
    List of indices or binary vector or boolean vector.
    )doc";

constexpr const char* kMissingValuesDoc = R"doc(
    Returns indices of rows with missing values or non-missing values of a pandas dataframe or array

    Parameters
    ----------
    y: pd.DataFrame or np.ndarray

    missing_values_reference_list: list, optional
        List containing the values considered as missing. Default 'global_missing_values_reference_list'.

    output_non_missing_indicator_flag: bool, optional
        Indicator if outputs the non-missing values of target. Default False.

    output_type: str, optional
        Type of the returned indicator variable: list of indices ('list'), binary vector ('int')
        or boolean vector ('bool'). Default is 'list'

    Returns
    -------
    Numpy ndarray or list with missing values indicator
    )doc";

constexpr const char* kFilterListDoc = R"doc(
    Return a list that results from remove elements from a full list that are in exclude_list

    Parameters
    ----------
    full_list: list, required
        Original list of objects.

    exclude_list: list, required
        List with objects to exclude from original list.

    Returns
    -------
    List created from original one but without excluded objects.
    )doc";

constexpr const char* kRemoveMissingDoc = R"doc(
    Removes missing target rows.

    Parameters
    ----------
    y: np.ndarray

    X: np.ndarray

    missing_values_reference_list: list, optional
        List containing the values considered as missing. Default 'global_missing_values_reference_list'.

    Returns
    -------
    Tuple of np.ndarrays.
    y_non_missing_target_rows, non_missing_target_rows, y_missing_target_rows, missing_target_rows
    or
    (X_non_missing_target_rows, y_non_missing_target_rows, non_missing_target_rows,
    X_missing_target_rows, y_missing_target_rows, missing_target_rows)
    )doc";

bool equals(py::handle a, const char* text) { return truthy(compare(a, Py_EQ, py::str(text))); }

// Fetches the class through the module's np or pd attribute on each call, so lib must be the name
// of such an attribute.
bool is_instance(py::handle obj, const py::module_& m, const char* lib, const char* type) {
  return py::isinstance(obj, m.attr(lib).attr(type));
}

bool is_pandas(py::handle obj, const py::module_& m) {
  return is_instance(obj, m, "pd", "Series") || is_instance(obj, m, "pd", "DataFrame");
}

// The target entries at `positions`: by place for pandas objects, whatever their index.
py::object target_rows(const py::module_& m, py::handle y, py::handle positions) {
  // Plain indexing of a Series goes by label. With index [5, 7, 9] and positions [0, 2], iloc
  // gives the first and third entries, while y[[0, 2]] would look for labels 0 and 2 and fail.
  if (is_pandas(y, m)) return y.attr("iloc")[positions];
  return y[positions];
}

// X[positions, :]
py::object array_rows(py::handle X, py::handle positions) {
  // Equivalent to X[positions, :], so X needs at least two dimensions; a one-dimensional array
  // raises IndexError.
  return X[py::make_tuple(positions, py::slice(py::none(), py::none(), py::none()))];
}

// Builds [0, 1, ..., n-1] from the first entry of y.shape, so y must be an array or pandas object;
// a plain list has no shape. It serves as the full list from which the matching rows are taken
// away.
py::list all_positions(py::handle y) {
  const Py_ssize_t n = as_int64(py::tuple(y.attr("shape"))[0]);
  py::list out(n);
  for (Py_ssize_t i = 0; i < n; ++i) out[i] = py::int_(i);
  return out;
}

// np.where gives one index array per dimension, and the first holds the row numbers: [False, True,
// True] becomes [1, 2]. For a two-dimensional mask it has one entry per true cell. The result is a
// plain Python list.
py::object positions_of(const py::module_& m, py::handle mask) {
  return py::object(m.attr("np").attr("where")(mask))[py::int_(0)].attr("tolist")();
}

// Builds a mask of the entries of y found in ref_values and returns it in the form output_type
// names. For y = [1, 2, 3] and ref_values = [2], "list" gives [1], "int" gives [0, 1, 0] and
// "bool" gives [False, True, False]. With the non-reference flag set, "list" gives [0, 2]. A None
// or empty ref_values gives an empty list, whatever the flag and output_type say.
py::object ref_values_indicator(const py::module_& m, Args& a) {
  py::object y = a["y"];
  if (!is_instance(y, m, "pd", "DataFrame") && !is_instance(y, m, "np", "ndarray") &&
      !is_instance(y, m, "pd", "Series"))
    raise(PyExc_ValueError,
          py::str("y is not of type: pd.DataFrame or np.array. y type: ") + py::str(py::type::of(y)));
  py::object ref_values = a["ref_values"];
  if (ref_values.is_none()) return py::list();
  // np.isin treats a set as one single object rather than as its members, so the values are copied
  // into a list first.
  py::list reference(ref_values);
  if (py::len(reference) == 0) return py::list();

  py::object np = m.attr("np");
  py::object mask = np.attr("isin")(y, reference, py::arg("invert") = a["output_non_reference_indicator_flag"]);
  py::object output_type = a["output_type"];
  if (equals(output_type, "int")) {
    // One zero per row, set to one where the mask is true. The vector has one dimension, so the
    // mask must have one as well.
    py::object indicator = np.attr("zeros")(py::tuple(y.attr("shape"))[0], py::arg("dtype") = np.attr("int_"));
    indicator[mask] = py::int_(1);
    return indicator.attr("tolist")();
  }
  if (equals(output_type, "bool")) return mask.attr("tolist")();
  // An output_type that is neither "int" nor "bool" ends here and gives row positions.
  return positions_of(m, mask);
}

// Marks the entries of y that count as missing and returns the mask in the requested form. Unlike
// ref_values_indicator, "bool" and "int" give the mask itself and an int64 array rather than
// Python lists; other output types give a list of positions.
py::object missing_values_indicator(const py::module_& m, Args& a) {
  py::object markers = a["missing_values_reference_list"];
  // None stands for the module's default marker list, which is looked up on each call.
  if (markers.is_none()) markers = m.attr("global_missing_values_reference_list");
  py::object y = a["y"];
  // A Series goes in as its values too: the marker test reads entries by place.
  py::object values = is_pandas(y, m) ? py::object(y.attr("values")) : y;
  // Element 0 of the result is used as the mask, and the rest is dropped.
  py::object mask = py::object(m.attr("numpy_compute_missing_indicator")(
      values, markers, py::arg("stop_at_one_missing_value_flag") = py::bool_(false)))[py::int_(0)];
  py::object np = m.attr("np");
  // np.invert is a logical not for booleans but a bitwise one for integers, where 0 would become
  // -1, so this step relies on a boolean mask.
  if (truthy(a["output_non_missing_indicator_flag"])) mask = np.attr("invert")(mask);
  py::object output_type = a["output_type"];
  if (equals(output_type, "bool")) return mask;
  if (equals(output_type, "int")) return np.attr("asarray")(mask, py::arg("dtype") = np.attr("int64"));
  return positions_of(m, mask);
}

// Keeps the order and the duplicates of full_list: [0, 1, 2, 3] without [1, 3] gives [0, 2]. The
// exclusions go into a set for quick lookup, so they must be hashable, and they match by equality,
// so 1 also excludes 1.0.
py::object filter_list(Args& a) {
  py::set excluded(a["exclude_list"]);
  py::list out;
  for (py::handle item : a["full_list"])
    if (!contains(excluded, item)) out.append(item);
  return out;
}

// Splits y, and X if given, into rows whose target is a reference value and the other rows, with
// the reference part first in the result. The tuple has two entries for y alone and four with X;
// return_indices appends the two position lists.
py::object numpy_split_on_target_values(const py::module_& m, Args& a) {
  py::object y = a["y"], X = a["X"], ref_values = a["ref_values"];
  // With no reference values there is nothing to split, and the caller gets a bare object instead
  // of a tuple: X if given, else y. The truth test suits a list or set; a NumPy array with several
  // elements raises here.
  if (!truthy(ref_values)) return X.is_none() ? y : X;

  py::object reference_rows =
      m.attr("ref_values_indicator")(py::arg("y") = y, py::arg("ref_values") = ref_values, py::arg("output_type") = "list");
  py::object other_rows, y_reference = py::none(), y_other, X_reference = py::none(), X_other = py::none();
  if (py::len(reference_rows) > 0) {
    // The other rows are the complement of the reference rows, in their original order. For y =
    // ["a", "b", "a"] and ref_values = ["b"], reference_rows is [1] and other_rows is [0, 2]. If
    // every row matches, other_rows is empty and y_other is an empty selection, not None.
    other_rows = m.attr("filter_list")(py::arg("full_list") = all_positions(y), py::arg("exclude_list") = reference_rows);
    y_other = target_rows(m, y, other_rows);
    y_reference = target_rows(m, y, reference_rows);
    if (!X.is_none()) {
      // A frame cannot be indexed with a (rows, columns) pair as an array can, so it goes through
      // iloc. Its parts come back as plain arrays without index or column names, while y keeps its
      // pandas type.
      if (is_instance(X, m, "pd", "DataFrame")) {
        X_other = X.attr("iloc")[other_rows].attr("values");
        X_reference = X.attr("iloc")[reference_rows].attr("values");
      } else {
        X_other = array_rows(X, other_rows);
        X_reference = array_rows(X, reference_rows);
      }
    }
  } else {
    // No row matched: the reference parts stay None, and y and X are passed on as the same
    // objects, not copies. A frame X therefore stays a frame here, and changing the result in
    // place changes the caller's data.
    other_rows = all_positions(y);
    y_other = y;
    X_other = X;
  }

  const bool with_indices = truthy(a["return_indices"]);
  if (!X.is_none()) {
    if (with_indices) return py::make_tuple(X_reference, y_reference, X_other, y_other, reference_rows, other_rows);
    return py::make_tuple(X_reference, y_reference, X_other, y_other);
  }
  if (with_indices) return py::make_tuple(y_reference, y_other, reference_rows, other_rows);
  return py::make_tuple(y_reference, y_other);
}

// Separates rows with a missing target from the rest, through missing_values_indicator and
// filter_list. The kept part comes first and the missing part second, the reverse of the
// matched-first order in numpy_split_on_target_values. X is indexed as an array.
py::object numpy_remove_missing_target_rows(const py::module_& m, Args& a) {
  py::object y = a["y"], X = a["X"];
  py::object missing_rows = m.attr("missing_values_indicator")(
      py::arg("y") = y, py::arg("missing_values_reference_list") = a["missing_values_reference_list"],
      py::arg("output_non_missing_indicator_flag") = false, py::arg("output_type") = "list");
  // These starting values already fit the case with nothing missing: X_kept is the caller's X, and
  // the missing parts are None.
  py::object kept_rows, y_kept, y_missing = py::none(), X_kept = X, X_missing = py::none();
  if (py::len(missing_rows) > 0) {
    kept_rows = m.attr("filter_list")(all_positions(y), missing_rows);
    y_kept = target_rows(m, y, kept_rows);
    y_missing = target_rows(m, y, missing_rows);
    if (!X.is_none()) {
      X_kept = array_rows(X, kept_rows);
      X_missing = array_rows(X, missing_rows);
    }
  } else {
    // Nothing is missing, so y is returned as the same object with a full position list, and
    // missing_rows is an empty list.
    kept_rows = all_positions(y);
    y_kept = y;
  }
  if (!X.is_none()) return py::make_tuple(X_kept, y_kept, kept_rows, X_missing, y_missing, missing_rows);
  return py::make_tuple(y_kept, kept_rows, y_missing, missing_rows);
}

}  // namespace

// Registers the five target functions with their defaults and annotations. The names used here are
// looked up by the other functions through m.attr and by keyword, so renaming a function or one of
// its parameters also means changing the calls above. The filter_list lambda captures no module
// because it looks nothing up there.
void add_targets(py::module_& m) {
  // Shared annotation texts; they are stored as strings, so np.array standing where a type is
  // expected is not evaluated here.
  const char* frame_or_array = "Union[pd.DataFrame, np.array]";
  const char* frame_or_ndarray = "Union[pd.DataFrame, np.ndarray]";

  set_annotations(def(m, "numpy_split_on_target_values",
                      {"y", {"X", py::none()}, {"ref_values", py::none()}, {"return_indices", py::bool_(false)}},
                      [m](Args& a) { return numpy_split_on_target_values(m, a); }),
                  {{"y", frame_or_array},
                   {"X", frame_or_array},
                   {"ref_values", "Union[list, set]"},
                   {"return_indices", "bool"}});

  set_annotations(def(m, "ref_values_indicator",
                      {"y", {"ref_values", py::none()}, {"output_non_reference_indicator_flag", py::bool_(false)},
                       {"output_type", py::str("list")}},
                      [m](Args& a) { return ref_values_indicator(m, a); }, kRefValuesDoc),
                  {{"y", frame_or_array},
                   {"ref_values", "Union[list, set]"},
                   {"output_non_reference_indicator_flag", "bool"},
                   {"output_type", "str"},
                   {"return", "np.array"}});

  set_annotations(def(m, "filter_list", {"full_list", "exclude_list"}, [](Args& a) { return filter_list(a); },
                      kFilterListDoc),
                  {{"full_list", "list"}, {"exclude_list", "list"}, {"return", "list"}});

  set_annotations(def(m, "missing_values_indicator",
                      {"y", {"missing_values_reference_list", py::none()},
                       {"output_non_missing_indicator_flag", py::bool_(false)}, {"output_type", py::str("list")}},
                      [m](Args& a) { return missing_values_indicator(m, a); }, kMissingValuesDoc),
                  {{"y", frame_or_ndarray},
                   {"missing_values_reference_list", "Optional[Sequence[str]]"},
                   {"output_non_missing_indicator_flag", "Optional[bool]"},
                   {"output_type", "Optional[str]"},
                   {"return", "np.ndarray | list"}});

  set_annotations(def(m, "numpy_remove_missing_target_rows",
                      {"y", {"X", py::none()}, {"missing_values_reference_list", py::none()}},
                      [m](Args& a) { return numpy_remove_missing_target_rows(m, a); }, kRemoveMissingDoc),
                  {{"y", frame_or_ndarray},
                   {"X", frame_or_ndarray},
                   {"missing_values_reference_list", "Optional[Sequence[str]]"}});
}

}  // namespace tabrix::setaside
