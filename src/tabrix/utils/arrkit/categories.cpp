// numpy_get_categories: the category labels of the categorical columns.
#include <vector>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"
#include "tabrix/utils/arrkit/unpack.hpp"

namespace tabrix::arrkit {
namespace {

using tabrix::Args;

// Python's `in`. A result of -1 means the comparison raised, and without the check it would read
// as found.
bool contains(py::handle container, py::handle value) {
  const int found = PySequence_Contains(container.ptr(), value.ptr());
  if (found < 0) throw py::error_already_set();
  return found != 0;
}

// Walks the columns of X rather than cat_indices, so the label lists come out in column order, one
// per column: cat_indices [2, 0, 2] gives column 0, then column 2. Negative indices never match.
py::object numpy_get_categories(const py::module_& mod, Args& args) {
  py::object X = args["X"];
  py::object cat_indices = args["cat_indices"];
  py::object missing_values_list = args["missing_values_list"];
  py::object categories = args["categories_list2"];
  // A list passed by the caller is appended to in place and is also the return value.
  if (categories.is_none()) categories = py::list();

  const bool flat = py::cast<std::size_t>(X.attr("ndim")) == 1;
  py::object shape = X.attr("shape");
  const std::size_t num_cols = flat ? 1 : py::cast<std::size_t>(shape[py::int_(1)]);
  for (std::size_t j = 0; j < num_cols; ++j) {
    py::int_ index(j);
    if (!contains(cat_indices, index)) continue;
    // A single column is passed whole, whether X has shape (n,) or (n, 1).
    py::object column = num_cols == 1
                            ? X
                            : py::object(X[py::make_tuple(
                                  py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr)), index)]);
    std::vector<py::object> sniffed = unpack(
        mod.attr("numpy_whatis")(column, missing_values_list, py::arg("return_stats_flag") = true), 3);
    py::object misslist = sniffed[0];
    py::object labels = sniffed[2][py::str("unique_values")];
    if (tabrix::truthy(tabrix::compare(sniffed[1], Py_EQ, py::str("char_str")))) {
      py::object isnull = mod.attr("pd").attr("isnull");
      py::object compress = mod.attr("compress_string");
      const std::size_t n = py::len(labels);
      for (std::size_t i = 0; i < n; ++i) {
        py::object label = labels[py::int_(i)];
        // The null test has to come first: a float nan among the labels has no isalnum method.
        // Missing markers keep their spelling so that they can still be recognised.
        if (tabrix::truthy(isnull(label)) || contains(misslist, label) ||
            tabrix::truthy(label.attr("isalnum")()))
          continue;
        // The default mode removes whitespace, so "New York" becomes "NewYork" while "A-1" stays
        // as it is. Labels that differ only in spacing become equal here and are both kept.
        labels[py::int_(i)] = compress(label);
      }
    }
    categories.attr("append")(labels.attr("tolist")());
  }
  return categories;
}

}  // namespace

void add_categories(py::module_& m) {
  py::module_ mod = m;
  tabrix::def(mod, "numpy_get_categories",
              {"X", "cat_indices", "missing_values_list", {"categories_list2", py::none()}},
              [mod](Args& args) { return numpy_get_categories(mod, args); });
}

}  // namespace tabrix::arrkit
