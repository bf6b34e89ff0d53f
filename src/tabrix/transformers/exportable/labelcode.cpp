// tabrix.transformers.exportable.labelcode: LabelCode, categorical columns
// coded by an ordinal or one-hot encoder, with a warned retry for categories
// not seen at fit.
#include "tabrix/transformers/exportable/frame.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

constexpr const char* kUnknownPrefix = "Found unknown categories";

bool equals(py::handle value, const char* text) {
  return tabrix::truthy(tabrix::compare(value, Py_EQ, py::str(text)));
}

// The encoder `encoding` names, built from the given settings.
py::object build_encoder(py::handle mod, py::handle encoding, py::handle categories, py::handle dtype,
                         py::handle handle_unknown) {
  if (equals(encoding, "onehot") || equals(encoding, "onehot-dense")) {
    py::object sparse = tabrix::compare(encoding, Py_EQ, py::str("onehot"));
    return mod.attr("OneHotEncoder")(py::arg("categories") = categories, py::arg("sparse_output") = sparse,
                                     py::arg("dtype") = dtype, py::arg("handle_unknown") = handle_unknown);
  }
  return mod.attr("OrdinalEncoder")(py::arg("categories") = categories, py::arg("dtype") = dtype);
}

// Runs `step` as if inside `except ... as handled`: an error it raises
// carries `handled` as its context.
template <class Step>
auto while_handling(const py::error_already_set& handled, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (py::error_already_set& error) {
    if (!PyException_GetContext(error.value().ptr()))
      PyException_SetContext(error.value().ptr(), py::object(handled.value()).release().ptr());
    else
      Py_DECREF(PyException_GetContext(error.value().ptr()));
    throw;
  }
}

// Whether the installed release words its unknown-category error the way
// the warning text is cut from.
bool known_message_form(py::handle mod) {
  py::object versions = mod.attr("sklearn_version_list");
  py::object major = versions[py::int_(0)];
  if (equals(major, "1")) return true;
  if (!equals(major, "0")) return false;
  py::object minor = tabrix::imported("builtins").attr("int")(versions[py::int_(1)]);
  return tabrix::truthy(tabrix::compare(minor, Py_GT, py::int_(23)));
}

// The error text without its bracketed list of categories: the text up to
// the first "[", then what follows the first "]" after it up to the next "]".
py::object warning_text(const py::str& message) {
  py::list pieces = message.attr("split")("[");
  py::list tail = py::reinterpret_borrow<py::object>(pieces[py::int_(1)]).attr("split")("]");
  return pieces[py::int_(0)] + tail[py::int_(1)];
}

// The encoder's transform with one attribute set for the call only.
py::object transform_with(py::handle encoder, py::handle X, std::initializer_list<std::pair<const char*, py::object>> settings) {
  std::vector<std::pair<const char*, py::object>> saved;
  for (auto& [name, value] : settings) {
    saved.emplace_back(name, encoder.attr(name));
    py::setattr(encoder, name, value);
  }
  auto restore = [&] {
    for (auto& [name, value] : saved) py::setattr(encoder, name, value);
  };
  py::object Y;
  try {
    Y = encoder.attr("transform")(X);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return Y;
}

}  // namespace

PYBIND11_MODULE(labelcode, m) {
  py::module_ mod = m;
  m.attr("warnings") = tabrix::imported("warnings");
  exportable::bind_frame_names(mod);
  m.attr("Literal") = py::module_::import("typing").attr("Literal");
  py::module_ preprocessing = py::module_::import("sklearn.preprocessing");
  m.attr("OneHotEncoder") = preprocessing.attr("OneHotEncoder");
  m.attr("OrdinalEncoder") = preprocessing.attr("OrdinalEncoder");
  py::module_ debug = py::module_::import("tabrix.transformers.exportable._debug");
  m.attr("global_sklearn_version_family") = debug.attr("global_sklearn_version_family");
  m.attr("sklearn_version_list") = debug.attr("sklearn_version_list");

  tabrix::ClassBuilder cls = exportable::exportable_class(mod, "LabelCode");
  cls.doc("\n    This is a template for classes\n    ");
  cls.init({"encoding", "categories", "dtype", "handle_unknown",
            {"sklearn_version_family", m.attr("global_sklearn_version_family")},
            {"activate_flag", py::bool_(true)}},
           [mod](py::handle self, Args& a) {
             py::setattr(self, "encoder",
                         build_encoder(mod, a["encoding"], a["categories"], a["dtype"], a["handle_unknown"]));
             return py::none();
           });
  exportable::add_frame(
      cls, mod, {.name = "LabelCode", .fit_asserts_2d = true, .switch_name = "activate_flag"},
      [mod](py::handle self, const py::object& X, const py::object& y) {
        if (!tabrix::truthy(self.attr("activate_flag"))) return;
        // Built from the parameters as they are now, so set_params reaches it.
        py::setattr(self, "encoder",
                    build_encoder(mod, self.attr("encoding"), self.attr("categories"), self.attr("dtype"),
                                  self.attr("handle_unknown")));
        self.attr("encoder").attr("fit")(X, y);
        py::setattr(self, "categories_found", self.attr("encoder").attr("categories_"));
      },
      [mod](py::handle self, const py::object& X) -> py::object {
        py::object encoder = self.attr("encoder");
        try {
          return encoder.attr("transform")(X);
        } catch (py::error_already_set& error) {
          if (!error.matches(PyExc_ValueError)) throw;
          py::str message(error.value());
          const bool retry = while_handling(error, [&] {
            return tabrix::truthy(message.attr("startswith")(kUnknownPrefix)) && known_message_form(mod);
          });
          if (!retry) throw;
          // An ordinal code for an unseen category must be one no category
          // has: NaN, which only a float output can hold.
          const bool ordinal = py::isinstance(encoder, mod.attr("OrdinalEncoder"));
          if (ordinal && !equals(tabrix::imported("numpy").attr("dtype")(encoder.attr("dtype")).attr("kind"), "f"))
            throw;
          return while_handling(error, [&] {
            mod.attr("warnings").attr("warn")(warning_text(message), tabrix::imported("builtins").attr("Warning"));
            if (ordinal) {
              return transform_with(encoder, X, {{"handle_unknown", py::str("use_encoded_value")},
                                                 {"unknown_value", py::float_(std::nan(""))}});
            }
            return transform_with(encoder, X, {{"handle_unknown", py::str("ignore")}});
          });
        }
      });
  py::object label_code = cls.finish();
  label_code.attr("__init__").attr("__annotations__")["encoding"] =
      py::str("Literal['ordinal', 'onehot', 'onehot-dense']");
}
