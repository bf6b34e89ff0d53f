import copy
import inspect
import logging
import pickle

import pytest

from tabrix.detectors import basespot, tinyspot
from tabrix.detectors.basespot import TabrixDetector
from tabrix.detectors.tinyspot import TinySpot


class Answer(TinySpot):
    def __init__(self, answer=False):
        self.answer = answer

    def detect(self):
        self.found_ = self.answer
        return self.answer


class Failing(TinySpot):
    def __init__(self, error):
        self.error = error

    def detect(self, *args, **kwargs):
        raise self.error


class Echo(TinySpot):
    def detect(self, X, *, flag=None):
        self.seen = (X, flag)
        return True


class Direct(TabrixDetector):
    def detect(self):
        return super().detect()


class DirectSpot(TinySpot):
    def detect(self):
        return super().detect()


def invalid_warnings(caplog):
    return [r for r in caplog.records if r.name == "tabrix" and r.getMessage() == "The detector is invalid."]


def test_shape():
    assert TabrixDetector.__bases__ == (basespot.abc.ABC,)
    assert TabrixDetector.__doc__ == (
        "A detector determines if the data has some particular feature, such as if it is sparse or dense"
    )
    assert inspect.signature(TabrixDetector.detect).return_annotation is bool
    assert TinySpot.__bases__ == (TabrixDetector,) and TinySpot.__doc__ is None
    assert tinyspot.logger is logging.getLogger("tabrix")
    assert str(inspect.signature(TinySpot.is_valid)) == "(self, *args, **kwargs) -> bool"


@pytest.mark.parametrize("cls", [TabrixDetector, TinySpot])
def test_abstract_bases_refuse_instances(cls):
    with pytest.raises(TypeError, match="abstract"):
        cls()


def test_a_class_made_by_type_stays_abstract_until_complete():
    # how the native class builder creates subclasses: type(name, bases, namespace)
    Bare = type("Bare", (TinySpot,), {})
    assert type(Bare) is type(TabrixDetector)
    with pytest.raises(TypeError, match="abstract"):
        Bare()
    Done = type("Done", (TinySpot,), {"detect": lambda self: False})
    assert Done().is_valid() is True


def test_base_detect_raises_without_message():
    with pytest.raises(NotImplementedError) as info:
        Direct().detect()
    assert info.value.args == ()


def test_is_valid_reports_that_detection_ran(caplog):
    detector = Answer(False)
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        assert detector.is_valid() is True
    assert detector.found_ is False and not invalid_warnings(caplog)


def test_is_valid_passes_arguments_on():
    detector = Echo()
    assert detector.is_valid([1, 2], flag="x") is True
    assert detector.seen == ([1, 2], "x")


@pytest.mark.parametrize(
    "detector, args, error",
    [
        (Failing(ValueError("bad data")), (), ValueError),
        (Answer(), ("extra",), TypeError),  # detect takes no argument
        (DirectSpot(), (), NotImplementedError),  # the base's own detect
    ],
)
def test_is_valid_turns_failures_into_false(caplog, detector, args, error):
    with caplog.at_level(logging.WARNING, logger="tabrix"):
        assert detector.is_valid(*args) is False
    records = invalid_warnings(caplog)
    assert len(records) == 1 and records[0].levelno == logging.WARNING
    assert isinstance(records[0].exc_info[1], error)


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_is_valid_lets_interrupts_through(error):
    with pytest.raises(error):
        Failing(error()).is_valid()


def test_a_complete_subclass_copies_and_pickles():
    detector = Answer(True)
    detector.detect()
    for twin in (pickle.loads(pickle.dumps(detector)), copy.deepcopy(detector)):
        assert type(twin) is Answer and twin.found_ is True and twin.is_valid()
