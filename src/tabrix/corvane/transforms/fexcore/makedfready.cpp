// MakeDFReady: keeps the numeric columns of a frame, by position.
#include "tabrix/corvane/transforms/fexcore/common.hpp"
#include "tabrix/corvane/transforms/fexcore/fexcore.hpp"

namespace fexcore {
namespace {

using tabrix::Args;


// Runs `fn`; an error it raises gets `caught` as its context, as an error
// raised inside an except block would.
template <class Fn>
void in_handler_of(const py::object& caught, Fn&& fn) {
  try {
    fn();
  } catch (py::error_already_set& error) {
    PyObject* value = error.value().ptr();
    // PyException_SetContext steals a reference, hence the inc_ref: the caller's handle keeps its
    // own. The context is set just when the error has none yet.
    if (PyException_GetContext(value) == nullptr) PyException_SetContext(value, caught.inc_ref().ptr());
    else Py_DECREF(PyException_GetContext(value));
    // Rethrows the same error with its context attached, so a failure while logging replaces the
    // exception that was being reported.
    throw;
  }
}

py::object transform(py::handle self, Args& args) {
  // run_ is None from construction until fit sets it, so this rejects a transform before the first
  // fit.
  if (py::object(self.attr("run_")).is_none()) tabrix::raise(PyExc_ValueError, "MakeDFReady issue");
  py::object X = args["X"];
  try {
    py::object iloc = X.attr("iloc");
    // Selection goes by position, not by label. X must therefore have its columns in the order
    // seen at fit; with kept positions [0, 2], the first and third columns are returned whatever
    // they are called.
    return iloc[py::make_tuple(full_slice(), self.attr("numeric_colids_"))];
  } catch (py::error_already_set& error) {
    py::object caught = error.value();
    in_handler_of(caught, [&] {
      logger().attr("error")(py::str("present columns: ") + py::str(py::int_(py::len(X.attr("columns")))));
      logger().attr("error")(py::str("numeric columns to keep") + py::str(self.attr("numeric_colids_")));
    });
    // The exception is built by hand so that the original error can be attached as its context
    // before raising; Python then shows both in the traceback.
    py::object raised = tabrix::imported("builtins").attr("Exception")("Issue in MakeDFReady.transform");
    PyException_SetContext(raised.ptr(), caught.inc_ref().ptr());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
    throw py::error_already_set();
  }
}

py::object fit(py::handle self, Args& args) {
  py::setattr(self, "run_", py::bool_(true));
  // Wrapping the input lets fit accept arrays as well as frames, since iloc and columns are needed
  // below.
  py::object frame = module().attr("pd").attr("DataFrame")(args["X"]);
  const auto n = static_cast<py::ssize_t>(py::len(frame.attr("columns")));
  py::list kept;
  // The list is stored first and filled through the same object. A second fit starts from a new
  // list, so old positions do not pile up.
  py::setattr(self, "numeric_colids_", kept);
  py::object iloc = frame.attr("iloc");
  py::object full = full_slice();
  for (py::ssize_t i = 0; i < n; ++i) {
    try {
      py::object column = iloc[py::make_tuple(full, i)];
      py::object numeric = module().attr("TableKit").attr("NumericDataTypes")();
      // The dtype is compared by its text, such as "int64", against the names in NumericDataTypes.
      if (numeric.contains(py::str(column.attr("dtype")))) kept.append(i);
    } catch (py::error_already_set&) {
      // An odd column is left out; the rest are still examined.
      logger().attr("debug")(py::str(iloc[py::make_tuple(full, i)]));
      logger().attr("debug")(py::str("colname=") + py::str(frame.attr("columns")[py::int_(i)]));
    }
  }
  return py::reinterpret_borrow<py::object>(self);
}

}  // namespace

void add_make_df_ready(py::module_& m) {
  tabrix::ClassBuilder(m, "MakeDFReady")
      .method("__init__", {},
              [](py::handle self, Args&) {
                py::str name = py::str("SkReady-{}").format(text_of(module().attr("uuid").attr("uuid4")()));
                // One generated text serves as name, uid and long_name. The random UUID part keeps
                // two instances apart.
                py::setattr(self, "name", name);
                py::setattr(self, "uid", name);
                py::setattr(self, "long_name", name);
                py::setattr(self, "run_", py::none());
                return py::none();
              })
      .method("fit", {"X", "y"}, fit)
      .method("transform", {"X", {"n_jobs", py::int_(1)}}, transform)
      .finish();
}

}  // namespace fexcore
