// tabrix.transformers.date_time.calendarize: CalendarOp, which replaces the
// date columns of a raw array with date parts. With column names, fit decides
// once which new columns to keep (those not constant on the training data).
#include <string>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

constexpr const char* kDoc = "\n    Detects date columns on an input array and adds new feature columns for each detected date column\n    ";

// Follows Python's own assert statement: checks run when sys.flags.optimize is 0, and the -O and
// -OO switches turn them off.
bool assertions_on() { return py::int_(tabrix::imported("sys").attr("flags").attr("optimize")).cast<long>() == 0; }

// Both fit and transform build their columns here from the settings stored on self, so the
// positions chosen in fit also fit the array made in transform. The function is read from the
// module at each call, so a replacement set there takes effect. The result is a pair of the new
// array and its column names.
py::object aggregate(const py::module_& mod, py::handle self, const py::object& X) {
  return mod.attr("apply_date_aggregations")(
      py::arg("X") = X, py::arg("date_column_indices") = self.attr("date_column_indices"),
      py::arg("options") = self.attr("options"), py::arg("delete_source_columns") = self.attr("delete_source_columns"),
      py::arg("column_headers_list") = self.attr("column_headers_list"),
      py::arg("float32_processing_flag") = self.attr("float32_processing_flag"));
}

// Only None selects the fallback; an empty list or a false value given by the caller is kept.
py::object or_default(const py::object& value, const py::object& fallback) {
  return value.is_none() ? fallback : value;
}

// The column choice of fit: every position below the input width, and every
// new column that is not constant on the training data.
py::list kept_positions(const py::module_& mod, py::handle self, const py::object& X, const py::object& Y,
                        const py::object& names) {
  // Names missing from the known headers mark the new columns, and their positions count along the
  // full width of Y.
  py::object known = self.attr("column_headers_list");
  py::list new_index_list;
  Py_ssize_t position = 0;
  for (py::handle name : names) {
    if (!tabrix::contains(known, name)) new_index_list.append(py::int_(position));
    ++position;
  }
  py::object all_rows = py::slice(py::none(), py::none(), py::none());
  // This is Y[:, new_index_list], so the indices that the constancy check returns count within
  // this selection and not within Y.
  py::object XY_diff = Y[py::make_tuple(all_rows, new_index_list)];
  py::object non_const_indices_diff = mod.attr("get_constant_column_indices_missingvalues")(
      py::arg("X") = XY_diff, py::arg("missing_values_reference_list") = self.attr("missing_values_reference_list"),
      py::arg("reverse_flag") = true);
  py::list non_const_indices_Y;
  // Translates back to positions in Y: with new_index_list [4, 5, 6] and non-constant indices [0,
  // 2], the result is [4, 6].
  for (py::handle k : non_const_indices_diff) non_const_indices_Y.append(new_index_list[k]);

  const Py_ssize_t ncols_x = tabrix::as_size(X.attr("shape")[py::int_(1)]);
  const bool y_flat = tabrix::truthy(tabrix::compare(Y.attr("ndim"), Py_EQ, py::int_(1)));
  const Py_ssize_t ncols_y = y_flat ? 1 : tabrix::as_size(Y.attr("shape")[py::int_(1)]);
  // Walking the positions upwards keeps the column order of Y. With 4 input columns, 7 columns in
  // Y and [4, 6] non-constant, the choice is [0, 1, 2, 3, 4, 6].
  py::list final_indices;
  for (Py_ssize_t i = 0; i < ncols_y; ++i) {
    if (i < ncols_x || tabrix::contains(non_const_indices_Y, py::int_(i))) final_indices.append(py::int_(i));
  }
  return final_indices;
}

}  // namespace

PYBIND11_MODULE(calendarize, m) {
  py::module_ mod = m;
  m.attr("np") = tabrix::imported("numpy");
  py::module_ sklearn_base = py::module_::import("sklearn.base");
  m.attr("BaseEstimator") = sklearn_base.attr("BaseEstimator");
  m.attr("TransformerMixin") = sklearn_base.attr("TransformerMixin");
  m.attr("DateDatasetDetector") =
      py::module_::import("tabrix.detectors.date_time.calendarspot").attr("DateDatasetDetector");
  m.attr("apply_date_aggregations") =
      py::module_::import("tabrix.transformers.date_time.calendarkit").attr("apply_date_aggregations");
  m.attr("LanePick") = py::module_::import("tabrix.transformers.exportable").attr("LanePick");
  py::module_ arrkit = py::module_::import("tabrix.utils.arrkit");
  for (const char* name : {"global_missing_values_reference_list", "get_constant_column_indices_missingvalues",
                           "transform_row"})
    m.attr(name) = arrkit.attr(name);

  tabrix::ClassBuilder(mod, "CalendarOp", py::make_tuple(m.attr("BaseEstimator"), m.attr("TransformerMixin")))
      .doc(kDoc)
      .method("__init__",
              {{"date_column_indices", py::none()}, {"options", py::none()},
               {"delete_source_columns", py::bool_(true)}, {"column_headers_list", py::none()},
               {"missing_values_reference_list", py::none()}, {"activate_flag", py::bool_(true)},
               {"float32_processing_flag", py::bool_(true)}},
              [mod](py::handle self, Args& a) -> py::object {
                // A new list for each instance, so that changing the options of one object cannot
                // alter the default of another.
                py::list all_options;
                all_options.append("all");
                py::setattr(self, "float32_processing_flag", a["float32_processing_flag"]);
                py::setattr(self, "missing_values_reference_list",
                            or_default(a["missing_values_reference_list"],
                                       mod.attr("global_missing_values_reference_list")));
                // An empty list means that the columns have no names. The aggregation then returns
                // no names either, and fit ends before choosing columns.
                py::setattr(self, "column_headers_list", or_default(a["column_headers_list"], py::list()));
                py::setattr(self, "columns_added_flag", py::bool_(false));
                py::setattr(self, "options", or_default(a["options"], all_options));
                py::setattr(self, "delete_source_columns", a["delete_source_columns"]);
                py::setattr(self, "activate_flag", a["activate_flag"]);
                py::setattr(self, "date_column_indices", a["date_column_indices"]);
                py::setattr(self, "new_column_headers_list", py::list());
                return py::none();
              })
      .method("fit",
              {"X", {"y", py::none()}, {"column_headers_list", py::none()},
               {"missing_values_reference_list", py::none()}},
              [mod](py::handle self, Args& a) -> py::object {
                py::object X = a["X"];
                // Lists passed to fit replace those given at construction and stay on the object,
                // so transform works with them too.
                if (!a["column_headers_list"].is_none())
                  py::setattr(self, "column_headers_list", a["column_headers_list"]);
                if (!a["missing_values_reference_list"].is_none())
                  py::setattr(self, "missing_values_reference_list", a["missing_values_reference_list"]);
                py::object shape = X.attr("shape");
                py::setattr(self, "num_rows", shape[py::int_(0)]);
                py::setattr(self, "num_columns", shape[py::int_(1)]);
                // A switched-off object records the shape of X and nothing more; transform then
                // hands its input back as it came.
                if (!tabrix::truthy(self.attr("activate_flag"))) return py::reinterpret_borrow<py::object>(self);

                // Detection runs only when no indices are set. What it finds goes into the same
                // attribute, so transform uses the training columns, and a later fit keeps them
                // unless the attribute is None again.
                if (self.attr("date_column_indices").is_none()) {
                  py::object detector = mod.attr("DateDatasetDetector")(
                      X, a["y"], py::arg("missing_values_reference_list") = self.attr("missing_values_reference_list"));
                  detector.attr("detect")();
                  py::setattr(self, "date_column_indices", detector.attr("get_date_columns_indices")());
                }

                // The training data goes through the full aggregation just to see which new
                // columns vary; the array itself is not kept.
                py::tuple result = aggregate(mod, self, X);
                py::object Y = result[0];
                py::object names = result[1];
                // Equal counts end fit without a column choice, for example when there are no
                // names or no date columns. The same comparison in transform decides whether
                // lanepick is read, so the two tests have to stay alike.
                if (py::len(names) == py::len(self.attr("column_headers_list")))
                  return py::reinterpret_borrow<py::object>(self);

                py::list final_indices = kept_positions(mod, self, X, Y, names);
                py::setattr(self, "lanepick", mod.attr("LanePick")(py::arg("columns_indices_list") = final_indices));
                return py::reinterpret_borrow<py::object>(self);
              })
      .method("transform", {"X"},
              [mod](py::handle self, Args& a) -> py::object {
                py::object X = a["X"];
                // The dimension check comes before the activate_flag test, so a one-dimensional X
                // raises even on a switched-off object.
                if (assertions_on()) {
                  py::object ndim = X.attr("ndim");
                  if (!tabrix::truthy(tabrix::compare(ndim, Py_EQ, py::int_(2)))) {
                    py::object message = py::str("X should be 2 dimensional but given: ") + py::str(ndim) +
                                         py::str(" dimensions.");
                    tabrix::raise(PyExc_AssertionError, message);
                  }
                }
                if (!tabrix::truthy(self.attr("activate_flag"))) return X;

                py::tuple result = aggregate(mod, self, X);
                py::object Y = result[0];
                py::object names = result[1];
                py::object known = self.attr("column_headers_list");
                // The choice made in fit is applied as it stands, whatever the values in this
                // batch: a column that is constant here but varied in training stays, which keeps
                // the output width stable between calls.
                if (py::len(names) != py::len(known)) {
                  py::object lanepick = self.attr("lanepick");
                  Y = lanepick.attr("fit_transform")(Y);
                  // The picked row comes back as a numpy row; its entries as plain Python values.
                  py::object row = mod.attr("transform_row")(lanepick, names);
                  names = py::hasattr(row, "tolist") ? py::list(row.attr("tolist")()) : py::list(row);
                }
                // Counted again because the pick may have shortened the names: 3 known names can
                // grow to 6 and fall back to 3 when the sources are kept and every new column was
                // constant in training. The flag is then false.
                const bool added = py::len(names) != py::len(known);
                py::setattr(self, "new_column_headers_list", added ? names : known);
                py::setattr(self, "columns_added_flag", py::bool_(added));
                return Y;
              })
      .finish();
}
