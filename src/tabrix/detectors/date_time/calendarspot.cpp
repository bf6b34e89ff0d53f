// tabrix.detectors.date_time.calendarspot: DateDatasetDetector, which finds
// the columns of a raw array that hold date-times.
#include <pybind11/numpy.h>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

constexpr const char* kDoc = R"(DateDatasetDetector class for detecting columns with date.

    Parameters
    ----------
    X : np.ndarray, required
    y : np.ndarray, required
    column_headers_list : list, optional
        List with column names (strings).
    missing_values_reference_list : list, optional
        List with missing values.
    )";

// The equivalent of a bare colon in an index: paired with a column position, it selects every row.
py::object all_rows() { return py::slice(py::none(), py::none(), py::none()); }

bool is_one_dimensional(py::handle X) {
  return tabrix::truthy(tabrix::compare(X.attr("ndim"), Py_EQ, py::int_(1)));
}

// `a, b, c = value`, with Python's errors for the wrong count.
py::object third_of(const py::object& value) {
  py::list items;
  for (py::handle item : value) {
    // Raised on meeting a fourth item, so a long or endless iterable is not read to its end.
    if (items.size() == 3) tabrix::raise(PyExc_ValueError, "too many values to unpack (expected 3)");
    items.append(item);
  }
  // Two items, for example, give "not enough values to unpack (expected 3, got 2)".
  if (items.size() < 3) {
    const std::string message = "not enough values to unpack (expected 3, got " + std::to_string(items.size()) + ")";
    tabrix::raise(PyExc_ValueError, message.c_str());
  }
  return items[2];
}

// stats["datetime_column_flag"] is False, read without running any code:
// only from a plain dict holding the key.
bool flag_is_false(const py::object& stats) {
  // The exact type is required because a dict subclass may define its own lookup, which a direct
  // read would bypass.
  if (!PyDict_CheckExact(stats.ptr())) return false;
  // The reference is borrowed and must not be released; it is null when the key is absent, which
  // then compares unequal to Py_False.
  PyObject* flag = PyDict_GetItemString(stats.ptr(), "datetime_column_flag");
  // Only Python's own False object matches. A numpy false value does not, and leaves the column to
  // the full test in detect.
  return flag == Py_False;
}

// A plain one-dimensional array of objects, texts, booleans or 32/64-bit
// numbers: what pandas frames as one column labelled 0 without fail.
bool frames_plainly(const py::object& column) {
  // Subclasses such as masked arrays are turned away, as pandas may treat them differently.
  if (!py::type::handle_of(column).is(tabrix::imported("numpy").attr("ndarray"))) return false;
  py::array array = py::reinterpret_borrow<py::array>(column);
  if (array.ndim() != 1) return false;
  const py::dtype dtype = array.dtype();
  // The kinds are object, unicode text and boolean, then signed, unsigned and floating numbers.
  // The size test keeps int64 and float32 but rejects int8 and float16; dates and byte strings
  // fall to the default.
  switch (dtype.kind()) {
    case 'O': case 'U': case 'b': return true;
    case 'i': case 'u': case 'f': return dtype.itemsize() == 4 || dtype.itemsize() == 8;
    default: return false;
  }
}

}  // namespace

PYBIND11_MODULE(calendarspot, m) {
  py::module_ mod = m;
  m.attr("logging") = tabrix::imported("logging");
  m.attr("List") = py::module_::import("typing").attr("List");
  m.attr("np") = tabrix::imported("numpy");
  m.attr("pd") = tabrix::imported("pandas");
  py::module_ arrkit = py::module_::import("tabrix.utils.arrkit");
  // These are published as module attributes and fetched through the module on each use, so
  // replacing one on the module changes what the class calls.
  for (const char* name : {"FCplus", "global_missing_values_reference_list", "numpy_whatis", "setValueOrDefault"})
    m.attr(name) = arrkit.attr(name);
  py::object base = py::module_::import("tabrix.detectors.tinyspot").attr("TinySpot");
  m.attr("TinySpot") = base;
  // detect reads logger from the module, and no other line here puts it there.
  tabrix::bind_logger(mod);

  py::object bool_type = py::type::of(py::bool_(true));
  py::object ndarray = m.attr("np").attr("ndarray");

  // The class is built with the metaclass of its base, which avoids a metaclass conflict.
  py::object cls =
      tabrix::ClassBuilder(mod, "DateDatasetDetector", py::make_tuple(base), py::type::of(base))
          .doc(kDoc)
          .method("__init__",
                  {"X", {"y", py::none()}, {"column_headers_list", py::none()},
                   {"missing_values_reference_list", py::none()}},
                  [mod](py::handle self, Args& a) -> py::object {
                    py::object X = a["X"];
                    // A caller's list wins over the module-wide one; the latter is looked up when
                    // an object is made, not at import.
                    py::setattr(self, "missing_values_reference_list",
                                mod.attr("setValueOrDefault")(a["missing_values_reference_list"],
                                                              mod.attr("global_missing_values_reference_list")));
                    py::object names = a["column_headers_list"];
                    if (names.is_none()) {
                      // Without headers the column positions serve as names: three columns give
                      // [0, 1, 2].
                      names = py::list(tabrix::imported("builtins").attr("range")(X.attr("shape")[py::int_(1)]));
                    }
                    py::setattr(self, "column_headers_list", names);
                    py::setattr(self, "X", X);
                    py::setattr(self, "y", a["y"]);
                    // The results start out negative and empty. detect only raises the flag and
                    // appends to the list; it resets neither, so both reflect every run on this
                    // object.
                    py::setattr(self, "flag", py::bool_(false));
                    py::setattr(self, "date_columns_indices", py::list());
                    // A one-dimensional X has no second axis and counts as one column.
                    py::setattr(self, "num_columns",
                                is_one_dimensional(X) ? py::object(py::int_(1)) : py::object(X.attr("shape")[py::int_(1)]));
                    py::setattr(self, "num_rows", X.attr("shape")[py::int_(0)]);
                    return py::none();
                  })
          .method("detect", {},
                  [mod](py::handle self, Args&) -> py::object {
                    py::object logger = mod.attr("logger");
                    logger.attr("debug")("DateDatasetDetector: Starting detection of columns with date values");
                    py::object X = self.attr("X");
                    py::object num_columns = self.attr("num_columns");
                    // With one column X is passed on whole, which suits a one-dimensional array,
                    // where indexing by row and column would fail. A two-dimensional X of one
                    // column therefore stays two-dimensional and is not skipped by frames_plainly.
                    const bool single = tabrix::truthy(tabrix::compare(num_columns, Py_EQ, py::int_(1)));
                    const Py_ssize_t count = tabrix::as_size(num_columns);
                    for (Py_ssize_t j = 0; j < count; ++j) {
                      py::object column = single ? X : py::object(X[py::make_tuple(all_rows(), py::int_(j))]);
                      // With return_stats_flag set, the answer must unpack into exactly three
                      // items, the last being the column's statistics.
                      py::object stats =
                          third_of(mod.attr("numpy_whatis")(column, self.attr("missing_values_reference_list"),
                                                           py::arg("return_stats_flag") = true));
                      // The format test never raises, and only its yes reads the
                      // flag: a flag already false settles the column without
                      // parsing it once more, and without framing it where
                      // framing cannot fail.
                      const bool settled = flag_is_false(stats);
                      if (settled && frames_plainly(column)) continue;
                      // A settled column that might not frame cleanly is framed all the same, so
                      // that an error from pandas still reaches the caller. The single column of
                      // the frame carries the label 0.
                      py::object series = mod.attr("pd").attr("DataFrame")(column)[py::int_(0)];
                      if (settled) continue;
                      py::object fcplus = mod.attr("FCplus");
                      // Both tests must agree before a column counts as a date: the format test on
                      // the series first, then the flag from the statistics.
                      if (!tabrix::truthy(fcplus.attr("is_column_string_in_datetime_format")(series))) continue;
                      // An ordinary lookup, unlike flag_is_false: a missing key raises, and any
                      // truthy value is accepted.
                      if (!tabrix::truthy(stats[py::str("datetime_column_flag")])) continue;
                      py::setattr(self, "flag", py::bool_(true));
                      // Columns are visited from left to right, so one run adds its positions in
                      // ascending order.
                      self.attr("date_columns_indices").attr("append")(py::int_(j));
                    }
                    logger.attr("debug")("DateDatasetDetector: Ending detection of columns with date values");
                    return self.attr("flag");
                  })
          .method("get_date_columns_indices", {},
                  [](py::handle self, Args&) -> py::object { return self.attr("date_columns_indices"); })
          .method("get_date_columns", {},
                  [](py::handle self, Args&) -> py::object {
                    py::object X = self.attr("X");
                    py::object indices = self.attr("date_columns_indices");
                    // The only column is either a date or not, so the answer is all of X or None;
                    // indexing by column would fail on one dimension.
                    if (is_one_dimensional(X)) return tabrix::truthy(indices) ? X : py::none();
                    // Indices [1, 3] give an array of two columns and all rows; an empty list
                    // gives an array with no columns, not None.
                    return X[py::make_tuple(all_rows(), indices)];
                  })
          .finish();

  // Annotations are attached once the class exists, since the native methods have no Python
  // signature to take them from. Only X is annotated for __init__.
  py::dict init_annotations;
  init_annotations["X"] = ndarray;
  py::setattr(cls.attr("__init__"), "__annotations__", init_annotations);
  py::dict detect_annotations;
  detect_annotations["return"] = bool_type;
  py::setattr(cls.attr("detect"), "__annotations__", detect_annotations);
  py::dict indices_annotations;
  // The type of a sample integer is int, so this is List[int].
  indices_annotations["return"] = m.attr("List")[py::type::of(py::int_(0))];
  py::setattr(cls.attr("get_date_columns_indices"), "__annotations__", indices_annotations);
  py::dict columns_annotations;
  columns_annotations["return"] = ndarray;
  py::setattr(cls.attr("get_date_columns"), "__annotations__", columns_annotations);
}
