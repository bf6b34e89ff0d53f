// tabrix.onnx_converters.corvane.unomap: exports a fitted UnoMap. Each chosen
// column is gathered from the joined inputs, mapped in the element type numpy
// maps it in, cleaned of NaN and infinities, and appended to the inputs, the
// whole in the element type Python's transform returns.
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;
using tabrix::Args;

namespace {

const char* const kOwner = "UnoMap";

enum class Function { absolute, log, sin, cos, tan, tanh, cbrt, square, rint, exp, sqrt, cube, sigmoid };

// The functions the graph can compute, by the very object UnoMap holds.
py::dict function_table(py::module_& m) {
  py::object np = m.attr("np");
  py::object extras = m.attr("TExtras");
  py::dict table;
  auto add = [&](py::object fun, Function f) { table[fun] = static_cast<int>(f); };
  add(np.attr("absolute"), Function::absolute);
  add(np.attr("log"), Function::log);
  add(np.attr("sin"), Function::sin);
  add(np.attr("cos"), Function::cos);
  add(np.attr("tan"), Function::tan);
  add(np.attr("tanh"), Function::tanh);
  add(np.attr("cbrt"), Function::cbrt);
  add(np.attr("square"), Function::square);
  add(np.attr("rint"), Function::rint);
  add(np.attr("exp"), Function::exp);
  add(np.attr("sqrt"), Function::sqrt);
  add(extras.attr("cube"), Function::cube);
  add(extras.attr("sigmoid"), Function::sigmoid);
  return table;
}

std::optional<Function> function_of(py::module_& m, py::handle fun) {
  py::dict table = function_table(m);
  if (!table.contains(fun)) return std::nullopt;
  return static_cast<Function>(py::cast<int>(table[fun]));
}

// The dtype numpy gives `fun` of a column of `joined`: numpy casts the column
// to the type its loop computes in, which for these functions is this one.
py::object mapped_dtype(py::handle fun, py::handle joined) { return gk::probe_dtype(fun, joined, 1, kOwner, fun); }

// The dtype UnoMap's transform returns: the input columns and the mapped
// ones concatenated, as numpy concatenates them. Asked without running the
// transform, which needs the names it was fitted with. An unsupported
// function is refused by the converter; until then the declaration is the
// inputs' own type.
py::object concatenated_dtype(py::module_& m, py::handle raw, py::handle joined) {
  py::object fun = raw.attr("fun");
  if (!tabrix::truthy(raw.attr("colids_")) || !function_of(m, fun)) return py::reinterpret_borrow<py::object>(joined);
  return m.attr("np").attr("result_type")(joined, mapped_dtype(fun, joined));
}

py::object shape_calculator(py::module_& m, Args& a) {
  py::object op = a["operator"];
  py::object raw = op.attr("raw_operator");
  gk::require_fitted(raw, "colids_");
  py::object width = gk::summed_width(op.attr("inputs"));
  if (!width.is_none()) width = width + py::int_(py::len(raw.attr("colids_")));
  gk::declare_output(op, concatenated_dtype(m, raw, gk::join_dtype(op.attr("inputs"), kOwner)), width, kOwner);
  return py::none();
}

// Adds nodes and scalar initializers to one conversion's graph.
class Graph {
 public:
  Graph(py::module_& m, py::object scope, py::object container)
      : scope_(std::move(scope)), container_(std::move(container)) {
    py::object proto = m.attr("onnx_proto").attr("TensorProto");
    float_ = py::cast<int>(proto.attr("FLOAT"));
    double_ = py::cast<int>(proto.attr("DOUBLE"));
    bool_ = py::cast<int>(proto.attr("BOOL"));
  }

  const py::object& scope() const { return scope_; }
  const py::object& container() const { return container_; }
  int float_type() const { return float_; }
  int double_type() const { return double_; }
  int bool_type() const { return bool_; }

  py::object var(const std::string& hint) { return scope_.attr("get_unique_variable_name")(hint); }

  // One node of `op_type` on `inputs` into a new variable named from
  // `output_hint`, the node named from `name_hint` (the op type by default).
  py::object node(const char* op_type, py::list inputs, const char* output_hint, py::dict attributes = py::dict(),
                  const char* name_hint = nullptr) {
    py::object output = var(output_hint);
    container_.attr("add_node")(op_type, "inputs"_a = inputs, "outputs"_a = gk::list_of(output),
                                "name"_a = scope_.attr("get_unique_operator_name")(name_hint ? name_hint : op_type),
                                **attributes);
    return output;
  }

  py::object unary(const char* op_type, py::handle x, const char* output_hint) {
    return node(op_type, gk::list_of(x), output_hint);
  }
  py::object binary(const char* op_type, py::handle x, py::handle y, const char* output_hint) {
    return node(op_type, gk::list_of(x, y), output_hint);
  }

  // A scalar initializer of the floating element type `type`, one per value
  // and type.
  py::object constant(int type, double value, const char* hint) {
    const std::pair<int, double> key{type, value};
    auto found = constants_.find(key);
    if (found != constants_.end()) return found->second;
    py::object name = var(hint);
    container_.attr("add_initializer")(name, type, py::list(), gk::list_of(py::float_(value)));
    constants_.emplace(key, name);
    return name;
  }
  py::object constant(double value, const char* hint) { return constant(double_, value, hint); }

  py::object cast(py::handle x, int to, const char* hint) { return gk::cast(scope_, container_, x, py::int_(to), hint); }

 private:
  py::object scope_, container_;
  int float_, double_, bool_;
  std::map<std::pair<int, double>, py::object> constants_;
};

// ---- double sine and cosine -------------------------------------------------
// onnxruntime has no double Cos or Tan, and its double Sin is the C library's
// (exact) only from |x| = 1e14 on: below, it loses up to 5e-16 absolute near
// the multiples of pi, while on [-pi/4, pi/4] it stays within a few ulps. So
// x below 2^48 is reduced here, x = k pi/2 + r with |r| <= pi/4 about, and
// sin and cos of x follow from those of r and k mod 4.

// pi/2 in pieces of 29 significant bits (the last the rest, rounded): each
// 24-bit half of k times a piece is exact, and so are the first
// subtractions, where the cancellation is.
constexpr double kHalfPiPieces[] = {0x1.921fb54p+0, 0x1.10b4611p-30, 0x1.4c4c662p-59, 0x1.1701b839a2520p-88};
constexpr double kHalfSplit = 0x1p24;
constexpr double kReducedBelow = 0x1p48;
constexpr double kTwoOverPi = 0.63661977236758138;  // 2/pi

// cos y = 1 - 2 sin^2(y/2): y/2 is exact, and for |y| <= pi/4 nothing cancels.
py::object cos_by_half_angle(Graph& g, py::handle y) {
  py::object half_sine = g.unary("Sin", g.binary("Mul", y, g.constant(0.5, "half"), "half_angle"), "half_sine");
  py::object twice_square = g.binary("Mul", g.binary("Mul", half_sine, half_sine, "half_sine_square"),
                                     g.constant(2.0, "two"), "twice_half_sine_square");
  return g.binary("Sub", g.constant(1.0, "one"), twice_square, "cosine");
}

struct QuarterTurns {
  py::object turns, sin_rest, cos_rest;  // k, sin r, cos r
};

QuarterTurns reduce_quarter_turns(Graph& g, py::handle x) {
  QuarterTurns q;
  q.turns = g.unary("Round", g.binary("Mul", x, g.constant(kTwoOverPi, "two_over_pi"), "quarter_turns"), "turns");
  py::object split = g.constant(kHalfSplit, "turn_split");
  py::object high = g.binary("Mul", g.unary("Round", g.binary("Div", q.turns, split, "turns_high"), "turns_high"),
                             split, "turns_high");
  py::object low = g.binary("Sub", q.turns, high, "turns_low");
  py::object rest = py::reinterpret_borrow<py::object>(x);
  const std::size_t last = std::size(kHalfPiPieces) - 1;
  for (std::size_t i = 0; i < last; ++i) {
    py::object piece = g.constant(kHalfPiPieces[i], "half_pi_piece");
    for (py::handle part : {high, low}) rest = g.binary("Sub", rest, g.binary("Mul", part, piece, "turned"), "rest");
  }
  // The last piece's products round, far below the rest's last bit.
  rest = g.binary("Sub", rest, g.binary("Mul", q.turns, g.constant(kHalfPiPieces[last], "half_pi_piece"), "turned"),
                  "rest");
  q.sin_rest = g.unary("Sin", rest, "sin_rest");
  q.cos_rest = cos_by_half_angle(g, rest);
  return q;
}

// sin(r + k pi/2): k mod 4 odd takes cos r for sin r, 2 and 3 negate it.
py::object sine_at_quarter_turns(Graph& g, const QuarterTurns& q, py::handle turns) {
  py::dict fmod;
  fmod["fmod"] = 1;
  py::object four = g.constant(4.0, "four");
  py::object signed_quadrant = g.node("Mod", gk::list_of(turns, four), "quadrant", fmod);
  py::object quadrant =
      g.node("Mod", gk::list_of(g.binary("Add", signed_quadrant, four, "quadrant"), four), "quadrant", fmod);
  py::object odd = g.binary(
      "Equal", g.node("Mod", gk::list_of(quadrant, g.constant(2.0, "two")), "quadrant_parity", fmod),
      g.constant(1.0, "one"), "odd_quadrant");
  py::object picked = g.node("Where", gk::list_of(odd, q.cos_rest, q.sin_rest), "sine_magnitude");
  py::object positive = g.binary("Less", quadrant, g.constant(2.0, "two"), "positive_quadrant");
  return g.node("Where", gk::list_of(positive, picked, g.unary("Neg", picked, "negated_sine")), "sine");
}

// x itself where x is ±0: the odd functions below give ±0 there, as numpy
// does, where their composed graphs give +0 for -0 (x - k pi/2 at k = -0,
// say). onnxruntime's Where keeps a -0.0 in its last place only.
py::object zero_keeps_sign(Graph& g, py::handle x, py::handle fx) {
  py::object nonzero = g.unary("Not", g.binary("Equal", x, g.constant(0.0, "zero"), "is_zero"), "nonzero");
  return g.node("Where", gk::list_of(nonzero, fx, x), "fun_output");
}

struct SineCosine {
  py::object sin, cos;
};

enum class Need { sin, cos, both };

// sin x and cos x of a double column. From 2^48 on, Sin of x and of x/2
// (both beyond 1e14) are exact; cos x = 1 - 2 sin^2(x/2) is then within
// 4e-16 absolute.
SineCosine double_sine_cosine(Graph& g, py::handle x, Need need) {
  QuarterTurns q = reduce_quarter_turns(g, x);
  py::object reduced = g.binary("Less", g.unary("Abs", x, "magnitude"), g.constant(kReducedBelow, "reduced_below"),
                                "reduced");
  SineCosine out;
  if (need != Need::cos)
    out.sin = zero_keeps_sign(g, x,
                              g.node("Where", gk::list_of(reduced, sine_at_quarter_turns(g, q, q.turns),
                                                          g.unary("Sin", x, "sine")),
                                     "sine"));
  if (need != Need::sin) {
    py::object turned = g.binary("Add", q.turns, g.constant(1.0, "one"), "turns");  // cos x = sin(x + pi/2)
    out.cos = g.node("Where", gk::list_of(reduced, sine_at_quarter_turns(g, q, turned), cos_by_half_angle(g, x)),
                     "cosine");
  }
  return out;
}

// ---- the other composed functions -------------------------------------------

// numpy's cube root keeps the sign, where a negative base to a fractional
// power is NaN: the power applies to |x| and the sign returns. The exponent
// 1/3 is off by 2e-17, an error that grows with |log x| (1e-14 at 1e300);
// one Newton step y + y (x/y^3 - 1)/3 brings it within an ulp. At +-inf the
// step gives NaN, which the clean-up turns into the 0 that Python's cleaning
// makes of cbrt there; at +-0 the root is x.
py::object double_cube_root(Graph& g, py::handle x) {
  py::object third = g.constant(1.0 / 3.0, "exponent");
  py::object magnitude = g.unary("Abs", x, "abs_col");
  py::object root = g.node("Pow", gk::list_of(magnitude, third), "pow_output", py::dict(), "Pow");
  py::object ratio = magnitude;
  for (int i = 0; i < 3; ++i) ratio = g.binary("Div", ratio, root, "cube_ratio");
  py::object step = g.binary("Mul", g.binary("Mul", root, g.binary("Sub", ratio, g.constant(1.0, "one"), "cube_excess"),
                                             "newton_step"),
                             third, "newton_step");
  py::object refined = g.binary("Add", root, step, "refined_root");
  return zero_keeps_sign(g, x, g.binary("Mul", g.unary("Sign", x, "sign_col"), refined, "signed_root"));
}

// onnxruntime's double Tanh misses by up to 9 ulps near +-1. From |x| = 0.55
// on, 1 - 2/(exp(2|x|) + 1) subtracts a quotient below 1/2 from 1, which
// cancels nothing, and stays within 3 ulps, as Tanh does below.
py::object double_tanh(Graph& g, py::handle x) {
  py::object magnitude = g.unary("Abs", x, "magnitude");
  py::object one = g.constant(1.0, "one"), two = g.constant(2.0, "two");
  py::object growth = g.unary("Exp", g.binary("Mul", magnitude, two, "twice_magnitude"), "growth");
  py::object quotient = g.binary("Div", two, g.binary("Add", growth, one, "growth_and_one"), "tanh_gap");
  py::object far = g.binary("Mul", g.unary("Sign", x, "sign_col"), g.binary("Sub", one, quotient, "tanh_magnitude"),
                            "far_tanh");
  // Tanh in Where's last place, where a -0.0 keeps its sign
  py::object away = g.binary("GreaterOrEqual", magnitude, g.constant(0.55, "tanh_split"), "away_from_zero");
  return g.node("Where", gk::list_of(away, far, g.unary("Tanh", x, "near_tanh")), "fun_output");
}

// The function of the column `x`, of the element type `type` (an integer
// one only for absolute, square and cube).
py::object apply(Graph& g, Function f, py::handle x, int type);

// onnxruntime's float Tanh drops subnormals and misses by several ulps, and
// float32 holds 1/3 too coarsely for the cube root's power: computed in
// double and rounded to float32 once at the end, they give the float32
// nearest the true value, as numpy's float32 loops aim to.
py::object through_double(Graph& g, Function f, py::handle x) {
  py::object wide = g.cast(x, g.double_type(), "as_double");
  return g.cast(apply(g, f, wide, g.double_type()), g.float_type(), "fun_output");
}

py::object single_node(Graph& g, const char* op_type, py::handle x) {
  return g.node(op_type, gk::list_of(x), "fun_output", py::dict(), "Fun");
}

// The product of `times` factors x, as numpy's integer power multiplies
// (wrapping as it wraps). onnxruntime's Pow takes the C library's pow for a
// one-element base, which neither wraps nor keeps int64 exact.
py::object power(Graph& g, py::handle x, int times) {
  py::object product = py::reinterpret_borrow<py::object>(x);
  for (int i = 1; i < times; ++i) product = g.binary("Mul", product, x, "fun_output");
  return product;
}

py::object apply(Graph& g, Function f, py::handle x, int type) {
  const bool is_double = type == g.double_type();
  switch (f) {
    case Function::absolute:
      if (type == g.bool_type()) return py::reinterpret_borrow<py::object>(x);  // |b| is b; Abs has no bool kernel
      return single_node(g, "Abs", x);
    case Function::log: return single_node(g, "Log", x);
    case Function::exp: return single_node(g, "Exp", x);
    case Function::sqrt: return single_node(g, "Sqrt", x);
    case Function::rint: return single_node(g, "Round", x);  // both round half to even
    case Function::square: return power(g, x, 2);
    case Function::cube: return power(g, x, 3);
    case Function::sigmoid: return gk::logistic(g.scope(), g.container(), x, g.constant(type, 1.0, "one"));
    case Function::tanh: return is_double ? double_tanh(g, x) : through_double(g, f, x);
    case Function::cbrt: return is_double ? double_cube_root(g, x) : through_double(g, f, x);
    case Function::sin: return is_double ? double_sine_cosine(g, x, Need::sin).sin : single_node(g, "Sin", x);
    case Function::cos: return is_double ? double_sine_cosine(g, x, Need::cos).cos : single_node(g, "Cos", x);
    case Function::tan: {
      if (!is_double) return single_node(g, "Tan", x);
      SineCosine sc = double_sine_cosine(g, x, Need::both);
      return g.binary("Div", sc.sin, sc.cos, "fun_output");
    }
  }
  throw std::logic_error("unknown function");
}

py::object converter(py::module_& m, Args& a) {
  py::object scope = a["scope"], op = a["operator"], container = a["container"];
  py::object out = op.attr("outputs")[py::int_(0)];
  py::object raw = op.attr("raw_operator");
  py::object colids = raw.attr("colids_");
  py::object fun = raw.attr("fun");
  std::optional<Function> function = function_of(m, fun);
  if (!function)
    tabrix::raise(PyExc_ValueError, py::str("Unsupported function: {}").format(tabrix::text_of(fun)));

  py::object inputs = op.attr("inputs");
  py::object joined_type = gk::join_dtype(inputs, kOwner);
  const int joined_element = gk::proto_type_for(joined_type, kOwner);
  const int result_element = gk::proto_type_for(gk::element_dtype(out, kOwner), kOwner);
  Graph g(m, scope, container);
  auto convert = [&](py::object name, int from, int to) { return from == to ? name : g.cast(name, to, "as_result"); };
  py::object joined = gk::join(scope, container, inputs, gk::tensor_type_for(joined_type, kOwner));
  py::list parts = gk::list_of(convert(joined, joined_element, result_element));
  if (!tabrix::truthy(colids)) {
    m.attr("apply_identity")(scope, parts, out.attr("full_name"), container);
    return py::none();
  }

  py::object mapped_type = mapped_dtype(fun, joined_type);
  const int mapped_element = gk::proto_type_for(mapped_type, kOwner);
  // Integers and booleans hold no NaN or infinity: Python's cleaning leaves them.
  const bool cleaned = py::str(mapped_type.attr("kind")).equal(py::str("f"));
  py::object int64 = m.attr("onnx_proto").attr("TensorProto").attr("INT64");
  for (py::handle entry : colids) {
    py::object c = gk::single_position(entry);
    const std::string text = py::str(c);
    py::object index = g.var("col_idx_" + text);
    container.attr("add_initializer")(index, int64, gk::list_of(1), gk::list_of(c));
    py::object column = g.var("col_" + text);
    container.attr("add_node")("Gather", "inputs"_a = gk::list_of(joined, index), "outputs"_a = gk::list_of(column),
                               "name"_a = scope.attr("get_unique_operator_name")("GatherColumn"), "axis"_a = 1);
    py::object mapped = apply(g, *function, convert(column, joined_element, mapped_element), mapped_element);
    if (cleaned)
      mapped = m.attr("add_node_to_replace_nan_and_inf")("scope"_a = scope, "container"_a = container,
                                                         "input"_a = mapped, "initializer_type"_a = mapped_element);
    parts.append(convert(mapped, mapped_element, result_element));
  }
  container.attr("add_node")("Concat", "inputs"_a = parts, "outputs"_a = gk::list_of(out.attr("full_name")),
                             "name"_a = scope.attr("get_unique_operator_name")("ConcatTA"), "axis"_a = 1);
  return py::none();
}

}  // namespace

PYBIND11_MODULE(unomap, m) {
  py::module_ mod = m;
  m.attr("np") = tabrix::imported("numpy");
  gk::bind(mod, "skl2onnx", {"update_registered_converter"});
  gk::bind(mod, "skl2onnx.common.data_types", {"guess_proto_type"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "onnxconverter_common.onnx_ops", {"apply_identity"});
  m.attr("TExtras") = py::module_::import("tabrix.corvane.transforms.fexbits");
  gk::bind(mod, "tabrix.corvane.transforms.fexcore", {"UnoMap"});
  gk::bind(mod, "tabrix.onnx_converters.corvane.utils", {"add_node_to_replace_nan_and_inf"});

  gk::ConverterFunctions fns = gk::define_converter(mod, "unomap", shape_calculator, converter);
  m.attr("transformer") = m.attr("UnoMap");
  gk::register_converter_by_keywords(mod, m.attr("transformer"), fns.shape_calculator, fns.converter);
}
