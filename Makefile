# Two entry points that work on a fresh machine:
#   make quickstart   set up .venv, build and install tabrix, run examples/quickstart.py
#   make test         set up .venv, build and install tabrix, run the test suite
PYTHON ?= python3
VENV ?= .venv
PY := $(VENV)/bin/python
# Every pip install below takes the pinned versions.
export PIP_CONSTRAINT := $(CURDIR)/constraints.txt

.PHONY: install quickstart test bench

$(PY):
	$(PYTHON) -m venv $(VENV)

# The package builds without isolation, against the pinned build tools in .venv, so
# build/ stays valid between installs and a reinstall recompiles only what changed.
install: $(PY)
	$(PY) -m pip install --quiet pybind11 scikit-build-core cmake ninja
	$(PY) -m pip install --quiet --no-build-isolation ".[test]"

quickstart: install
	$(PY) examples/quickstart.py

# A worker per core the process may use (pytest-xdist); tests marked with one xdist_group share a worker
# (loadgroup). Exit code 5 ("no tests collected") fails the run only when test files exist.
test: install
	$(PY) -m pytest -n auto --dist loadgroup; rc=$$?; \
	if [ $$rc -eq 5 ] && [ -z "$$(find tests -name 'test_*.py' 2>/dev/null)" ]; then rc=0; fi; \
	exit $$rc

bench: install
	$(PY) bench/run.py
