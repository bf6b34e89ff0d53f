// Unique values and the date-time column tests.
#include <string>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"

namespace tabrix::arrkit {

namespace {

// np.unique returns a bare array when the three flags are false, and a tuple with the extra arrays
// otherwise.
py::object unique_of(py::handle m, py::handle values, tabrix::Args& a) {
  return m.attr("np").attr("unique")(values, a["return_index"], a["return_inverse"], a["return_counts"]);
}

// The exception object of a caught error, carrying its traceback the way an
// `except ... as e` clause sees it.
py::object exception_of(py::error_already_set& error) {
  py::object value = error.value();
  // pybind11 keeps the traceback beside the value, so it is attached here for code that later
  // reads __traceback__.
  if (error.trace()) PyException_SetTraceback(value.ptr(), error.trace().ptr());
  return value;
}

// Tests a column read as date-times; every ordinary error means false.
py::object datetime_property(py::handle m, py::handle column, const char* property) {
  try {
    py::object dt = m.attr("pd").attr("to_datetime")(column);
    if (!property) return py::bool_(true);
    // The attribute is read inside the try, so a result without it also gives false. The monotonic
    // properties are not strict: equal neighbours pass.
    return dt.attr(property);
  } catch (py::error_already_set& error) {
    if (!tabrix::is_ordinary(error)) throw;
    return py::bool_(false);
  }
}

}  // namespace

void add_unique(py::module_& m) {
  py::object get_unique_values = tabrix::def(
      m, "get_unique_values",
      {"y",
       {"exclusion_list", py::none()},
       {"return_index", py::bool_(false)},
       {"return_inverse", py::bool_(false)},
       {"return_counts", py::bool_(false)},
       {"fast_str_conversion_flag", py::bool_(true)}},
      [m](tabrix::Args& a) -> py::object {
        py::object y = a["y"];
        py::object exclusion = a["exclusion_list"];
        py::object values = y;
        if (!exclusion.is_none() && py::len(exclusion) > 0) {
          py::object excluded = m.attr("numpy_isin")(y, exclusion);
          // Indices and inverse then refer to the filtered values, not to y: from ["?", "b", "a"]
          // without "?", "a" is reported at 1, not 2.
          values = y[m.attr("np").attr("logical_not")(excluded)];
        }
        try {
          return unique_of(m, values, a);
        } catch (py::error_already_set& error) {
          if (!tabrix::is_ordinary(error)) throw;
          py::object exception = exception_of(error);
          py::str text = tabrix::text_of(exception);
          // This is the wording of the TypeError from sorting mixed values, such as a str and a
          // float. Both parts must match; a clash between other types goes to the module's error
          // handler.
          if (text.contains("not supported between instances of") && text.contains("'str'")) {
            m.attr("logger").attr("warning")(py::str(exception) + py::str(", Converting to string column"));
            const bool fast = tabrix::truthy(a["fast_str_conversion_flag"]);
            // The element-wise conversion writes into its argument: never
            // into the caller's column.
            py::object source = fast ? values : values.attr("copy")();
            py::object converted =
                m.attr("numpy_column_float2str")(py::arg("X") = source, py::arg("fast_conversion_flag") = a["fast_str_conversion_flag"]);
            // The conversion keeps rows in place, so indices still fit values. For the objects
            // [1.0, "a", nan], the fast mode sorts "1.0", "a", "nan" and the other "1", "?", "a".
            // A second failure goes straight to the caller.
            return unique_of(m, converted, a);
          }
          try {
            m.attr("Velt_raise_exception")(py::arg("exception_obj") = exception, py::arg("exception_trace_flag") = true);
          } catch (py::error_already_set& raised) {
            // As if raised inside the except clause: chained to the cause.
            PyException_SetContext(raised.value().ptr(), exception.release().ptr());
            throw;
          }
          // Reached when the handler returns without raising, so callers may get None in place of
          // an array.
          return py::none();
        }
      });
  py::dict annotations;
  annotations["y"] = "np.ndarray";
  get_unique_values.attr("__annotations__") = annotations;

  tabrix::def(m, "numpy_is_column_monotonic_increasing", {"column"}, [m](tabrix::Args& a) -> py::object {
    return datetime_property(m, a["column"], "is_monotonic_increasing");
  });
  tabrix::def(m, "numpy_is_column_monotonic_decreasing", {"column"}, [m](tabrix::Args& a) -> py::object {
    return datetime_property(m, a["column"], "is_monotonic_decreasing");
  });
  tabrix::def(m, "numpy_is_column_datetime", {"column"}, [m](tabrix::Args& a) -> py::object {
    // With no property given, a successful pd.to_datetime is enough for True.
    return datetime_property(m, a["column"], nullptr);
  });
}

}  // namespace tabrix::arrkit
