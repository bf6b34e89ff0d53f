// The two preprocessing classes: ImputerWrapper (frame in, frame out, fit-time
// dtypes restored) and StringLabeler (text columns to codes or epochs).
#include <cstdint>
#include <string>

#include <pybind11/numpy.h>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/corvane/transforms/fexaddons/fexaddons.hpp"

namespace fexaddons {
namespace {

using tabrix::Args;

// Defines two fit/transform classes and the label-map code behind one of them. ImputerWrapper
// delegates filling to the module's Imputer, then rebuilds a frame with the input's column names
// and the fit-time dtypes. StringLabeler sorts column positions into groups at fit, and transform
// uses those groups to encode, convert, cast or drop each column before joining the rest into one
// array. Its label maps are built at fit and applied at transform through overridable attributes,
// so fit must come first.
py::object self_of(py::handle self) { return py::reinterpret_borrow<py::object>(self); }

// Takes over a new reference from a C API call; null means that a Python exception is already set,
// which is thrown on as a C++ one.
py::object check(PyObject* result) {
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

// "<prefix><name>_<uuid4>", built from the `name` attribute as stored.
py::object identity_text(py::handle mod, py::handle self, const char* prefix) {
  // Reads self.name, so constructors must set name before calling this. For ImputerWrapper the
  // result is "DuoMap-Imputer_" followed by the uuid.
  return py::str(prefix) + py::str(self.attr("name")) + py::str("_") +
         py::str(mod.attr("uuid").attr("uuid4")());
}

// ---------------------------------------------------------------------------
// Label maps. The values are arbitrary Python objects compared by hash and
// equality, so the loops stay on the interpreter's own dict; they only avoid
// a Python-level callback per element.

bool is_plain_ndarray(py::handle obj) {
  // Tests for the exact type. Subclasses are left to the general path, since they may define their
  // own iteration.
  return py::type::handle_of(obj).is(tabrix::imported("numpy").attr("ndarray"));
}

// Walks the objects of a 1-D object array (any stride).
template <typename Visit>
void for_each_object(const py::array& column, Visit&& visit) {
  // The caller must have checked that the array is 1-D with object dtype, because the bytes are
  // read as object pointers.
  const char* base = static_cast<const char*>(column.data());
  // Strides count bytes and may exceed the pointer size or be negative. One column of a C-ordered
  // array with 3 object columns steps 24 bytes at a time on a 64-bit platform.
  const py::ssize_t stride = column.strides(0);
  const py::ssize_t n = column.shape(0);
  for (py::ssize_t k = 0; k < n; ++k) {
    // numpy lets an object slot be null and treats it as None, so the visitor is given None in
    // that case.
    PyObject* item = *reinterpret_cast<PyObject* const*>(base + k * stride);
    // Keep the element alive while user-defined __hash__/__eq__ run.
    py::object held = py::reinterpret_borrow<py::object>(item ? item : Py_None);
    visit(k, held.ptr());
  }
}

// Codes 0, 1, 2, ... in order of first appearance.
py::dict label_map_of(py::handle dfc) {
  // Values b, a, b give {b: 0, a: 1}. Dict matching decides what counts as the same value, so 1,
  // 1.0 and True share one code.
  py::dict map;
  Py_ssize_t next = 0;
  auto add = [&](PyObject* value) {
    // The result has three states: -1 is an error such as an unhashable value, 1 means known, 0
    // means new.
    const int known = PyDict_Contains(map.ptr(), value);
    if (known < 0) throw py::error_already_set();
    if (known) return;
    // The counter moves only for a new value, which keeps the codes dense from 0 to the map's size
    // minus 1.
    py::int_ code(next++);
    if (PyDict_SetItem(map.ptr(), value, code.ptr()) < 0) throw py::error_already_set();
  };
  if (is_plain_ndarray(dfc)) {
    py::array column = py::reinterpret_borrow<py::array>(dfc);
    // The raw walk is valid only for this layout. Other arrays and plain iterables go through
    // Python iteration below, which yields the same sequence of values.
    if (column.ndim() == 1 && column.dtype().kind() == 'O') {
      for_each_object(column, [&](py::ssize_t, PyObject* value) { add(value); });
      return map;
    }
  }
  for (py::handle value : py::iter(dfc)) add(value.ptr());
  return map;
}

// `x in label_map and label_map[x]`, -1 when absent. New reference.
py::object code_of(PyObject* label_map, PyObject* value, bool plain_dict) {
  // The direct lookup is kept for exact dicts. Another mapping type takes the slower path, so its
  // own membership test and item access are honoured.
  if (plain_dict) {
    // Returns a borrowed reference, or null both for an absent key and for an error;
    // PyErr_Occurred below tells the two apart.
    PyObject* found = PyDict_GetItemWithError(label_map, value);
    if (found) return py::reinterpret_borrow<py::object>(found);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::int_(-1);
  }
  if (!tabrix::contains(label_map, value)) return py::int_(-1);
  return check(PyObject_GetItem(label_map, value));
}

// The element function applied over `column` the way numpy's vectorize applies
// it: the elements are the input converted to object as a whole (a list keeps
// its own objects), and the result type is that of the code of the first
// element of the input's plain array form.
py::object labels_of(py::object column, py::object label_map) {
  // Works in two stages: the first element's code fixes the result type, then either a fast
  // integer loop or a general object loop fills the output. Values the map lacks become -1.
  py::handle np = tabrix::imported("numpy");
  const bool plain_dict = PyDict_CheckExact(label_map.ptr());
  py::object values = np.attr("asanyarray")(column, py::arg("dtype") = py::str("object"));
  py::object shape = values.attr("shape");
  py::object plain = np.attr("asarray")(column);
  // With no elements there is no first code to take a type from, so an empty intp array of the
  // same shape is returned.
  if (py::int_(plain.attr("size")).cast<py::ssize_t>() == 0)
    return np.attr("empty")(shape, py::arg("dtype") = np.attr("intp"));
  // For the list [1, "a"] the plain form is a text array, so the type is chosen from the code of
  // "1", while the loops below look up the integer 1.
  py::object first = plain.attr("flat")[py::int_(0)];
  py::object first_code = code_of(label_map.ptr(), first.ptr(), plain_dict);
  // By its type character, so text codes get a width that fits them all.
  py::object result_type = np.attr("asarray")(first_code).attr("dtype").attr("char");
  // A plain 1-D view to walk (subclasses such as matrix stay 2-D on ravel).
  py::array flat = np.attr("ravel")(np.attr("asarray")(values));
  const py::ssize_t n = flat.shape(0);

  // Compares dtypes and not type characters, since different characters can stand for the same
  // integer type.
  if (np.attr("dtype")(result_type).equal(np.attr("dtype")(np.attr("intp")))) {
    py::object codes = np.attr("empty")(shape, py::arg("dtype") = np.attr("intp"));
    // Direct indexing is valid because the array was just created in C order, the same order in
    // which ravel lays out the elements.
    auto* out = static_cast<Py_ssize_t*>(py::reinterpret_borrow<py::array>(codes).mutable_data());
    bool plain_ints = true;
    for_each_object(flat, [&](py::ssize_t k, PyObject* value) {
      // The walk cannot be stopped early, so once a code does not fit, the remaining visits do
      // nothing.
      if (!plain_ints) return;
      py::object code = code_of(label_map.ptr(), value, plain_dict);
      int overflow = 0;
      const long long number =
          PyLong_CheckExact(code.ptr()) ? PyLong_AsLongLongAndOverflow(code.ptr(), &overflow) : 0;
      // Only exact Python ints within range are written. A bool, a numpy integer or a too large
      // int abandons this array, and the general path starts again from the first element.
      if (!PyLong_CheckExact(code.ptr()) || overflow) {
        plain_ints = false;
        return;
      }
      out[k] = static_cast<Py_ssize_t>(number);
    });
    if (plain_ints) return codes;
  }

  // Other codes: collect the objects, then cast them to the result type.
  py::object results = np.attr("empty")(n, py::arg("dtype") = py::str("object"));
  // Looks every element up again, because the fast path keeps no codes when it gives up.
  for_each_object(flat, [&](py::ssize_t k, PyObject* value) {
    py::object code = code_of(label_map.ptr(), value, plain_dict);
    if (PySequence_SetItem(results.ptr(), k, code.ptr()) < 0) throw py::error_already_set();
  });
  // Casting by type character sizes text to the longest code: "lo" and "high" give a width of 4
  // even though "lo" came first. The reshape restores the input's shape after the flat walk.
  return results.attr("astype")(result_type).attr("reshape")(shape);
}

// ---------------------------------------------------------------------------

void define_imputer_wrapper(py::module_& mod) {
  // Wraps the imputer so that callers pass a DataFrame and get one back; fit and transform both
  // read frame attributes from X.
  tabrix::ClassBuilder(mod, "ImputerWrapper")
      .init({},
            [mod](py::handle self, Args&) -> py::object {
              py::object imputer = mod.attr("Imputer")();
              // Without this an all-missing column at fit disappears from the
              // imputer's output and the frame can no longer be rebuilt.
              if (py::dict(imputer.attr("get_params")()).contains("keep_empty_features"))
                imputer.attr("set_params")(py::arg("keep_empty_features") = true);
              py::setattr(self, "sklimputr", imputer);
              py::setattr(self, "name", py::str("Imputer"));
              py::setattr(self, "uid", identity_text(mod, self, "DuoMap-"));
              py::setattr(self, "long_name", self.attr("uid"));
              return py::none();
            })
      .method("fit", {"X", "y"},
              [](py::handle self, Args& a) -> py::object {
                self.attr("sklimputr").attr("fit")(a["X"], a["y"]);
                // A Series from column name to dtype, taken before filling, so transform can undo
                // the imputer's conversion to a common type.
                py::setattr(self, "dtypes_", a["X"].attr("dtypes"));
                return self_of(self);
              })
      .method("transform", {"X"},
              [mod](py::handle self, Args& a) -> py::object {
                py::object X = a["X"];
                py::object filled = self.attr("sklimputr").attr("transform")(X);
                // The imputer returns a bare array by default, so the names come from the frame
                // being transformed. A different number of columns raises here.
                py::object frame = mod.attr("pd").attr("DataFrame")(filled, py::arg("columns") = X.attr("columns"));
                // Casting goes by column name, and a fit-time name missing from this frame raises
                // KeyError. With int64 values 1 and 2 at fit, a later gap is filled with the mean
                // 1.5 and comes back as 1.
                py::dict dtypes = tabrix::imported("builtins").attr("dict")(self.attr("dtypes_"));
                return frame.attr("astype")(py::arg("dtype") = dtypes);
              })
      .finish();
}

bool assertions_enabled() {
  // Follows Python's assert statement: running with -O sets the flag above 0 and turns the check
  // in transform off.
  return py::int_(tabrix::imported("sys").attr("flags").attr("optimize")).cast<long>() == 0;
}

void define_string_labeler(py::module_& mod) {
  tabrix::ClassBuilder(mod, "StringLabeler")
      .method("__init__",
              {{"drop_string_cols", py::bool_(true)},
               {"datetime_to_epoch", py::bool_(true)},
               {"col_names", py::none()},
               {"col_dtypes", py::none()}},
              [mod](py::handle self, Args& a) -> py::object {
                py::setattr(self, "drop_string_cols", a["drop_string_cols"]);
                py::setattr(self, "datetime_to_epoch", a["datetime_to_epoch"]);
                py::setattr(self, "name", py::str("StringLabeler"));
                py::setattr(self, "uid", identity_text(mod, self, "DuoMap-"));
                py::setattr(self, "long_name", self.attr("uid"));
                py::setattr(self, "col_names", a["col_names"]);
                py::setattr(self, "col_dtypes", a["col_dtypes"]);
                return py::none();
              })
      .method("fit", {"X", "y", {"col_names", py::none()}, {"col_dtypes", py::none()}},
              [mod](py::handle self, Args& a) -> py::object {
                py::object X = a["X"];
                // Arguments to fit win over those given to the constructor. The resolved values go
                // into the attributes with a trailing underscore, so the constructor's settings
                // stay as they were for a later fit.
                py::object col_names = a["col_names"].is_none() ? self.attr("col_names") : a["col_names"];
                py::object col_dtypes = a["col_dtypes"].is_none() ? self.attr("col_dtypes") : a["col_dtypes"];
                py::setattr(self, "col_names_", col_names);
                py::setattr(self, "col_dtypes_", col_dtypes);
                py::setattr(self, "col_count_", X.attr("shape")[py::int_(1)]);
                py::list string_feats, categorical_feats, datetime_feats;
                py::dict label_maps;
                // The containers are attached while still empty; self and the local handles share
                // the same objects, so what the loop adds shows up on self.
                py::setattr(self, "string_feats_", string_feats);
                py::setattr(self, "string_categorical_feats_", categorical_feats);
                py::setattr(self, "label_maps_", label_maps);
                py::setattr(self, "string_datetime_feats_", datetime_feats);

                const py::ssize_t count = py::int_(self.attr("col_count_")).cast<py::ssize_t>();
                py::object object_name = py::str("object");
                for (py::ssize_t i = 0; i < count; ++i) {
                  py::int_ position(i);
                  // Types are looked up by position, so col_dtypes must come from the constructor
                  // or this call. Columns that are not "object" enter no list, and transform casts
                  // them to their own type.
                  if (!py::object(col_dtypes[position]).equal(object_name)) continue;
                  string_feats.append(position);
                  py::object column = X[all_rows(position)];
                  // Only the True object itself enables date detection.
                  if (self.attr("datetime_to_epoch").ptr() == Py_True &&
                      tabrix::truthy(mod.attr("FC").attr("is_string_in_datetime_format")(column))) {
                    // Dates are tested first, so a column recognised as dates never gets a label
                    // map, even if it would also count as categorical.
                    datetime_feats.append(position);
                    continue;
                  }
                  // A text column that fails both tests stays in string_feats_ alone, which is how
                  // transform knows to drop it.
                  if (tabrix::truthy(mod.attr("FC").attr("is_categorical")(column))) {
                    categorical_feats.append(position);
                    label_maps[position] = self.attr("get_label_map")(column);
                  }
                }
                return self_of(self);
              })
      .method("transform", {"X"},
              [mod](py::handle self, Args& a) -> py::object {
                py::object X = a["X"];
                py::object np = mod.attr("np");
                py::object tr_col_count = X.attr("shape")[py::int_(1)];
                py::list outputs, names, dtypes;
                // Attached before the width check, so a call that fails there leaves both lists
                // empty instead of holding the previous call's names.
                py::setattr(self, "new_column_names_", names);
                py::setattr(self, "new_column_dtypes_", dtypes);
                py::object col_count = self.attr("col_count_");
                // The groups are stored as positions, so they only fit an input with as many
                // columns as fit saw.
                if (!tr_col_count.equal(col_count)) {
                  std::string message = "Input dimensions not the same as in fit (" +
                                        py::str(col_count).cast<std::string>() + ") and predict (" +
                                        py::str(tr_col_count).cast<std::string>() + ")";
                  tabrix::raise(PyExc_ValueError, message.c_str());
                }
                const py::ssize_t count = tr_col_count.cast<py::ssize_t>();
                for (py::ssize_t i = 0; i < count; ++i) {
                  py::int_ position(i);
                  py::object values, name, dtype;
                  // Encoded and date columns are in string_feats_ too, so their own lists must be
                  // tested before that one.
                  if (tabrix::contains(self.attr("string_categorical_feats_"), position)) {
                    values = self.attr("get_labels")(X[all_rows(position)], self.attr("label_maps_")[position]);
                    name = py::str(py::object(self.attr("col_names_")[position])) + py::str("__catlist");
                    // Recorded in new_column_dtypes_ only; the values themselves are not cast to
                    // it here.
                    dtype = np.attr("dtype")("int16");
                  } else if (tabrix::contains(self.attr("string_datetime_feats_"), position)) {
                    values = self.attr("get_epochs_from_datetime")(X[all_rows(position)]);
                    name = py::str(py::object(self.attr("col_names_")[position])) + py::str("__dt");
                    dtype = np.attr("dtype")("int64");
                  } else if (!tabrix::contains(self.attr("string_feats_"), position)) {
                    py::object target = self.attr("col_dtypes_")[position];
                    values = X[all_rows(position)].attr("astype")(target);
                    name = self.attr("col_names_")[position];
                    dtype = target;
                  } else {
                    continue;  // other text: not emitted
                  }
                  // Each 1-D column becomes (n, 1) so the pieces can be joined side by side. Names
                  // and dtypes are appended in step, so entry i describes output column i.
                  outputs.append(values[trailing_axis()]);
                  names.append(name);
                  dtypes.append(dtype);
                }
                py::object result;
                if (outputs.empty()) {
                  // Every column was dropped text: an empty block of the right height.
                  result = np.attr("empty")(py::make_tuple(X.attr("shape")[py::int_(0)], 0),
                                            py::arg("dtype") = "float32");
                } else {
                  // The joined array has one dtype common to its pieces: integer codes next to a
                  // float64 column come out as float64.
                  result = np.attr("concatenate")(py::tuple(outputs), 1);
                }
                if (assertions_enabled()) {
                  // Text columns leave the count, and encoded and date columns return as one each.
                  // With 5 columns of which 3 are text, one categorical, one date and one other, 5
                  // - 3 + 1 + 1 = 4 are expected.
                  py::object expected = tr_col_count - py::int_(py::len(self.attr("string_feats_"))) +
                                        py::int_(py::len(self.attr("string_categorical_feats_"))) +
                                        py::int_(py::len(self.attr("string_datetime_feats_")));
                  if (!py::object(result.attr("shape")[py::int_(1)]).equal(expected)) {
                    PyErr_SetNone(PyExc_AssertionError);
                    throw py::error_already_set();
                  }
                }
                return result;
              })
      .method("get_epochs_from_datetime", {"column"},
              [mod](py::handle, Args& a) -> py::object {
                // The integers count from 1970-01-01 in the resolution pandas chose for the dates;
                // at nanosecond resolution one second past that moment is 1000000000.
                return mod.attr("pd").attr("to_datetime")(a["column"])
                    .attr("astype")(mod.attr("np").attr("int64"))
                    .attr("values");
              })
      .static_method("get_labels", {"column", "label_map"},
                     [](Args& a) -> py::object { return labels_of(a["column"], a["label_map"]); })
      .static_method("get_label_map", {"dfc"}, [](Args& a) -> py::object { return py::object(label_map_of(a["dfc"])); })
      .finish();
}

}  // namespace

void define_preprocessing(py::module_& mod) {
  define_imputer_wrapper(mod);
  define_string_labeler(mod);
}

}  // namespace fexaddons
