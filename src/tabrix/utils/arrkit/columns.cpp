// Column selection, flattening and permutation: reshaping only, values are
// never looked at.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"

namespace tabrix::arrkit {

namespace {

// The index of X[:, index].
py::object all_rows_with(py::handle index) {
  return py::make_tuple(py::slice(py::none(), py::none(), py::none()), index);
}

}  // namespace

void add_columns(py::module_& m) {
  tabrix::def(m, "numpy_select_columns", {"X", "columns_indices_list"}, [m](tabrix::Args& a) -> py::object {
    py::object X = a["X"];
    py::object indices = a["columns_indices_list"];
    // Anything but a non-empty Python list, a tuple or an array included, means no selection. The
    // flag in the returned pair tells the caller whether columns were picked.
    if (indices.is_none() || !PyList_Check(indices.ptr()) || PyList_GET_SIZE(indices.ptr()) == 0)
      return py::make_tuple(X, false);
    const bool is_list = PyList_Check(X.ptr());
    py::object ndim, ncols;
    if (is_list) {
      // For a list X each item stands for a column, so its length serves both as the one-column
      // test and as the index range.
      ndim = ncols = py::int_(py::len(X));
    } else {
      ndim = X.attr("ndim");
    }
    if (tabrix::truthy(tabrix::compare(ndim, Py_EQ, py::int_(1)))) {
      m.attr("logger").attr("warning")(
          "numpy_select_columns(): Input array has only one column. No column selection will occur.");
      return py::make_tuple(X, false);
    }
    // Read only after the one-dimensional exit, since the shape of a 1-D array has no entry 1.
    if (!is_list) ncols = X.attr("shape")[py::int_(1)];
    // Negative indices count from the end as in numpy: with 5 columns, -5 to 4 pass, while -6 or 5
    // is out of range.
    py::object lowest = -ncols;
    std::size_t position = 0;
    // Every entry is checked before anything is picked, so one bad index cancels the whole
    // selection instead of part of it.
    for (py::handle entry : indices) {
      const bool valid = tabrix::truthy(tabrix::compare(entry, Py_GE, lowest)) &&
                         tabrix::truthy(tabrix::compare(entry, Py_LT, ncols));
      if (!valid) {
        py::object logger = m.attr("logger");
        py::str text = py::str("numpy_select_columns(): train_sample_columns_index_list {}th index is {}: this is "
                               "out of dataset column range [0,{}-1]")
                           .format(position, tabrix::text_of(entry), tabrix::text_of(ncols));
        logger.attr("warning")(text);
        logger.attr("warning")("No column selection will occur.");
        return py::make_tuple(X, false);
      }
      ++position;
    }
    py::object np = m.attr("np");
    if (is_list) {
      // A list cannot be indexed by a list, hence the detour through numpy. The items take a
      // common dtype on the way, so [1, "a"] comes back as two strings.
      py::object picked = np.attr("array")(X)[indices];
      return py::make_tuple(py::list(picked), true);
    }
    py::object picked = X[all_rows_with(indices)];
    return py::make_tuple(picked, true);
  });

  tabrix::def(m, "numpy_flatten_column", {"X", {"remove_second_dim", py::bool_(true)}},
              [m](tabrix::Args& a) -> py::object {
                py::object X = a["X"];
                py::object np = m.attr("np");
                py::object first = X[py::int_(0)];
                // Rows that are scalars mean X is already flat. Only the first row is examined,
                // and an empty X fails at the lookup of item 0.
                if (!py::isinstance(first, np.attr("ndarray"))) return X;
                py::object length = first.attr("shape")[py::int_(0)];
                if (tabrix::truthy(tabrix::compare(length, Py_NE, py::int_(1)))) return X;
                // Joins the one-element rows end to end: shape (4, 1) becomes (4,).
                py::object result = np.attr("concatenate")(X).attr("ravel")();
                if (tabrix::truthy(a["remove_second_dim"])) result = m.attr("numpy_remove_second_dim")(result);
                return result;
              });

  tabrix::def(m, "reorder", {"X", {"permutation_indices", py::none()}, {"axis", py::none()}},
              [m](tabrix::Args& a) -> py::object {
                py::object X = a["X"];
                py::object permutation = a["permutation_indices"];
                py::object axis = a["axis"];
                if (permutation.is_none()) permutation = py::list();
                if (axis.is_none()) axis = py::int_(0);
                if (!tabrix::truthy(permutation)) return X.attr("copy")();
                // argsort turns the permutation into its inverse, so this undoes an earlier
                // selection by the same indices. For [2, 0, 1] the order is [1, 2, 0]: if X was
                // made as Y[:, [2, 0, 1]], the result has the columns of Y in their first order.
                py::object order = m.attr("np").attr("argsort")(permutation);
                // Axis 0 reorders columns and axis 1 reorders rows; any other axis gives a plain
                // copy without an error.
                if (tabrix::truthy(tabrix::compare(axis, Py_EQ, py::int_(0))))
                  return X[all_rows_with(order)].attr("copy")();
                if (tabrix::truthy(tabrix::compare(axis, Py_EQ, py::int_(1))))
                  return X[py::make_tuple(order, py::slice(py::none(), py::none(), py::none()))].attr("copy")();
                return X.attr("copy")();
              });

  tabrix::def(m, "numpy_remove_second_dim", {"X"}, [](tabrix::Args& a) -> py::object {
    py::object X = a["X"];
    // The dimension test guards the read of shape[1], which a 1-D array lacks. Shape (5, 1)
    // becomes (5,), while (5, 3) is returned as the same object.
    if (tabrix::truthy(tabrix::compare(X.attr("ndim"), Py_GT, py::int_(1))) &&
        tabrix::truthy(tabrix::compare(X.attr("shape")[py::int_(1)], Py_EQ, py::int_(1))))
      return X.attr("reshape")(-1);
    return X;
  });
}

}  // namespace tabrix::arrkit
