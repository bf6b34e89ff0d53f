// tabrix.sklearn.swiftrank: SwiftRank, an ordinal encoder whose object
// columns are coded through per-column tables built once at fit, and the
// column coding functions it runs on.
//
// Object columns are coded in native code: one table probe per value with
// the interpreter's hash and equality, unknown values found in the same pass.
// The interpreter is asked only for what needs it: the list of unknown values
// (a set difference, in the set's own order) and tables that are not the
// plain image of the categories. Numeric columns go through numpy.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/checked.hpp"
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/sklearn/swiftrank/codetable.hpp"

namespace py = pybind11;
using swiftrank::CodeTable;
using tabrix::Args;
using tabrix::checked;

namespace {

constexpr const char* kUnseenLabels = "y contains previously unseen labels: %s";

py::object call_np(py::handle mod, const char* name) { return mod.attr("np").attr(name); }

bool is_object_column(py::handle values) {
  return tabrix::truthy(tabrix::compare(values.attr("dtype"), Py_EQ,
                                        reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
}

bool equals_text(py::handle value, const char* text) {
  return tabrix::truthy(tabrix::compare(value, Py_EQ, py::str(text)));
}

// A one-dimensional numpy object array read in place.
struct ObjectColumn {
  const char* data;
  std::size_t size;
  std::ptrdiff_t stride;
  PyObject* operator[](std::size_t i) const {
    PyObject* item = *reinterpret_cast<PyObject* const*>(data + static_cast<std::ptrdiff_t>(i) * stride);
    return item ? item : Py_None;
  }
};

std::optional<ObjectColumn> object_column(py::handle values) {
  if (!py::isinstance<py::array>(values)) return std::nullopt;
  auto array = py::reinterpret_borrow<py::array>(values);
  if (array.ndim() != 1 || array.dtype().kind() != 'O') return std::nullopt;
  return ObjectColumn{static_cast<const char*>(array.data()), static_cast<std::size_t>(array.shape(0)),
                      array.strides(0)};
}

// {u: position} over `uniques` in order, as a dict literal would build it.
std::unique_ptr<CodeTable> table_of_positions(py::handle uniques) {
  auto table = std::make_unique<CodeTable>(static_cast<std::size_t>(std::max<Py_ssize_t>(0, py::len_hint(uniques))));
  std::int64_t position = 0;
  for (py::handle u : uniques) table->assign(u.ptr(), position++);
  return table;
}

// The dict `codes` as a native table, or null when a code is not a plain
// int within int64 (those keep the interpreter's lookups and array build).
std::unique_ptr<CodeTable> table_of_dict(py::handle codes) {
  auto table = std::make_unique<CodeTable>(static_cast<std::size_t>(PyDict_GET_SIZE(codes.ptr())));
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(codes.ptr(), &pos, &key, &value)) {
    if (!PyLong_CheckExact(value)) return nullptr;
    int overflow = 0;
    const long long code = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow) return nullptr;
    // Held: hashing the key may run Python code that changes the dict.
    const auto held = py::reinterpret_borrow<py::object>(key);
    table->assign(held.ptr(), code);
  }
  return table;
}

// Whether the dict `codes` maps exactly the keys of `table` to the same
// codes, so probing `table` answers both "is it known" and "its code".
bool agrees(py::handle codes, const CodeTable& table) {
  if (!PyDict_CheckExact(codes.ptr()) || static_cast<std::size_t>(PyDict_GET_SIZE(codes.ptr())) != table.size())
    return false;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(codes.ptr(), &pos, &key, &value)) {
    // Held: the lookup may run Python code that changes the dict.
    const auto held = py::reinterpret_borrow<py::object>(value);
    std::int64_t code;
    if (!PyLong_CheckExact(value) || !table.find(key, code)) return false;
    int overflow = 0;
    if (PyLong_AsLongLongAndOverflow(value, &overflow) != code || overflow) return false;
  }
  return true;
}

// list(set(values) - set(uniques)), in the set's iteration order.
py::list set_difference(py::handle values, py::handle uniques) {
  py::object known = checked(PySet_New(uniques.ptr()));
  py::object seen = checked(PySet_New(values.ptr()));
  return py::list(checked(PyNumber_Subtract(seen.ptr(), known.ptr())));
}

// The unknown values of an object column: the set difference, with its NaN
// objects (which never equal each other) taken as the one value they stand
// for: dropped when the categories hold NaN, else listed once.
py::list unknown_objects(py::handle values, py::handle uniques, bool nan_known) {
  py::list diff = set_difference(values, uniques), kept;
  bool nan_listed = nan_known;
  for (py::handle d : diff) {
    if (CodeTable::is_nan(d.ptr())) {
      if (nan_listed) continue;
      nan_listed = true;
    }
    kept.append(d);
  }
  return kept;
}

// Raises `type(message)` with `context` as its implicit context, as a raise
// inside an except block does.
[[noreturn]] void raise_in_context(PyObject* type, const py::object& message, const py::object& context) {
  py::object error = py::reinterpret_borrow<py::object>(type)(message);
  PyException_SetContext(error.ptr(), context.inc_ref().ptr());
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_unseen(py::handle missing) {
  py::object key_error = py::reinterpret_borrow<py::object>(PyExc_KeyError)(missing);
  raise_in_context(PyExc_ValueError, py::str(kUnseenLabels).attr("__mod__")(py::str(key_error)), key_error);
}

bool float_kind(py::handle array) {
  const char kind = py::reinterpret_borrow<py::array>(array).dtype().kind();
  return kind == 'f' || kind == 'c';
}

// Whether the numeric categories hold NaN (sorted last by numpy).
bool holds_nan(py::handle mod, py::handle uniques) {
  if (!py::isinstance<py::array>(uniques) || !float_kind(uniques)) return false;
  return tabrix::truthy(call_np(mod, "isnan")(uniques).attr("any")());
}

// The unknown-value check of one column: `diff`, or (`diff`, `valid_mask`).
py::object check_unknown(py::handle mod, py::handle values, py::handle uniques, bool return_mask) {
  py::object np = mod.attr("np");
  if (is_object_column(values)) {
    auto column = object_column(values);
    if (!column) {
      // Not a plain column: the interpreter's own set operations.
      py::object known = checked(PySet_New(uniques.ptr()));
      py::list diff = set_difference(values, known);
      if (!return_mask) return std::move(diff);
      if (diff.empty()) return py::make_tuple(diff, np.attr("ones")(py::len(values), py::arg("dtype") = "bool"));
      py::list mask;
      for (py::handle v : values) mask.append(py::bool_(tabrix::contains(known, v)));
      return py::make_tuple(diff, np.attr("array")(mask));
    }
    auto table = table_of_positions(uniques);
    py::array_t<bool> mask(static_cast<py::ssize_t>(column->size));
    bool* known = mask.mutable_data();
    bool all_known = true;
    std::int64_t code;
    for (std::size_t i = 0; i < column->size; ++i) all_known &= known[i] = table->find((*column)[i], code);
    py::list diff = all_known ? py::list() : unknown_objects(values, uniques, table->has_nan());
    if (!return_mask) return std::move(diff);
    return py::make_tuple(diff, std::move(mask));
  }

  py::object distinct = np.attr("unique")(values);
  py::list diff(np.attr("setdiff1d")(distinct, uniques, py::arg("assume_unique") = true));
  // NaN never equals itself; a NaN among the fitted categories still makes
  // NaN values known.
  const bool nan_known = !diff.empty() && holds_nan(mod, uniques);
  if (nan_known) {
    py::list kept;
    for (py::handle d : diff)
      if (!tabrix::truthy(np.attr("isnan")(d))) kept.append(d);
    diff = kept;
  }
  if (!return_mask) return std::move(diff);
  if (diff.empty()) return py::make_tuple(diff, np.attr("ones")(py::len(values), py::arg("dtype") = "bool"));
  py::object mask = np.attr("isin")(values, uniques);
  if (nan_known) mask = mask.attr("__or__")(np.attr("isnan")(values));
  return py::make_tuple(diff, mask);
}

py::object encode_numpy(py::handle mod, py::handle values, py::handle uniques, bool encode, bool check) {
  py::object np = mod.attr("np");
  if (uniques.is_none()) {
    if (encode) return np.attr("unique")(values, py::arg("return_inverse") = true);
    return np.attr("unique")(values);
  }
  if (!encode) return py::reinterpret_borrow<py::object>(uniques);
  if (check) {
    py::list diff = check_unknown(mod, values, uniques, false);
    if (!diff.empty()) tabrix::raise(PyExc_ValueError, py::str(kUnseenLabels).attr("__mod__")(py::str(diff)));
  }
  return py::make_tuple(uniques, np.attr("searchsorted")(uniques, values));
}

// np.array of the codes of `values` through the lookup `code_of`.
template <class CodeOf>
py::object codes_array(py::handle mod, py::handle values, CodeOf&& code_of) {
  auto column = object_column(values);
  if (!column || column->size == 0) {
    py::list codes;
    for (py::handle v : values) codes.append(code_of(v));
    return call_np(mod, "array")(codes);
  }
  py::array_t<std::int64_t> codes(static_cast<py::ssize_t>(column->size));
  std::int64_t* out = codes.mutable_data();
  for (std::size_t i = 0; i < column->size; ++i) {
    // Held: the lookup may run Python code that rewrites the cell.
    const auto cell = py::reinterpret_borrow<py::object>((*column)[i]);
    out[i] = code_of(cell);
  }
  return std::move(codes);
}

py::object fast_encode_python(py::handle mod, py::handle values, py::object uniques, bool encode, py::handle table) {
  py::object np = mod.attr("np");
  if (uniques.is_none()) {
    py::object distinct = checked(PySet_New(values.ptr()));
    uniques = np.attr("array")(tabrix::imported("builtins").attr("sorted")(distinct),
                               py::arg("dtype") = values.attr("dtype"));
  }
  if (!encode) return uniques;

  std::unique_ptr<CodeTable> native;
  if (!tabrix::truthy(table)) native = table_of_positions(uniques);
  else if (PyDict_CheckExact(table.ptr())) native = table_of_dict(table);
  py::object codes;
  if (native) {
    codes = codes_array(mod, values, [&](py::handle v) {
      std::int64_t code;
      if (!native->find(v.ptr(), code)) raise_unseen(v);
      return code;
    });
  } else {
    // A mapping of its own kind, or codes that are not plain ints: its own lookups.
    py::list looked_up;
    for (py::handle v : values) {
      PyObject* code = PyObject_GetItem(table.ptr(), v.ptr());
      if (!code) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
        py::error_already_set key_error;
        raise_in_context(PyExc_ValueError,
                         py::str(kUnseenLabels).attr("__mod__")(py::str(key_error.value())), key_error.value());
      }
      looked_up.append(py::reinterpret_steal<py::object>(code));
    }
    codes = np.attr("array")(looked_up);
  }
  return py::make_tuple(uniques, codes);
}

py::object fast_encode(py::handle mod, py::handle values, py::handle uniques, bool encode, bool check,
                       py::handle table) {
  if (!is_object_column(values)) return encode_numpy(mod, values, uniques, encode, check);
  try {
    return fast_encode_python(mod, values, py::reinterpret_borrow<py::object>(uniques), encode, table);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError)) throw;
    raise_in_context(PyExc_TypeError, py::str("argument must be a string or number"), error.value());
  }
}

// Codes the object column `Xi` straight into column `i` of X_int and X_mask,
// checking and coding in one pass. False when the column or its table is not
// one this pass can vouch for; the caller then takes the two literal steps.
bool code_object_column(py::handle self, std::size_t i, py::handle Xi, py::handle uniques, py::handle codes,
                        py::array& X_int, py::array& X_mask) {
  auto column = object_column(Xi);
  if (!column || !py::isinstance<py::array>(uniques) || py::len(uniques) == 0) return false;
  auto table = table_of_positions(uniques);
  if (!codes.is_none() && !agrees(codes, *table)) return false;

  const std::size_t columns = static_cast<std::size_t>(X_int.shape(1));
  auto* out = static_cast<std::int64_t*>(X_int.mutable_data()) + i;
  std::vector<std::size_t> unknown;
  std::int64_t code;
  // Cells are objects scattered in memory and a large table does not stay
  // in cache: fetch a cell's object well ahead, hash it and fetch its slot
  // nearer, and probe when both are at hand. Only texts are hashed ahead
  // (their hash runs no Python code); what was taken ahead is dropped once
  // Python code has run, since it may have rewritten the column, and used
  // only for the very object it was taken from.
  constexpr std::size_t kObjectAhead = 16, kSlotAhead = 8;
  const std::size_t n = column->size;
  struct Ahead {
    PyObject* cell = nullptr;
    Py_hash_t hash = 0;
  } ahead[kSlotAhead];
  auto look_ahead = [&](std::size_t r) {
    PyObject* cell = (*column)[r];
    if (!PyUnicode_CheckExact(cell)) return;
    ahead[r % kSlotAhead] = {cell, CodeTable::hash_of(cell)};
    table->prefetch(ahead[r % kSlotAhead].hash);
  };
  for (std::size_t r = 0; r < std::min(n, kSlotAhead); ++r) look_ahead(r);
  std::size_t python_calls = CodeTable::python_calls;
  for (std::size_t r = 0; r < n; ++r) {
    if (python_calls != CodeTable::python_calls) {
      for (Ahead& a : ahead) a.cell = nullptr;
      python_calls = CodeTable::python_calls;
    }
    if (r + kObjectAhead < n) __builtin_prefetch((*column)[r + kObjectAhead]);
    PyObject* cell = (*column)[r];
    const Ahead taken = ahead[r % kSlotAhead];
    ahead[r % kSlotAhead].cell = nullptr;
    if (r + kSlotAhead < n) look_ahead(r + kSlotAhead);
    const bool found = taken.cell == cell ? table->find(cell, taken.hash, code) : table->find(cell, code);
    if (found) out[r * columns] = code;
    else unknown.push_back(r);
  }
  if (unknown.empty()) return true;

  py::list diff = unknown_objects(Xi, uniques, table->has_nan());
  if (equals_text(self.attr("handle_unknown"), "error")) {
    tabrix::raise(PyExc_ValueError, py::str("Found unknown categories {0} in column {1} during transform")
                                        .format(diff, py::int_(i)));
  }
  // Tolerated: coded as the first category, and masked.
  table->find(py::reinterpret_borrow<py::array>(uniques)[py::int_(0)].ptr(), code);
  auto* mask = static_cast<bool*>(X_mask.mutable_data()) + i;
  for (std::size_t r : unknown) {
    out[r * columns] = code;
    mask[r * columns] = false;
  }
  return true;
}

// A numeric column whose values are all among its sorted categories, coded
// by one sorted search with membership read off the found positions: the
// result of the check and search steps without sorting the column. False
// (nothing written) when some value is unknown or the column is not a plain
// numeric one of the categories' own dtype; the literal steps then decide.
bool code_numeric_column(py::handle mod, std::size_t i, py::handle Xi, py::handle uniques, py::array& X_int) {
  if (!py::isinstance<py::array>(Xi) || !py::isinstance<py::array>(uniques)) return false;
  auto values = py::reinterpret_borrow<py::array>(Xi);
  auto categories = py::reinterpret_borrow<py::array>(uniques);
  const char kind = values.dtype().kind();
  if (values.ndim() != 1 || categories.ndim() != 1 || categories.shape(0) == 0 || (kind != 'i' && kind != 'u' && kind != 'f') ||
      !values.dtype().equal(categories.dtype()))
    return false;
  py::object np = mod.attr("np");
  py::object positions = np.attr("searchsorted")(categories, values);
  py::object found = categories[np.attr("minimum")(positions, categories.shape(0) - 1)];
  py::object known = tabrix::compare(found, Py_EQ, values);
  if (kind == 'f' && holds_nan(mod, categories)) known = known.attr("__or__")(np.attr("isnan")(values));
  if (!tabrix::truthy(known.attr("all")())) return false;
  X_int[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))] = positions;
  return true;
}

// Column i the way the steps read: check, fill tolerated unknowns with the
// first category, code through the table or by sorted search.
void code_column_literally(py::handle mod, py::handle self, std::size_t i, py::object Xi, py::handle uniques,
                           py::handle codes, py::array& X_int, py::array& X_mask) {
  py::object np = mod.attr("np");
  py::tuple checked = check_unknown(mod, Xi, uniques, true);
  py::object diff = checked[0], valid_mask = checked[1];
  const py::tuple column = py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i));
  if (!tabrix::truthy(np.attr("all")(valid_mask))) {
    if (equals_text(self.attr("handle_unknown"), "error")) {
      tabrix::raise(PyExc_ValueError, py::str("Found unknown categories {0} in column {1} during transform")
                                          .format(diff, py::int_(i)));
    }
    X_mask[column] = valid_mask;
    py::object categories_dtype = uniques.attr("dtype");
    const std::string kind = py::str(categories_dtype.attr("kind"));
    if ((kind == "U" || kind == "S") &&
        tabrix::truthy(tabrix::compare(categories_dtype.attr("itemsize"), Py_GT, Xi.attr("itemsize"))))
      Xi = Xi.attr("astype")(categories_dtype);
    else
      Xi = Xi.attr("copy")();
    Xi[valid_mask.attr("__invert__")()] = uniques[py::int_(0)];
  }
  py::tuple result = fast_encode(mod, Xi, uniques, true, false, codes);
  X_int[column] = py::object(result[1]);
}

}  // namespace

PYBIND11_MODULE(swiftrank, m) {
  py::module_ mod = m;
  m.attr("np") = tabrix::imported("numpy");
  m.attr("OrdinalEncoder") = py::module_::import("sklearn.preprocessing").attr("OrdinalEncoder");
  m.attr("validation") = py::module_::import("sklearn.utils.validation");

  tabrix::def(mod, "_original_encode_check_unknown", {"values", "uniques", {"return_mask", py::bool_(false)}},
              [mod](Args& a) {
                return check_unknown(mod, a["values"], a["uniques"], tabrix::truthy(a["return_mask"]));
              });
  tabrix::def(mod, "_original_encode_numpy",
              {"values", {"uniques", py::none()}, {"encode", py::bool_(false)}, {"check_unknown", py::bool_(true)}},
              [mod](Args& a) {
                return encode_numpy(mod, a["values"], a["uniques"], tabrix::truthy(a["encode"]),
                                    tabrix::truthy(a["check_unknown"]));
              });
  tabrix::def(mod, "_fast_encode_python",
              {"values", {"uniques", py::none()}, {"encode", py::bool_(false)}, {"table", py::none()}},
              [mod](Args& a) {
                return fast_encode_python(mod, a["values"], a["uniques"], tabrix::truthy(a["encode"]), a["table"]);
              });
  tabrix::def(mod, "_fast_encode",
              {"values",
               {"uniques", py::none()},
               {"encode", py::bool_(false)},
               {"check_unknown", py::bool_(true)},
               {"table", py::none()}},
              [mod](Args& a) {
                return fast_encode(mod, a["values"], a["uniques"], tabrix::truthy(a["encode"]),
                                   tabrix::truthy(a["check_unknown"]), a["table"]);
              });

  // The base encoder's fit and transform read settings its constructor
  // would have set; these class-level values serve, and the constructor
  // keeps storing only what it always stored. An unknown value tolerated
  // with "use_encoded_value" comes out as NaN.
  py::object nan = py::float_(std::nan(""));
  py::handle builtins = tabrix::imported("builtins");
  py::object unknown_value = builtins.attr("property")(
      tabrix::function(mod, "unknown_value", "SwiftRank.unknown_value", {"self"},
                       [nan](Args& a) -> py::object {
                         py::dict attributes = a["self"].attr("__dict__");
                         py::object stored = attributes.contains("unknown_value")
                                                 ? py::object(attributes["unknown_value"])
                                                 : py::object(py::none());
                         if (stored.is_none() && equals_text(a["self"].attr("handle_unknown"), "use_encoded_value"))
                           return nan;
                         return stored;
                       }),
      tabrix::function(mod, "unknown_value", "SwiftRank.unknown_value", {"self", "value"},
                       [](Args& a) -> py::object {
                         a["self"].attr("__dict__")["unknown_value"] = a["value"];
                         return py::none();
                       }),
      tabrix::function(mod, "unknown_value", "SwiftRank.unknown_value", {"self"}, [](Args& a) -> py::object {
        a["self"].attr("__dict__").attr("pop")("unknown_value");
        return py::none();
      }));

  tabrix::ClassBuilder(mod, "SwiftRank", py::make_tuple(m.attr("OrdinalEncoder")))
      .attr("__doc__", py::none())
      .attr("encoded_missing_value", nan)
      .attr("min_frequency", py::none())
      .attr("max_categories", py::none())
      .attr("unknown_value", unknown_value)
      .init({{"categories", py::str("auto")}, {"dtype", m.attr("np").attr("float64")}, {"handle_unknown", py::str("error")}},
            [](py::handle self, Args&) {
              if (equals_text(self.attr("handle_unknown"), "error")) py::setattr(self, "unknown_value", py::none());
              return py::none();
            })
      .method("fit", {"X", {"y", py::none()}},
              [mod](py::handle self, Args& a) {
                py::object X = a["X"];
                mod.attr("validation").attr("validate_data")(self, py::arg("X") = X, py::arg("y") = a["y"],
                                                             py::arg("reset") = true,
                                                             py::arg("skip_check_array") = true,
                                                             py::arg("ensure_2d") = true);
                mod.attr("OrdinalEncoder").attr("fit")(self, X);
                py::dict tables;
                py::setattr(self, "ordinalEncodingTables_", tables);
                py::list categories = self.attr("categories_");
                for (std::size_t i = 0; i < categories.size(); ++i) {
                  py::dict table;
                  std::size_t position = 0;
                  for (py::handle category : categories[i]) table[category] = py::int_(position++);
                  tables[py::int_(i)] = table;
                }
                return py::reinterpret_borrow<py::object>(self);
              })
      .method("_transform",
              {"X",
               {"handle_unknown", py::str("error")},
               {"ensure_all_finite", py::bool_(true)},
               {"warn_on_unknown", py::bool_(false)},
               {"ignore_category_indices", py::none()}},
              [mod](py::handle self, Args& a) {
                py::object X = a["X"], np = mod.attr("np");
                if (py::hasattr(self, "n_features_in_")) {
                  mod.attr("validation").attr("validate_data")(self, py::arg("X") = X, py::arg("reset") = false,
                                                               py::arg("skip_check_array") = true,
                                                               py::arg("ensure_2d") = true);
                }
                // The caller's finiteness rule: the public transform lets NaN through.
                py::object checked = self.attr("_check_X")(X, py::arg("ensure_all_finite") = a["ensure_all_finite"]);
                std::vector<py::object> parts;
                for (py::handle part : checked) {
                  if (parts.size() == 3) tabrix::raise(PyExc_ValueError, "too many values to unpack (expected 3)");
                  parts.push_back(py::reinterpret_borrow<py::object>(part));
                }
                if (parts.size() != 3) {
                  tabrix::raise(PyExc_ValueError, ("not enough values to unpack (expected 3, got " +
                                                   std::to_string(parts.size()) + ")").c_str());
                }
                py::object X_list = parts[0], n_samples = parts[1], n_features = parts[2];
                py::tuple shape = py::make_tuple(n_samples, n_features);
                py::array X_int = np.attr("zeros")(shape, py::arg("dtype") = tabrix::imported("builtins").attr("int"));
                py::array X_mask = np.attr("ones")(shape, py::arg("dtype") = "bool");
                py::object categories = self.attr("categories_");
                if (!tabrix::truthy(tabrix::compare(n_features, Py_EQ, py::int_(py::len(categories))))) {
                  tabrix::raise(PyExc_ValueError,
                                py::str("The number of features in X is different to the number of features of the "
                                        "fitted data. The fitted data had {} features and the X has {} features.")
                                    .format(py::len(categories), n_features));
                }
                py::object tables = self.attr("ordinalEncodingTables_");
                const bool native_int = X_int.dtype().kind() == 'i' && X_int.itemsize() == 8 &&
                                        X_int.flags() & py::array::c_style;
                const std::size_t count = tabrix::as_size(n_features);
                for (std::size_t i = 0; i < count; ++i) {
                  py::object Xi = X_list[py::int_(i)];
                  py::object uniques = categories[py::int_(i)];
                  py::object codes = tables.is_none() ? py::object(py::none()) : py::object(tables[py::int_(i)]);
                  if (is_object_column(Xi)) {
                    if (native_int && code_object_column(self, i, Xi, uniques, codes, X_int, X_mask)) continue;
                  } else if (code_numeric_column(mod, i, Xi, uniques, X_int)) {
                    continue;
                  }
                  code_column_literally(mod, self, i, Xi, uniques, codes, X_int, X_mask);
                }
                return py::make_tuple(X_int, X_mask);
              })
      .finish();
}
