// tabrix.onnx_converters.transformers.wordgraph: exports a fitted WordGraph.
// Every text column is cleaned as the transformer cleans it, goes through its
// TF-IDF model (reduced by truncated SVD where the transformer reduces it) and
// is split into one-column outputs; kept input columns pass through.
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tabrix/onnx_converters/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using namespace py::literals;
using tabrix::Args;
using gk::list_of;

namespace {

// The locale skl2onnx's TF-IDF export asks for; the texts reaching it are
// ASCII, for which every UTF-8 locale lowercases alike.
constexpr const char* kTextLocale = "C.UTF-8";

// Gathers column positions from a Python iterable into an ordered set; None counts as no
// positions. Duplicates collapse, so [2, 0, 2] gives {0, 2} with size 2. Callers rely on that:
// they take the size as the number of distinct columns and the iteration order as ascending.
std::set<std::int64_t> positions_of(py::handle values) {
  std::set<std::int64_t> out;
  if (values.is_none()) return out;
  for (py::handle v : values) out.insert(tabrix::as_int64(v));
  return out;
}

// Tells whether the transformer changes its data at all. Parser, shape calculator and converter
// all branch on this one test, so they agree on whether the graph is a plain copy. The None test
// must stay ahead of py::len, which raises on None.
bool active(py::handle wordgraph) {
  py::object columns = wordgraph.attr("text_columns");
  return tabrix::truthy(wordgraph.attr("activate_flag")) && !columns.is_none() && py::len(columns) > 0;
}

// What the transformer appends for one text column of one TermWeight.
enum class Feature { numbers, tfidf, reduced };

// Picks the export form of one text column from the fitted state; k counts within text_columns and
// is not an input position. A None model means numbers. Otherwise the comparison is strict: with
// n_components 50, a vocabulary of 50 stays tfidf and one of 51 is reduced.
Feature feature_of(py::handle term_weight, std::size_t k) {
  py::object model = term_weight.attr("tfidf_models")[py::int_(k)];
  if (model.is_none()) return Feature::numbers;
  const std::int64_t width = static_cast<std::int64_t>(py::len(model.attr("vocabulary_")));
  const std::int64_t d = tabrix::as_int64(term_weight.attr("truncated_svd")[py::int_(k)].attr("n_components"));
  return width > d ? Feature::reduced : Feature::tfidf;
}

// Adds up the one-column outputs that the models produce, over each transformer object and text
// column. With one object and two text columns, the first without a model and the second with a
// vocabulary of 300 and n_components 20, the count is 1 + 20 = 21. It has to match the number of
// names the converter collects in split_outputs_total.
std::int64_t generated_count(py::handle wordgraph) {
  std::int64_t count = 0;
  const std::size_t columns = py::len(wordgraph.attr("text_columns"));
  for (py::handle tw : wordgraph.attr("transformer_objs")) {
    for (std::size_t k = 0; k < columns; ++k) {
      switch (feature_of(tw, k)) {
        case Feature::numbers: count += 1; break;
        case Feature::tfidf: count += py::len(tw.attr("tfidf_models")[py::int_(k)].attr("vocabulary_")); break;
        case Feature::reduced: count += tabrix::as_int64(tw.attr("truncated_svd")[py::int_(k)].attr("n_components")); break;
      }
    }
  }
  return count;
}

// Raises a Python ValueError with the reason after a fixed prefix. Neither overload returns, so
// code after a call may rely on the refused condition being false.
[[noreturn]] void refuse(py::handle why) {
  tabrix::raise(PyExc_ValueError, py::str("WordGraph cannot be exported: {}").format(why));
}
[[noreturn]] void refuse(const std::string& why) { refuse(py::str(why)); }

// The states in which the declared outputs and the graph would disagree.
void check_exportable(py::handle wordgraph, const py::list& inputs) {
  // Tested before active(), which would take a None text_columns for a pass-through and let an
  // unfitted transformer export as a plain copy. An empty list is not refused here; that is a real
  // pass-through.
  if (tabrix::truthy(wordgraph.attr("activate_flag")) && wordgraph.attr("text_columns").is_none())
    refuse("it is not fitted (its text_columns is None)");
  if (!active(wordgraph)) return;  // a pass-through takes inputs of any width
  for (py::handle input : inputs) {
    // An input whose width is unknown is let through; only a known width other than one is
    // refused, because each input position stands for one column from here on.
    std::optional<std::int64_t> width = gk::known_width(input);
    if (width && *width != 1)
      refuse(py::str("every input must be one column, and '{}' has {}")
                 .format(tabrix::text_of(input.attr("raw_name")), *width));
  }
  const std::int64_t n = static_cast<std::int64_t>(inputs.size());
  py::object string_type = py::module_::import("skl2onnx.common.data_types").attr("StringTensorType");
  // The range test comes first because the type test below it indexes inputs with c.
  for (std::int64_t c : positions_of(wordgraph.attr("text_columns"))) {
    if (c < 0 || c >= n) refuse("text column " + std::to_string(c) + " is not among its " + std::to_string(n) + " inputs");
    if (!py::isinstance(inputs[c].attr("type"), string_type))
      refuse(py::str("its text column {} must be a string input, and '{}' is {}")
                 .format(c, tabrix::text_of(inputs[c].attr("raw_name")), tabrix::text_of(inputs[c].attr("type"))));
  }
  // Counts the inputs that survive. Since the positions come as a set, a column listed twice is
  // subtracted once: four inputs with [1, 1] deleted leave three.
  std::int64_t kept = n;
  for (std::int64_t p : positions_of(wordgraph.attr("columns_to_be_deleted"))) {
    if (p < 0 || p >= n) refuse("deleted column " + std::to_string(p) + " is not among its " + std::to_string(n) + " inputs");
    --kept;
  }
  for (py::handle tw : wordgraph.attr("transformer_objs")) {
    const std::size_t columns = py::len(wordgraph.attr("text_columns"));
    // Only a reduced column sends its SVD to the converter, so an SVD without components_ is
    // accepted wherever the vocabulary is no wider than n_components.
    for (std::size_t k = 0; k < columns; ++k)
      if (feature_of(tw, k) == Feature::reduced && !py::hasattr(tw.attr("truncated_svd")[py::int_(k)], "components_"))
        refuse("a TruncatedSVD it reduces a text column with is not fitted");
  }
  // With three inputs, one of them deleted, and 21 generated columns, 2 + 21 = 23 headers are
  // expected. The parser declares its outputs from the headers while the converter makes its
  // columns from the models, so the two counts must be equal before anything is declared.
  const std::int64_t expected = kept + generated_count(wordgraph);
  const std::int64_t named = static_cast<std::int64_t>(py::len(wordgraph.attr("column_headers_list")));
  if (named != expected)
    refuse("its column_headers_list names " + std::to_string(named) + " output columns where its models make " +
           std::to_string(expected) + "; it must have transformed data once since it was fitted");
}

// One column of the class of `type`, the shape (None, 1) given positionally.
py::object one_column_like(py::handle type) { return py::type::handle_of(type)(py::make_tuple(py::none(), 1)); }

// Registers the operator in the scope and declares its outputs: first the surviving inputs under
// their own names, then one float column for each generated feature, named from
// column_headers_list. The converter fills the outputs by position, so this order and the order of
// its final_output_list must change together.
py::object parser(py::module_& m, Args& a) {
  py::object scope = a["scope"], model = a["model"];
  py::list inputs = py::list(a["inputs"]);
  py::object this_operator = gk::declare_operator(m, scope, model, inputs);
  py::object op = this_operator.attr("raw_operator");
  // Has to precede the declarations below, which index inputs and headers without further range
  // checks.
  check_exportable(op, inputs);
  py::list outputs = this_operator.attr("outputs");
  auto declare_input_like = [&](py::handle input) {
    outputs.append(scope.attr("declare_local_variable")(input.attr("raw_name"), "type"_a = gk::type_like(input)));
  };
  if (!active(op)) {  // the transformer passes its input through
    for (py::handle input : inputs) declare_input_like(input);
    return py::list(outputs);
  }
  py::list headers = op.attr("column_headers_list");
  std::set<std::int64_t> deleted = positions_of(op.attr("columns_to_be_deleted"));
  // The headers name only surviving columns, so adding the deleted ones back gives the length of
  // the layout before deletion: all inputs, then all features. With three inputs, column 1 deleted
  // and 23 headers, total is 24; p = 0 and p = 2 are inputs, and p = 3 takes headers[3 - 1], the
  // first feature name.
  const std::int64_t total = static_cast<std::int64_t>(headers.size() + deleted.size());
  const std::int64_t n = static_cast<std::int64_t>(inputs.size());
  for (std::int64_t p = 0; p < total; ++p) {
    if (deleted.count(p)) continue;
    if (p < n) {
      declare_input_like(inputs[p]);
    } else {
      // Every deleted position is below n, so for a feature the header index is p less the full
      // number of deleted columns.
      outputs.append(scope.attr("declare_local_variable")(
          headers[p - static_cast<std::int64_t>(deleted.size())],
          "type"_a = m.attr("FloatTensorType")("shape"_a = list_of(py::none(), 1))));
    }
  }
  return py::list(outputs);
}

// Sets types on the outputs that the parser declared and adds none. Surviving inputs keep their
// tensor class with the shape (None, 1), and generated features are float columns of that same
// shape.
py::object shape_calculator(py::module_& m, Args& a) {
  py::object op = a["operator"];
  py::object raw = op.attr("raw_operator");
  py::list inputs = op.attr("inputs");
  py::list outputs = op.attr("outputs");
  if (!active(raw)) {  // each output copies its input as that input stands now
    // Stops at the shorter of the two lists, so neither is indexed past its end.
    for (std::size_t p = 0; p < outputs.size() && p < inputs.size(); ++p)
      outputs[p].attr("type") = gk::type_like(inputs[p]);
    return py::none();
  }
  std::set<std::int64_t> deleted = positions_of(raw.attr("columns_to_be_deleted"));
  // Maps a place among the surviving columns to its input position: with three inputs and column 1
  // deleted it holds {0, 2}.
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (!deleted.count(static_cast<std::int64_t>(i))) kept.push_back(i);
  const std::size_t named = py::len(raw.attr("column_headers_list"));
  for (std::size_t p = 0; p < named && p < outputs.size(); ++p) {
    if (deleted.count(static_cast<std::int64_t>(p))) continue;
    py::object type = p < kept.size() ? one_column_like(inputs[kept[p]].attr("type"))
                                      : m.attr("FloatTensorType")("shape"_a = list_of(py::none(), 1));
    outputs[p].attr("type") = type;
  }
  return py::none();
}

// Bundles the scope and container that every graph-building step needs. A name from var is just a
// unique string for an intermediate tensor, while declare registers a typed float variable with
// the scope; the latter is used where a sub-estimator takes the variable as its output.
struct Graph {
  py::module_ m;
  py::object scope, container;
  py::object var(const std::string& hint) const { return scope.attr("get_unique_variable_name")(hint); }
  py::object op_name(const std::string& hint) const { return scope.attr("get_unique_operator_name")(hint); }
  py::object declare(const std::string& raw_name, py::list shape) const {
    return scope.attr("declare_local_variable")(raw_name, "type"_a = m.attr("FloatTensorType")("shape"_a = shape));
  }
  // Gives neither domain nor opset version, so it suits standard operators only; the contrib regex
  // nodes call add_node themselves.
  void node(const char* type, py::list inputs, py::list outputs, const std::string& hint) const {
    container.attr("add_node")(type, inputs, outputs, "name"_a = op_name(hint));
  }
};

// The text column as the transformer's cleaning leaves it: the text "nan"
// (what a missing value reads as) blanked, every character outside ASCII dropped.
py::object cleaned_text(const Graph& g, py::handle input, std::int64_t c) {
  py::object string_type = g.m.attr("onnx_proto").attr("TensorProto").attr("STRING");
  // Adds a one-element string initializer and returns its name. The value goes in as bytes because
  // ONNX string tensors store bytes.
  auto text = [&](const char* hint, const char* value) {
    py::object name = g.var(hint);
    g.container.attr("add_initializer")(name, string_type, list_of(1), list_of(py::bytes(value)));
    return name;
  };
  py::object missing = text("nan_text", "^nan$");
  py::object non_ascii = text("non_ascii", "[^\\x00-\\x7F]");
  py::object empty = text("empty_text", "");
  py::object blanked = g.var("nan_blanked");
  py::object cleaned = g.scope.attr("declare_local_variable")(
      "cleaned_text_" + std::to_string(c), "type"_a = g.m.attr("StringTensorType")("shape"_a = list_of(py::none(), 1)));
  // Blanking comes before the ASCII filter, and the anchored pattern matches whole texts only:
  // "banana" stays as it is. In the reverse order "naén" would first shrink to "nan" and then be
  // wiped out, whereas here it ends as "nan".
  g.container.attr("add_node")("StringRegexReplace", list_of(input.attr("full_name"), missing, empty), list_of(blanked),
                               "op_domain"_a = "ai.onnx.contrib", "op_version"_a = 1, "name"_a = g.op_name("BlankNan"));
  // Writes to a declared variable and not to a bare name, so the TF-IDF sub-estimator that reads
  // it sees a string tensor of one column.
  g.container.attr("add_node")("StringRegexReplace", list_of(blanked, non_ascii, empty),
                               list_of(cleaned.attr("full_name")), "op_domain"_a = "ai.onnx.contrib", "op_version"_a = 1,
                               "name"_a = g.op_name("DropNonAscii"));
  return cleaned;
}

// The TF-IDF converter reads its options from the container; a locale the
// caller chose for the model stays.
void use_text_locale(py::handle container, py::handle model) {
  py::object given = container.attr("options");
  if (!given.is_none()) {
    // Options in skl2onnx may be keyed by the estimator's class or by the id of the object, so a
    // locale found under either key ends the function early.
    for (py::object key : {py::object(model.attr("__class__")), py::object(tabrix::imported("builtins").attr("id")(model))}) {
      if (!tabrix::contains(given, key)) continue;
      py::object chosen = given[key];
      if (!chosen.is_none() && tabrix::contains(chosen, py::str("locale"))) return;
    }
  }
  py::dict options;
  options["locale"] = kTextLocale;
  // Keyed by the object's id, so the locale applies to this one model and not to others of its
  // class.
  container.attr("add_options")(tabrix::imported("builtins").attr("id")(model), options);
}

// Cuts source into its single columns. The caller passes exactly as many parts as source has
// columns, because Split without explicit sizes divides evenly: five columns into five parts makes
// each part one column wide.
void split(const Graph& g, py::object source, const py::list& parts) {
  py::dict attrs;
  attrs["axis"] = 1;
  // From opset 18 on, Split needs either explicit sizes or num_outputs; earlier opsets do not know
  // the attribute and take the count from the node's outputs.
  if (tabrix::as_int64(g.container.attr("target_opset")) >= 18) attrs["num_outputs"] = py::int_(parts.size());
  // No name is asked of the scope: the container names the node itself.
  g.container.attr("add_node")("Split", list_of(source), parts, **attrs);
}

// Builds the nodes in two stages. It first collects the tensor names of all result columns in
// final_output_list, then ties each one to the declared output at the same position with an
// Identity node. Both the pass-through and the active case end in that second stage.
py::object converter(py::module_& m, Args& a) {
  Graph g{m, a["scope"], a["container"]};
  py::object op = a["operator"];
  py::object raw = op.attr("raw_operator");
  py::list inputs = op.attr("inputs");
  py::list outputs = op.attr("outputs");
  py::object float_type = m.attr("onnx_proto").attr("TensorProto").attr("FLOAT");
  py::list final_output_list;

  if (!active(raw)) {
    for (py::handle input : inputs) final_output_list.append(input.attr("full_name"));
  } else {
    py::list text_columns = gk::int_list(raw.attr("text_columns"));
    std::set<std::int64_t> deleted = positions_of(raw.attr("columns_to_be_deleted"));
    py::list split_outputs_total;
    // The transformer cleans its text columns in place: the features and the
    // kept text columns both come from the cleaned texts.
    std::map<std::int64_t, py::object> cleaned;
    for (py::handle column : text_columns) {
      const std::int64_t c = tabrix::as_int64(column);
      // Cleans an input once even if text_columns lists it twice. Later steps find the result by
      // input position, both for the features and for the text columns that are kept.
      if (!cleaned.count(c)) cleaned[c] = cleaned_text(g, inputs[c], c);
    }
    // Supplies the largest and smallest finite float32 values, which stand in for the infinities
    // below.
    py::object finfo = m.attr("np").attr("finfo")(m.attr("np").attr("float32"));
    for (py::handle tw : raw.attr("transformer_objs")) {
      py::list models = tw.attr("tfidf_models");
      py::list reducers = tw.attr("truncated_svd");
      // text_columns, tfidf_models and truncated_svd run in parallel: entry k of each belongs to
      // the same text column, whose input position is c.
      for (std::size_t k = 0; k < text_columns.size(); ++k) {
        const std::int64_t c = tabrix::as_int64(text_columns[k]);
        const std::string kc = std::to_string(k) + "_" + std::to_string(c);
        // Read ahead of the model test, so every truncated_svd entry needs n_components, even
        // beside a None model.
        const std::int64_t d = tabrix::as_int64(reducers[k].attr("n_components"));
        py::object model = models[k];
        if (model.is_none()) {
          py::object cast = g.var("casted_input");
          // Without a model the texts are themselves numbers, so "3.5" becomes the float 3.5. The
          // reshape to (-1, 1) then fixes a single column, which is why this result skips both the
          // cleanup of infinities and the split.
          m.attr("apply_cast")(g.scope, cleaned[c].attr("full_name"), cast, g.container, "to"_a = float_type);
          py::object reshaped = g.var("reshaped");
          m.attr("apply_reshape")(g.scope, cast, reshaped, g.container, "desired_shape"_a = list_of(-1, 1));
          split_outputs_total.append(reshaped);
          continue;
        }
        const Feature feature = feature_of(tw, k);
        const std::int64_t vocabulary = static_cast<std::int64_t>(py::len(model.attr("vocabulary_")));
        py::object T = g.declare("tfidf_model_output_" + kc, list_of(py::none(), vocabulary));
        // Must come before the sub-estimator is added, so that the locale is already in the
        // container when its converter looks for it.
        use_text_locale(g.container, model);
        m.attr("OnnxSubEstimator")(model, cleaned[c], "op_version"_a = g.container.attr("target_opset"),
                                   "output_names"_a = list_of(T))
            .attr("add_to")(g.scope, g.container);
        py::object is_nan = g.var("is_nan"), is_pos_inf = g.var("is_pos_inf"), is_neg_inf = g.var("is_neg_inf");
        py::object zero = g.var("zero_scalar"), pos_inf = g.var("pos_inf"), neg_inf = g.var("neg_inf");
        py::object max_val = g.var("max_val"), min_val = g.var("min_val");
        py::object inf = py::float_(std::numeric_limits<double>::infinity());
        // Each constant has one element and broadcasts over the whole matrix of rows by
        // vocabulary. The values pass through py::float_ so that numpy's float32 limits arrive as
        // plain Python floats.
        for (auto [name, value] : {std::pair<py::object, py::object>{zero, py::float_(0.0)},
                                   {pos_inf, inf},
                                   {neg_inf, -inf},
                                   {max_val, finfo.attr("max")},
                                   {min_val, finfo.attr("min")}})
          g.container.attr("add_initializer")(name, float_type, list_of(1), list_of(py::float_(value)));
        py::object t = T.attr("full_name");
        // All three masks are computed from the untouched tensor t, so each later Where acts on
        // the positions of the original values. NaN needs an operator of its own because it never
        // compares equal, not even to itself.
        g.node("IsNaN", list_of(t), list_of(is_nan), "IsNaN");
        g.node("Equal", list_of(t, pos_inf), list_of(is_pos_inf), "IsPosInf");
        g.node("Equal", list_of(t, neg_inf), list_of(is_neg_inf), "IsNegInf");
        py::object nan_cleaned = g.var("nan_cleaned");
        // The three Where nodes form a chain: NaN becomes 0, positive infinity the float32 maximum
        // and negative infinity the float32 minimum, with other values unchanged.
        g.node("Where", list_of(is_nan, zero, t), list_of(nan_cleaned), "ReplaceNaN");
        py::object pos_inf_cleaned = g.var("pos_inf_cleaned");
        g.node("Where", list_of(is_pos_inf, max_val, nan_cleaned), list_of(pos_inf_cleaned), "ReplacePosInf");
        py::object C = g.declare("cleaned_col_" + std::to_string(c), list_of(py::none(), py::none()));
        g.node("Where", list_of(is_neg_inf, min_val, pos_inf_cleaned), list_of(C.attr("full_name")), "ReplaceNegInf");

        // The transformer reduces only a TF-IDF wider than the SVD's
        // components; a narrower one is appended as it is.
        py::object source = C.attr("full_name");
        // Must follow whichever tensor source names, since it sets the number of split parts. A
        // vocabulary of 12 with n_components 20 gives 12 columns; a vocabulary of 300 gives 20.
        std::int64_t width = vocabulary;
        if (feature == Feature::reduced) {
          py::object S = g.declare("truncated_svd_output_" + kc, list_of(py::none(), d));
          m.attr("OnnxSubEstimator")(reducers[k], C.attr("full_name"), "op_version"_a = g.container.attr("target_opset"),
                                     "output_names"_a = list_of(S))
              .attr("add_to")(g.scope, g.container);
          source = S.attr("full_name");
          width = d;
        }
        // Holds the parts of this one Split, while split_outputs_total keeps growing over all
        // objects and text columns and so fixes the order of the features.
        py::list split_outputs;
        for (std::int64_t i = 0; i < width; ++i) {
          py::object P = g.declare("transformed_col_" + kc + "_" + std::to_string(i), list_of(py::none(), 1));
          split_outputs.append(P.attr("full_name"));
          split_outputs_total.append(P.attr("full_name"));
        }
        split(g, source, split_outputs);
      }
    }
    // Surviving inputs come first, in input order, as the parser declared them. A kept text column
    // is taken from its cleaned version, any other from the raw input.
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (!deleted.count(static_cast<std::int64_t>(i)))
        final_output_list.append(cleaned.count(static_cast<std::int64_t>(i)) ? cleaned[static_cast<std::int64_t>(i)].attr("full_name") : inputs[i].attr("full_name"));
    for (py::handle name : split_outputs_total) final_output_list.append(name);
  }

  // Guards the pairing by position below, where both lists are indexed with the same i.
  if (final_output_list.size() != outputs.size())
    refuse("it makes " + std::to_string(final_output_list.size()) + " columns for " + std::to_string(outputs.size()) +
           " declared outputs");
  // Even an unchanged column needs a node, because the declared output has a tensor name of its
  // own that some node must produce.
  for (std::size_t i = 0; i < outputs.size(); ++i)
    g.container.attr("add_node")("Identity", "inputs"_a = list_of(final_output_list[i]),
                                 "outputs"_a = list_of(outputs[i].attr("full_name")),
                                 "name"_a = g.op_name("Identity" + std::to_string(i)));
  return py::none();
}

}  // namespace

// Binds the Python names that the functions above read from the module, then defines and registers
// the converter. The bindings have to come first: the parser's annotations and the alias
// transformer already use WordGraph here.
PYBIND11_MODULE(wordgraph, m) {
  py::module_ mod = m;
  m.attr("np") = tabrix::imported("numpy");
  gk::bind(mod, "onnxconverter_common.onnx_ops", {"apply_cast", "apply_reshape"});
  gk::bind(mod, "skl2onnx", {"update_registered_converter", "get_model_alias"});
  gk::bind(mod, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  gk::bind(mod, "skl2onnx.common.data_types", {"FloatTensorType", "StringTensorType"});
  gk::bind(mod, "skl2onnx.proto", {"onnx_proto"});
  gk::bind(mod, "tabrix.transformers.wordmill", {"WordGraph"});
  m.attr("PREFIX") = "WORDGRAPH_";

  gk::Topology t;
  py::object variable = py::module_::import("skl2onnx.common._topology").attr("Variable");
  py::object list_of_variables = tabrix::imported("builtins").attr("list")[variable];
  // The parser is registered along with the converter because the number of outputs depends on the
  // fitted model. Its custom_parsers argument is accepted with a None default, but the body does
  // not read it.
  py::object parse = gk::annotate(
      tabrix::def(mod, "wordgraph_parser", {"scope", "model", "inputs", {"custom_parsers", py::none()}},
                  [mod](Args& a) mutable { return parser(mod, a); }),
      {{"scope", t.Scope}, {"model", m.attr("WordGraph")}, {"inputs", list_of_variables}, {"return", list_of_variables}});
  gk::ConverterFunctions fns = gk::define_converter(mod, "wordgraph", shape_calculator, converter, "_converter");
  m.attr("transformer") = m.attr("WordGraph");
  gk::register_converter(mod, fns.shape_calculator, fns.converter, parse);
}
