// tabrix.corvane.transforms.fexcore: the topic files that make up the module.
// Each add_<topic>(m) creates its classes or functions and binds them on the
// module; fexcore.cpp calls them in the module's class order.
#pragma once
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"

namespace fexcore {
namespace py = pybind11;

// --- search spaces, tables, stateless transforms, selectors -------------
void add_resolve_basic_datatypes(py::module_& m);  // tablekit.cpp
void add_search_space(py::module_& m);             // search_space.cpp: the three descriptors
void add_dataset_s(py::module_& m);                // dataset.cpp
void add_make_df_ready(py::module_& m);            // makedfready.cpp
void add_selectors(py::module_& m);                // selectors.cpp: SelA, SelB, SelC
void add_relay(py::module_& m);                    // passthrough.cpp
void add_tablekit(py::module_& m);                 // tablekit.cpp
void add_idle_pass(py::module_& m);                // passthrough.cpp
void add_unomap(py::module_& m);                   // unomap.cpp
void add_duomap(py::module_& m);                   // duomap.cpp

// --- state-based transforms, registry, name lists -----------------------
void add_sieve(py::module_& m);          // sieve.cpp
void add_freemap(py::module_& m);        // freemap.cpp
void add_unofit(py::module_& m);         // unofit.cpp
void add_tb2(py::module_& m);            // tb2.cpp
void add_wholemap(py::module_& m);       // wholemap.cpp
void add_transformbase(py::module_& m);  // registry.cpp: TransformBase, GetTransformObj
void add_transform_name_lists(tabrix::ClassBuilder& cls);  // names.cpp: the name lists of TransformBase

}  // namespace fexcore
