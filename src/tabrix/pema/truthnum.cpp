// tabrix.pema.truthnum: the boolean-string converter truthnum as a pema
// operator whose transform attaches the data schema of its result.
#include "native/pemaop.hpp"
#include "native/pyutil.hpp"

namespace {
namespace py = pybind11;

// Works out the schema that goes with the wrapped transformer's result. After a transform, the
// hook turns the input X into a schema, asks transform_schema for the matching result schema and
// adds that to the raw output. This function is the body of transform_schema: it picks between the
// input's own schema and a fixed one for rows of numbers, depending on activate_flag.
py::object output_schema(py::handle self, py::handle s_X) {
  py::dict hyperparams = self.attr("_hyperparams");
  // Built without the keyword, the wrapped transformer holds its class default.
  py::object flag = hyperparams.contains("activate_flag")
                        ? py::object(hyperparams["activate_flag"])
                        : py::object(self.attr("_wrapped_model").attr("activate_flag"));
  // With the flag off, the result is described by the very schema object that came in, not a copy.
  // The borrow takes a new reference, because s_X is only a handle and the caller receives an
  // owning object.
  if (!tabrix::truthy(flag)) return py::reinterpret_borrow<py::object>(s_X);
  // Built from the inside out, giving {"type": "array", "items": {"type": "array", "items":
  // {"type": "number"}}}. Nothing is carried over from s_X, so column names and lengths do not
  // appear in it.
  py::dict number, row, samples;
  number["type"] = "number";
  row["type"] = "array";
  row["items"] = number;
  samples["type"] = "array";
  samples["items"] = row;
  return std::move(samples);
}

}  // namespace

PYBIND11_MODULE(truthnum, m) {
  tabrix::make_pema_operator(m, {
      .name = "truthnum",
      .wrapped = "tabrix.transformers.exportable.truthnum",
      .sentence = "Converts strings that represent booleans to floats and replaces missing values with np.nan.",
      .schema_classes = {"JSON", "AllOf", "AnyOf", "Array", "Object"},
      .shared = {"_hparam_activate_flag_unmodified"},
      .data = R"({
        "input_fit": {"$Object": {"additionalProperties": false, "required": ["X"], "X": "@1or2d", "y": "@any"}},
        "input_transform": {"$Object": {"additionalProperties": false, "required": ["X"], "X": "@1or2d"}},
        "output_transform": {"$Array": {"desc": "Features; the outer array is over samples.", "items": "@1d"}}
      })",
      .hyperparams = R"({"activate_flag": "$_hparam_activate_flag_unmodified"})",
      .extra_imports = {{"numpy", "np"}, {"pandas", "pd"}},
      .keep_hyperparams = true,
      .after_transform =
          [m](py::handle self, py::handle X, py::object raw) {
            // Results of other kinds, such as a list, are returned untouched and get no schema.
            if (!py::isinstance(raw, m.attr("np").attr("ndarray")) &&
                !py::isinstance(raw, m.attr("pd").attr("DataFrame")))
              return raw;
            py::object data_schemas = m.attr("pema").attr("datasets").attr("data_schemas");
            py::object s_X = data_schemas.attr("to_schema")(X);
            // Called through the instance, so an override of transform_schema in a subclass also
            // decides what is attached here.
            py::object s_result = self.attr("transform_schema")(s_X);
            return py::object(data_schemas.attr("add_schema")(raw, s_result, py::arg("recalc") = true));
          },
      .more_methods =
          [](tabrix::ClassBuilder& impl) {
            impl.method("transform_schema", {"s_X"},
                        [](py::handle self, tabrix::Args& args) { return output_schema(self, args["s_X"]); });
          },
  });
}
