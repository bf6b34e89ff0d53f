// tabrix.pema.calendar_op: the date transformer CalendarOp as a pema operator
// that also takes data frames.
#include "native/pemaop.hpp"

namespace py = pybind11;

// Builds a Python module whose whole content is one operator, described to make_pema_operator by
// the wrapped class, the schemas of its data and hyperparameters, and a hook that converts its
// input. Both fit and transform require X, of one or two dimensions; fit also accepts y without
// requiring it. Among the hyperparameters only date_column_indices is left out of the required
// list, and its null default leaves the date columns to be detected in fit.
PYBIND11_MODULE(calendar_op, m) {
  // Each name after a dollar sign in the two JSON texts also stands in schema_classes or shared,
  // so keep the lists in step with the texts. The pandas entry in extra_imports provides the
  // module attribute pd that the input hook reads.
  tabrix::make_pema_operator(m, {
      .name = "CalendarOp",
      .wrapped = "tabrix.transformers.date_time.calendarize.CalendarOp",
      .sentence = "Detects date columns on an input array and adds new feature columns for each detected date column.",
      .schema_classes = {"JSON", "AllOf", "AnyOf", "Array", "Bool", "Enum", "Float", "Object"},
      .shared = {"_hparam_activate_flag_active", "_hparam_column_headers_list"},
      // The one-or-two-dimensional form, its transform input naming `required` first.
      .data = R"({
        "input_fit": {"$Object": {"additionalProperties": false, "required": ["X"], "X": "@1or2d", "y": "@any"}},
        "input_transform": {"$Object": {"required": ["X"], "additionalProperties": false, "X": "@1or2d"}},
        "output_transform": {"$AnyOf": {"desc": "Features; the outer array is over samples.", "types": ["@1d", "@2d"]}}
      })",
      .hyperparams = R"({
        "date_column_indices": {"$AnyOf": {
            "types": [{"$Array": {"items": {"$Float": null}}}, {"$Enum": {"values": [null]}}],
            "desc": "List specifying indexes for date columns. Providing one omits automatic date column detection in fit() call",
            "default": null}},
        "options": {"$AnyOf": {
            "types": [{"$Array": {"items": {"$Enum": {"values": [
                          "all", "Datetime", "DateToFloatTimestamp", "DateToTimestamp", "Timestamp", "FloatTimestamp",
                          "DayOfWeek", "DayOfMonth", "Hour", "DayOfYear", "Week", "Month", "Year", "Second", "Minute"]}}}},
                      {"$Enum": {"values": [null]}}],
            "desc": "List containing the types of new feature columns to add for each detected datetime column.\nDefault is None, in this case all the above options are applied",
            "default": null}},
        "delete_source_columns": {"$Bool": {
            "desc": "Flag determining whether the original date columns will be deleted or not.", "default": true}},
        "column_headers_list": {"$_hparam_column_headers_list": {
            "description": "List containing the column names of the input array"}},
        "missing_values_reference_list": {"$AnyOf": {
            "types": [{"$Array": {"items": "@any"}}, {"$Enum": {"values": [null]}}],
            "desc": "List containing missing values of the input array",
            "default": null}},
        "activate_flag": "$_hparam_activate_flag_active",
        "float32_processing_flag": {"$Bool": {
            "desc": "Flag that determines whether timestamps will be float32-compatible.", "default": true}}
      })",
      .required = {"options", "delete_source_columns", "column_headers_list", "missing_values_reference_list",
                   "activate_flag", "float32_processing_flag"},
      .extra_imports = {{"pandas", "pd"}},
      .wrapped_alias = "model_to_be_wrapped",
      // Only a frame becomes an array; column names reach the transformer
      // through column_headers_list alone.
      .convert_input =
          [m](py::object X) {
            // The frame class is looked up through the module on each call. to_numpy drops the
            // index and the column labels, so the array carries values only.
            if (py::isinstance(X, m.attr("pd").attr("DataFrame"))) return py::object(X.attr("to_numpy")());
            // Anything that is not a frame, such as an array or a list, goes on as the same
            // object.
            return X;
          },
  });
}
