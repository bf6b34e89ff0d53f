// tabrix.onnx_converters.transformers.exportable.colpick: exports a fitted
// ColPick. Each entry of `columns` picks one whole input variable, copied to
// its own output by an Identity.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/transformers/exportable/graphkit.hpp"

namespace py = pybind11;
namespace gk = tabrix::graphkit;
using tabrix::Args;

PYBIND11_MODULE(colpick, m) {
  py::module_ mod = m;
  gk::bind(mod, "onnxconverter_common", {"apply_identity"});
  gk::bind(mod, "skl2onnx", {"get_model_alias", "update_registered_converter"});
  gk::bind(mod, "skl2onnx.common._container", {"ModelComponentContainer"});
  gk::bind(mod, "skl2onnx.common._topology", {"Operator", "Scope", "Variable"});
  gk::bind(mod, "tabrix.transformers.exportable", {"ColPick"});
  m.attr("PREFIX") = "NUM_SELECTED_";

  py::object parser = tabrix::def(
      mod, "colpick_transformer_parser", {"scope", "model", "inputs", {"custom_parsers", py::none()}},
      [mod](Args& a) {
        py::object scope = a["scope"], model = a["model"];
        py::object alias = mod.attr("get_model_alias")(py::type::handle_of(model));
        py::object this_operator = scope.attr("declare_local_operator")(alias, model);
        this_operator.attr("inputs").attr("extend")(a["inputs"]);
        py::object op = this_operator.attr("raw_operator");
        py::object inputs = this_operator.attr("inputs"), outputs = this_operator.attr("outputs");
        auto declare = [&](py::handle input) {
          py::object type = input.attr("type");
          py::object name = py::str(mod.attr("PREFIX")) + py::str(input.attr("raw_name"));
          outputs.attr("append")(scope.attr("declare_local_variable")(
              name, py::arg("type") = gk::retyped(type, type.attr("shape"))));
        };
        py::object columns = op.attr("columns");
        if (tabrix::truthy(columns)) {
          for (py::handle position : columns) declare(inputs[position]);
        } else {
          for (py::handle input : py::list(inputs)) declare(input);
        }
        return py::list(outputs);
      });

  py::object shape_calculator =
      tabrix::def(mod, "colpick_transformer_shape_calculator", {"operator"}, [](Args&) { return py::none(); });

  py::object converter =
      tabrix::def(mod, "colpick_transformer_converter", {"scope", "operator", "container"}, [mod](Args& a) {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        py::dict by_name;
        py::object prefix = mod.attr("PREFIX");
        for (py::handle input : operator_.attr("inputs")) by_name[py::str(prefix) + py::str(input.attr("raw_name"))] = input;
        for (py::handle output : operator_.attr("outputs")) {
          py::object key = output.attr("raw_name");
          if (!by_name.contains(key)) continue;
          mod.attr("apply_identity")(scope, gk::list_of(py::object(by_name[key]).attr("full_name")),
                                     gk::list_of(output.attr("full_name")), container);
        }
        return py::none();
      });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope");
  gk::annotate(parser, {{"scope", Scope}});
  gk::annotate(shape_calculator, {{"operator", Operator}});
  gk::annotate(converter, {{"scope", Scope}, {"operator", Operator}, {"container", m.attr("ModelComponentContainer")}});

  m.attr("transformer") = m.attr("ColPick");
  gk::register_converter(mod, shape_calculator, converter, parser);
}
