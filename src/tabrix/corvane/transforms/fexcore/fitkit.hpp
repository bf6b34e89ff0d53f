// Small pieces the state-based transforms (FreeMap, UnoFit, TB2, WholeMap,
// Sieve) and the registry share on top of common.hpp.
#pragma once
#include <cstdint>
#include <string>

#include "tabrix/corvane/transforms/fexcore/common.hpp"

namespace fexcore {

inline std::string type_name(py::handle obj) { return text_of(py::type::handle_of(obj).attr("__name__")); }

// Text forms of column dtypes for one eligibility pass: columns share a
// handful of dtype objects, and str(dtype) is slow in numpy.
class DtypeTexts {
 public:
  explicit DtypeTexts(py::handle col_dtypes) : dtypes_(py::reinterpret_borrow<py::object>(col_dtypes)) {}
  py::str at(py::ssize_t j) {
    py::object dtype = dtypes_[py::int_(j)];
    py::object id = py::int_(reinterpret_cast<std::uintptr_t>(dtype.ptr()));
    if (seen_.contains(id)) return seen_[id][py::int_(1)];
    py::str text(dtype);
    seen_[id] = py::make_tuple(dtype, text);  // keeps the dtype alive, so its id stays unique
    return text;
  }

 private:
  py::object dtypes_;
  py::dict seen_;
};

// X[:, list(cols)]
inline py::object columns_of(py::handle X, py::handle cols) {
  return X[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                          py::list(py::reinterpret_borrow<py::object>(cols)))];
}

inline py::object as_n_by_one(py::handle arr) { return arr.attr("reshape")(-1, 1); }

inline long ndim_of(py::handle arr) { return arr.attr("ndim").cast<long>(); }

// Output width of a computed array: 1 for one dimension, else its columns.
inline long output_width(py::handle arr) {
  return ndim_of(arr) == 1 ? 1 : arr.attr("shape")[py::int_(1)].cast<long>();
}

// The name a transform takes when its `name` argument is None: the name of
// the type of the estimator (for a class, its metaclass).
inline py::object type_name_of(py::handle tans_class) { return py::type::handle_of(tans_class).attr("__name__"); }

inline py::list keys_holding(py::handle obj, py::handle ns) {
  py::list keys;
  for (py::handle key : ns) {
    py::object value = ns[key];
    if (value.ptr() == obj.ptr()) keys.append(key);
  }
  return keys;
}

}  // namespace fexcore
