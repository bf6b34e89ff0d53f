// FCplus: the namespace class of static column and data-set predicates.
// Members reach each other through the module-level name `FCplus`, the
// probes through `FC`, and the sniffer through `numpy_whatis`, all looked up
// at call time.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"
#include "tabrix/utils/arrkit/unpack.hpp"

namespace tabrix::arrkit {
namespace {

using tabrix::Args;

// Typed as py::object so that they can be returned next to the objects that Python calls yield,
// from lambdas and helpers with one return type.
py::object true_() { return py::bool_(true); }
py::object false_() { return py::bool_(false); }

// Compares in Python instead of casting to std::string, so a value that is not text needs no
// conversion first.
bool equals(py::handle value, const char* text) {
  return tabrix::truthy(tabrix::compare(value, Py_EQ, py::str(text)));
}

// PySequence_Contains gives -1 when a comparison raises. Without the check, found != 0 would read
// that error as a match and leave the Python exception pending.
bool contains(py::handle container, py::handle value) {
  const int found = PySequence_Contains(container.ptr(), value.ptr());
  if (found < 0) throw py::error_already_set();
  return found != 0;
}

// Null start, stop and step stand for None, which makes this the slice `:`. PySlice_New hands over
// a new reference, hence the steal; a borrow would leak it.
py::object all_rows() {
  return py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
}

// X[:, j]
py::object column_of(py::handle X, std::size_t j) { return X[py::make_tuple(all_rows(), py::int_(j))]; }

// The axis has to exist, since the shape tuple raises IndexError past its end. Callers that ask
// for axis 1 rule out a one-dimensional input first.
std::size_t shape_at(py::handle X, int axis) {
  py::object shape = X.attr("shape");
  return py::cast<std::size_t>(shape[py::int_(axis)]);
}

std::size_t ndim_of(py::handle X) { return py::cast<std::size_t>(X.attr("ndim")); }

// The class does not exist yet while add_fcplus builds its lambdas, so they can reach sibling
// members by name only once they are called.
py::object fcplus(const py::module_& mod) { return mod.attr("FCplus"); }
py::object probes(const py::module_& mod) { return mod.attr("FC"); }

// The module default is read before setValueOrDefault runs, so
// global_missing_values_reference_list has to exist on the module even when the caller passes
// markers.
py::object markers_for(const py::module_& mod, py::handle given) {
  return mod.attr("setValueOrDefault")(given, mod.attr("global_missing_values_reference_list"));
}

// (found missing values, type class) of a column, sniffed with the caller's
// markers or the module defaults.
std::pair<py::object, py::object> sniff(const py::module_& mod, py::handle column, py::handle given) {
  py::object markers = markers_for(mod, given);
  // The found markers come first and the type class second. is_column_missing reads .first and
  // is_column_string reads .second, so this order has to hold.
  std::vector<py::object> items = unpack(mod.attr("numpy_whatis")(column, markers), 2);
  return {items[0], items[1]};
}

// Only the first cell is looked at: a text there rules the column out.
bool first_cell_is_text(py::handle dfc) {
  // Indexing with (0, 0) needs two-dimensional values with at least one row; an empty or
  // one-dimensional numpy array raises IndexError here instead of giving false.
  py::object values = dfc.attr("values");
  py::object cell = values[py::make_tuple(0, 0)];
  // PyUnicode_Check also accepts subclasses of str, so a numpy.str_ cell counts as text.
  return PyUnicode_Check(cell.ptr());
}

// Numbers stored as text, int_str and float_str, belong to the text classes too, so one such
// column is enough to make is_dataset_numeric false.
bool is_text_class(py::handle dtype_str) {
  return equals(dtype_str, "char_str") || equals(dtype_str, "int_str") || equals(dtype_str, "float_str");
}

// Decides from the number of distinct values and their share of the rows. With the limits 100 and
// 0.1, 40 distinct values in 1000 rows give 0.04 and pass. If the share is too high, small counts
// get a second chance: two distinct values pass at any length, and one, three or four pass below
// 30 rows. So 4 distinct values in 20 rows (0.2) pass, while 4 in 30 rows (0.13) do not.
py::object is_num_column_categorical(const py::module_& mod, py::handle dfc, py::handle uni_max,
                                     py::handle uni_ratio) {
  py::object uni = tabrix::logged_column_step(
      mod.attr("logger"), dfc, [&]() -> py::object { return mod.attr("np").attr("unique")(dfc); });
  const std::size_t unique = py::len(uni);
  const std::size_t length = py::len(dfc);
  // Division of doubles by zero would give NaN in C++ instead of an error, so Python's exception
  // is raised by hand. An empty column ends here, including one from which is_column_categorical
  // has removed all values as missing.
  if (length == 0) tabrix::raise(PyExc_ZeroDivisionError, "float division");
  py::float_ share(static_cast<double>(unique) / static_cast<double>(length));
  // The limits stay Python objects and are compared as such, so callers may pass other number
  // types. Both comparisons are strict: exactly uni_max distinct values, or a share of exactly
  // uni_ratio, does not pass here.
  if (tabrix::truthy(tabrix::compare(py::int_(unique), Py_LT, uni_max))) {
    py::object below = tabrix::compare(share, Py_LT, uni_ratio);
    if (tabrix::truthy(below)) return below;
  }
  // This has to come before the row limit below, or a two-valued column of 30 rows or more could
  // be turned down. It can matter only for columns that failed the share test, such as 2 distinct
  // values in 15 rows.
  if (unique == 2) return true_();
  if (unique < 5) return py::bool_(length < 30);
  return false_();
}

// The sniffed type class decides first: int_str and char_str are categorical without counting,
// int_num and float_int_num go on to the distinct-value test, and other classes keep the initial
// false.
py::object is_column_categorical(const py::module_& mod, py::handle y, py::handle given) {
  auto [found, dtype_str] = sniff(mod, y, given);
  py::object flag = false_();
  if (equals(dtype_str, "int_str") || equals(dtype_str, "char_str")) flag = true_();
  if (equals(dtype_str, "int_num") || equals(dtype_str, "float_int_num")) {
    py::object categorical = fcplus(mod).attr("is_num_column_categorical");
    // Missing markers are dropped so that they count neither as a category nor as rows. Take 20
    // rows with four distinct codes and one marker cell: 19 rows with 4 distinct values remain,
    // which passes as fewer than five values in under 30 rows. With the marker left in, 5 distinct
    // values in 20 rows would fail.
    if (tabrix::truthy(found)) {
      py::list kept;
      const std::size_t rows = shape_at(y, 0);
      for (std::size_t i = 0; i < rows; ++i) {
        py::object value = y[py::int_(i)];
        if (!contains(found, value)) kept.append(value);
      }
      // The kept cells are rebuilt into an array, so numpy picks the dtype from the remaining
      // values alone.
      py::object array = mod.attr("np").attr("asarray")(kept);
      flag = categorical(array, py::arg("uni_max") = 100, py::arg("uni_ratio") = 0.1);
    } else {
      // Both limits are passed explicitly here and in the branch above. Changing the defaults
      // registered in add_fcplus would therefore not alter the result of is_column_categorical.
      flag = categorical(y, py::arg("uni_max") = 100, py::arg("uni_ratio") = 0.1);
    }
  }
  return flag;
}

// Column indices (ascending) whose member test holds; a 1-D array is one column.
py::object find_columns(const py::module_& mod, const char* test, py::handle X, py::handle given) {
  py::list indices;
  // The member is fetched once by its Python name, so `test` has to match a registered static
  // method that accepts missing_values_reference_list as a keyword.
  py::object member = fcplus(mod).attr(test);
  if (ndim_of(X) == 1) {
    // The member gets an (n, 1) array here, whereas the loop below hands it one-dimensional
    // columns. The result is [0] or an empty list.
    py::object column = X.attr("reshape")(-1, 1);
    if (tabrix::truthy(member(column, py::arg("missing_values_reference_list") = given))) indices.append(0);
    return indices;
  }
  // Only one dimension is handled above, so a zero-dimensional X fails at this lookup, as its
  // shape has no axis 1.
  const std::size_t columns = shape_at(X, 1);
  for (std::size_t j = 0; j < columns; ++j) {
    if (tabrix::truthy(member(column_of(X, j), py::arg("missing_values_reference_list") = given)))
      indices.append(py::int_(j));
  }
  return indices;
}

// Counts how often each value occurs in y and returns (value, count) pairs in order of first
// appearance, with the counts as floats: [1, 1, 2] gives [(1, 2.0), (2, 1.0)]. Values are used as
// Counter keys and so must be hashable.
py::object get_classes(const py::module_& mod, py::handle y, py::handle exclude_flag, py::handle given) {
  auto [found, dtype_str] = sniff(mod, y, given);
  (void)dtype_str;
  py::list seq;
  const std::size_t rows = shape_at(y, 0);
  // Worked out once before the loop. If no marker was found in y, the membership test is skipped
  // for all rows, whatever the flag says.
  const bool exclude = tabrix::truthy(found) && tabrix::truthy(exclude_flag);
  for (std::size_t i = 0; i < rows; ++i) {
    py::object value = y[py::int_(i)];
    if (!exclude || !contains(found, value)) seq.append(value);
  }
  py::object counter = mod.attr("Counter")(seq);
  py::list classes;
  for (py::handle item : counter.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    // The count is converted through the Python number protocol; a failed conversion returns null
    // and has to be rethrown before the pair is built.
    PyObject* count = PyNumber_Float(pair[1].ptr());
    if (!count) throw py::error_already_set();
    classes.append(py::make_tuple(pair[0], py::reinterpret_steal<py::object>(count)));
  }
  return classes;
}

// The value test of check_statistics: generic operators of the elements, so
// a NaN passes every comparison.
bool implausible(py::handle elt, py::handle mean_value, py::handle band, py::handle min_value,
                 py::handle max_value) {
  PyObject* diff = PyNumber_Subtract(elt.ptr(), mean_value.ptr());
  if (!diff) throw py::error_already_set();
  py::object deviation = py::reinterpret_steal<py::object>(diff);
  PyObject* absolute = PyNumber_Absolute(deviation.ptr());
  if (!absolute) throw py::error_already_set();
  // The bounds of the band are allowed, since the test is strict: with mean 40 and band 40, the
  // values 0 and 80 pass and 81 does not. The limits min_value and max_value are inclusive in the
  // same way.
  if (tabrix::truthy(tabrix::compare(py::reinterpret_steal<py::object>(absolute), Py_GT, band))) return true;
  if (tabrix::truthy(tabrix::compare(elt, Py_GT, max_value))) return true;
  return tabrix::truthy(tabrix::compare(elt, Py_LT, min_value));
}

// Multiplies through Python's operator, so the cell's own type decides the result, and an
// unsupported pair raises instead of being cast to double.
py::object times(py::handle a, py::handle b) {
  PyObject* product = PyNumber_Multiply(a.ptr(), b.ptr());
  if (!product) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(product);
}

// Looks for one factor that makes the whole column plausible. Every cell is multiplied by the
// factor and must lie within num_stds * std_value of the mean and inside [min_value, max_value].
// Cells cannot mix factors: a column in which some cells fit under the first and the rest under
// the second gives false.
py::object check_statistics(Args& args) {
  py::object X = args["dfc"].attr("values");
  py::object mean_value = args["mean_value"], min_value = args["min_value"], max_value = args["max_value"];
  // The band does not depend on the factor, which scales the cells and not the statistics, so it
  // is computed once.
  py::object band = times(args["num_stds"], args["std_value"]);
  // No factor tried means no plausible reading was found.
  bool flag = false;
  const bool flat = ndim_of(X) == 1;
  for (py::handle factor : py::iter(args["unit_factors_list"])) {
    // Each factor starts as accepted and is refuted by its first bad cell. Values with no rows are
    // therefore accepted by the first factor.
    flag = true;
    const std::size_t rows = shape_at(X, 0);
    const std::size_t columns = flat ? 1 : shape_at(X, 1);
    for (std::size_t i = 0; i < rows && flag; ++i) {
      for (std::size_t j = 0; j < columns; ++j) {
        py::object value = flat ? py::object(X[py::int_(i)]) : py::object(X[py::make_tuple(i, j)]);
        if (implausible(times(factor, value), mean_value, band, min_value, max_value)) {
          // The break leaves the column loop only; the row loop ends because its condition also
          // tests flag.
          flag = false;
          break;
        }
      }
    }
    // The first factor that fits settles the answer, and later ones are not tried.
    if (flag) break;
  }
  return py::bool_(flag);
}

// The value needs a lower() method, or the attribute lookup raises. is_column_sex checks the first
// cell for text, which does not cover the other values.
bool lowered_is(py::handle values, int index, const char* text) {
  py::object value = values[py::int_(index)];
  return equals(value.attr("lower")(), text);
}

py::object is_column_sex(py::handle dfc) {
  if (!first_cell_is_text(dfc)) return false_();
  // Item access with 0 means the column labelled 0 on a pandas frame, not the first position, so a
  // frame with other column names raises KeyError.
  py::object values = dfc[py::int_(0)].attr("unique")();
  // Spellings are counted before lowering, so "M", "m" and "f" make three values and give false. A
  // missing cell next to both sexes is a third value as well.
  if (py::len(values) != 2) return false_();
  // unique() keeps the order of appearance, so each pair is tried both ways round. Mixed pairs
  // such as "male" and "f" match none of the four.
  const bool flag = (lowered_is(values, 0, "male") && lowered_is(values, 1, "female")) ||
                    (lowered_is(values, 1, "male") && lowered_is(values, 0, "female")) ||
                    (lowered_is(values, 0, "m") && lowered_is(values, 1, "f")) ||
                    (lowered_is(values, 1, "m") && lowered_is(values, 0, "f"));
  return py::bool_(flag);
}

// The factors have to be a Python list because check_statistics is called through the class, like
// any Python function.
py::list factors(std::initializer_list<py::object> items) {
  py::list list;
  for (const py::object& item : items) list.append(item);
  return list;
}

// Runs the per-column classification of a data set; `visit` returns true to stop.
template <typename Visit>
void each_column(const py::module_& mod, py::handle X, py::handle given, Visit visit) {
  // Markers are settled once for the whole data set, which is why classify calls numpy_whatis
  // directly instead of going through sniff, where they would be settled again for each column.
  py::object markers = markers_for(mod, given);
  auto classify = [&](py::handle column) {
    std::vector<py::object> items = unpack(mod.attr("numpy_whatis")(column, markers), 2);
    return std::make_pair(items[0], items[1]);
  };
  if (ndim_of(X) == 1) {
    auto [misslist, dtype_str] = classify(X);
    // A one-dimensional X is reported as column 0. The visitor's stop request needs no check, as
    // nothing follows.
    visit(0, misslist, dtype_str);
    return;
  }
  const std::size_t columns = shape_at(X, 1);
  for (std::size_t i = 0; i < columns; ++i) {
    auto [misslist, dtype_str] = classify(column_of(X, i));
    if (visit(i, misslist, dtype_str)) return;
  }
}

void annotate(py::handle cls, const char* name, std::initializer_list<std::pair<const char*, const char*>> notes) {
  // The class __dict__ holds the staticmethod wrapper, whose __func__ is the function that carries
  // annotations; attribute access on the class would already unwrap it. A name that is not
  // registered raises KeyError, which makes add_fcplus fail.
  py::object fn = py::reinterpret_borrow<py::dict>(cls.attr("__dict__"))[name].attr("__func__");
  py::dict annotations;
  for (const auto& [key, value] : notes) annotations[key] = value;
  py::setattr(fn, "__annotations__", annotations);
}

}  // namespace

// Registers the class first and then writes annotations on its functions. The lambdas capture mod
// by value, since they outlive this call and the reference m. Bodies read arguments by position or
// by name, so reordering a parameter list also means changing the args[...] indices.
void add_fcplus(py::module_& m) {
  py::module_ mod = m;
  py::object none = py::none();
  using Body = tabrix::FunctionBody;

  // Forwarding to a colprobe probe, optionally behind the first-cell guard.
  auto forward = [mod](const char* probe, bool guarded) -> Body {
    // The probe name is captured as a bare pointer, which holds up because the callers pass string
    // literals. With a dynamic string it would dangle by the time of the call.
    return [mod, probe, guarded](Args& args) -> py::object {
      if (guarded && first_cell_is_text(args[0])) return false_();
      return probes(mod).attr(probe)(args[0]);
    };
  };

  py::object cls =
      tabrix::ClassBuilder(mod, "FCplus")
          .static_method("is_column_string_in_datetime_format", {"column"},
                         [mod](Args& args) -> py::object {
                           return probes(mod).attr("is_string_in_datetime_format")(args["column"]);
                         })
          .static_method("is_column_datetime", {"column"},
                         [mod](Args& args) -> py::object {
                           return mod.attr("numpy_is_column_datetime")(args["column"]);
                         })
          .static_method("is_num_column_categorical", {"dfc", {"uni_max", py::int_(100)}, {"uni_ratio", py::float_(0.1)}},
                         [mod](Args& args) {
                           return is_num_column_categorical(mod, args["dfc"], args["uni_max"], args["uni_ratio"]);
                         })
          .static_method("is_column_categorical", {"y", {"missing_values_reference_list", none}},
                         [mod](Args& args) { return is_column_categorical(mod, args[0], args[1]); })
          .static_method("find_categorical_columns", {"X", {"missing_values_reference_list", none}},
                         [mod](Args& args) { return find_columns(mod, "is_column_categorical", args[0], args[1]); })
          .static_method("is_numerical", {"y", {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           py::object categorical = fcplus(mod).attr("is_column_categorical")(
                               args[0], py::arg("missing_values_reference_list") = args[1]);
                           // A plain negation: whatever is_column_categorical turns down counts as
                           // numerical. For the same X and markers, find_categorical_columns and
                           // find_numerical_columns thus share the column indices out without
                           // overlap.
                           return py::bool_(!tabrix::truthy(categorical));
                         })
          .static_method("find_numerical_columns", {"X", {"missing_values_reference_list", none}},
                         [mod](Args& args) { return find_columns(mod, "is_numerical", args[0], args[1]); })
          .static_method("is_column_missing", {"column", {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           return py::bool_(tabrix::truthy(sniff(mod, args[0], args[1]).first));
                         })
          .static_method("is_column_timestamp", {"series"},
                         [mod](Args& args) -> py::object {
                           py::object series = args[0];
                           if (first_cell_is_text(series)) return false_();
                           py::object common = mod.attr("pd").attr("core").attr("dtypes").attr("common");
                           py::object datetime = common.attr("is_datetime64_ns_dtype")(series);
                           py::object timedelta = common.attr("is_timedelta64_ns_dtype")(series);
                           // Both dtype checks run, and `|` joins their results as Python objects.
                           // The operator returns a new reference, hence the steal below.
                           PyObject* either = PyNumber_Or(datetime.ptr(), timedelta.ptr());
                           if (!either) throw py::error_already_set();
                           return py::reinterpret_steal<py::object>(either);
                         })
          .static_method("is_column_positive", {"dfc"}, forward("is_positive", true))
          .static_method("is_column_non_negative", {"dfc"}, forward("is_non_negative", true))
          .static_method("is_column_not_all_non_negative", {"dfc"}, forward("is_not_all_non_negative", true))
          .static_method("is_column_lt80pc_unique_int", {"dfc"}, forward("is_lt80pc_unique_int", true))
          .static_method("is_column_constant", {"dfc"}, forward("is_constant", false))
          .static_method("is_column_categorical_mult_cats", {"dfc", {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           py::object categorical = fcplus(mod).attr("is_column_categorical")(
                               args[0], py::arg("missing_values_reference_list") = args[1]);
                           // A negative answer is handed on as the object received, without the
                           // distinct-value count.
                           if (!tabrix::truthy(categorical)) return categorical;
                           // At least three distinct values are required. They are counted in the
                           // column as passed in, without removing missing markers.
                           return py::bool_(py::len(mod.attr("np").attr("unique")(args[0])) > 2);
                         })
          .static_method("is_column_not_categorical", {"dfc", {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           py::object categorical = fcplus(mod).attr("is_column_categorical")(
                               args[0], py::arg("missing_values_reference_list") = args[1]);
                           return py::bool_(!tabrix::truthy(categorical));
                         })
          .static_method("is_column_string", {"column", {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           return py::bool_(equals(sniff(mod, args[0], args[1]).second, "char_str"));
                         })
          .static_method("is_column_epoch", {"column"}, forward("is_epoch", false))
          .static_method("is_column_longitude", {"column", {"name", none}},
                         [mod](Args& args) -> py::object {
                           return probes(mod).attr("is_longitude")(args[0], args[1]);
                         })
          .static_method("is_column_latitude", {"column", {"name", none}},
                         [mod](Args& args) -> py::object {
                           return probes(mod).attr("is_latitude")(args[0], args[1]);
                         })
          .static_method("is_column_distance", {"column"}, forward("is_distance", false))
          .static_method("getClasses",
                         {"y", {"exclude_missing_class_flag", py::bool_(true)}, {"missing_values_reference_list", none}},
                         [mod](Args& args) { return get_classes(mod, args[0], args[1], args[2]); })
          .static_method("check_statistics",
                         {"dfc", "mean_value", "std_value", "min_value", "max_value", "num_stds", "unit_factors_list"},
                         [](Args& args) { return check_statistics(args); })
          .static_method("is_column_sex", {"dfc"}, [](Args& args) { return is_column_sex(args[0]); })
          .static_method("is_column_height", {"dfc"},
                         [mod](Args& args) -> py::object {
                           if (first_cell_is_text(args[0])) return false_();
                           // The band is 3 * 3.925 = 11.775, so with factor 1 the cells must lie
                           // between about 54.6 and 78.2. The limits 21.49 and 107.08 lie outside
                           // that band and do not narrow it.
                           return fcplus(mod).attr("check_statistics")(
                               args[0], 66.4, 3.9250000000000003, 21.49, 107.08, 3,
                               factors({py::int_(1), py::float_(2.54)}));
                         })
          .static_method("is_column_weight", {"dfc"},
                         [mod](Args& args) -> py::object {
                           if (first_cell_is_text(args[0])) return false_();
                           // Here the limits do the narrowing: the band 3 * 40.9 = 122.7 would
                           // allow 55.2 to 300.6, but the minimum 102 and the maximum 300 cut it
                           // to 102 to 300.
                           return fcplus(mod).attr("check_statistics")(args[0], 177.9, 40.9, 102, 300, 3,
                                                                       factors({py::int_(1), py::float_(0.453592)}));
                         })
          .static_method("is_column_age", {"dfc", {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           py::object dfc = args[0];
                           py::object markers = markers_for(mod, args[1]);
                           py::object values = dfc.attr("values");
                           // Only values[0] is sniffed, so the int_num requirement says nothing
                           // about later rows; they are held to the range test alone.
                           std::vector<py::object> items =
                               unpack(mod.attr("numpy_whatis")(py::object(values[py::int_(0)]), markers), 2);
                           if (first_cell_is_text(dfc) || !equals(items[1], "int_num")) return false_();
                           // Two deviations of 20 around 40 allow 0 to 80, so the band is reached
                           // well before the maximum of 100.
                           return fcplus(mod).attr("check_statistics")(dfc, 40, 20, 0, 100, 2,
                                                                       factors({py::int_(1)}));
                         })
          .static_method("is_dataset_for_classification",
                         {"y", {"X", none}, {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           return fcplus(mod).attr("is_column_categorical")(
                               args[0], py::arg("missing_values_reference_list") = args[2]);
                         })
          .static_method("is_dataset_preprocessed", {"X", {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           // Starts true and is refuted by one column that has missing values or a
                           // text class. The visitor then returns true, which stops the scan
                           // before further columns are sniffed. An X with no columns stays true.
                           bool answer = true;
                           each_column(mod, args[0], args[1], [&](std::size_t, py::handle misslist, py::handle dtype_str) {
                             if (tabrix::truthy(misslist) || is_text_class(dtype_str)) answer = false;
                             return !answer;
                           });
                           return py::bool_(answer);
                         })
          .static_method("is_dataset_missing", {"X", {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           bool answer = true;
                           each_column(mod, args[0], args[1], [&](std::size_t, py::handle misslist, py::handle) {
                             if (tabrix::truthy(misslist)) answer = false;
                             return !answer;
                           });
                           return py::bool_(answer);
                         })
          .static_method("get_dataset_missing_columns", {"X", {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           py::list indices;
                           // Returning false keeps the scan going, so the list covers all columns
                           // in ascending order.
                           each_column(mod, args[0], args[1], [&](std::size_t i, py::handle misslist, py::handle) {
                             if (tabrix::truthy(misslist)) indices.append(py::int_(i));
                             return false;
                           });
                           return indices;
                         })
          .static_method("is_dataset_numeric", {"X", {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           // Missing values are ignored here: a numeric column with gaps still
                           // counts as numeric, though is_dataset_preprocessed would turn it down.
                           bool answer = true;
                           each_column(mod, args[0], args[1], [&](std::size_t, py::handle, py::handle dtype_str) {
                             if (is_text_class(dtype_str)) answer = false;
                             return !answer;
                           });
                           return py::bool_(answer);
                         })
          .static_method("get_dataset_non_numeric_columns", {"X", {"missing_values_reference_list", none}},
                         [mod](Args& args) -> py::object {
                           py::list indices;
                           each_column(mod, args[0], args[1], [&](std::size_t i, py::handle, py::handle dtype_str) {
                             if (is_text_class(dtype_str)) indices.append(py::int_(i));
                             return false;
                           });
                           return indices;
                         })
          .finish();

  // This has to follow finish(), which yields the class whose functions are annotated. The
  // annotations are strings, so np need not be resolved here.
  annotate(cls, "is_column_categorical", {{"y", "np.ndarray"}, {"return", "bool"}});
  annotate(cls, "find_categorical_columns", {{"X", "np.ndarray"}});
  annotate(cls, "is_numerical", {{"y", "np.ndarray"}, {"return", "bool"}});
  annotate(cls, "find_numerical_columns", {{"X", "np.ndarray"}});
  annotate(cls, "is_column_missing", {{"return", "bool"}});
  annotate(cls, "is_column_positive", {{"return", "bool"}});
  annotate(cls, "getClasses", {{"y", "np.ndarray"}});
  annotate(cls, "is_dataset_for_classification", {{"y", "np.ndarray"}, {"X", "np.ndarray"}, {"return", "bool"}});
  for (const char* name : {"is_dataset_preprocessed", "is_dataset_missing", "is_dataset_numeric"})
    annotate(cls, name, {{"X", "np.ndarray"}, {"return", "bool"}});
  for (const char* name : {"get_dataset_missing_columns", "get_dataset_non_numeric_columns"})
    annotate(cls, name, {{"X", "np.ndarray"}});
}

}  // namespace tabrix::arrkit
