// TableKit of fexcore and resolve_basic_datatypes: dtype-name lists, cleaning
// of computed columns, unique names and JSON column descriptions.
#include <pybind11/numpy.h>

#include "kernels/nonfinite.hpp"
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;

// The order carries meaning: integer names come first and the three float names last, because the
// lists below are cut out by index.
const char* const kNumeric[] = {"intc",  "intp",  "int_",  "uint8", "uint16",   "uint32",  "uint64",  "int8",   "int16",
                                "int32", "int64", "short", "long",  "longlong", "float16", "float32", "float64"};
// Index of the first float name. A new integer name belongs before it and raises both this count
// and the end index 17 used in add_tablekit.
constexpr std::size_t kIntCount = 14;

// Covers first up to but not including last. Each call builds a new list, so a caller may change
// its copy without affecting others.
py::list names_list(std::size_t first, std::size_t last) {
  py::list out;
  for (std::size_t i = first; i < last; ++i) out.append(py::str(kNumeric[i]));
  return out;
}

// Fetched at call time, because the static methods that use it are defined while the class is
// still being built.
py::object table_kit() { return module().attr("TableKit"); }

// numpy's way, for dtypes and array types the kernel does not cover.
void replace_with_numpy(py::handle col) {
  py::handle np = tabrix::imported("numpy");
  py::object nan = np.attr("isnan")(col);
  // Assigning just when something was found means that a read-only array without NaN is not
  // written to and raises no error.
  if (tabrix::truthy(nan.attr("any")())) col[nan] = py::int_(0);
  py::object inf = np.attr("isinf")(col);
  if (tabrix::truthy(inf.attr("any")())) col[inf] = py::int_(0);
}

// Returns false, with the data untouched, when the array does not suit a raw pass, and the caller
// then falls back to numpy. True means the array now holds no NaN or infinity.
template <class Float>
bool replace_contiguous(py::array& arr) {
  // Compares the full dtype, so an array of the right size but foreign byte order is refused
  // instead of being misread.
  if (!py::isinstance<py::array_t<Float>>(arr)) return false;
  const int flags = arr.flags();
  // Either memory order will do: each element is handled by itself, so all that matters is that
  // size() elements lie without gaps. A strided view, such as one column of a C-ordered table,
  // fails this test.
  const bool contiguous = flags & (py::array::c_style | py::array::f_style);
  // Has to come before mutable_data, which throws on a read-only array. Such arrays go to the
  // numpy path, which raises only if there is a value to replace.
  if (!contiguous || !(flags & py::detail::npy_api::NPY_ARRAY_WRITEABLE_)) return false;
  auto* data = static_cast<Float*>(arr.mutable_data());
  const auto n = static_cast<std::size_t>(arr.size());
  // Scanning first avoids writing to memory when there is nothing to replace.
  if (tabrix::kernels::any_nonfinite(data, n)) tabrix::kernels::zero_nonfinite(data, n);
  return true;
}

// Changes the array in place and returns the same object, so the caller's data is altered too. The
// fast pass covers float64 and float32; other types, and arrays the pass refuses, take the numpy
// path.
py::object replace_nan_and_inf(py::object col) {
  // Plain arrays only: a subclass (a masked array, say) keeps numpy's own
  // indexing rules, which a raw buffer pass would bypass.
  static PyObject* ndarray = tabrix::imported("numpy").attr("ndarray").ptr();
  if (reinterpret_cast<PyObject*>(Py_TYPE(col.ptr())) == ndarray) {
    // Borrowing the reference shares the buffer, so zeros written through arr appear in col.
    py::array arr = py::reinterpret_borrow<py::array>(col);
    const char kind = arr.dtype().kind();
    const auto item = arr.itemsize();
    if (kind == 'f' && item == 8 && replace_contiguous<double>(arr)) return col;
    if (kind == 'f' && item == 4 && replace_contiguous<float>(arr)) return col;
  }
  replace_with_numpy(col);
  return col;
}

}  // namespace

// Flattens category names into dtype names: ["int", "category"] gives the 14 integer names
// followed by "category". Overlapping entries are not merged, so "numeric" with "float" lists the
// float names twice. Concrete names map to themselves, so resolving a resolved list again leaves
// it unchanged.
void add_resolve_basic_datatypes(py::module_& m) {
  tabrix::def(m, "resolve_basic_datatypes", {"datatypes"}, [](Args& args) {
    py::list out;
    py::object get_basic_types = table_kit().attr("get_basic_types");
    for (py::handle entry : args["datatypes"]) {
      py::object more = get_basic_types(entry);
      for (py::handle name : more) out.append(name);
    }
    return py::object(out);
  });
}

void add_tablekit(py::module_& m) {
  py::object kit = tabrix::ClassBuilder(m, "TableKit")
      .static_method("NumericDataTypes", {}, [](Args&) { return py::object(names_list(0, 17)); })
      .static_method("IntDataTypes", {}, [](Args&) { return py::object(names_list(0, kIntCount)); })
      .static_method("FloatDataTypes", {}, [](Args&) { return py::object(names_list(kIntCount, 17)); })
      .static_method("get_basic_types", {"cat"},
                     [](Args& args) -> py::object {
                       py::object cat = args["cat"];
                       py::object kit = table_kit();
                       if (cat.equal(py::str("numeric"))) return kit.attr("NumericDataTypes")();
                       if (cat.equal(py::str("float"))) return kit.attr("FloatDataTypes")();
                       if (cat.equal(py::str("int")) || cat.equal(py::str("integer"))) return kit.attr("IntDataTypes")();
                       // Any other name comes back as a list of one, so callers can loop over the
                       // result in every case.
                       py::list single;
                       single.append(cat);
                       return single;
                     })
      .static_method("replace_nan_and_inf", {"col"}, [](Args& args) { return replace_nan_and_inf(args["col"]); })
      .static_method("all_feats_numeric", {"df"},
                     [](Args& args) -> py::object {
                       py::object df = args["df"];
                       const py::ssize_t ncols = column_count(df);
                       py::object numeric = table_kit().attr("NumericDataTypes")();
                       // Stops at the first column whose dtype matches none of the names; bool is
                       // not among them and so gives false. A frame without columns gives true.
                       for (py::ssize_t i = 0; i < ncols; ++i) {
                         try {
                           py::object dtype = column_of(df, i).attr("dtype");
                           bool any = false;
                           for (py::handle name : numeric) {
                             if (dtype.equal(name)) {
                               any = true;
                               break;
                             }
                           }
                           if (!any) return py::bool_(false);
                         } catch (py::error_already_set& error) {
                           // Errors that are not ordinary skip the debug record.
                           if (!tabrix::is_ordinary(error)) throw;
                           // Taking the column again for the record may fail itself; that error wins.
                           module().attr("logger").attr("debug")(column_of(df, i));
                           throw;
                         }
                       }
                       return py::bool_(true);
                     })
      .static_method("get_unique_column_name", {"proposed_name", "existing_name_list"},
                     [](Args& args) {
                       py::object name = args["proposed_name"];
                       py::object existing = args["existing_name_list"];
                       py::object randint = module().attr("random").attr("randint");
                       // Adds a dash and a random digit until the name is free: "a" may become
                       // "a-4" and, if that is taken too, "a-4-7". The name grows on each try, so
                       // a finite list cannot hold it forever. The list is not updated here; a
                       // caller naming several columns must add each result itself.
                       while (existing.contains(name)) {
                         name = name + py::str("-") + py::str(randint(0, 9));
                       }
                       return name;
                     })
      .static_method("get_json_for_name", {"name"},
                     [](Args& args) {
                       py::object name = args["name"];
                       py::dict json;
                       // Text is kept as it is; other labels, such as integer column numbers, are
                       // turned into text.
                       json["featureName"] = PyUnicode_Check(name.ptr()) ? name : py::str(name);
                       json[module().attr("JSON_TYPE_TOKEN")] = module().attr("JSON_TYPE_FEATURE_VALUE");
                       return py::object(json);
                     })
      .static_method("build_json_objects", {"names", "name_to_json_map"},
                     [](Args& args) {
                       py::object map = args["name_to_json_map"];
                       py::list out;
                       for (py::handle name : args["names"]) {
                         // Built for each name, even one the map covers, because get takes its
                         // default as a ready value. The lookup uses the name itself, not its text
                         // form.
                         py::object fallback = table_kit().attr("get_json_for_name")(name);
                         out.append(map.attr("get")(name, fallback));
                       }
                       return py::object(out);
                     })
      .finish();
  // Runs after finish, since the function can be read from the class only once that exists.
  set_own_unique_name_function(kit.attr("get_unique_column_name"));
}

}  // namespace fexcore
