"""The date operator: frames become arrays before they reach the date transformer."""
import numpy as np
import pandas as pd
import pytest

from tabrix.pema import calendar_op as module
from tabrix.transformers.date_time.calendarize import CalendarOp

pytestmark = pytest.mark.filterwarnings("ignore:Could not infer format")


@pytest.fixture(scope="module")
def visits():
    rng = np.random.default_rng(3)
    days = pd.Timestamp("2024-03-01") + pd.to_timedelta(rng.integers(0, 400, 30), unit="D")
    return pd.DataFrame({"id": np.arange(30), "day": days.strftime("%Y-%m-%d"), "score": rng.normal(size=30)})


def test_operator_on_a_frame_gives_what_the_transformer_gives_on_its_array(visits):
    names = list(visits.columns)
    trained = module.CalendarOp(column_headers_list=names, options=["Year", "Month"]).fit(visits)
    out = trained.transform(visits)
    direct = CalendarOp(column_headers_list=names, options=["Year", "Month"])
    X = visits.to_numpy()
    expected = direct.fit(X).transform(X)
    np.testing.assert_array_equal(out, expected)
    assert trained.impl._wrapped_model.new_column_headers_list == direct.new_column_headers_list
    assert any("Month(day)" in name for name in direct.new_column_headers_list)


def test_only_frames_are_converted(spy, visits):
    wrapped = spy("tabrix.pema.calendar_op", "model_to_be_wrapped")  # bound at import, constructed through it
    impl = module._CalendarOpImpl()
    model = impl._wrapped_model
    assert type(model) is wrapped and model.hyperparams == {}

    assert impl.fit(visits) is impl
    (X, y), _ = model.fit_calls[0]
    assert type(X) is np.ndarray and y is None
    np.testing.assert_array_equal(X, visits.to_numpy())

    series, array, rows = visits["day"], visits.to_numpy(), visits.to_numpy().tolist()
    for data in (series, array, rows):
        impl.transform(data)
        assert model.transform_calls[-1][0][0] is data


def test_default_construction_leaves_the_transformers_own_defaults():
    model = module._CalendarOpImpl()._wrapped_model
    assert type(model) is CalendarOp and model.options == ["all"] and model.activate_flag is True


def test_one_dimensional_input_fails_in_the_transformer(visits):
    impl = module._CalendarOpImpl(options=["Year"]).fit(visits)
    with pytest.raises(AssertionError, match="^X should be 2 dimensional but given: 1 dimensions.$"):
        impl.transform(visits["day"].to_numpy())
