// setValueOrDefault and the logged error raiser.
#include "native/pyclass.hpp"
#include "native/pyutil.hpp"
#include "tabrix/utils/arrkit/arrkit.hpp"

namespace tabrix::arrkit {

namespace {

// Python equality against a name, so exception_type has to be given as text: the class ValueError
// itself equals none of the names and ends up as a plain Exception.
bool equals_text(py::handle value, const char* text) {
  return tabrix::truthy(tabrix::compare(value, Py_EQ, py::str(text)));
}

}  // namespace

void add_basics(py::module_& m) {
  tabrix::def(m, "setValueOrDefault", {"variable", "def_value"}, [](tabrix::Args& a) -> py::object {
    // Only None selects the default; 0, False and an empty string count as set values and come
    // back unchanged.
    return a[0].is_none() ? a[1] : a[0];
  });

  tabrix::def(m, "Velt_raise_exception",
              {{"error_message", py::none()},
               {"exception_type", py::str("Exception")},
               {"exception_obj", py::none()},
               {"exception_trace_flag", py::bool_(false)},
               {"logger_error_flag", py::bool_(true)}},
              [m](tabrix::Args& a) -> py::object {
                py::object message = a["error_message"];
                if (message.is_none()) message = py::str("Exception raised!\n");
                py::object exception_obj = a["exception_obj"];
                // The trace needs both the exception object and the flag. Its lines already end in
                // newlines, hence the empty separator in the join.
                if (!exception_obj.is_none() && tabrix::truthy(a["exception_trace_flag"])) {
                  py::object lines = m.attr("traceback").attr("format_exception")(exception_obj);
                  py::object trace = py::str("").attr("join")(lines);
                  message = message + trace;
                  message = message + py::str("\nExiting ...");
                }
                // Logging comes before the raise, so the message is recorded even when the caller
                // catches the error.
                if (tabrix::truthy(a["logger_error_flag"])) m.attr("logger").attr("error")(message);
                py::object type = a["exception_type"];
                // Stays in force for every type name not matched below.
                PyObject* cls = PyExc_Exception;
                if (equals_text(type, "FileNotFoundError")) cls = PyExc_FileNotFoundError;
                else if (equals_text(type, "ValueError")) cls = PyExc_ValueError;
                else if (equals_text(type, "TypeError")) cls = PyExc_TypeError;
                py::object error = py::reinterpret_borrow<py::object>(cls)(message);
                // The error must be pending in the interpreter before the throw, because
                // error_already_set picks it up from there. No path returns a value.
                PyErr_SetObject(cls, error.ptr());
                throw py::error_already_set();
              });
}

}  // namespace tabrix::arrkit
