// tabrix.transformers.exportable.zscale: a standard scaler that can be
// switched off.
#include "tabrix/transformers/exportable/frame.hpp"

namespace py = pybind11;
using tabrix::Args;

namespace {

// The scaler settings, under the names the constructor takes them by, and
// the StandardScaler keyword each becomes.
constexpr std::pair<const char*, const char*> kSettings[] = {
    {"num_scaler_copy", "copy"},
    {"num_scaler_with_mean", "with_mean"},
    {"num_scaler_with_std", "with_std"},
};

// The object's scaler settings as StandardScaler keywords; a setting the
// object does not hold (built with the switch off) keeps True.
py::dict scaler_keywords(py::handle self) {
  py::dict keywords;
  for (auto [setting, keyword] : kSettings)
    keywords[keyword] = py::hasattr(self, setting) ? py::object(self.attr(setting)) : py::object(py::bool_(true));
  return keywords;
}

}  // namespace

PYBIND11_MODULE(zscale, m) {
  py::module_ mod = m;
  exportable::bind_frame_names(mod);
  m.attr("StandardScaler") = py::module_::import("sklearn.preprocessing").attr("StandardScaler");

  tabrix::ClassBuilder cls = exportable::exportable_class(mod, "ZScale");
  cls.doc("\n    This transformer implements an optional StandardScaler.\n"
          "    It acts as a StandardScaler() if use_scaler_flag is True.\n"
          "    Otherwise it returns the input numpy array unchanged\n    ");
  cls.init({{"use_scaler_flag", py::bool_(true)}, "**kwargs"}, [mod](py::handle self, Args& a) {
    if (!tabrix::truthy(self.attr("use_scaler_flag"))) return py::none();
    py::dict kwargs = a["kwargs"];
    for (auto [setting, keyword] : kSettings) {
      (void)keyword;
      py::setattr(self, setting, kwargs.contains(setting) ? py::object(kwargs[setting]) : py::object(py::bool_(true)));
    }
    py::setattr(self, "scaler", mod.attr("StandardScaler")(**scaler_keywords(self)));
    return py::none();
  });
  // The scaler settings live outside the signature (they come as keywords),
  // so they are reported here; clone and set_params then carry them.
  cls.method("get_params", {{"deep", py::bool_(true)}}, [](py::handle self, Args& a) -> py::object {
    py::dict params = tabrix::super_of(a.owner(), self).attr("get_params")(py::arg("deep") = a["deep"]);
    for (auto [setting, keyword] : kSettings) {
      (void)keyword;
      if (py::hasattr(self, setting)) params[setting] = self.attr(setting);
    }
    return params;
  });
  exportable::add_frame(
      cls, mod, {.name = "ZScale", .fit_asserts_2d = true, .fit_messages = false, .switch_name = "use_scaler_flag"},
      [mod](py::handle self, const py::object& X, const py::object& y) {
        if (!tabrix::truthy(self.attr("use_scaler_flag"))) return;
        // Settings changed since construction reach the scaler; the switch
        // turned on later gets one.
        if (py::hasattr(self, "scaler")) self.attr("scaler").attr("set_params")(**scaler_keywords(self));
        else py::setattr(self, "scaler", mod.attr("StandardScaler")(**scaler_keywords(self)));
        self.attr("scaler").attr("fit")(X, y);
      },
      [mod](py::handle self, const py::object& X) -> py::object {
        // Switched on after construction and not fitted since: the scaler's
        // own not-fitted error.
        py::object scaler = py::hasattr(self, "scaler") ? py::object(self.attr("scaler"))
                                                        : mod.attr("StandardScaler")(**scaler_keywords(self));
        return scaler.attr("transform")(X);
      });
  py::object zscale = cls.finish();
  zscale.attr("__init__").attr("__doc__") = py::str(
      "\n        Parameters\n        ----------\n"
      "        use_scaler_flag : bool\n"
      "            Act as StandardScaler() if true, do nothing if false. Default is True\n\n"
      "        The keyword parameters below are the parameters of scikit-learn's StandardScaler\n"
      "        (https://scikit-learn.org/stable/modules/generated/sklearn.preprocessing.StandardScaler.html):\n\n"
      "        num_scaler_copy\n"
      "        num_scaler_with_mean\n"
      "        num_scaler_with_std\n        ");
}
