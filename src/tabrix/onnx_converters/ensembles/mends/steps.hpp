// Mends of a pipeline's steps: each transform computed as scikit-learn
// computes it, in the type it is handed.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/ensembles/mends/common.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

namespace tabrix::grove {
namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;

// np.interp(x, xp[:, c], fp) on each column c of the double tensor `x`
// [N, C], as numpy computes it: `columns` holds each column's xp, sorted as
// numpy assumes, `fp` the values at them. numpy takes j, the last position
// whose xp is at most x (found here by a search of log2 n steps over each
// column's xp, padded with +inf to a power of two: the graph stays linear in
// n), gives fp[0] below the first, fp[n - 1] from the last on and fp[j] at
// xp[j], and between slope[j] * (x - xp[j]) + fp[j], from xp[j + 1] where
// that is NaN, and fp[j] where both are NaN and fp[j] equals fp[j + 1]. A
// NaN x gives what it gives; the caller keeps its NaN.
inline py::object interp_as_numpy(py::handle scope, py::handle container, py::handle x,
                                  const std::vector<std::vector<double>>& columns, const std::vector<double>& fp) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, "interp");
  };
  auto number = [&](double value) {
    return gk::add_initializer(scope, container, "interp_value", proto.attr("DOUBLE"), py::list(), gk::list_of(value));
  };
  const std::size_t n = fp.size();
  if (n == 1) return node("Where", gk::list_of(node("IsNaN", gk::list_of(x)), number(fp[0]), number(fp[0])));
  auto integer = [&](std::int64_t value) {
    return gk::add_initializer(scope, container, "interp_index", proto.attr("INT64"), py::list(), gk::list_of(value));
  };
  std::size_t stride = 1;
  while (stride < n + 1) stride <<= 1;
  const auto width = static_cast<std::int64_t>(columns.size());
  const auto stride_ = static_cast<std::int64_t>(stride);
  py::list xp, slopes, starts, before_starts;
  for (std::int64_t c = 0; c < width; ++c) {
    const std::vector<double>& column = columns[static_cast<std::size_t>(c)];
    for (std::size_t i = 0; i < stride; ++i) {
      xp.append(i < n ? column[i] : std::numeric_limits<double>::infinity());
      slopes.append(i + 1 < n ? (fp[i + 1] - fp[i]) / (column[i + 1] - column[i]) : 0.0);
    }
    starts.append(c * stride_);
    before_starts.append(c * stride_ - 1);
  }
  auto table = [&](const char* hint, py::handle element, py::list values) {
    return gk::add_initializer(scope, container, hint, element, gk::list_of(py::len(values)), values);
  };
  py::object xp_table = table("interp_xp", proto.attr("DOUBLE"), xp);
  py::object slope_table = table("interp_slopes", proto.attr("DOUBLE"), slopes);
  py::object fp_table = table("interp_fp", proto.attr("DOUBLE"), py::cast(fp));
  auto row = [&](const char* hint, py::list values) {
    return gk::add_initializer(scope, container, hint, proto.attr("INT64"), gk::list_of(1, width), values);
  };
  py::object start = row("interp_starts", starts);
  // the flat position of j: its column's start less one, moved on by each step whose xp is at most x
  py::object last = row("interp_before_starts", before_starts);
  for (std::size_t step = stride >> 1; step > 0; step >>= 1) {
    py::object probe = node("Add", gk::list_of(last, integer(static_cast<std::int64_t>(step))));
    py::object within = node("LessOrEqual", gk::list_of(node("Gather", gk::list_of(xp_table, probe)), x));
    last = node("Where", gk::list_of(within, probe, last));
  }
  py::object j = node("Sub", gk::list_of(last, start));
  py::object below = node("Less", gk::list_of(j, integer(0)));
  py::object from_last = node("Greater", gk::list_of(j, integer(static_cast<std::int64_t>(n) - 2)));
  py::object inside = node("Where", gk::list_of(node("Or", gk::list_of(below, from_last)), integer(0), j));
  py::object next = node("Add", gk::list_of(inside, integer(1)));
  py::object at = node("Add", gk::list_of(start, inside));
  py::object xp_j = node("Gather", gk::list_of(xp_table, at));
  py::object xp_next = node("Gather", gk::list_of(xp_table, node("Add", gk::list_of(at, integer(1)))));
  py::object slope = node("Gather", gk::list_of(slope_table, at));
  py::object fp_j = node("Gather", gk::list_of(fp_table, inside));
  py::object fp_next = node("Gather", gk::list_of(fp_table, next));
  auto line_from = [&](py::handle x0, py::handle y0) {
    return node("Add", gk::list_of(node("Mul", gk::list_of(slope, node("Sub", gk::list_of(x, x0)))), y0));
  };
  py::object forward = line_from(xp_j, fp_j);
  py::object backward = line_from(xp_next, fp_next);
  py::object flat =
      node("And", gk::list_of(node("IsNaN", gk::list_of(backward)), node("Equal", gk::list_of(fp_j, fp_next))));
  backward = node("Where", gk::list_of(flat, fp_j, backward));
  py::object value = node("Where", gk::list_of(node("IsNaN", gk::list_of(forward)), backward, forward));
  value = node("Where", gk::list_of(node("Equal", gk::list_of(xp_j, x)), fp_j, value));
  value = node("Where", gk::list_of(from_last, number(fp[n - 1]), value));
  return node("Where", gk::list_of(below, number(fp[0]), value));
}

// A QuantileTransformer's uniform transform as scikit-learn computes it, in
// a graph whose size grows with the quantiles, where skl2onnx's converter
// takes time that grows with their square: in double, the mean of np.interp
// over the quantiles and of it mirrored (repeated quantiles take the middle
// of their run), NaN on a column without a value at fit (whose NaN
// quantiles np.interp reads so), written back in the type read (a float32
// input rounds the double result); a value equal to its column's last
// quantile then gives 1 and one equal to its first 0, last (a column
// constant at fit gives 0); NaN stays NaN.
inline void quantiles_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                                py::handle container) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  const bool float32 = reads_float32(mod, operator_);
  py::object element = proto.attr(float32 ? "FLOAT" : "DOUBLE");
  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, "quantiles");
  };
  py::object x = inputs_joined(mod, scope, container, operator_, float32);
  py::object in_double = float32 ? gk::cast(scope, container, x, proto.attr("DOUBLE"), "in_double") : x;
  const auto columns =
      py::cast<std::vector<std::vector<double>>>(model.attr("quantiles_").attr("T").attr("tolist")());
  const auto references = py::cast<std::vector<double>>(model.attr("references_").attr("tolist")());
  std::vector<std::vector<double>> mirrored;
  py::list firsts, lasts, without_value;
  bool any_without_value = false;
  for (const std::vector<double>& column : columns) {
    mirrored.emplace_back();
    for (auto q = column.rbegin(); q != column.rend(); ++q) mirrored.back().push_back(-*q);
    firsts.append(column.front());
    lasts.append(column.back());
    const bool empty = std::isnan(column.front()) && column.size() > 1;
    any_without_value = any_without_value || empty;
    without_value.append(py::bool_(empty));
  }
  std::vector<double> mirrored_references;
  for (auto r = references.rbegin(); r != references.rend(); ++r) mirrored_references.push_back(-*r);
  py::object forward = interp_as_numpy(scope, container, in_double, columns, references);
  py::object backward = interp_as_numpy(scope, container, node("Neg", gk::list_of(in_double)), mirrored,
                                        mirrored_references);
  auto number = [&](py::handle type, double value) {
    return gk::add_initializer(scope, container, "quantile_value", type, py::list(), gk::list_of(value));
  };
  py::object value =
      node("Mul", gk::list_of(number(proto.attr("DOUBLE"), 0.5), node("Sub", gk::list_of(forward, backward))));
  const auto width = static_cast<std::int64_t>(columns.size());
  auto row = [&](const char* hint, py::handle type, py::list values) {
    return gk::add_initializer(scope, container, hint, type, gk::list_of(1, width), values);
  };
  if (any_without_value)
    value = node("Where", gk::list_of(row("without_value", proto.attr("BOOL"), without_value),
                                      number(proto.attr("DOUBLE"), std::numeric_limits<double>::quiet_NaN()), value));
  if (float32) value = gk::cast(scope, container, value, element, "quantiles_float");
  py::object at_last = node("Equal", gk::list_of(in_double, row("last_quantiles", proto.attr("DOUBLE"), lasts)));
  value = node("Where", gk::list_of(at_last, number(element, 1.0), value));
  py::object at_first = node("Equal", gk::list_of(in_double, row("first_quantiles", proto.attr("DOUBLE"), firsts)));
  value = node("Where", gk::list_of(at_first, number(element, 0.0), value));
  value = node("Where", gk::list_of(node("IsNaN", gk::list_of(x)), x, value));
  gk::write_into(mod, scope, container, value, operator_.attr("outputs")[py::int_(0)], true);
}

// A PolynomialFeatures' transform in double, as scikit-learn computes it on
// a dense array, where skl2onnx's converter writes float32 products and a
// float32 column of ones: the terms of each degree d in turn, feature by
// feature, those of degree d - 1 from that feature's first term on (past
// them with interaction_only) times the feature, so that a term of the
// features i <= j <= k is x_i * (x_j * x_k); then the column of ones where
// include_bias, the features where the lowest degree is at most 1, and the
// terms from the lowest degree on, in that order (its powers_).
inline void products_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                               py::handle container) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  auto node = [&](const char* op_type, py::list inputs, const char* hint) {
    return gk::add_node(scope, container, op_type, inputs, hint);
  };
  auto gathered = [&](py::handle from, std::int64_t first, std::int64_t end, std::int64_t axis) {
    py::list at;
    for (std::int64_t k = first; k < end; ++k) at.append(k);
    py::object indices = gk::add_initializer(scope, container, "product_columns", proto.attr("INT64"),
                                             gk::list_of(end - first), at);
    py::object out = scope.attr("get_unique_variable_name")("product_terms");
    container.attr("add_node")("Gather", gk::list_of(from, indices), gk::list_of(out), "axis"_a = axis,
                               "name"_a = scope.attr("get_unique_operator_name")("Gather"));
    return out;
  };
  auto side_by_side = [&](const py::list& parts, std::int64_t axis) -> py::object {
    if (py::len(parts) == 1) return parts[0];
    py::object out = scope.attr("get_unique_variable_name")("products");
    container.attr("add_node")("Concat", parts, gk::list_of(out), "axis"_a = axis,
                               "name"_a = scope.attr("get_unique_operator_name")("Concat"));
    return out;
  };
  py::object x = gk::join(scope, container, operator_.attr("inputs"), mod.attr("DoubleTensorType"));
  const std::int64_t n = tabrix::as_int64(model.attr("n_features_in_"));
  const std::int64_t lowest = tabrix::as_int64(model.attr("_min_degree"));
  const std::int64_t highest = tabrix::as_int64(model.attr("_max_degree"));
  const bool interaction_only = tabrix::truthy(model.attr("interaction_only"));
  py::list parts;
  if (tabrix::truthy(model.attr("include_bias"))) {
    py::object rows = gathered(node("Shape", gk::list_of(x), "rows"), 0, 1, 0);
    py::object one_wide = gk::add_initializer(scope, container, "one_wide", proto.attr("INT64"), gk::list_of(1),
                                              gk::list_of(1));
    py::object shape = side_by_side(gk::list_of(rows, one_wide), 0);
    py::object ones = scope.attr("get_unique_variable_name")("ones");
    container.attr("add_node")(
        "ConstantOfShape", gk::list_of(shape), gk::list_of(ones),
        "value"_a = tabrix::imported("onnx.helper").attr("make_tensor")("one", proto.attr("DOUBLE"), gk::list_of(1),
                                                                          gk::list_of(1.0)),
        "name"_a = scope.attr("get_unique_operator_name")("ConstantOfShape"));
    parts.append(ones);
  }
  if (highest >= 1 && lowest <= 1) parts.append(x);
  // the terms of the last degree, and where each feature's first term lies among them (then their end)
  py::object terms = x;
  std::vector<std::int64_t> index;
  for (std::int64_t k = 0; k <= n; ++k) index.push_back(k);
  for (std::int64_t degree = 2; degree <= highest; ++degree) {
    py::list blocks;
    std::vector<std::int64_t> next;
    std::int64_t width = 0;
    const std::int64_t end = index.back();
    for (std::int64_t feature = 0; feature < n; ++feature) {
      next.push_back(width);
      const std::int64_t start = interaction_only ? index[feature + 1] : index[feature];
      if (end <= start) break;
      blocks.append(node("Mul", gk::list_of(gathered(terms, start, end, 1), gathered(x, feature, feature + 1, 1)),
                         "product"));
      width += end - start;
    }
    next.push_back(width);
    if (py::len(blocks) == 0) break;
    terms = side_by_side(blocks, 1);
    index = std::move(next);
    if (degree >= lowest) parts.append(terms);
  }
  gk::write_into(mod, scope, container, side_by_side(parts, 1), operator_.attr("outputs")[py::int_(0)], true);
}

// A Binarizer's transform as scikit-learn computes it: x > threshold, with
// x cast to the floating type of x and the threshold and compared in numpy's
// common type of the two (a float32 x against the float32 rounding of a
// Python number), then 1 or 0 in the type declared; skl2onnx's double graph
// gives 1 at the threshold.
inline void binarize_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                               py::handle container) {
  py::handle np = tabrix::imported("numpy");
  py::object threshold = model.attr("threshold");
  py::object compared = np.attr("result_type")(np.attr(reads_float32(mod, operator_) ? "float32" : "float64"),
                                               threshold);
  const bool float32 = gk::equals(compared.attr("name"), "float32");
  py::object x = inputs_joined(mod, scope, container, operator_, float32);
  py::object at = gk::add_initializer(
      scope, container, "threshold", tabrix::imported("onnx").attr("TensorProto").attr(float32 ? "FLOAT" : "DOUBLE"),
      py::list(), gk::list_of(np.attr("asarray")(threshold, "dtype"_a = compared).attr("item")()));
  gk::write_into(mod, scope, container, gk::add_node(scope, container, "Greater", gk::list_of(x, at), "above"),
                 operator_.attr("outputs")[py::int_(0)], true);
}

// A KBinsDiscretizer's transform as scikit-learn computes it: a value's bin
// is the number of its column's inner edges at or below it, which
// np.searchsorted(side="right") finds among the sorted edges, compared in
// double, which holds the float32 or double values and the edges exactly
// (a column of one bin has none); a one-hot encoding then writes a 1 in the
// column of that bin among its column's n_bins_ (dense, where encode=onehot
// hands the model after it a sparse matrix: model_table.hpp's
// sparse_readers). In the type declared.
inline void bins_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                           py::handle container) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  py::object output = operator_.attr("outputs")[py::int_(0)];
  py::object element = tabrix::imported("skl2onnx.common.data_types").attr("guess_proto_type")(output.attr("type"));
  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, "bins");
  };
  const bool float32 = reads_float32(mod, operator_);
  py::object x = inputs_joined(mod, scope, container, operator_, float32);
  if (float32) x = gk::cast(scope, container, x, proto.attr("DOUBLE"), "bins_read");
  std::vector<std::vector<double>> inner;
  std::size_t most = 1;  // a row of +inf at least, at or below no value
  for (py::handle edges : model.attr("bin_edges_")) {
    const auto column = py::cast<std::vector<double>>(edges.attr("tolist")());
    // a column whose bins were all too narrow keeps a single edge
    const std::size_t inner_count = column.size() > 2 ? column.size() - 2 : 0;
    inner.emplace_back(column.begin() + 1, column.begin() + 1 + static_cast<std::ptrdiff_t>(inner_count));
    most = std::max(most, inner.back().size());
  }
  const auto width = static_cast<std::int64_t>(inner.size());
  py::object bins;
  for (std::size_t k = 0; k < most; ++k) {
    py::list row;
    for (const std::vector<double>& column : inner)
      row.append(k < column.size() ? column[k] : std::numeric_limits<double>::infinity());
    py::object edge =
        gk::add_initializer(scope, container, "bin_edges", proto.attr("DOUBLE"), gk::list_of(width), row);
    py::object past = gk::cast(scope, container, node("GreaterOrEqual", gk::list_of(x, edge)), element, "past_edge");
    bins = k == 0 ? past : node("Add", gk::list_of(bins, past));
  }
  if (!gk::equals(model.attr("encode"), "ordinal")) {
    py::list owners, numbers;
    std::int64_t c = 0;
    for (py::handle count : model.attr("n_bins_")) {
      for (std::int64_t b = 0; b < tabrix::as_int64(count); ++b) {
        owners.append(c);
        numbers.append(py::float_(static_cast<double>(b)));
      }
      ++c;
    }
    py::object owner = gk::add_initializer(scope, container, "bin_owners", proto.attr("INT64"),
                                           gk::list_of(py::len(owners)), owners);
    py::object spread = scope.attr("get_unique_variable_name")("bins_spread");
    container.attr("add_node")("Gather", gk::list_of(bins, owner), gk::list_of(spread), "axis"_a = 1,
                               "name"_a = scope.attr("get_unique_operator_name")("Gather"));
    py::object number = gk::add_initializer(scope, container, "bin_numbers", element, gk::list_of(py::len(numbers)),
                                            numbers);
    bins = gk::cast(scope, container, node("Equal", gk::list_of(spread, number)), element, "bins_hot");
  }
  gk::write_into(mod, scope, container, bins, output, false);
}

// A Normalizer's transform as scikit-learn computes it, in the element type
// it computes in (float32 stays float32): each row divided by its norm, or
// left as it is where the norm lies below ten epsilons of that type, where
// skl2onnx's graph divides an all-zero row by 0. An l1 norm is numpy's sum
// of the magnitudes (numpy_sum_along): a MatMul adds them in another order,
// whose ulp a model of coefficients of 1e6 after it carries past the
// ceiling. The squares of an l2 norm, which numpy's einsum adds in an order
// its CPU picks, are a MatMul with a column of ones, and the largest
// magnitude is gathered at its ArgMax; these read no axes that later opsets
// move to an input.
inline void normalize_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                                py::handle container) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  const bool float32 = reads_float32(mod, operator_);
  py::object element = proto.attr(float32 ? "FLOAT" : "DOUBLE");
  py::object x = inputs_joined(mod, scope, container, operator_, float32);
  auto number = [&](const char* hint, double value) {
    return gk::add_initializer(scope, container, hint, element, py::list(), gk::list_of(py::float_(value)));
  };
  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, "norm");
  };
  py::object norm;
  if (gk::equals(model.attr("norm"), "max")) {
    py::object magnitude = node("Abs", gk::list_of(x));
    py::object largest = scope.attr("get_unique_variable_name")("largest_at");
    container.attr("add_node")("ArgMax", gk::list_of(magnitude), gk::list_of(largest), "axis"_a = 1, "keepdims"_a = 1,
                               "name"_a = scope.attr("get_unique_operator_name")("ArgMax"));
    norm = scope.attr("get_unique_variable_name")("norm");
    container.attr("add_node")("GatherElements", gk::list_of(magnitude, largest), gk::list_of(norm), "axis"_a = 1,
                               "name"_a = scope.attr("get_unique_operator_name")("GatherElements"));
  } else if (gk::equals(model.attr("norm"), "l1")) {
    norm = numpy_sum_along(scope, container, node("Abs", gk::list_of(x)), 1,
                           tabrix::as_int64(model.attr("n_features_in_")), true);
  } else {
    const auto width = tabrix::as_int64(model.attr("n_features_in_"));
    py::list ones;
    for (std::int64_t k = 0; k < width; ++k) ones.append(py::float_(1.0));
    norm = node("MatMul", gk::list_of(node("Mul", gk::list_of(x, x)),
                                      gk::add_initializer(scope, container, "ones", element, gk::list_of(width, 1),
                                                          ones)));
    norm = node("Sqrt", gk::list_of(norm));
  }
  const double eps = py::cast<double>(
      tabrix::imported("numpy").attr("finfo")(float32 ? "float32" : "float64").attr("eps"));
  py::object negligible = node("Less", gk::list_of(norm, number("negligible_norm", 10 * eps)));
  py::object divisor = node("Where", gk::list_of(negligible, number("one", 1.0), norm));
  gk::write_into(mod, scope, container, node("Div", gk::list_of(x, divisor)), operator_.attr("outputs")[py::int_(0)],
                 true);
}

// skl2onnx's PowerTransformer graph computes both branches of its transform
// on every value and keeps one by multiplying each with a 0/1 mask cast from
// a comparison, where scikit-learn computes the branch it takes alone: the
// other one's overflow, (x + 1)^lambda at x = -0.9999 and lambda = -12,
// gives -inf * 0 = NaN. Each Mul by such a mask among container.nodes[first:]
// is replaced by a Where on its comparison, 0 of element type `element`
// where it does not hold. A missing value stays NaN in their sum, as
// scikit-learn keeps it for the steps after (a NumFill's constant): the
// graph's Imputers turn it into 0, as they must the 0 / 0 its ones are at 0.
inline void branches_as_where(py::handle scope, py::handle container, py::ssize_t first, py::handle element) {
  py::dict comparisons;  // mask -> the comparison it was cast from
  for (const py::object& cast : gk::nodes_of_type(container, first, "Cast")) {
    py::object read = cast.attr("input")[py::int_(0)];
    if (gk::writer_of(container, first, "Less", read) || gk::writer_of(container, first, "Not", read))
      comparisons[cast.attr("output")[py::int_(0)]] = read;
  }
  py::object zero = gk::add_initializer(scope, container, "zero", element, py::list(), gk::list_of(0.0));
  py::list branches;
  for (const py::object& masked : gk::nodes_of_type(container, first, "Mul")) {
    py::object mask = masked.attr("input")[py::int_(1)];
    if (!comparisons.contains(mask)) continue;
    gk::remove_node(container, masked);
    branches.append(masked.attr("output")[py::int_(0)]);
    container.attr("add_node")("Where", gk::list_of(comparisons[mask], masked.attr("input")[py::int_(0)], zero),
                               gk::list_of(masked.attr("output")[py::int_(0)]),
                               "name"_a = scope.attr("get_unique_operator_name")("Where"));
  }
  for (const py::object& sum : gk::nodes_of_type(container, first, "Add")) {
    if (!branches.contains(sum.attr("input")[py::int_(0)]) || !branches.contains(sum.attr("input")[py::int_(1)]))
      continue;
    py::object x = gk::nodes_of_type(container, first, "Less").front().attr("input")[py::int_(0)];
    gk::remove_node(container, sum);
    py::object summed = gk::add_node(scope, container, "Add", py::list(sum.attr("input")), "branches");
    py::object missing = gk::add_node(scope, container, "IsNaN", gk::list_of(x), "missing");
    container.attr("add_node")("Where", gk::list_of(missing, x, summed), gk::list_of(sum.attr("output")[py::int_(0)]),
                               "name"_a = scope.attr("get_unique_operator_name")("Where"));
  }
}

// A selector's kept columns gathered from its input: skl2onnx's graph
// writes a ConstantOfShape instead where column 0 alone is kept (it tests
// the indices for a nonzero one), which onnxruntime cannot load.
inline void select_columns(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                           py::handle container) {
  py::object inputs = operator_.attr("inputs");
  py::object x = gk::join(scope, container, inputs, py::type::of(inputs[py::int_(0)].attr("type")));
  py::list kept = model.attr("get_support")("indices"_a = true).attr("tolist")();
  py::object indices = gk::add_initializer(scope, container, "kept_columns",
                                           tabrix::imported("onnx").attr("TensorProto").attr("INT64"),
                                           gk::list_of(py::len(kept)), kept);
  py::object selected = scope.attr("get_unique_variable_name")("selected");
  container.attr("add_node")("Gather", gk::list_of(x, indices), gk::list_of(selected), "axis"_a = 1,
                             "name"_a = scope.attr("get_unique_operator_name")("Gather"));
  gk::write_into(mod, scope, container, selected, operator_.attr("outputs")[py::int_(0)], true);
}

// The steps of a fitted scaler's transform of a dense array, in order: the
// operator each applies in place and the statistic it applies (X -= mean_,
// X /= scale_, ...).
inline std::vector<std::pair<const char*, py::object>> scaling_steps(py::handle mod, py::handle scaler) {
  std::vector<std::pair<const char*, py::object>> steps;
  auto step_if = [&](const char* setting, const char* op_type, const char* statistic) {
    if (!setting || tabrix::truthy(scaler.attr(setting))) steps.emplace_back(op_type, scaler.attr(statistic));
  };
  if (py::isinstance(scaler, mod.attr("StandardScaler"))) {
    step_if("with_mean", "Sub", "mean_");
    step_if("with_std", "Div", "scale_");
  } else if (py::isinstance(scaler, mod.attr("RobustScaler"))) {
    step_if("with_centering", "Sub", "center_");
    step_if("with_scaling", "Div", "scale_");
  } else if (py::isinstance(scaler, mod.attr("MaxAbsScaler"))) {
    step_if(nullptr, "Div", "scale_");
  } else {
    step_if(nullptr, "Mul", "scale_");
    step_if(nullptr, "Add", "min_");
  }
  return steps;
}

// A scaler's transform of float32 inputs as scikit-learn computes it: numpy
// applies each in-place step in double, with the double statistics, and
// stores the result in the float32 array, so the graph casts to double, applies
// the step and rounds to float32 at each step; skl2onnx's graph computes in
// float32 and multiplies by the reciprocal of the scale. MinMaxScaler clips
// in float32, at the float32 rounding of its range.
inline void scale_as_numpy(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                           py::handle container) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  py::handle np = tabrix::imported("numpy");
  py::object x = gk::join(scope, container, operator_.attr("inputs"), mod.attr("FloatTensorType"));
  auto initializer = [&](const char* hint, py::handle type, py::list dims, py::handle values) {
    return gk::add_initializer(scope, container, hint, type, dims, values);
  };
  for (const auto& [op_type, statistic] : scaling_steps(mod, model)) {
    py::list values = np.attr("asarray")(statistic, "dtype"_a = "float64").attr("ravel")().attr("tolist")();
    py::object applied = initializer("statistic", proto.attr("DOUBLE"), gk::list_of(py::len(values)), values);
    py::object in_double = gk::cast(scope, container, x, proto.attr("DOUBLE"), "scaled_in_double");
    py::object scaled = gk::add_node(scope, container, op_type, gk::list_of(in_double, applied), "scaled");
    x = gk::cast(scope, container, scaled, proto.attr("FLOAT"), "scaled_float");
  }
  if (py::isinstance(model, mod.attr("MinMaxScaler")) && tabrix::truthy(model.attr("clip"))) {
    py::object range = np.attr("asarray")(model.attr("feature_range"), "dtype"_a = "float32").attr("tolist")();
    x = gk::add_node(
        scope, container, "Clip",
        gk::list_of(x, initializer("low", proto.attr("FLOAT"), py::list(), gk::list_of(range[py::int_(0)])),
                    initializer("high", proto.attr("FLOAT"), py::list(), gk::list_of(range[py::int_(1)]))),
        "clipped");
  }
  gk::write_into(mod, scope, container, x, operator_.attr("outputs")[py::int_(0)], true);
}

// A PowerTransformer's transform of double values as scikit-learn computes
// it, where skl2onnx's converter mixes float and double: each column by its
// lambda, in double. Yeo-Johnson takes (pow(x + 1, l) - 1) / l where x >= 0
// and -(pow(1 - x, 2 - l) - 1) / (2 - l) elsewhere (NaN too), 2 - l in the
// lambda's own type, and log1p instead where l (or 2 - l) lies within
// np.spacing(1.0) of 0; Box-Cox takes scipy's boxcox, expm1(l * log(x)) / l,
// log(x) where |l| < 1e-19, and exp(l * log(x) - log|l|) - 1 / l (signed)
// from l * log(x) >= 709.78 on. onnxruntime's Pow is the C library's pow,
// as numpy's; it has neither log1p nor expm1, which are written from Log and
// Exp so as to keep their digits where x is small (the graph's Log and Exp
// round otherwise than the C library's by an ulp or so). Each branch is taken
// by a Where, so that the one not taken may overflow. Then the scaler's
// in-place steps, where it standardizes.
inline void powers_as_python(py::handle mod, py::handle model, py::handle scope, py::handle operator_,
                             py::handle container) {
  py::object proto = tabrix::imported("onnx").attr("TensorProto");
  py::handle np = tabrix::imported("numpy");
  auto node = [&](const char* op_type, py::list inputs) {
    return gk::add_node(scope, container, op_type, inputs, "powers");
  };
  auto number = [&](double value) {
    return gk::add_initializer(scope, container, "power_value", proto.attr("DOUBLE"), py::list(), gk::list_of(value));
  };
  py::object lambdas = model.attr("lambdas_");
  const auto width = static_cast<std::int64_t>(py::len(lambdas));
  auto row = [&](const char* hint, py::handle values) {
    py::object as_double = np.attr("asarray")(values, "dtype"_a = "float64");
    return gk::add_initializer(scope, container, hint, proto.attr("DOUBLE"), gk::list_of(1, width),
                               as_double.attr("tolist")());
  };
  // the columns where `mask` holds, or none
  auto where_any = [&](py::handle mask, py::handle then, py::handle otherwise) -> py::object {
    if (!tabrix::truthy(np.attr("any")(mask))) return py::reinterpret_borrow<py::object>(otherwise);
    py::object at = gk::add_initializer(scope, container, "power_columns", proto.attr("BOOL"), gk::list_of(1, width),
                                        mask.attr("tolist")());
    return node("Where", gk::list_of(at, then, otherwise));
  };
  auto sub = [&](py::handle a, py::handle b) { return node("Sub", gk::list_of(a, b)); };
  auto mul = [&](py::handle a, py::handle b) { return node("Mul", gk::list_of(a, b)); };
  auto div = [&](py::handle a, py::handle b) { return node("Div", gk::list_of(a, b)); };
  auto equal = [&](py::handle a, double b) { return node("Equal", gk::list_of(a, number(b))); };
  auto log1p = [&](py::handle v) { return gk::log1p(scope, container, v, "powers"); };
  // Kahan's: (e^y - 1) * (y / log(e^y)), y where e^y rounds to 1, -1 where e^y - 1 does
  auto expm1 = [&](py::handle y) {
    py::object u = node("Exp", gk::list_of(y));
    py::object less_one = sub(u, number(1.0));
    py::object formula = mul(less_one, div(y, node("Log", gk::list_of(u))));
    formula = node("Where", gk::list_of(equal(less_one, -1.0), number(-1.0), formula));
    return node("Where", gk::list_of(equal(less_one, 0.0), y, formula));
  };
  py::object x = gk::join(scope, container, operator_.attr("inputs"), mod.attr("DoubleTensorType"));
  py::object absolute = np.attr("abs")(lambdas);
  py::object value;
  if (gk::equals(model.attr("method"), "yeo-johnson")) {
    const double spacing = py::cast<double>(np.attr("spacing")(1.0));
    py::object at_zero = np.attr("less")(absolute, spacing);
    py::object two_less = np.attr("subtract")(2, lambdas);
    py::object at_two = np.attr("logical_not")(np.attr("greater")(np.attr("abs")(np.attr("subtract")(lambdas, 2)),
                                                                   spacing));
    // a lambda that takes log1p divides nothing: 1 stands in for it
    py::object by = row("lambdas", np.attr("where")(at_zero, 1.0, lambdas));
    py::object positive = div(sub(node("Pow", gk::list_of(node("Add", gk::list_of(x, number(1.0))), by)),
                                  number(1.0)),
                              by);
    positive = where_any(at_zero, log1p(x), positive);
    py::object by_two_less = row("two_less_lambdas", np.attr("where")(at_two, 1.0, two_less));
    py::object reflected = node("Add", gk::list_of(node("Neg", gk::list_of(x)), number(1.0)));
    py::object negative = div(node("Neg", gk::list_of(sub(node("Pow", gk::list_of(reflected, by_two_less)),
                                                          number(1.0)))),
                              by_two_less);
    negative = where_any(at_two, node("Neg", gk::list_of(log1p(node("Neg", gk::list_of(x))))), negative);
    value = node("Where", gk::list_of(node("GreaterOrEqual", gk::list_of(x, number(0.0))), positive, negative));
  } else {
    const auto each =
        py::cast<std::vector<double>>(np.attr("asarray")(lambdas, "dtype"_a = "float64").attr("tolist")());
    py::list at_log, by, exponent_less, signs, inverses;
    for (double lambda : each) {
      const bool logs = std::abs(lambda) < 1e-19;
      at_log.append(py::bool_(logs));
      by.append(logs ? 1.0 : lambda);
      exponent_less.append(logs ? 0.0 : std::log(std::abs(lambda)));
      signs.append(std::copysign(1.0, lambda));
      inverses.append(logs ? 0.0 : 1 / lambda);
    }
    py::object logs = node("Log", gk::list_of(x));
    py::object lambda_row = row("lambdas", by);
    py::object scaled = mul(logs, lambda_row);
    py::object small = div(expm1(scaled), lambda_row);
    py::object large = sub(mul(row("lambda_signs", signs),
                               node("Exp", gk::list_of(sub(scaled, row("log_lambdas", exponent_less))))),
                           row("inverse_lambdas", inverses));
    value = node("Where", gk::list_of(node("Less", gk::list_of(scaled, number(709.78))), small, large));
    value = where_any(np.attr("asarray")(at_log), logs, value);
  }
  if (tabrix::truthy(model.attr("standardize")))
    for (const auto& [op_type, statistic] : scaling_steps(mod, model.attr("_scaler")))
      value = node(op_type, gk::list_of(value, row("scaling", statistic)));
  gk::write_into(mod, scope, container, value, operator_.attr("outputs")[py::int_(0)], true);
}

// skl2onnx's converter of a pipeline asked for raw scores (a one-vs-one's
// models, whose decision_function scikit-learn reads) hands its last step
// none, whose graph then gives probabilities (a one-vs-one's scores 0.34 off
// on every row): the last step is asked for them too.
inline void last_step_scores_raw(py::handle scope, py::handle operator_, py::handle container) {
  py::object pipeline = operator_.attr("raw_operator");
  py::dict options = container.attr("get_options")(pipeline, py::dict("raw_scores"_a = false));
  py::object last = pipeline.attr("steps")[py::int_(-1)][py::int_(1)];
  if (!tabrix::truthy(options["raw_scores"]) || !tabrix::truthy(container.attr("has_options")(last, "raw_scores")))
    return;
  py::dict raw_scores("raw_scores"_a = true);
  py::int_ id = tabrix::imported("builtins").attr("id")(last);
  container.attr("add_options")(id, raw_scores);
  scope.attr("add_options")(id, raw_scores);
}

}  // namespace tabrix::grove
