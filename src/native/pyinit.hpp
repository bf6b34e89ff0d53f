// A module whose init fails raises the init's own exception from the import.
//
// pybind11 wraps any exception that escapes PYBIND11_MODULE's body in
// ImportError("initialization failed"), which hides the type a caller would
// catch (a pipeline-library error, a KeyError of a schema path, ...). Its
// handler is this macro, expanded where PYBIND11_MODULE is used, so defining
// it here changes every module: a Python error is restored as it was (the
// same object, traceback included), a C++ exception goes through pybind11's
// registered translators as it would out of any bound function.
#pragma once
#include <pybind11/pybind11.h>

#undef PYBIND11_CATCH_INIT_EXCEPTIONS
#define PYBIND11_CATCH_INIT_EXCEPTIONS              \
  catch (::pybind11::error_already_set & error) {   \
    error.restore();                                \
  }                                                 \
  catch (const std::exception&) {                   \
    ::pybind11::detail::try_translate_exceptions(); \
  }
