// Constant-column indices and the one-row transform.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"

namespace tabrix::arrkit {

// Both functions reach their helpers, get_unique_values and np, through the module at call time,
// so these names need to exist when a call runs, not at registration.
void add_constcols(py::module_& m) {
  tabrix::def(m, "get_constant_column_indices_missingvalues",
              {"X", {"missing_values_reference_list", py::none()}, {"reverse_flag", py::bool_(false)}},
              [m](tabrix::Args& a) -> py::object {
                py::object X = a["X"];
                py::object markers = a["missing_values_reference_list"];
                const bool one_dim = tabrix::truthy(tabrix::compare(X.attr("ndim"), Py_EQ, py::int_(1)));
                // A one-dimensional X has no shape[1], so it is treated as a single column and
                // passed on whole below.
                const Py_ssize_t columns = one_dim ? 1 : py::object(X.attr("shape")[py::int_(1)]).cast<Py_ssize_t>();
                py::list constant;
                for (Py_ssize_t j = 0; j < columns; ++j) {
                  py::object column =
                      columns == 1 ? X : X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
                  py::object unique = m.attr("get_unique_values")(column, py::arg("exclusion_list") = markers);
                  // Markers go in as exclusions, so [5, -1, 5] with marker -1 is meant to leave
                  // one value, 5. A column with no value left is not constant.
                  if (py::len(unique) == 1) constant.append(py::int_(j));
                }
                if (!tabrix::truthy(a["reverse_flag"])) return constant;
                py::list others;
                for (Py_ssize_t j = 0; j < columns; ++j) {
                  if (!tabrix::contains(constant, py::int_(j))) others.append(py::int_(j));
                }
                return others;
              });

  tabrix::def(m, "transform_row", {"transformer", "row"}, [m](tabrix::Args& a) -> py::object {
    py::object row = a["row"];
    // An empty row comes back as the same object, without reaching the transformer.
    if (py::len(row) == 0) return row;
    py::list wrapped;
    // The transformer gets a batch of one row; [0] below takes that row back out.
    wrapped.append(row);
    py::object array = m.attr("np").attr("array")(wrapped);
    if (tabrix::contains(array.attr("shape"), py::int_(0))) return row;
    return a["transformer"].attr("transform")(array)[py::int_(0)];
  });
}

}  // namespace tabrix::arrkit
