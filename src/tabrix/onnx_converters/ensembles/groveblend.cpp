// tabrix.onnx_converters.ensembles.groveblend: ONNX export of a fitted
// GroveBundleRegressor, whose prediction is the one-column boosting margin.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/ensembles/margin_graph.hpp"

namespace py = pybind11;
using namespace py::literals;
using tabrix::Args;
using tabrix::graphkit::annotate;
using tabrix::graphkit::bind;
using tabrix::graphkit::list_of;
using tabrix::grove::fitted;
using tabrix::grove::Graph;

PYBIND11_MODULE(groveblend, m) {
  py::module_ mod = m;
  bind(m, "skl2onnx", {"get_model_alias", "update_registered_converter"});
  bind(m, "skl2onnx.algebra.onnx_operator", {"OnnxSubEstimator"});
  bind(m, "skl2onnx.common._container", {"ModelComponentContainer"});
  bind(m, "skl2onnx.common._topology", {"Operator", "Scope"});
  bind(m, "skl2onnx.common.data_types", {"guess_proto_type"});
  bind(m, "skl2onnx.proto", {"onnx_proto"});
  bind(m, "vorlex", {"GroveBundleRegressor"});
  tabrix::grove::bind_model_inputs(mod);

  // every input: the converter joins them, as the model read its columns side by side; an input of an
  // element type the export does not compute in is refused by name in the shape calculator, where
  // skl2onnx's own parser would raise TypeError on it first
  py::object parser = tabrix::def(
      mod, "groveblend_parser", {"scope", "model", "inputs", {"custom_parsers", py::none()}},
      [mod](Args& a) -> py::object {
        py::object alias = mod.attr("get_model_alias")(py::type::of(a["model"]));
        py::object this_operator = a["scope"].attr("declare_local_operator")(alias, a["model"]);
        this_operator.attr("inputs").attr("extend")(a["inputs"]);
        py::object prediction = a["scope"].attr("declare_local_variable")("variable", mod.attr("DoubleTensorType")());
        this_operator.attr("outputs").attr("append")(prediction);
        return py::list(this_operator.attr("outputs"));
      });

  py::object shape_calculator =
      tabrix::def(mod, "groveblend_shape_calculator", {"operator"}, [mod](Args& a) -> py::object {
        py::object op = a["operator"];
        tabrix::graphkit::require_fitted(op.attr("raw_operator"));
        tabrix::graphkit::pin_fitted_width(op.attr("inputs"), op.attr("raw_operator"), tabrix::graphkit::step_name(op));
        // the prediction is the margin, in the margin's element type
        tabrix::grove::declare_type(op, 0, tabrix::grove::margin_class(op),
                                    list_of(tabrix::grove::input_rows(op), py::int_(1)));
        return py::none();
      });

  py::object converter = tabrix::def(
      mod, "groveblend_converter", {"scope", "operator", "container"}, [mod](Args& a) -> py::object {
        Graph g(mod, a["scope"], a["container"]);
        py::object operator_ = a["operator"];
        py::object op = operator_.attr("raw_operator");
        if (tabrix::grove::delegate_to_base_ensemble(g, op, operator_, 0)) return py::none();

        py::object base_score = fitted(op, "base_score_");
        py::object ensembles = fitted(op, "ensembles_");
        py::object learning_rate = fitted(op, "learning_rate");
        tabrix::grove::require_number(op, "base_score_", base_score);
        tabrix::grove::require_number(op, "learning_rate", learning_rate);
        tabrix::grove::ModelInputs inputs(g, operator_, 0);
        py::str margin = tabrix::grove::one_column_margin(g, inputs, base_score, ensembles, learning_rate);
        // The margin already is the [N, 1] column the output declares, for
        // every N; a Squeeze would drop the column (and the row of a one-row batch).
        g.node("Identity", {margin}, operator_.attr("outputs")[py::int_(0)].attr("full_name"), "identity_predict");
        return py::none();
      });

  annotate(parser, {{"scope", m.attr("Scope")},
                    {"model", m.attr("GroveBundleRegressor")},
                    {"return", py::type::of(py::list())}});
  annotate(shape_calculator, {{"operator", m.attr("Operator")}, {"return", py::none()}});
  annotate(converter, {{"scope", m.attr("Scope")},
                       {"operator", m.attr("Operator")},
                       {"container", m.attr("ModelComponentContainer")},
                       {"return", py::none()}});

  m.attr("update_registered_converter")(m.attr("GroveBundleRegressor"), "TabrixGroveBundleRegressor",
                                        shape_calculator, converter, "parser"_a = parser);
}
