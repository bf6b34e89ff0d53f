import importlib

import pytest


class Recorder:
    """Stands in for the debug logger: keeps each message."""

    def __init__(self):
        self.messages = []

    def debug(self, message):
        self.messages.append(message)


@pytest.fixture
def log(monkeypatch):
    """log("narrowcast") patches that module's logger and switches; returns the recorder."""

    def patch(module_leaf, timings=False, transform_return=False):
        module = importlib.import_module(f"tabrix.transformers.exportable.{module_leaf}")
        recorder = Recorder()
        monkeypatch.setattr(module, "logger", recorder)
        monkeypatch.setattr(module, "debug_timings", timings)
        monkeypatch.setattr(module, "debug_transform_return", transform_return)
        return recorder

    return patch
