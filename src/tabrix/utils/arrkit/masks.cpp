// Value replacement, missing-value indicators and membership masks. The
// membership test of indicator_mask runs in the value-set kernel for the
// value kinds whose Python equality it states exactly; anything else goes
// through numpy's vectorize, as the plain formulation does.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "kernels/membership.hpp"
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"
#include "tabrix/utils/arrkit/values.hpp"

namespace tabrix::arrkit {

namespace k = tabrix::kernels;

namespace {

// Joins masks with Python's `|`, which works element by element on numpy boolean arrays and builds
// a new array, leaving both inputs as they were.
py::object element_or(py::handle a, py::handle b) {
  PyObject* r = PyNumber_Or(a.ptr(), b.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// The first (at most 50) rows of X, and that count.
py::object first_rows(py::handle X, py::object& limit) {
  // The count is handed back through `limit` because numpy_isin uses it again to log the same
  // number of flattened values. With fewer than 50 rows it is the row count.
  limit = builtin("min")(X.attr("shape")[py::int_(0)], 50);
  return X[py::list(builtin("range")(limit))];
}

py::object now(py::handle m) { return m.attr("time").attr("time")(); }

// The membership mask through the kernel; false when `l` or the reference
// holds a kind it does not read.
bool kernel_mask(py::handle reference_set, py::handle l, py::object& out) {
  PyObject* s = reference_set.ptr();
  // Subclasses of set or frozenset may define their own membership test, which the kernel would
  // bypass, so only the exact types go on.
  if (!PyAnySet_CheckExact(s) || !is_plain_ndarray(l)) return false;
  auto arr = py::reinterpret_borrow<py::array>(l);
  py::dtype dt = arr.dtype();
  // The item memory is read below as host integers and floats, so arrays in foreign byte order are
  // left to the fallback.
  if (!tabrix::truthy(dt.attr("isnative"))) return false;
  const char kind = dt.kind();
  const std::size_t size = static_cast<std::size_t>(dt.itemsize());
  // Other kinds, such as dates and complex numbers, and floats wider than 8 bytes have no case in
  // the switch, so they must be turned away here. Otherwise they would land in the default branch
  // and be read as object pointers.
  const bool readable = kind == 'b' || kind == 'i' || kind == 'u' || kind == 'U' || kind == 'S' || kind == 'O' ||
                        (kind == 'f' && (size == 2 || size == 4 || size == 8));
  if (!readable) return false;
  const Reference ref = read_reference(reference_set);
  if (!ref.exact) return false;
  // The loops step through memory by item size, which requires elements packed in C order. Other
  // layouts are copied first, and arr then holds the copy, so the data pointer stays valid.
  if (!(arr.flags() & py::array::c_style)) arr = py::reinterpret_steal<py::array>(arr.attr("copy")("C").release());

  std::vector<py::ssize_t> shape(arr.shape(), arr.shape() + arr.ndim());
  // The result has the shape of `l` and C order too, so mask[i] belongs to the i-th element
  // whatever the number of dimensions. Its memory starts uninitialised, which means that the
  // chosen case has to write all n entries.
  py::array_t<bool> result(shape);
  bool* mask = result.mutable_data();
  const std::size_t n = static_cast<std::size_t>(arr.size());
  const char* data = static_cast<const char*>(arr.data());
  const auto stride = static_cast<std::ptrdiff_t>(size);
  const k::ValueSet& values = ref.values;
  switch (kind) {
    case 'b': values.mask_bool(data, n, stride, mask); break;
    case 'i':
      if (size == 1) values.mask_signed<std::int8_t>(data, n, stride, mask);
      else if (size == 2) values.mask_signed<std::int16_t>(data, n, stride, mask);
      else if (size == 4) values.mask_signed<std::int32_t>(data, n, stride, mask);
      else values.mask_signed<std::int64_t>(data, n, stride, mask);
      break;
    case 'u':
      if (size == 1) values.mask_unsigned<std::uint8_t>(data, n, stride, mask);
      else if (size == 2) values.mask_unsigned<std::uint16_t>(data, n, stride, mask);
      else if (size == 4) values.mask_unsigned<std::uint32_t>(data, n, stride, mask);
      else values.mask_unsigned<std::uint64_t>(data, n, stride, mask);
      break;
    case 'f':
      if (size == 2) values.mask_half(data, n, stride, mask);
      else if (size == 4) values.mask_float<float>(data, n, stride, mask);
      else values.mask_float<double>(data, n, stride, mask);
      break;
    // numpy stores 4 bytes per character for this kind, so the width is size / 4: an item size of
    // 20 means 5 characters.
    case 'U': values.mask_ucs4(data, n, stride, size / 4, mask); break;
    case 'S': values.mask_bytes(data, n, stride, size, mask); break;
    default: {
      std::string scratch;
      // With a reference of builtin values only, a str item's answer is the kernel's.
      auto memo = std::make_unique<TextMemo<bool>>();
      for (std::size_t i = 0; i < n; ++i) {
        // The array stores object pointers. Reading one adds no reference, so it is borrowed until
        // `held` takes its own.
        PyObject* item = *reinterpret_cast<PyObject* const*>(data + i * size);
        const bool text = PyUnicode_CheckExact(item);
        if (text && ref.exact) {
          if (const bool* known = memo->find(item)) {
            mask[i] = *known;
            continue;
          }
        }
        // Held: an interpreter step may replace it in the column meanwhile.
        const py::object held = py::reinterpret_borrow<py::object>(item);
        mask[i] = contains(ref, reference_set, item, scratch);
        if (!ref.exact) continue;
        // Answers are stored for exact str items alone. After an item that is not a builtin value
        // the memo is emptied, because its hash or comparison can run arbitrary Python code.
        if (text) memo->store(item, mask[i]);
        else if (!is_builtin_value(item)) memo->clear();
      }
    }
  }
  // `out` is written only on success, so a false return leaves it untouched and the caller can go
  // on to the fallback.
  out = std::move(result);
  return true;
}

}  // namespace

// The three mask functions build on each other: numpy_compute_missing_indicator calls numpy_isin
// once per marker, and that calls indicator_mask, which tries the kernel first. They look each
// other up on the module at call time, so a replaced name takes effect at once.
// numpy_replace_values stands apart and uses numpy's isin.
void add_masks(py::module_& m) {
  py::object replace_values = tabrix::def(
      m, "numpy_replace_values",
      {"X", "filling_values", "reference_values_list", {"invert_flag", py::bool_(false)}},
      [m](tabrix::Args& a) -> py::object {
        py::object X = a["X"];
        py::object filling = a["filling_values"];
        py::object reference = a["reference_values_list"];
        py::object invert = a["invert_flag"];
        // With nothing to replace, the caller gets X itself and not a copy. The check also
        // guarantees that reference[0] exists on the next line.
        if (!tabrix::truthy(reference)) return X;
        // The first entry decides the form for all: a list there means one reference list per
        // column, so there must be at least as many lists as columns.
        const bool nested = PyList_Check(py::object(reference[py::int_(0)]).ptr());
        py::object np = m.attr("np"), pd = m.attr("pd");
        // Taken before a one-dimensional X is reshaped to (n, 1), so that the result can be
        // returned in the caller's shape.
        py::object shape = X.attr("shape");
        if (tabrix::truthy(tabrix::compare(X.attr("ndim"), Py_EQ, py::int_(1)))) X = X.attr("reshape")(-1, 1);
        // The object dtype lets a column hold its old values next to a filling of another type,
        // such as text among numbers.
        py::object Y = np.attr("empty")(X.attr("shape"), py::arg("dtype") = builtin("object"));
        const Py_ssize_t columns = py::object(X.attr("shape")[py::int_(1)]).cast<Py_ssize_t>();
        const py::object all = py::slice(py::none(), py::none(), py::none());
        for (Py_ssize_t j = 0; j < columns; ++j) {
          py::object where = py::make_tuple(all, py::int_(j));
          py::object column = X[where];
          py::object x_col = np.attr("where")(pd.attr("isna")(column), np.attr("nan"), column);
          py::object column_reference = nested ? py::object(reference[py::int_(j)]) : reference;
          py::object mask = np.attr("isin")(x_col, column_reference, py::arg("invert") = invert);
          // NaN does not equal itself, so isin cannot be relied on to find it and nulls are
          // matched separately. For [1, nan, 3] with reference [nan] and filling 0 the result is
          // [1, 0, 3]. Inverted, isin selects all three cells, and the NaN has to be taken out
          // again, which gives [0, nan, 0].
          if (tabrix::truthy(np.attr("any")(pd.attr("isna")(column_reference)))) {
            py::object nan_mask = pd.attr("isna")(x_col);
            if (tabrix::truthy(invert)) mask = np.attr("logical_and")(mask, np.attr("logical_not")(nan_mask));
            else mask = np.attr("logical_or")(mask, nan_mask);
          }
          // Unmatched cells come from the original column and not from x_col, so a None that is
          // not replaced remains None.
          Y[where] = np.attr("where")(mask, filling, column);
        }
        return Y.attr("reshape")(shape);
      });
  py::dict replace_annotations;
  replace_annotations["X"] = "np.ndarray";
  replace_annotations["filling_values"] = "AlphaNumeric";
  replace_annotations["reference_values_list"] = "list[list[AlphaNumeric]] | list[AlphaNumeric]";
  replace_annotations["invert_flag"] = "bool";
  replace_annotations["return"] = "np.ndarray";
  replace_values.attr("__annotations__") = replace_annotations;

  tabrix::def(m, "numpy_compute_missing_indicator",
              {"X", "missing_values_list", {"stop_at_one_missing_value_flag", py::bool_(false)}, {"debug", py::bool_(false)}},
              [m](tabrix::Args& a) -> py::object {
                py::object X = a["X"];
                const bool debug = tabrix::truthy(a["debug"]);
                const bool stop_at_one = tabrix::truthy(a["stop_at_one_missing_value_flag"]);
                py::object np = m.attr("np");
                // Both lists grow together, so masks[i] belongs to the marker found[i]. Markers
                // without a match enter neither.
                py::list masks, found;
                if (debug) {
                  py::object limit;
                  py::object head = first_rows(X, limit);
                  m.attr("logger").attr("debug")(py::str("numpy_compute_missing_indicator(): Column: ") + py::str(head) +
                                                 py::str("\n\n"));
                }
                for (py::handle missing_value : a["missing_values_list"]) {
                  py::object started;
                  if (debug) {
                    started = now(m);
                    m.attr("logger").attr("debug")(
                        py::str("\n\nnumpy_compute_missing_indicator():Checking for missing_value=") + py::str(missing_value));
                  }
                  // Markers are tested one at a time, because a single call with all of them could
                  // not tell which one matched.
                  py::list single;
                  single.append(missing_value);
                  py::object mask = m.attr("numpy_isin")(X, single);
                  bool value_found = false;
                  if (tabrix::truthy(np.attr("any")(mask))) {
                    found.append(missing_value);
                    masks.append(mask);
                    // Leaves with exactly one mask and one marker; the indicator then covers that
                    // marker alone.
                    if (stop_at_one) break;
                    value_found = true;
                  }
                  if (debug) {
                    m.attr("logger").attr("debug")(
                        py::str("numpy_compute_missing_indicator():missing_value=") + py::str(missing_value) +
                        py::str(" found: ") + py::str(py::bool_(value_found)) +
                        py::str("\nelapsed_time: numpy_isin_elapsed_end(s): ") + py::str(now(m) - started));
                  }
                }
                py::object indicator;
                if (py::len(masks) > 0) {
                  indicator = masks[0];
                  // For [-1, 5, nan] with the markers -1 and nan, the masks [T, F, F] and [F, F,
                  // T] join to [T, F, T]. With a single match the loop does not run, and the
                  // indicator is the same array object as masks[0].
                  for (std::size_t i = 1; i < py::len(masks); ++i) indicator = element_or(indicator, masks[i]);
                } else {
                  // No marker matched, so the indicator is all false with one entry per row of X.
                  indicator = np.attr("zeros")(py::make_tuple(X.attr("shape")[py::int_(0)]),
                                               py::arg("dtype") = builtin("bool"));
                  found = py::list();
                }
                return py::make_tuple(indicator, masks, found);
              });

  tabrix::def(m, "numpy_isin", {"X", "values_reference_list", {"debug", py::bool_(false)}},
              [m](tabrix::Args& a) -> py::object {
                py::object X = a["X"];
                py::object reference = a["values_reference_list"];
                const bool debug = tabrix::truthy(a["debug"]);
                py::object np = m.attr("np"), pd = m.attr("pd");
                // Both are filled and read under `debug` only.
                py::object limit, started;
                if (debug) {
                  py::object head = first_rows(X, limit);
                  m.attr("logger").attr("debug")(py::str("Starting numpy_isin(): Starting\n X column: ") + py::str(head) +
                                                 py::str("\n"));
                  started = now(m);
                }
                py::object l_X = m.attr("numpy_flatten_column")(X);
                py::object null_reference = pd.attr("isnull")(reference);
                py::object result;
                if (tabrix::truthy(np.attr("any")(null_reference))) {
                  // Nulls are taken out because set membership cannot find one NaN through
                  // another. Boolean indexing needs an array, and asarray gives it a common dtype:
                  // [nan, -1] leaves -1.0, which still equals -1 and hashes alike.
                  py::object kept = np.attr("asarray")(reference)[np.attr("logical_not")(null_reference)];
                  py::list non_null(kept);
                  if (py::len(non_null) > 0) {
                    py::object nan_cond = pd.attr("isnull")(l_X);
                    py::object reference_set = builtin("set")(non_null);
                    if (debug) {
                      m.attr("logger").attr("debug")(l_X[py::list(builtin("range")(limit))]);
                      m.attr("logger").attr("debug")(reference_set);
                    }
                    py::object non_nan_cond = m.attr("indicator_mask")(reference_set, l_X);
                    result = element_or(nan_cond, non_nan_cond);
                  } else {
                    // The reference holds nothing but nulls, so the null test alone is the answer.
                    result = pd.attr("isnull")(l_X);
                  }
                } else {
                  result = m.attr("indicator_mask")(builtin("set")(reference), l_X);
                }
                if (debug)
                  m.attr("logger").attr("debug")(py::str("Ending numpy_isin(): Ending, elapsed time (s)") +
                                                 py::str(now(m) - started));
                return result;
              });

  py::object indicator_mask = tabrix::def(m, "indicator_mask", {"reference_set", "l"}, [m](tabrix::Args& a) -> py::object {
    py::object reference_set = a["reference_set"];
    py::object l = a["l"];
    py::object mask;
    if (kernel_mask(reference_set, l, mask)) return mask;
    // The set is captured by value, which holds a reference to it for as long as the function
    // lives.
    py::cpp_function is_member([reference_set](py::object value) {
      return tabrix::contains(reference_set, value);
    });
    // With the output type given, vectorize need not call the function on the first element to
    // find it, and an empty `l` works as well.
    py::list otypes;
    otypes.append(builtin("bool"));
    return m.attr("np").attr("vectorize")(is_member, py::arg("otypes") = otypes)(l);
  });
  py::dict mask_annotations;
  mask_annotations["reference_set"] = "set";
  indicator_mask.attr("__annotations__") = mask_annotations;
}

}  // namespace tabrix::arrkit
