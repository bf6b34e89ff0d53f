// tabrix.onnx_converters.transformers.exportable.colpick: exports a fitted
// ColPick. Each entry of `columns` picks one whole input variable, copied to
// its own output by an Identity.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/onnx_converters/graphkit.hpp"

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
        py::object scope = a["scope"];
        py::object this_operator = gk::declare_operator(mod, scope, a["model"], a["inputs"]);
        py::object op = this_operator.attr("raw_operator");
        py::object columns = op.attr("columns");
        return gk::declare_copies(mod, scope, this_operator, tabrix::truthy(columns) ? columns : py::none());
      });

  py::object shape_calculator =
      tabrix::def(mod, "colpick_transformer_shape_calculator", {"operator"}, [](Args&) { return py::none(); });

  py::object converter =
      tabrix::def(mod, "colpick_transformer_converter", {"scope", "operator", "container"}, [mod](Args& a) {
        py::object scope = a["scope"], operator_ = a["operator"], container = a["container"];
        gk::copy_by_raw_name(mod, scope, operator_, container);
        return py::none();
      });

  py::object Operator = m.attr("Operator"), Scope = m.attr("Scope");
  gk::annotate(parser, {{"scope", Scope}});
  gk::annotate(shape_calculator, {{"operator", Operator}});
  gk::annotate(converter, {{"scope", Scope}, {"operator", Operator}, {"container", m.attr("ModelComponentContainer")}});

  m.attr("transformer") = m.attr("ColPick");
  gk::register_converter(mod, shape_calculator, converter, parser);
}
