// Column meta-data of the feature-selection operators: the names and dtypes
// of the input columns, handed in with set_meta_data and re-indexed by each
// transform to the columns that the selector kept.
#pragma once
#include "native/pemaop.hpp"
#include "native/pyutil.hpp"

namespace selmeta {
namespace py = pybind11;

inline constexpr const char* keys[] = {"column_names", "column_dtypes"};

enum class Reindex {
  always,               // every transform, so a second one works on the reduced lists
  when_length_differs,  // only a list not already one entry per kept column
};

// The transform hook. The re-indexing is best effort: an ordinary failure
// (an index past the end, a value without items or length) ends it silently,
// keeping what it already replaced, and the selection is returned all the same.
inline auto reindex(Reindex when) {
  return [when](py::handle self, py::handle, py::object result) {
    try {
      for (const char* key : keys) {
        if (!py::hasattr(self, key)) continue;
        py::object values = self.attr(key);
        py::object kept = self.attr("_wrapped_model").attr("cols_to_keep_final_");
        if (when == Reindex::when_length_differs && py::len(values) == py::len(kept)) continue;
        py::list picked;
        for (py::handle i : kept) picked.append(values[i]);
        py::setattr(self, key, picked);
      }
    } catch (py::error_already_set& error) {
      if (!tabrix::is_ordinary(error)) throw;
    }
    return result;
  };
}

inline void add_methods(tabrix::ClassBuilder& impl) {
  impl.method("set_meta_data", {"meta_data_dict"},
              [](py::handle self, tabrix::Args& args) {
                py::object meta = args["meta_data_dict"];
                for (const char* key : keys) {
                  if (tabrix::contains(meta.attr("keys")(), py::str(key))) py::setattr(self, key, meta[py::str(key)]);
                }
                return py::none();
              })
      .method("get_transform_meta_output", {}, [](py::handle self, tabrix::Args&) {
        py::dict out;
        for (const char* key : keys) {
          if (py::hasattr(self, key)) out[key] = self.attr(key);
        }
        return py::object(out);
      });
}

// The fit input requires the target.
inline constexpr const char* data = R"({
  "input_fit": {"$Object": {"additionalProperties": false, "required": ["X", "y"],
                            "X": "@2d", "y": {"$Array": {"items": "@any", "desc": "Target values."}}}},
  "input_transform": {"$Object": {"additionalProperties": false, "required": ["X"], "X": "@2d"}},
  "output_transform": {"$Array": {"desc": "Features; the outer array is over samples.", "items": "@1d"}}
})";

}  // namespace selmeta
