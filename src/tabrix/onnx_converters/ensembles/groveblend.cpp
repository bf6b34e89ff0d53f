// tabrix.onnx_converters.ensembles.groveblend: ONNX export of a fitted
// GroveBundleRegressor, whose prediction is the one-column boosting margin.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/ensembles/margin_graph.hpp"

namespace py = pybind11;
using namespace py::literals;
using tabrix::Args;
using tabrix::grove::Graph;
using tabrix::grove::Margin;

PYBIND11_MODULE(groveblend, m) {
  py::module_ mod = m;
  m.attr("apply_cast") = py::module_::import("onnxconverter_common.onnx_ops").attr("apply_cast");
  m.attr("update_registered_converter") = py::module_::import("skl2onnx").attr("update_registered_converter");
  m.attr("OnnxSubEstimator") = py::module_::import("skl2onnx.algebra.onnx_operator").attr("OnnxSubEstimator");
  m.attr("ModelComponentContainer") =
      py::module_::import("skl2onnx.common._container").attr("ModelComponentContainer");
  py::module_ topology = py::module_::import("skl2onnx.common._topology");
  m.attr("Operator") = topology.attr("Operator");
  m.attr("Scope") = topology.attr("Scope");
  m.attr("guess_proto_type") = py::module_::import("skl2onnx.common.data_types").attr("guess_proto_type");
  m.attr("onnx_proto") = py::module_::import("skl2onnx.proto").attr("onnx_proto");
  m.attr("GroveBundleRegressor") = py::module_::import("vorlex").attr("GroveBundleRegressor");

  py::object shape_calculator =
      tabrix::def(mod, "groveblend_shape_calculator", {"operator"}, [](Args& a) -> py::object {
        py::object op = a["operator"];
        py::object rows = op.attr("inputs")[py::int_(0)].attr("type").attr("shape")[py::int_(0)];
        py::object output = op.attr("outputs")[py::int_(0)];
        output.attr("type") = py::type::of(output.attr("type"))(Graph::list_of({rows, py::int_(1)}));
        return py::none();
      });

  py::object converter = tabrix::def(
      mod, "groveblend_converter", {"scope", "operator", "container"}, [mod](Args& a) -> py::object {
        Graph g(mod, a["scope"], a["container"]);
        py::object operator_ = a["operator"];
        py::object op = operator_.attr("raw_operator");
        if (tabrix::grove::delegate_to_base_ensemble(g, op, operator_)) return py::none();

        py::object base_score = py::getattr(op, "base_score_", py::none());
        py::object ensembles = py::getattr(op, "ensembles_", py::none());
        py::object learning_rate = py::getattr(op, "learning_rate", py::none());
        tabrix::grove::require_number(op, "base_score_", base_score);
        tabrix::grove::require_number(op, "learning_rate", learning_rate);
        py::object input = operator_.attr("inputs")[py::int_(0)];
        py::object T = mod.attr("guess_proto_type")(input.attr("type"));
        py::object in_name = input.attr("full_name");

        Margin margin = tabrix::grove::start_margin(g, in_name, T, py::list(), Graph::list_of({base_score}),
                                                    py::int_(1), learning_rate);
        for (py::handle sub : ensembles)
          margin.name = tabrix::grove::add_contribution(g, margin, tabrix::grove::sub_ensemble_output(g, sub, in_name, T));
        // The margin already is the [N, 1] column the output declares, for
        // every N; a Squeeze would drop the column (and the row of a one-row batch).
        g.node("Identity", {margin.name}, operator_.attr("outputs")[py::int_(0)].attr("full_name"),
               "identity_predict");
        return py::none();
      });

  py::dict annotations_shape, annotations_converter;
  annotations_shape["operator"] = m.attr("Operator");
  annotations_shape["return"] = py::none();
  annotations_converter["scope"] = m.attr("Scope");
  annotations_converter["operator"] = m.attr("Operator");
  annotations_converter["container"] = m.attr("ModelComponentContainer");
  annotations_converter["return"] = py::none();
  shape_calculator.attr("__annotations__") = annotations_shape;
  converter.attr("__annotations__") = annotations_converter;

  m.attr("update_registered_converter")(m.attr("GroveBundleRegressor"), "TabrixGroveBundleRegressor",
                                        shape_calculator, converter);
}
