// tabrix.utils.arrkit: topic files. Each adds its names to the module; the
// module file calls them in the module's definition order.
#pragma once
#include <pybind11/pybind11.h>

namespace tabrix::arrkit {
namespace py = pybind11;

// setValueOrDefault, Velt_raise_exception
void add_basics(py::module_& m);
// numpy_whatis
void add_whatis(py::module_& m);
// numpy_select_columns, numpy_flatten_column, numpy_remove_second_dim, reorder
void add_columns(py::module_& m);
// isint, isfloat, numpy_numparse, numpy_truthnum, convert_float32,
// numpy_isintstr, numpy_column_float2str
void add_numstrings(py::module_& m);
// compress_string, compress_str_column
void add_compress(py::module_& m);
// numpy_replace_values, numpy_compute_missing_indicator, numpy_isin, indicator_mask
void add_masks(py::module_& m);
// get_unique_values, numpy_is_column_monotonic_increasing/_decreasing,
// numpy_is_column_datetime
void add_unique(py::module_& m);
// numpy_get_categories
void add_categories(py::module_& m);
// FCplus
void add_fcplus(py::module_& m);
// DatasetS
void add_datasets(py::module_& m);
// get_constant_column_indices_missingvalues, transform_row
void add_constcols(py::module_& m);

}  // namespace tabrix::arrkit
