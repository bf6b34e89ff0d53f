// tabrix.utils.tablekit: the numeric dtype-name vocabulary and small frame helpers.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

// The order matters: the fourteen integer names come first and the three float names last, because
// the lists below are cut from this array by position.
constexpr const char* kNumericNames[] = {"intc",   "intp",  "int_",  "uint8",   "uint16",  "uint32",
                                         "uint64", "int8",  "int16", "int32",   "int64",   "short",
                                         "long",   "longlong", "float16", "float32", "float64"};
// Index of the first float name. It has to change with the number of integer names, or an integer
// would appear among the floats or the reverse; the total below follows by itself.
constexpr std::size_t kIntegerCount = 14;
constexpr std::size_t kNumericCount = std::size(kNumericNames);

// Copies the half-open range [begin, end), so names(14, 17) gives float16, float32 and float64.
// Each call builds a new list, which a caller may change without affecting later calls.
py::list names(std::size_t begin, std::size_t end) {
  py::list out;
  for (std::size_t i = begin; i < end; ++i) out.append(kNumericNames[i]);
  return out;
}

// col.replace(old, 0) for each old value in turn, each on the previous result.
py::object replace_with_zero(py::object col, std::initializer_list<double> olds) {
  for (double old : olds) col = col.attr("replace")(old, 0);
  return col;
}

}  // namespace

PYBIND11_MODULE(tablekit, m) {
  py::module_ mod = m;
  // The static methods fetch np, random and logger from the module when they run, so these
  // attributes must stay in place under these names.
  m.attr("logging") = tabrix::imported("logging");
  m.attr("random") = tabrix::imported("random");
  m.attr("np") = tabrix::imported("numpy");
  tabrix::bind_logger(mod);

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();

  tabrix::ClassBuilder(mod, "TableKit")
      .static_method("NumericDataTypes", {}, [](Args&) { return py::object(names(0, kNumericCount)); })
      .static_method("IntDataTypes", {}, [](Args&) { return py::object(names(0, kIntegerCount)); })
      .static_method("FloatDataTypes", {},
                     [](Args&) { return py::object(names(kIntegerCount, kNumericCount)); })
      .static_method("get_basic_types", {"cat"},
                     [mod](Args& args) -> py::object {
                       py::object cat = args["cat"];
                       // The class is looked up on the module at call time, since it is still
                       // being built when this lambda is created. This also lets a replaced
                       // NumericDataTypes take effect.
                       py::object kit = mod.attr("TableKit");
                       if (cat.equal(py::str("numeric"))) return kit.attr("NumericDataTypes")();
                       if (cat.equal(py::str("float"))) return kit.attr("FloatDataTypes")();
                       if (cat.equal(py::str("int")) || cat.equal(py::str("integer")))
                         return kit.attr("IntDataTypes")();
                       // A category that is not one of the four above is taken as a type name
                       // itself and wrapped in a list, so "bool" gives ["bool"].
                       py::list one;
                       one.append(cat);
                       return one;
                     })
      .static_method("replace_nan_and_inf", {"col"},
                     [mod, inf, nan](Args& args) -> py::object {
                       py::object col = args["col"];
                       py::object np = mod.attr("np");
                       // The NaN branch also clears both infinities, so the second test matters
                       // just for columns without NaN. [1, nan, -inf] becomes [1, 0, -inf] and
                       // then [1, 0, 0]. np.isnan rejects object columns with a TypeError.
                       if (tabrix::truthy(np.attr("isnan")(col).attr("any")()))
                         return replace_with_zero(col, {nan, inf, -inf});
                       if (tabrix::truthy(np.attr("isinf")(col).attr("any")()))
                         return replace_with_zero(col, {inf, -inf});
                       // With nothing to replace, the caller gets the same object back, not a
                       // copy.
                       return col;
                     })
      .static_method("all_feats_numeric", {"df"},
                     [mod](Args& args) -> py::object {
                       // Stops with False at the first column whose dtype is not in the numeric
                       // list. A frame without columns gives True.
                       py::object df = args["df"];
                       py::object columns = df.attr("columns");
                       py::iterator it = py::iter(columns);
                       while (it != py::iterator::sentinel()) {
                         py::object col = py::reinterpret_borrow<py::object>(*it);
                         try {
                           py::object dtype = df[col].attr("dtype");
                           py::list numeric = mod.attr("TableKit").attr("NumericDataTypes")();
                           // The list holds strings while dtype is a dtype object; the match works
                           // because a NumPy dtype compares equal to its name, so dtype("float32")
                           // matches "float32". Boolean and object columns do not match.
                           if (!numeric.contains(dtype)) return py::bool_(false);
                         } catch (py::error_already_set& error) {
                           if (!tabrix::is_ordinary(error)) throw;
                           py::object logger = mod.attr("logger");
                           // Passing the exception itself as exc_info makes the log record carry
                           // its traceback. The error is then thrown again, so a failure is not
                           // reported as False.
                           logger.attr("error")("", py::arg("exc_info") = error.value());
                           logger.attr("debug")(df.attr("columns"));
                           logger.attr("debug")(df[col]);
                           throw;
                         }
                         ++it;
                       }
                       return py::bool_(true);
                     })
      .static_method("get_unique_column_name", {"proposed_name", "existing_name_list"},
                     [mod](Args& args) -> py::object {
                       py::object candidate = args["proposed_name"];
                       py::object existing = args["existing_name_list"];
                       // Adds a dash and a random digit until the name is free, and the suffixes
                       // pile up: "age" may become "age-4" and, if that is taken too, "age-4-7". A
                       // free name comes back unchanged. The list is not updated, so the caller
                       // must add the result before asking for another name.
                       while (tabrix::contains(existing, candidate)) {
                         // randint includes both ends, giving 0 to 9. It draws from Python's
                         // shared generator, so random.seed makes the names repeatable, and each
                         // draw moves that generator on.
                         py::object digit = py::str(mod.attr("random").attr("randint")(0, 9));
                         candidate = candidate + py::str("-") + digit;
                       }
                       return candidate;
                     })
      .finish();
}
