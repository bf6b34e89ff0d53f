// Mends of a Gaussian process's kernels: the cosine's rows normalised as
// scikit-learn normalises them.
#pragma once
#include <algorithm>
#include <limits>
#include <vector>

#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/ensembles/mends/common.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
namespace gk = tabrix::graphkit;

// scikit-learn's cosine kernel divides each row by its norm, or by 1 where
// that norm lies below 10 epsilons, so that a row of zeros has a cosine of 0
// with any row; skl2onnx's graph divides by the norm itself (NaN on a row of
// zeros) and holds the training rows divided so (a training row of zeros
// turns every value NaN). Each Div among container.nodes[first:] of a row by
// its norm (a Sqrt) divides by 1 there instead, and the MatMul reading it
// holds the training rows as scikit-learn's normalize gives them.
inline void cosines_as_python(py::handle model, py::handle scope, py::handle container, py::ssize_t first,
                              py::handle element) {
  py::object normalised =
      tabrix::imported("sklearn.preprocessing").attr("normalize")(model.attr("X_train_")).attr("T");
  const std::vector<py::object> products = gk::nodes_of_type(container, first, "MatMul");
  bool found = false;
  for (const py::object& divided : gk::nodes_of_type(container, first, "Div")) {
    py::object norm = divided.attr("input")[py::int_(1)];
    if (!gk::writer_of(container, first, "Sqrt", norm)) continue;
    py::object rows = divided.attr("output")[py::int_(0)];
    const auto product = std::find_if(products.begin(), products.end(), [&rows](const py::object& node) {
      return rows.equal(node.attr("input")[py::int_(0)]);
    });
    if (product == products.end()) written_otherwise(model, "normalise the rows as Python does");
    py::object least = gk::add_initializer(scope, container, "least_norm", element, py::list(),
                                           gk::list_of(10 * std::numeric_limits<double>::epsilon()));
    py::object one = gk::add_initializer(scope, container, "one", element, py::list(), gk::list_of(1.0));
    py::object below = gk::add_node(scope, container, "Less", gk::list_of(norm, least), "below_least");
    divided.attr("input")[py::int_(1)] =
        gk::add_node(scope, container, "Where", gk::list_of(below, one, norm), "norm");
    py::object held_rows = product->attr("input")[py::int_(1)];
    py::list initializers = container.attr("initializers");
    for (py::ssize_t i = 0; i < py::len(initializers); ++i)
      if (held_rows.equal(initializers[i].attr("name")))
        initializers[i] = tabrix::imported("onnx.numpy_helper").attr("from_array")(normalised, held_rows);
    found = true;
  }
  if (!found) written_otherwise(model, "normalise the rows as Python does");
}

}  // namespace tabrix::grove
