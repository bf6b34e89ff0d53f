// The fit and transform frame shared by the exportable preprocessing
// transformers: input checks, the size messages, optional timing, the
// pass-through switch and the return message. Each class declares only its
// own work and where it differs from the rule.
#pragma once
#include <functional>
#include <string>
#include <utility>

#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace exportable {
namespace py = pybind11;

struct Frame {
  const char* name;                   // message prefix; a subclass keeps it
  bool fit_asserts_2d = false;
  bool fit_messages = true;           // false: fit neither logs nor times
  bool transform_asserts_2d = false;
  const char* switch_name = nullptr;  // none: transform always passes X through
};

// The class's own work; each tests its switch in fit itself where it has one.
using FitWork = std::function<void(py::handle self, const py::object& X, const py::object& y)>;
using TransformWork = std::function<py::object(py::handle self, const py::object& X)>;

namespace detail {

// `assert` is skipped under `python -O`, as the interpreter skips it.
inline bool assertions_on() {
  static const bool on = tabrix::as_int64(tabrix::imported("sys").attr("flags").attr("optimize")) == 0;
  return on;
}

inline void assert_2d(py::handle X) {
  if (!assertions_on()) return;
  if (!tabrix::truthy(tabrix::compare(X.attr("ndim"), Py_EQ, py::int_(2)))) {
    PyErr_SetNone(PyExc_AssertionError);
    throw py::error_already_set();
  }
}

// "<rows>x<columns>", every trailing dimension folded into the columns.
// Built on every call, whatever the logger then does with the message.
inline std::string size_text(py::handle A) {
  py::object rows = A.attr("shape")[py::int_(0)];
  py::object folded = A.attr("reshape")(rows, -1);
  py::object columns = folded.attr("shape")[py::int_(1)];
  return std::string(py::str(rows)) + "x" + std::string(py::str(columns));
}

inline void log(py::handle mod, const std::string& message) {
  mod.attr("logger").attr("debug")(py::str(message));
}

// Runs `work` between the start and end messages of `step` ("fit",
// "transform"), timing it when the module's debug_timings is on. The end
// message describes `end_of(result)`.
template <class Work, class EndOf>
py::object logged(py::handle mod, const std::string& name, const char* step, py::handle X, Work&& work,
                  EndOf&& end_of) {
  log(mod, name + ": Starting " + step + "(" + size_text(X) + ")");
  py::object start_time;
  if (tabrix::truthy(mod.attr("debug_timings"))) start_time = mod.attr("time")();
  py::object result = work();
  if (tabrix::truthy(mod.attr("debug_timings"))) {
    // Switched on during the work: no start to measure from.
    if (!start_time) {
      tabrix::raise(PyExc_UnboundLocalError,
                    "cannot access local variable 'start_time' where it is not associated with a value");
    }
    py::object elapsed_time = mod.attr("time")() - start_time;
    log(mod, name + ": Ending " + step + "(" + size_text(end_of(result)) + "), elapsed_time (s): " +
                 std::string(py::str(elapsed_time)));
  } else {
    log(mod, name + ": Ending " + step + "(" + size_text(end_of(result)) + ")");
  }
  return result;
}

}  // namespace detail

// Module-level names every exportable module binds at import; the frame
// reads them from the module at each use, so rebinding one there counts.
inline void bind_frame_names(py::module_& m) {
  m.attr("time") = tabrix::imported("time").attr("time");
  py::module_ base = py::module_::import("sklearn.base");
  m.attr("BaseEstimator") = base.attr("BaseEstimator");
  m.attr("TransformerMixin") = base.attr("TransformerMixin");
  m.attr("check_array") = py::module_::import("sklearn.utils").attr("check_array");
  m.attr("validation") = py::module_::import("sklearn.utils.validation");
  py::module_ debug = py::module_::import("tabrix.transformers.exportable._debug");
  for (const char* name : {"debug_timings", "debug_transform_return", "logger"})
    m.attr(name) = debug.attr(name);
}

// A class with the bases BaseEstimator and TransformerMixin, in this order.
inline tabrix::ClassBuilder exportable_class(py::module_& m, const char* name) {
  return tabrix::ClassBuilder(m, name, py::make_tuple(m.attr("BaseEstimator"), m.attr("TransformerMixin")));
}

// Declares fit(X, y=None) and transform(X) around the class's work.
inline void add_frame(tabrix::ClassBuilder& cls, py::module_ mod, Frame frame, FitWork fit_work,
                      TransformWork transform_work) {
  const std::string name = frame.name;
  cls.method("fit", {"X", {"y", py::none()}}, [mod, frame, name, fit_work](py::handle self, tabrix::Args& a) {
    py::object X = a["X"], y = a["y"];
    if (frame.fit_asserts_2d) detail::assert_2d(X);
    mod.attr("validation").attr("validate_data")(self, py::arg("X") = X, py::arg("y") = y,
                                                 py::arg("reset") = true, py::arg("skip_check_array") = true,
                                                 py::arg("ensure_2d") = true);
    auto work = [&]() -> py::object {
      if (fit_work) fit_work(self, X, y);
      return py::none();
    };
    if (frame.fit_messages) {
      detail::logged(mod, name, "fit", X, work, [&](const py::object&) -> py::handle { return X; });
    } else {
      work();
    }
    return py::reinterpret_borrow<py::object>(self);
  });

  cls.method("transform", {"X"}, [mod, frame, name, transform_work](py::handle self, tabrix::Args& a) {
    py::object X = a["X"];
    if (frame.transform_asserts_2d) detail::assert_2d(X);
    // A check only: the work sees X as the caller gave it.
    mod.attr("check_array")(X, py::arg("ensure_min_features") = 1, py::arg("ensure_min_samples") = 1,
                            py::arg("dtype") = py::none(), py::arg("force_all_finite") = "allow-nan",
                            py::arg("accept_sparse") = true);
    if (py::hasattr(self, "n_features_in_")) {
      mod.attr("validation").attr("validate_data")(self, py::arg("X") = X, py::arg("reset") = false,
                                                   py::arg("skip_check_array") = true, py::arg("ensure_2d") = true);
    }
    py::object Y = detail::logged(
        mod, name, "transform", X,
        [&]() -> py::object {
          if (frame.switch_name && tabrix::truthy(self.attr(frame.switch_name))) return transform_work(self, X);
          return X;
        },
        [](const py::object& result) -> py::handle { return result; });
    if (tabrix::truthy(mod.attr("debug_transform_return"))) {
      py::object format = tabrix::imported("builtins").attr("format");
      std::string text = std::string(py::str(py::type::handle_of(self).attr("__name__"))) + ".transform(" +
                         std::string(py::str(format(X, ""))) + ")->" + std::string(py::str(format(Y, "")));
      detail::log(mod, text);
    }
    return Y;
  });
}

}  // namespace exportable
