// tabrix.utils.colprobe: one-column yes/no probes, used as feature constraints
// (cached by function name, so the names are part of the interface).
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

using tabrix::text_equals;
using tabrix::text_of;

py::object guarded_unique(const py::module_& mod, const py::object& dfc) {
  return tabrix::logged_column_step(mod.attr("logger"), dfc,
                                    [&]() -> py::object { return mod.attr("np").attr("unique")(dfc); });
}

// Share of distinct values in the length; an empty input divides by zero.
double unique_share(std::size_t unique_count, std::size_t length) {
  if (length == 0) tabrix::raise(PyExc_ZeroDivisionError, "float division");
  return static_cast<double>(unique_count) / static_cast<double>(length);
}

std::size_t unique_count(const py::module_& mod, const py::object& dfc) {
  return py::len(mod.attr("np").attr("unique")(dfc));
}

bool is_categorical(const py::module_& mod, const py::object& dfc) {
  const std::size_t unique = py::len(guarded_unique(mod, dfc));
  const double share = unique_share(unique, py::len(dfc));
  if (unique < 20 && share < 0.1) return true;
  return unique == 2;
}

// Whether the least present value compares with 0 by `op` (Py_GT, Py_GE).
// Missing values are skipped, as pandas' own minimum skips them, and so are
// a masked array's masked cells, as numpy's minimum skips them; a column
// with no present value holds neither.
bool minimum_holds(const py::module_& mod, py::object dfc, int op) {
  py::object np = mod.attr("np"), pd = mod.attr("pd");
  if (!py::isinstance(dfc, pd.attr("Series")) && !py::isinstance(dfc, pd.attr("DataFrame"))) {
    py::object values = np.attr("asarray")(dfc);  // drops a mask
    py::object cells = py::isinstance(dfc, np.attr("ma").attr("MaskedArray")) ? dfc.attr("compressed")() : values;
    dfc = cells[pd.attr("isna")(cells).attr("__invert__")()];
    if (py::len(dfc) == 0 && py::len(values) != 0) return false;
  }
  py::object minimum = np.attr("min")(dfc);
  if (tabrix::truthy(pd.attr("isna")(minimum))) return false;
  return tabrix::truthy(tabrix::compare(minimum, op, py::int_(0)));
}

struct Coordinate {
  const char* long_keyword;
  const char* short_keyword;
  const char* range_function;
  const char* range_qualname;
  long bound;
};

constexpr Coordinate kLongitude{"longitude", "long", "lon_range_fun", "is_longitude.<locals>.lon_range_fun", 180};
constexpr Coordinate kLatitude{"latitude", "lat", "lat_range_fun", "is_latitude.<locals>.lat_range_fun", 90};

py::object coordinate_probe(py::module_ mod, const Coordinate& kind, Args& args) {
  py::object column = args["column"];
  py::object name = args["name"];
  if (name.is_none()) name = py::str(column.attr("name"));

  const bool first_is_float = PyFloat_Check(py::object(column[py::int_(0)]).ptr());
  if (!first_is_float) {
    py::list float_names = mod.attr("TableKit").attr("FloatDataTypes")();
    if (!float_names.contains(py::str(column.attr("dtype")))) return py::bool_(false);
  }

  // Python string operations, so a name that is not a string fails as it would there.
  auto head = [&name]() -> py::object { return name.attr("split")("(")[py::int_(0)]; };
  if (!head().contains(kind.long_keyword) && !head().contains(kind.short_keyword)) return py::bool_(false);

  // Upper bound first; the lower bound is asked only of values that pass it.
  const long bound = kind.bound;
  py::object in_range = tabrix::function(mod, kind.range_function, kind.range_qualname, {"x"},
                                         [bound](Args& a) -> py::object {
                                           py::object at_most = tabrix::compare(a["x"], Py_LE, py::int_(bound));
                                           if (!tabrix::truthy(at_most)) return at_most;
                                           return tabrix::compare(a["x"], Py_GE, py::int_(-bound));
                                         });
  py::object drawn = column.attr("sample")(1000, py::arg("replace") = true);
  return py::bool_(tabrix::truthy(drawn.attr("apply")(in_range).attr("all")()));
}

}  // namespace

PYBIND11_MODULE(colprobe, m) {
  py::module_ mod = m;
  m.attr("logging") = tabrix::imported("logging");
  m.attr("np") = tabrix::imported("numpy");
  m.attr("pd") = tabrix::imported("pandas");
  m.attr("TableKit") = py::module_::import("tabrix.utils.tablekit").attr("TableKit");
  tabrix::bind_logger(mod);

  // The constraint test rejects only the False object itself, so the minimum
  // probes answer the bool singletons.
  tabrix::def(mod, "is_positive", {"dfc"},
              [mod](Args& a) -> py::object { return py::bool_(minimum_holds(mod, a["dfc"], Py_GT)); });
  tabrix::def(mod, "is_non_negative", {"dfc"},
              [mod](Args& a) -> py::object { return py::bool_(minimum_holds(mod, a["dfc"], Py_GE)); });
  tabrix::def(mod, "is_not_all_non_negative", {"dfc"}, [mod](Args& a) -> py::object {
    return py::bool_(!tabrix::truthy(mod.attr("is_non_negative")(a["dfc"])));
  });

  tabrix::def(mod, "is_categorical", {"dfc"},
              [mod](Args& a) -> py::object { return py::bool_(is_categorical(mod, a["dfc"])); });
  tabrix::def(mod, "is_lt80pc_unique_int", {"dfc"}, [mod](Args& a) -> py::object {
    const std::size_t unique = py::len(guarded_unique(mod, a["dfc"]));
    return py::bool_(unique_share(unique, py::len(a["dfc"])) < 0.8);
  });
  tabrix::def(mod, "is_constant", {"dfc"},
              [mod](Args& a) -> py::object { return py::bool_(unique_count(mod, a["dfc"]) == 1); });
  tabrix::def(mod, "is_categorical_mult_cats", {"dfc"}, [mod](Args& a) -> py::object {
    py::object categorical = mod.attr("is_categorical")(a["dfc"]);
    if (!tabrix::truthy(categorical)) return categorical;
    return py::bool_(unique_count(mod, a["dfc"]) > 2);
  });
  tabrix::def(mod, "is_not_categorical", {"dfc"}, [mod](Args& a) -> py::object {
    return py::bool_(!tabrix::truthy(mod.attr("is_categorical")(a["dfc"])));
  });

  tabrix::def(mod, "is_string_in_datetime_format", {"column"}, [mod](Args& a) -> py::object {
    py::str dtype = text_of(a["column"].attr("dtype"));
    if (!text_equals(dtype, "object") && !text_equals(dtype, "datetime64[ns]")) return py::bool_(false);
    try {
      mod.attr("pd").attr("to_datetime")(a["column"]);
    } catch (py::error_already_set&) {
      return py::bool_(false);  // any failure to convert means "not date-times"
    }
    return py::bool_(true);
  });
  tabrix::def(mod, "is_epoch", {"column"}, [](Args& a) -> py::object {
    py::object column = a["column"];
    if (!text_equals(text_of(column.attr("dtype")), "int64")) return py::bool_(false);
    py::str name = text_of(column.attr("name"));
    py::object lowered = name.attr("lower")();
    const bool dated = tabrix::truthy(name.attr("endswith")("__dt")) || lowered.contains("date") ||
                       lowered.contains("time") || lowered.contains("epoch");
    return py::bool_(dated);
  });

  tabrix::def(mod, "is_longitude", {"column", {"name", py::none()}},
              [mod](Args& a) { return coordinate_probe(mod, kLongitude, a); });
  tabrix::def(mod, "is_latitude", {"column", {"name", py::none()}},
              [mod](Args& a) { return coordinate_probe(mod, kLatitude, a); });

  tabrix::def(mod, "is_distance", {"column"}, [mod](Args& a) -> py::object {
    py::object column = a["column"];
    py::list numeric = mod.attr("TableKit").attr("NumericDataTypes")();
    if (!numeric.contains(py::str(column.attr("dtype")))) return py::bool_(false);
    // The part of the name before the first "(".
    py::object head = text_of(column.attr("name")).attr("partition")("(")[py::int_(0)];
    return py::bool_(head.contains("distance"));
  });
}
