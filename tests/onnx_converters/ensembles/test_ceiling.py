"""Compositions whose graphs once gave other predictions than Python's while the bounds of the tests let them
pass: labels off far from a tie, probabilities off by up to 1, values of the opposite sign. The graph skl2onnx
writes for each model computes its SVMs in float32 and gives them still; the assertion every export comparison
uses fails on it."""
import contextlib
import itertools
import warnings

import numpy as np
import pytest
from lightgbm import LGBMClassifier
from skl2onnx import to_onnx
from sklearn import (calibration, discriminant_analysis, ensemble, naive_bayes, neighbors, neural_network, svm,
                     tree)
from sklearn.base import BaseEstimator, clone, is_classifier
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel, DotProduct, ExpSineSquared
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge, RidgeClassifier
from sklearn.multiclass import OneVsOneClassifier
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import PolynomialFeatures, PowerTransformer

from tabrix.onnx_converters import foreignfit  # noqa: F401  (LightGBM's converter)
from vorlex import GroveBundleClassifier, GroveBundleRegressor

from .graphs import OPSETS, run
from .test_composition_probe import ROUNDS, fitted_case
from .test_sklearn_sweep import (EXCUSED_SHARE, PYTHON_S, PythonWithoutDigits, Reach, allowance,  # noqa
                                 assert_bundle_gives_python_s, assert_close, bound_of, ceiling, converted, counts_votes,
                                 grid_data, moved_by_a_tie, moved_through, near_a_tie, one_thread,
                                 one_vs_one_s_own_rounding, python_s_rounding, rounds_on_row, scores_held, tie_outcomes,
                                 tied_neighbours, ties_kth_neighbour, vote_weights, votes_turned_by_python_s_rounding)


def drawn_rows(seed, input_type, classes):
    """400 training rows of 6 features, some scaled by 1e3, and 2,000 fresh ones, a quarter ten times outside
    the training range and the last 4 all zero, in `input_type` (integers: the values times 1 or 100, rounded);
    the target x0 + x1 and some noise, or `classes` classes of labels 0 to 39 cut from it at uneven quantiles.
    The generator's stream is the one the cases were found with: its draws of what is given here are skipped."""
    rng = np.random.default_rng(seed)
    scale = np.where(rng.random(6) < 0.3, 1e3, 1.0)
    train, fresh = rng.normal(size=(400, 6)), rng.normal(size=(2000, 6))
    target = train[:, 0] + train[:, 1] + rng.choice([0.0, 0.1, 0.5]) * rng.normal(size=400)
    fresh[:500] *= 10
    fresh[-4:] = 0
    rng.integers(5)  # the input type
    factor = rng.choice([1, 100])
    integers = np.dtype(input_type).kind == "i"
    X, Z = ((np.round(rows * scale * factor) if integers else rows * scale).astype(input_type)
            for rows in (train, fresh))
    if classes is None:
        return X, target, Z
    rng.random(), rng.integers(5), rng.integers(4, 6)  # the task, the kind of labels and their number
    shares = np.maximum(rng.dirichlet(np.ones(classes)), 0.04)
    cut = np.digitize(target, np.quantile(target, np.cumsum(shares / shares.sum())[:-1]))
    return X, rng.choice(40, classes, replace=False)[cut], Z


FAULTS = {
    # probabilities off by up to 1.0 on 26 rows, 18 labels off
    "a stacking with a poly NuSVC and a GaussianNB final model, on float32": (
        lambda: GroveBundleClassifier(base_ensemble=ensemble.StackingClassifier(
            [("m0", neural_network.MLPClassifier(activation="tanh", alpha=0.01, hidden_layer_sizes=(4,), max_iter=20,
                                                 random_state=351)),
             ("m1", ensemble.VotingClassifier(
                 [("m0", discriminant_analysis.QuadraticDiscriminantAnalysis(reg_param=0.5)),
                  ("m1", LGBMClassifier(learning_rate=0.5, min_child_samples=5, n_estimators=10, n_jobs=1,
                                        num_leaves=8, random_state=758, verbose=-1)),
                  ("m2", ensemble.VotingClassifier(
                      [("m0", discriminant_analysis.QuadraticDiscriminantAnalysis(reg_param=0.5)),
                       ("m1", tree.DecisionTreeClassifier(max_depth=6, min_samples_leaf=5, random_state=339)),
                       ("m2", ensemble.ExtraTreesClassifier(bootstrap=True, class_weight="balanced", max_depth=3,
                                                            max_features=0.5, n_estimators=6, random_state=333))],
                      flatten_transform=False, voting="soft"))], flatten_transform=False, voting="soft")),
             ("m2", svm.NuSVC(class_weight="balanced", decision_function_shape="ovo", kernel="poly", max_iter=3000,
                              nu=0.05, random_state=586))],
            final_estimator=naive_bayes.GaussianNB(), cv=3)),
        [777, 815], np.float32, 5),
    # 528 of 2,000 values off by more than 10%, some of the opposite sign
    "a stacking of Ridge and MLPRegressor with a poly SVR final model, on float32": (
        lambda: GroveBundleRegressor(base_ensemble=ensemble.StackingRegressor(
            [("m0", Ridge(alpha=0.1, fit_intercept=False)),
             ("m1", neural_network.MLPRegressor(alpha=0.01, hidden_layer_sizes=(4,), max_iter=20, random_state=546))],
            final_estimator=svm.SVR(C=0.1, epsilon=0.5, gamma="auto", kernel="poly", max_iter=3000), cv=2)),
        [2222, 473], np.float32, None),
    # 274 of 2,000 labels off, each where a decision lay within a bound of a tie that passed 1
    "a pipeline of a sigmoid NuSVC, on int32": (
        lambda: GroveBundleClassifier(base_ensemble=make_pipeline(svm.NuSVC(
            class_weight="balanced", gamma="auto", kernel="sigmoid", max_iter=3000, nu=0.05, random_state=815))),
        [4242, 499], np.int32, 5),
}


@pytest.mark.parametrize("make, seed, input_type, classes", FAULTS.values(), ids=FAULTS)
def test_the_assertion_fails_on_a_graph_that_gives_other_predictions(make, seed, input_type, classes):
    X, y, Z = drawn_rows(seed, input_type, classes)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        bundle = make().fit(X, y)
    model = bundle.base_ensemble_fitted_
    # skl2onnx's graph reads no integers: the bundle's hands its models doubles
    read = Z if Z.dtype == np.float32 else Z.astype(np.float64)
    onx = to_onnx(model, read[:1], target_opset=OPSETS, options={id(model): {"zipmap": False}} if classes else None)
    magnitude = 1.0 if classes else np.abs(y).max()
    with pytest.raises(AssertionError) as failed:
        assert_bundle_gives_python_s(bundle, Z, run(onx, read), magnitude)
    assert not isinstance(failed.value, PythonWithoutDigits), failed.value


# (Python's values' dtype, the graph's, the bound of the row's arithmetic, Python's own rounding there, how far the
# graph's value lies): whether the row is left out of the ceiling's comparison, the ceiling's limit being 1e-4, and
# how far the graph's value may lie there
WITHOUT_DIGITS = {
    "double on both sides, within Python's own rounding and the bound": (np.float64, np.float64, 1.0, 1.0, 0.5, True,
                                                                          2.0),
    "double on both sides, beyond them": (np.float64, np.float64, 1.0, 1.0, 3.0, True, 2.0),
    # the graph's share is never Python's: where Python's own rounding keeps a digit, the ceiling holds
    "double on both sides, a bound alone beyond the ceiling": (np.float64, np.float64, 1.0, 0.0, 0.5, False, None),
    "double on both sides, within the ceiling": (np.float64, np.float64, 1.0, 0.0, 5e-5, False, None),
    "a bound within the ceiling": (np.float64, np.float64, 5e-5, 0.0, 1e-3, False, None),
    # the graph's float32 rounding of what Python computes in double is no rounding of Python's
    "double in Python, float32 in the graph": (np.float64, np.float32, 1.0, 0.0, 0.5, False, None),
    "double of a float32 model in Python, float32 in the graph": (np.float64, np.float32, 1.0, 1.0, 0.5, True, 2.0),
    "double of a float32 model in Python, beyond the bound": (np.float64, np.float32, 1.0, 1.0, 3.0, True, 2.0),
    "double of a float32 model within the ceiling": (np.float64, np.float32, 1.0, 5e-5, 0.5, False, None),
    "float32 in Python": (np.float32, np.float32, 1.0, 1.0, 3.0, True, 2.0),
}


@pytest.mark.parametrize("expected_dtype, graph_dtype, bound, own, apart, left_out, reach",
                         WITHOUT_DIGITS.values(), ids=WITHOUT_DIGITS)
def test_rows_of_python_s_own_rounding_beyond_the_ceiling_are_compared_within_it_and_the_bound(
        expected_dtype, graph_dtype, bound, own, apart, left_out, reach):
    expected = np.array([10.0], dtype=expected_dtype)
    got = (expected + apart).astype(graph_dtype)
    rows, within = python_s_rounding(expected, got, np.array([bound]), np.array([1e-4]), np.dtype(graph_dtype),
                                     lambda: np.array([own]))
    assert rows.tolist() == [left_out]
    if left_out:
        assert within.tolist() == [reach]


def cancelling_rows(rng, n, scale):
    """n float32 rows of the columns a, a + noise and noise, a of `scale`: a linear model's terms cancel there."""
    a, noise = rng.normal(size=n) * scale, rng.normal(size=n)
    return np.column_stack([a, a + noise, noise]).astype(np.float32)


def cancelling_case(huge, classifier=False):
    """A float32 LinearRegression, or a RidgeClassifier of the target's sign, fitted on cancelling rows of scale 1e4
    (Python's own float32 sums of them keep no digit at the ceiling on most rows), 1,000 fresh ones, the last
    `huge` of them of scale 1e6, and the target's magnitude."""
    rng = np.random.default_rng(0)
    X = cancelling_rows(rng, 400, 1e4)
    y = X[:, 2] + 0.1 * rng.normal(size=400)
    bundle = GroveBundleClassifier(base_ensemble=RidgeClassifier()).fit(X, y > 0) if classifier else \
        GroveBundleRegressor(base_ensemble=LinearRegression()).fit(X, y)
    return bundle, np.vstack([cancelling_rows(rng, 1000 - huge, 1e4), cancelling_rows(rng, huge, 1e6)]), \
        1.0 if classifier else np.abs(y).max()


def probe_case(seed, index, added=False):
    """The probe's case `index` of `seed`: its fitted bundle, its fresh rows and the magnitude of its probabilities
    or its target. `added`: the rounds of kinds added since FOUND's cases were found that it was drawn with."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        case = fitted_case(seed, index, added)
    return case.bundle, case.Z, 1.0 if case.labels is not None else np.abs(case.y).max()


def after_its_first_step(seed, index, added=False):
    """probe_case's case without its pipeline's first step, which the table refuses there: the rest fitted on what
    that step hands on, the same model, and run on what it hands on of the fresh rows."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        case = fitted_case(seed, index, added)
        first = case.bundle.base_ensemble_fitted_[0]
        bundle = clone(case.bundle).set_params(base_ensemble=case.bundle.base_ensemble[1:])
        return bundle.fit(first.transform(case.X), case.y), first.transform(case.Z), np.abs(case.y).max()


def changed(outputs, k, change):
    """The outputs with output k changed by change(output k)."""
    return [change(output.copy()) if j == k else output for j, output in enumerate(outputs)]


def added(rows, columns, value):
    def add(output):
        output[rows, columns] += value
        return output
    return add


def uncentred_case(make, at, classes=False):
    """A float32 linear model, fitted on the grid data as float32 whose first column is `at` plus three times its
    values (uncentred coordinates, which its float32 sums cancel), on the target or its two classes, its fresh rows
    and the target's magnitude. At 1e6, Python's float32 sums round a classifier's decision to exactly 0 on six of
    them, where the graph's own sums give one of them 0.016."""
    X, targets, fresh = grid_data("float")
    X, fresh = (np.column_stack([at + 3 * rows[:, :1].astype(np.float64), rows[:, 1:]]).astype(np.float32)
                for rows in (X, fresh))
    target = targets[2] if classes else targets["values"]
    bundle = (GroveBundleClassifier if classes else GroveBundleRegressor)(base_ensemble=make()).fit(X, target)
    return bundle, fresh, 1.0 if classes else np.abs(target).max()


def without_digits_and_allowance(bundle, Z, magnitude):
    """Python's values (a classifier's decision values), the rows where its own rounding passes the ceiling, and
    the assertion's allowance on each row."""
    model = bundle.base_ensemble_fitted_
    held = model.decision_function(Z) if is_classifier(bundle) else bundle.predict(Z)
    limit = ceiling(Z.dtype) * np.maximum.reduce([np.ones(len(Z)), np.abs(held), np.full(len(Z), magnitude)])
    rows, within = allowance(model, Z, held, held + 2 * limit, bound_of(model, Z, Z.dtype, magnitude), limit,
                             magnitude)
    assert rows.any()
    return held, rows, within


def given(bundle, outputs, rows, values):
    """The outputs with the values (a two-class decision value) `values` on `rows`, and the labels they give."""
    moved = [output.copy() for output in outputs]
    moved[-1][rows, -1] = values
    if len(outputs) == 2:
        moved[1][rows, 0] = -values if moved[1].shape[1] == 2 else values
        moved[0][rows] = bundle.classes_[(values > 0).astype(int)]
    return moved


def moved_by(times, part=None):
    """The values on the rows where Python's own rounding passes the ceiling moved from Python's by `times` the
    assertion's allowance there, or bound_of's `part` of it."""
    def wrong(bundle, Z, outputs, magnitude):
        held, rows, within = without_digits_and_allowance(bundle, Z, magnitude)
        by = within if part is None else bound_of(bundle, Z, Z.dtype, magnitude, part=part)
        return given(bundle, outputs, rows, held[rows] + times * by[rows])
    return wrong


def flipped_beyond_twice_the_allowance(bundle, Z, outputs, magnitude):
    """Ten labels flipped and their decisions negated, on the rows where Python's own rounding passes the ceiling
    whose decision lies nearest a tie beyond twice the allowance, where near_a_tie's excuse ends."""
    held, rows, within = without_digits_and_allowance(bundle, Z, magnitude)
    beyond = np.flatnonzero(rows & (np.abs(held) > 2 * within))
    ten = beyond[np.argsort(np.abs(held[beyond]))[:10]]
    assert len(ten) == 10
    return given(bundle, outputs, ten, -held[ten])


def at_python_s_exact_ties(decided):
    """On the rows whose decision Python's sums round to exactly 0, the decisions decided(the graph's, the
    allowance) and the labels they give, or where decided gives none, the graph's decisions kept and the labels
    they do not give."""
    def wrong(bundle, Z, outputs, magnitude):
        held, _, within = without_digits_and_allowance(bundle, Z, magnitude)
        tied = np.flatnonzero(held == 0)
        graph_s = outputs[1][tied, -1].astype(np.float64)
        values = decided(graph_s, within[tied])
        if values is not None:
            return given(bundle, outputs, tied, values)
        labels = outputs[0].copy()
        labels[tied] = bundle.classes_[(graph_s <= 0).astype(int)]
        return [labels, outputs[1]]
    return wrong


def exact_pair_ties_with_digits_relabelled(bundle, Z, outputs, magnitude):
    """Twice as many rows as the ceiling lets a tie relabel, each with an SVC's pair exactly 0 where Python's own
    rounding keeps digits of its probabilities at the ceiling, labelled by another class: its pairs, rounded from
    kernel terms of 1e24, keep none, so each exact tie is one of roundings, on few rows."""
    model = bundle.base_ensemble_fitted_
    limit = np.full(len(Z), ceiling(Z.dtype))
    left_out, _ = allowance(model, Z, bundle.predict_proba(Z), outputs[1], bound_of(model, Z, Z.dtype, magnitude),
                            limit, magnitude)
    count = int(2 * EXCUSED_SHARE * len(Z))
    rows = np.flatnonzero((model._decision_function(Z) == 0).any(axis=1) & ~left_out &
                          (outputs[0] == bundle.predict(Z)))[:count]
    assert len(rows) == count
    labels = outputs[0].copy()
    labels[rows] = np.roll(bundle.classes_, 1)[np.searchsorted(bundle.classes_, labels[rows])]
    return [labels, outputs[1]]


def far_from_a_tie(flip):
    """On twelve rows whose top two probabilities lie 0.5 apart, probabilities flipped by flip(probabilities) and
    the label they give."""
    def wrong(bundle, Z, outputs, magnitude):
        top_two = np.sort(bundle.predict_proba(Z), axis=1)[:, -2:]
        rows = np.flatnonzero(top_two[:, 1] - top_two[:, 0] > 0.5)[:12]
        labels, probabilities = (output.copy() for output in outputs)
        probabilities[rows] = flip(probabilities[rows])
        labels[rows] = bundle.classes_[probabilities[rows].argmax(axis=1)]
        assert len(rows) == 12 and (labels[rows] != outputs[0][rows]).all()
        return [labels, probabilities]
    return wrong


def labels_flipped_far_from_a_tie(bundle, Z, outputs, magnitude):
    """Decision values 0.005 off on every row, beyond the ceiling but within Python's own rounding, and twelve
    labels flipped where Python's decision lies 0.5 from a tie."""
    rows = np.flatnonzero(np.abs(bundle.base_ensemble_fitted_.decision_function(Z)) > 0.5)[:12]
    labels = outputs[0].copy()
    labels[rows] = ~labels[rows]
    return [labels, outputs[1] + 0.005]


def top_two_swapped(probabilities):
    order = np.argsort(probabilities, axis=1)
    rows = np.arange(len(probabilities))[:, None]
    swapped = probabilities.copy()
    swapped[rows, order[:, -2:]] = probabilities[rows, order[:, :-3:-1]]
    return swapped


def least_probable_given(probability):
    """Ten rows' least probable class given `probability`, the others kept: their sums pass 1 by about as much."""
    def wrong(bundle, Z, outputs, magnitude):
        probabilities = outputs[1].copy()
        probabilities[np.arange(10), probabilities[:10].argmin(axis=1)] = probability
        return [outputs[0], probabilities]
    return wrong


def turned_votes_moved_by_twice_the_allowance(bundle, Z, outputs, magnitude):
    """On the rows whose pair's vote Python's own rounding may turn, and the graph's turned, the graph's decision
    values moved by twice the row's allowance."""
    model = bundle.base_ensemble_fitted_
    held = model.decision_function(Z)
    limit = ceiling(Z.dtype) * np.maximum(1.0, np.abs(held).max(axis=1))
    _, within = allowance(model, Z, held, outputs[1], bound_of(model, Z, Z.dtype, 1.0), limit, 1.0)
    turned = votes_turned_by_python_s_rounding(model, Z, Z.dtype) & (np.abs(outputs[1] - held).max(axis=1) > limit)
    assert turned.sum() >= 10
    moved = outputs[1].copy()
    moved[turned] += 2 * within[turned, None]
    return [outputs[0], moved]


# Cases on whose rows Python's own arithmetic keeps no digit at the ceiling, and a graph's wrong outputs there
def column_taken_twice_case():
    """A RidgeClassifier fitted on float32 keeps float32 coefficients, with which Python sums the products of a
    column of 1e6 taken twice, terms of 1e12 that cancel: its decision values, and the labels they give, keep no
    digit at the ceiling on most rows (96% on one CPU; 13% of the labels differ), which the assertion counts as such
    rows of probabilities, and not as labels off away from a tie."""
    rng = np.random.default_rng(0)
    X, Z = ((rng.normal(size=(n, 3)) * [1.0, 1e6, 1e6]).astype(np.float32) for n in (400, 1000))
    X[:, 2], Z[:, 2] = X[:, 1], Z[:, 1]
    bundle = GroveBundleClassifier(base_ensemble=make_pipeline(PolynomialFeatures(include_bias=False),
                                                               RidgeClassifier(alpha=10.0)))
    return bundle.fit(X, X[:, 0] > 0), Z, 1.0


def least_scored_where_rounding_ties_votes(bundle, Z, outputs, magnitude):
    """On the rows where a one-vs-one's confidences' own rounding decides a tie of its votes, the label of the class
    Python scores least, the values kept."""
    model = bundle.base_ensemble_fitted_
    scores = model.decision_function(Z)
    top_two = np.sort(scores, axis=1)[:, -2:]
    rows = np.flatnonzero(top_two[:, 1] - top_two[:, 0] <= 2 * one_vs_one_s_own_rounding(model, Z))
    assert len(rows) >= 3, len(rows)
    return with_values(bundle, outputs, rows, outputs[1][rows], scores[rows].argmin(axis=1))


WRONG_WITHOUT_DIGITS = {
    "a float32 RidgeClassifier's terms of 1e12 that cancel, decisions moved by twice the allowance": (
        column_taken_twice_case, moved_by(2)),
    "a float32 LinearRegression on cancelling columns, off by 1e6 on its 5 rows of 1e6": (
        lambda: cancelling_case(5),
        lambda bundle, Z, outputs, magnitude: changed(outputs, 0, added(slice(-5, None), 0, 1e6))),
    "a float32 LinearRegression on cancelling columns with 20 rows of 1e6, 0 on every row": (
        lambda: cancelling_case(20), lambda bundle, Z, outputs, magnitude: [np.zeros_like(outputs[0])]),
    "a float32 RidgeClassifier on cancelling columns, twelve labels flipped far from a tie": (
        lambda: cancelling_case(0, classifier=True), labels_flipped_far_from_a_tie),
    # probe seed 123457, case 247: NumFill's graph rounding, counted as Python's own, left out every row
    "a float32 forest behind NumFill on a column of 1e-12, twelve rows' p -> 1 - p far from a tie": (
        lambda: probe_case(123457, 247), far_from_a_tie(lambda p: 1 - p)),
    "a float32 forest behind NumFill on a column of 1e-12, twelve rows' top two swapped far from a tie": (
        lambda: probe_case(123457, 247), far_from_a_tie(top_two_swapped)),
    # probe seed 180505, case 41: a linear SVC on int64 columns of 1e12, whose pairs decide multiples of 2^30
    "a linear SVC's exact pair ties where Python keeps digits, 2% of rows labelled by another class": (
        lambda: probe_case(180505, 41, added=2), exact_pair_ties_with_digits_relabelled),
    # probe seed 123457, case 280: a probability's bound of 2.5e4
    "a bagging of networks on double columns of 1e15, a probability off by 100 on every row": (
        lambda: probe_case(123457, 280),
        lambda bundle, Z, outputs, magnitude: changed(outputs, 1, added(slice(None), 0, 100.0))),
    "a bagging of networks on double columns of 1e15, every probability halved": (
        lambda: probe_case(123457, 280),
        lambda bundle, Z, outputs, magnitude: changed(outputs, 1, lambda output: output / 2)),
    "a bagging of networks on double columns of 1e15, the row before's probabilities and a label of no class": (
        lambda: probe_case(123457, 280), lambda bundle, Z, outputs, magnitude: [
            np.full_like(outputs[0], bundle.classes_.max() + 1), np.roll(outputs[1], 1, axis=0)]),
    # probe seed 150809, case 410: a vote of a float32 BayesianRidge whose terms of 3e5 another CPU's BLAS adds to
    # values up to 0.015 from this one's
    "a float32 linear model's terms of 3e5 in a vote, moved by thrice Python's counted rounding past the ceiling": (
        lambda: probe_case(150809, 410, added=True), moved_by(3, PYTHON_S)),
    "a float32 linear model's terms of 3e5 in a vote, moved by twice the allowance past the ceiling": (
        lambda: probe_case(150809, 410, added=True), moved_by(2)),
    # probe seed 660909, case 916: a one-vs-one of pairs' decisions of 1e15, whose confidences saturate
    "a one-vs-one's ties of votes that its confidences' rounding decides, labelled by the least scored class": (
        lambda: probe_case(660909, 916, added=ROUNDS), least_scored_where_rounding_ties_votes),
    # a float32 linear model's uncentred column: Python's own sums, measured, and the graph's share of these terms
    "a float32 RidgeClassifier on a column of 1e6 +- 3, decisions moved by twice the allowance": (
        lambda: uncentred_case(RidgeClassifier, 1e6, classes=True), moved_by(2)),
    "a float32 RidgeClassifier on a column of 1e6 +- 3, ten labels flipped beyond twice the allowance from a tie": (
        lambda: uncentred_case(RidgeClassifier, 1e6, classes=True), flipped_beyond_twice_the_allowance),
    # the six rows Python's float32 sums tie exactly: the graph's own sums may give them a sign, within their share
    "a float32 RidgeClassifier on a column of 1e6 +- 3, its exact ties labelled against the graph's decisions": (
        lambda: uncentred_case(RidgeClassifier, 1e6, classes=True), at_python_s_exact_ties(lambda graph_s, _: None)),
    "a float32 RidgeClassifier on a column of 1e6 +- 3, its exact ties decided at twice the allowance": (
        lambda: uncentred_case(RidgeClassifier, 1e6, classes=True),
        at_python_s_exact_ties(lambda graph_s, within: 2 * within)),
    "a float32 LinearRegression on a column of 1e6 +- 3, values moved by twice the allowance": (
        lambda: uncentred_case(LinearRegression, 1e6), moved_by(2)),
    "a float32 LinearRegression on a column of 1e5 +- 3, values moved by twice the allowance": (
        lambda: uncentred_case(LinearRegression, 1e5), moved_by(2)),
    # probe seed 210202, case 342: a bagging of GaussianNB whose log-likelihoods of 2e13 leave Python's rows up to
    # 1e-3 from summing to 1, and the graph's otherwise
    "a bagging of naive Bayes of log-likelihoods of 2e13, ten rows' least probable class given 0.9": (
        lambda: probe_case(210202, 342, added=2), least_probable_given(0.9)),
    # probe seed 330404, case 301, on what its PowerTransformer hands on: a poly NuSVR whose support vectors share a
    # constant column at 8.25, on rows of 1e17 there: its kernel terms of 1e53 cancel to 1e40, where one ulp of one
    # of the dot products libsvm takes by BLAS moves the value past the ceiling, and another CPU's order of them may
    "a poly NuSVR's cancelling kernel terms of 1e53, moved by twice the allowance": (
        lambda: after_its_first_step(330404, 301, added=3), moved_by(2)),
    # probe seed 301010, case 739: a one-vs-one on bool rows whose pairs' coefficients of +-49.0196 cancel to 1e-14,
    # within Python's own rounding, which votes them either way
    "a one-vs-one's pairs cancelling on bool rows, turned votes moved by twice the allowance": (
        lambda: probe_case(301010, 739, added=3), turned_votes_moved_by_twice_the_allowance),
    # probe seed 97102, case 94: a float32 graph's vote of a stacking whose final network, in double on both sides,
    # cancels hidden units of 1e24 to 1e7 that keep no digit in double, 1 in 8 of the vote's values at the ceiling
    "a network's double cancellation in a float32 vote, off by 1 on every row": (
        lambda: probe_case(97102, 94), lambda bundle, Z, outputs, magnitude: [outputs[0] + 1]),
}


def forest_case(make, classes=3):
    """A forest at full depth on the grid data as float32, of `classes` classes: Python's probabilities tie exactly
    on tens of its fresh rows."""
    X, targets, Z = grid_data("float")
    return GroveBundleClassifier(base_ensemble=make()).fit(X, targets[classes]), Z, 1.0


def least_probable_at_ties(bundle, Z, outputs):
    """Ten rows whose top two probabilities tie exactly in Python, labelled by their least probable class, which
    ties with nothing."""
    probabilities = bundle.predict_proba(Z)
    ordered = np.sort(probabilities, axis=1)
    rows = np.flatnonzero((ordered[:, -1] == ordered[:, -2]) & (ordered[:, 0] < ordered[:, 1]))[:10]
    labels = outputs[0].copy()
    labels[rows] = bundle.classes_[probabilities[rows].argmin(axis=1)]
    assert len(rows) == 10 and (labels[rows] != outputs[0][rows]).all()
    return [labels, outputs[1]]


def other_tied_class(bundle, Z, outputs):
    """Ten rows whose top two probabilities tie exactly in Python, and in the graph, labelled by the tied class
    Python does not take."""
    probabilities = bundle.predict_proba(Z)
    ordered = np.sort(probabilities, axis=1)
    rows = np.flatnonzero(ordered[:, -1] == ordered[:, -2])[:10]
    labels = outputs[0].copy()
    labels[rows] = bundle.classes_[np.argsort(-probabilities[rows], axis=1, kind="stable")[:, 1]]
    assert len(rows) == 10 and (labels[rows] != outputs[0][rows]).all()
    assert (outputs[1][rows] == probabilities[rows]).all()
    return [labels, outputs[1]]


def tree_and_logistic_vote():
    """A hard vote of a depth-3 tree and a LogisticRegression on the grid data in double, 3 classes: the tree's
    leaves tie classes 0 and 1 exactly ([0.5, 0.5, 0]) on tens of its fresh rows."""
    X, targets, Z = grid_data("double")
    vote = ensemble.VotingClassifier([("tree", tree.DecisionTreeClassifier(max_depth=3, random_state=0)),
                                      ("logistic", LogisticRegression())], flatten_transform=False)
    return GroveBundleClassifier(base_ensemble=vote).fit(X, targets[3]), Z, 1.0


def tree_s_tied_vote_moved(bundle, Z, outputs):
    """Ten rows where the tree's leaf ties two classes exactly, its vote moved to the tied class it does not take,
    the shares and the vote's label as that gives them."""
    member = bundle.base_ensemble_fitted_.estimators_[0]
    probabilities = member.predict_proba(Z)
    ordered = np.argsort(-probabilities, axis=1, kind="stable")
    rows = np.arange(len(Z))
    tied = probabilities[rows, ordered[:, 0]] == probabilities[rows, ordered[:, 1]]
    shares = outputs[1].copy()
    shares[rows, ordered[:, 0]] -= 0.5
    shares[rows, ordered[:, 1]] += 0.5
    moved = np.flatnonzero(tied & (shares.argmax(axis=1) != outputs[1].argmax(axis=1)))[:10]
    assert len(moved) == 10
    labels, probabilities = (output.copy() for output in outputs)
    labels[moved], probabilities[moved] = bundle.classes_[shares[moved].argmax(axis=1)], shares[moved]
    return [labels, probabilities]


def one_vs_one_s_vote_moved_off_its_ties(bundle, Z, outputs):
    """Ten rows whose one-vs-one member's decision lies away from 0, its vote moved to the other class, the shares
    and the vote's label as that gives them: only its exact ties are ties of roundings."""
    vote = bundle.base_ensemble_fitted_
    member, share = vote.estimators_[0], vote.weights[0] / np.sum(vote.weights)
    taken = member.predict(Z)
    rows = np.arange(len(Z))
    shares = outputs[1].astype(np.float64)
    shares[rows, taken] -= share
    shares[rows, 1 - taken] += share
    moved = np.flatnonzero((member.decision_function(Z) != 0) &
                           (shares.argmax(axis=1) != outputs[1].argmax(axis=1)))[:10]
    assert len(moved) == 10
    labels, probabilities = (output.copy() for output in outputs)
    labels[moved], probabilities[moved] = bundle.classes_[shares[moved].argmax(axis=1)], shares[moved]
    return [labels, probabilities]


def every_pair_s_first_class_away_from_ties(bundle, Z, outputs):
    """Ten rows whose one-vs-one decides no pair near 0, given the votes of every pair for its first class, and the
    first class as their label: the graph's outputs where all its pairs decide exactly 0."""
    model = bundle.base_ensemble_fitted_
    pairs = np.column_stack([pair.decision_function(Z) for pair in model.estimators_])
    rows = np.flatnonzero((np.abs(pairs).min(axis=1) > 1e-3) & (outputs[0] != bundle.classes_[0]))[:10]
    assert len(rows) == 10
    labels, decisions = (output.copy() for output in outputs)
    labels[rows], decisions[rows] = bundle.classes_[0], np.arange(len(bundle.classes_))[::-1]
    return [labels, decisions]


def pair_s_vote_moved_away_from_its_tie(bundle, Z, outputs):
    """Python's own outputs of a two-class one-vs-one (the graph's move with onnxruntime's threads at its tie), but
    on ten rows whose pair it decides 1e-3 or more from 0, its vote moved to the other class and the label as that
    gives it."""
    model = bundle.base_ensemble_fitted_
    rows = np.flatnonzero(np.abs(model.estimators_[0].decision_function(Z)) > 1e-3)[:10]
    assert len(rows) == 10
    decided = model.decision_function(Z)
    labels, decisions = bundle.predict(Z), np.column_stack([1 - decided, decided]).astype(outputs[1].dtype)
    moved = np.where(decisions[rows, 1] >= 1, -1.0, 1.0)
    decisions[rows, 1] += moved
    decisions[rows, 0] -= moved
    labels[rows] = bundle.classes_[(decisions[rows, 1] >= 1).astype(int)]
    return [labels, decisions]


def cancelling_logistic_case():
    """A LogisticRegression fitted on the grid data in double (double coefficients), run on its fresh rows as
    float32 and ten more whose terms of 1.8e11 cancel, in double, to decisions of -0.03 or 0.02: the family's
    double bound there is 1.25e-3, beyond the ceiling, and Python's decisions lie within 2e-5 of the long double
    ones."""
    X, targets, fresh = grid_data("double")
    bundle = GroveBundleClassifier(base_ensemble=LogisticRegression()).fit(X, targets[2])
    (c0, _, c2, c3), intercept = bundle.base_ensemble_fitted_.coef_[0], bundle.base_ensemble_fitted_.intercept_[0]
    start = np.float32(1.76e11 / abs(c0))
    rows = np.zeros((10, 4), np.float32)
    rows[:, 0] = start + np.arange(10, dtype=np.float32) * np.spacing(start)
    rows[:, 2] = -(c0 * rows[:, 0].astype(np.float64) + intercept) / c2
    rest = c0 * rows[:, 0].astype(np.longdouble) + c2 * rows[:, 2].astype(np.longdouble) + intercept
    rows[:, 3] = -(rest - np.where(np.arange(10) % 2, 0.02, -0.03)) / c3
    return bundle, np.vstack([fresh.astype(np.float32), rows]), 1.0


def at_the_last_rows(wrong_probabilities):
    """The last ten rows' probabilities p made wrong_probabilities(p), and their labels flipped."""
    def wrong(bundle, Z, outputs):
        labels, probabilities = (output.copy() for output in outputs)
        probabilities[-10:] = wrong_probabilities(probabilities[-10:])
        labels[-10:] = np.where(labels[-10:] == bundle.classes_[0], bundle.classes_[1], bundle.classes_[0])
        return [labels, probabilities]
    return wrong


def naive_bayes_case(at):
    """A GaussianNB fitted on the grid data in double whose first column is `at` plus three times its values, 3
    classes: Python's probabilities lie within 2.2e-13 of the long double ones and the graph's within 1.3e-15 of
    Python's, where the family's bound, the worst case of terms (|x| + |mean|)^2 / var, reaches 2e-3 at 1e6 and
    19.5 at 1e8."""
    X, targets, fresh = grid_data("double")
    X, fresh = (np.column_stack([at + 3 * rows[:, :1], rows[:, 1:]]) for rows in (X, fresh))
    return GroveBundleClassifier(base_ensemble=naive_bayes.GaussianNB()).fit(X, targets[3]), fresh, 1.0


def most_to_least_probable(by):
    """Ten rows, whose top two probabilities lie 0.1 or more apart, with `by` moved from their most probable class
    to their least: the labels and the sums kept."""
    def wrong(bundle, Z, outputs):
        probabilities = outputs[1].copy()
        ordered = np.sort(probabilities, axis=1)
        rows = np.flatnonzero(ordered[:, -1] - ordered[:, -2] > 0.1)[:10]
        probabilities[rows, probabilities[rows].argmax(axis=1)] -= by
        probabilities[rows, probabilities[rows].argmin(axis=1)] += by
        return [outputs[0], probabilities]
    return wrong


def rolled_on(rows_of):
    """On the rows rows_of(bundle, Z), the probabilities rolled by a class and the labels they give."""
    def wrong(bundle, Z, outputs):
        rows = rows_of(bundle, Z)
        labels, probabilities = (output.copy() for output in outputs)
        probabilities[rows] = np.roll(probabilities[rows], 1, axis=1)
        labels[rows] = bundle.classes_[probabilities[rows].argmax(axis=1)]
        assert (labels[rows] != outputs[0][rows]).any()
        return [labels, probabilities]
    return wrong


def all_ones_on(rows_of):
    """On the rows rows_of(bundle, Z), every probability 1: they sum to the number of classes."""
    def wrong(bundle, Z, outputs):
        probabilities = outputs[1].copy()
        probabilities[rows_of(bundle, Z)] = 1.0
        return [outputs[0], probabilities]
    return wrong


def bisector_case(cls, target):
    """A KNeighborsRegressor or KNeighborsClassifier fitted on the grid data in double on `target`, run on its fresh
    rows and 12 of its far ones moved onto the bisector of their 5th and 6th nearest training rows, which tie there
    (ties_kth_neighbour): the graph picks another of them than scikit-learn on some."""
    X, targets, fresh = grid_data("double")
    bundle = (GroveBundleClassifier if is_classifier(cls()) else GroveBundleRegressor)(base_ensemble=cls()).fit(
        X, targets[target])
    model = bundle.base_ensemble_fitted_
    _, index = model.kneighbors(fresh[:250], n_neighbors=6)
    fifth, sixth = X[index[:, 4]], X[index[:, 5]]
    across = sixth - fifth
    on = fresh[:250] - (((fresh[:250] - (fifth + sixth) / 2) * across).sum(axis=1) / (across ** 2).sum(axis=1))[
        :, None] * across
    on = on[ties_kth_neighbour(model, on)][:12]
    assert len(on) == 12
    return bundle, np.vstack([fresh, on]), 1.0 if target == 3 else np.abs(targets[target]).max()


def the_first_rows(rows):
    return lambda bundle, Z: np.arange(rows)


def the_last_rows(rows):
    return lambda bundle, Z: np.arange(len(Z))[-rows:]


def millions_where_tied_targets_are_small(bundle, Z, outputs):
    """Values of 1e6 on ten of the last 12 rows, where every training row at the 5th neighbour's distance has a
    target in [-4, 4]: no choice among them gives it."""
    model = bundle.base_ensemble_fitted_
    distances, index = model.kneighbors(Z[-12:], n_neighbors=model.n_samples_fit_)
    tied = np.isclose(distances, distances[:, 4:5], rtol=1e-12, atol=0.0)
    assert all((np.abs(model._y[index[row][tied[row]]]) <= 4).all() for row in range(12))
    values = outputs[0].copy()
    values[-10:] = 1e6
    return [values]


def times_minus_1000_on_the_last_rows(bundle, Z, outputs):
    values = outputs[0].copy()
    values[-12:] *= -1000
    return [values]


def network_case():
    """An MLPRegressor fitted on the grid data as float32 times 3000: its float32 weights and Python's own rounding
    keep its values within 0.05 of the ceiling, and the graph's within 0.035, where the family's bound passes the
    ceiling on 23 rows, 22 times over."""
    X, targets, fresh = grid_data("float")
    bundle = GroveBundleRegressor(base_ensemble=neural_network.MLPRegressor(
        hidden_layer_sizes=(8,), max_iter=50, random_state=0)).fit(X * np.float32(3000), targets["values"])
    return bundle, fresh * np.float32(3000), np.abs(targets["values"]).max()


def five_ceilings_where_the_family_s_bound_is_widest(bundle, Z, outputs):
    """Values 5 times the ceiling off on the 3 rows whose family bound lies farthest beyond it."""
    magnitude = np.abs(grid_data()[1]["values"]).max()
    expected = bundle.predict(Z)
    limit = ceiling(Z.dtype) * np.maximum.reduce([np.ones(len(Z)), np.abs(expected), np.full(len(Z), magnitude)])
    rows = np.argsort(bound_of(bundle, Z, Z.dtype, magnitude) / limit)[-3:]
    assert (bound_of(bundle, Z, Z.dtype, magnitude)[rows] > 5 * limit[rows]).all()
    values = outputs[0].copy()
    values[rows, 0] = expected[rows] + 5 * limit[rows]
    return [values]


PAIRS_OF_FOUR = [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]  # scikit-learn's order


def one_vs_one_case():
    """A four-class OneVsOneClassifier(LogisticRegression()) on the grid data in double, run on its fresh rows and
    ten of them moved onto the boundary of its pair (2, 3) (a decision within 1.6e-14 of 0, none exactly there),
    where class 0 or 1 wins with 3 votes and class 3 holds at most 1."""
    X, targets, fresh = grid_data("double")
    bundle = GroveBundleClassifier(base_ensemble=OneVsOneClassifier(LogisticRegression())).fit(X, targets[4])
    pairs = bundle.base_ensemble_fitted_.estimators_
    weights, intercept = pairs[5].coef_[0], pairs[5].intercept_[0]
    moved = fresh - ((fresh @ weights + intercept) / (weights @ weights))[:, None] * weights
    votes = votes_of_four(bundle.base_ensemble_fitted_, moved)
    rows = np.flatnonzero((votes[:, :2].max(axis=1) == 3) & (votes[:, 3] <= 1) &
                          (pairs[5].decision_function(moved) != 0))[:10]
    assert len(rows) == 10
    return bundle, np.vstack([fresh, moved[rows]]), 1.0


def one_vs_one_three_way_case():
    """A four-class OneVsOneClassifier(LogisticRegression()) on the grid data in double, run on its fresh rows and
    ten of them moved onto the boundary of a pair (W, Y) (a decision a rounding from 0, none exactly there), where W
    holds 3 votes, a class L 2 and Y 1: a flip of the pair ties W, L and Y at 2 votes, and the confidences put L
    0.05 or more below the best of them."""
    X, targets, fresh = grid_data("double")
    bundle = GroveBundleClassifier(base_ensemble=OneVsOneClassifier(LogisticRegression())).fit(X, targets[4])
    model = bundle.base_ensemble_fitted_
    found = []
    for pair, classes in zip(model.estimators_, PAIRS_OF_FOUR):
        weights, intercept = pair.coef_[0], pair.intercept_[0]
        moved = fresh - ((fresh @ weights + intercept) / (weights @ weights))[:, None] * weights
        rows = np.arange(len(moved))
        votes = votes_of_four(model, moved)
        winner = np.take(classes, pair.predict(moved))
        second = np.argsort(votes, axis=1, kind="stable")[:, -2]
        decided = model.decision_function(moved)
        decided[rows, winner] -= 1
        decided[rows, sum(classes) - winner] += 1
        kept = (votes[rows, winner] == 3) & (votes[rows, sum(classes) - winner] == 1) & (votes[rows, second] == 2) & \
            (decided.max(axis=1) - decided[rows, second] >= 0.05) & (pair.decision_function(moved) != 0)
        found.append(moved[kept])
    moved = np.vstack(found)[:10]
    assert len(moved) == 10
    return bundle, np.vstack([fresh, moved]), 1.0


def votes_of_four(model, Z):
    """A four-class one-vs-one's votes per class."""
    votes = np.zeros((len(Z), 4), dtype=int)
    for pair, classes in zip(model.estimators_, PAIRS_OF_FOUR):
        votes[np.arange(len(Z)), np.take(classes, pair.predict(Z))] += 1
    return votes


def labelled_by_the_class_of_two_votes(bundle, Z, outputs):
    """The last ten rows labelled by the class holding two of their votes."""
    labels = outputs[0].copy()
    labels[-10:] = bundle.classes_[np.argmax(votes_of_four(bundle.base_ensemble_fitted_, Z[-10:]) == 2, axis=1)]
    assert (labels[-10:] != outputs[0][-10:]).all()
    return [labels, outputs[1]]


def labelled_3_with_decisions_of_0(bundle, Z, outputs):
    labels, decisions = (output.copy() for output in outputs)
    labels[-10:], decisions[-10:] = 3, 0.0
    return [labels, decisions]


def calibrated_votes_rolled_far_from_pair_ties(bundle, Z, outputs):
    """Ten rows whose calibration's one-vs-ones decide every pair 1e-3 or more from 0, their probabilities rolled by
    a class, the labels kept: calibrated votes jump only where a pair ties."""
    folds = bundle.base_ensemble_fitted_.calibrated_classifiers_
    pairs = np.column_stack([pair.decision_function(fold.estimator[:-1].transform(Z))
                             for fold in folds for pair in fold.estimator[-1].estimators_])
    rolled = np.roll(outputs[1], 1, axis=1)
    rows = np.flatnonzero(np.abs(pairs).min(axis=1) > 1e-3)
    assert len(rows) >= 10
    probabilities = outputs[1].copy()
    probabilities[rows[:10]] = rolled[rows[:10]]
    return [outputs[0], probabilities]


# Cases where an excuse of the assertion lies near (a tie, Python's own rounding), and a graph's wrong outputs that
# it once let pass there
def negatively_weighted_vote():
    """A soft vote of a depth-2 tree and GaussianNB weighed -1 and 2 on the grid data in double, 3 classes: where
    its members differ, Python's average lies beyond [0, 1]."""
    X, targets, Z = grid_data("double")
    vote = ensemble.VotingClassifier([("tree", tree.DecisionTreeClassifier(max_depth=2, random_state=0)),
                                      ("nb", naive_bayes.GaussianNB())], voting="soft", weights=[-1, 2])
    return GroveBundleClassifier(base_ensemble=vote).fit(X, targets[3]), Z, 1.0


def clipped_to_probabilities(bundle, Z, outputs):
    """Python's probabilities beyond [0, 1] clipped to it, rows and all."""
    clipped = np.clip(outputs[1], 0, 1)
    assert (clipped != outputs[1]).any(axis=1).sum() >= 10
    return [outputs[0], clipped]


def off_python_s_exact_ties(bundle, Z, outputs):
    """On the rows whose probabilities Python ties exactly, the other tied class, its probability raised by twice the
    ceiling."""
    tied = np.flatnonzero(np.ptp(bundle.predict_proba(Z), axis=1) == 0)
    assert len(tied)
    labels, probabilities = outputs[0].copy(), outputs[1].copy()
    labels[tied] = bundle.classes_[1]
    probabilities[tied] += [-2 * ceiling(Z.dtype), 2 * ceiling(Z.dtype)]
    return [labels, probabilities]


def twice_the_bound_on_ten_rows(bundle, Z, outputs):
    """Ten values moved from Python's by twice the row's bound, where that lies within the ceiling (the bound of a
    sum of terms reads no target magnitude)."""
    held, bound = bundle.predict(Z), bound_of(bundle, Z, Z.dtype, 1.0)
    limit = ceiling(Z.dtype) * np.maximum(1.0, np.abs(held))
    ten = np.flatnonzero(2 * bound < limit)[:10]
    assert len(ten) == 10
    moved = outputs[0].copy()
    moved[ten, 0] = held[ten] + 2 * bound[ten]
    return [moved]


WRONG_BESIDE_AN_EXCUSE = {
    "a forest's exact ties kept by float32 probabilities, ten labelled by their least probable class": (
        lambda: forest_case(lambda: ensemble.RandomForestClassifier(10, random_state=0)), least_probable_at_ties),
    "an extra-trees' exact ties kept by float32 probabilities, ten labelled by their least probable class": (
        lambda: forest_case(lambda: ensemble.ExtraTreesClassifier(4, random_state=0)), least_probable_at_ties),
    "a double logistic regression's terms of 1.8e11 on float32, probabilities swapped and labels flipped": (
        cancelling_logistic_case, at_the_last_rows(lambda p: p[:, ::-1])),
    "a double logistic regression's terms of 1.8e11 on float32, [0.5, 0.5] and labels flipped": (
        cancelling_logistic_case, at_the_last_rows(lambda p: np.full_like(p, 0.5))),
    # a family's bound is no rounding of either side's: where Python's own keeps its digits, the ceiling holds
    "a GaussianNB on a double column of 1e6, ten rows' probabilities 1e-3 off": (
        lambda: naive_bayes_case(1e6), most_to_least_probable(1e-3)),
    "a GaussianNB on a double column of 1e8, ten rows' probabilities rolled with their labels": (
        lambda: naive_bayes_case(1e8), rolled_on(the_first_rows(10))),
    "a GaussianNB on a double column of 1e8, ten rows' probabilities all 1": (
        lambda: naive_bayes_case(1e8), all_ones_on(the_first_rows(10))),
    "a float32 MLPRegressor on columns times 3000, 5 times the ceiling off on 3 rows": (
        network_case, five_ceilings_where_the_family_s_bound_is_widest),
    # a tie of the k-th neighbours excuses what another choice among them gives, and nothing else
    "a KNeighborsRegressor's rows at a tie of neighbours, ten of them 1e6": (
        lambda: bisector_case(neighbors.KNeighborsRegressor, "values"), millions_where_tied_targets_are_small),
    "a KNeighborsRegressor's rows at a tie of neighbours, each times -1000": (
        lambda: bisector_case(neighbors.KNeighborsRegressor, "values"), times_minus_1000_on_the_last_rows),
    "a KNeighborsClassifier's rows at a tie of neighbours, probabilities rolled with their labels": (
        lambda: bisector_case(neighbors.KNeighborsClassifier, 3), rolled_on(the_last_rows(12))),
    "a KNeighborsClassifier's rows at a tie of neighbours, their probabilities all 1": (
        lambda: bisector_case(neighbors.KNeighborsClassifier, 3), all_ones_on(the_last_rows(12))),
    "a one-vs-one's rows at a pair's tie, labelled by a class its flip cannot make the winner, decisions 0": (
        one_vs_one_case, labelled_3_with_decisions_of_0),
    # an exact tie of sums held exactly in float32 and double is one in the graph: it takes the first, as Python
    "an extra-trees' exact ties of two classes, sums held exactly, ten labelled by the other tied class": (
        lambda: forest_case(lambda: ensemble.ExtraTreesClassifier(4, random_state=0), classes=2), other_tied_class),
    "a hard vote's tree whose leaf ties exactly, its vote moved to the other tied class on ten rows": (
        tree_and_logistic_vote, tree_s_tied_vote_moved),
    # probe seed 170003, case 83: a hard vote of weights [-1, -3, -3] whose one-vs-one's float32 decision Python
    # sums to exactly 0 on 7 rows, where the graph's vote moves on one
    "a hard vote's one-vs-one, its vote moved to the other class on ten rows away from its exact ties": (
        lambda: probe_case(170003, 83, added=2), one_vs_one_s_vote_moved_off_its_ties),
    # probe seed 190707, case 34: a copied column whose products of 1e-5 BLAS fuses into pair decisions of 1e-22,
    # where the graph's are exactly 0, on rows that cancel them; its pairs near a tie flip together
    "a one-vs-one's rows far from its pairs' ties, given every pair's first class": (
        lambda: probe_case(190707, 34, added=2), every_pair_s_first_class_away_from_ties),
    # probe seed 190505, case 931: a float32 pair that numpy decides exactly 0 and onnxruntime 1.4e-24
    "a two-class one-vs-one's pair away from its exact ties, its vote moved on ten rows": (
        lambda: probe_case(190505, 931, added=2), pair_s_vote_moved_away_from_its_tie),
    "a one-vs-one's rows at a pair's tie, labelled by a class the flip ties in votes, less confident": (
        one_vs_one_three_way_case, labelled_by_the_class_of_two_votes),
    # probe seed 210101, case 89: a calibration of one-vs-ones whose pairs' products of 7e-45 cancel exactly on a
    # row alone and in the graph, and to 1e-61 in BLAS's batch, a vote apart
    "a calibrated one-vs-one's rows far from its pairs' ties, probabilities rolled by a class": (
        lambda: probe_case(210101, 89, added=2), calibrated_votes_rolled_far_from_pair_ties),
    # probe seed 281010, case 757: a HuberRegressor on 4,186 polynomial features, whose sum the graph adds 17
    # epsilons of the terms' magnitudes from Python's, within the bound of a term each
    "a linear model's sums of 4,186 terms, ten values moved by twice their bound": (
        lambda: probe_case(281010, 757, added=3), twice_the_bound_on_ten_rows),
    # probe seed 300202, case 982: a row at the lowest quantile after PCA, where Python's decision is exactly 0 and
    # the graph's a rounding above it, which its probabilities round to [0.5, 0.5]: the other class's label, and
    # nothing more
    "a logistic regression's exact tie after quantiles of PCA, the other class beyond the ceiling": (
        lambda: probe_case(300202, 982, added=3), off_python_s_exact_ties),
    # rows whose probabilities Python gives beyond [0, 1] are still compared at the ceiling
    "a soft vote of weights -1 and 2, the probabilities Python gives beyond [0, 1] clipped to it": (
        negatively_weighted_vote, clipped_to_probabilities),
}


@pytest.mark.parametrize("case, wrong", WRONG_BESIDE_AN_EXCUSE.values(), ids=WRONG_BESIDE_AN_EXCUSE)
def test_a_wrong_graph_fails_beside_an_excuse_the_graph_meets(case, wrong):
    bundle, Z, magnitude = case()
    outputs = run(converted(bundle, Z), Z)
    assert_bundle_gives_python_s(bundle, Z, outputs, magnitude)
    with pytest.raises(AssertionError) as failed:
        assert_bundle_gives_python_s(bundle, Z, wrong(bundle, Z, outputs), magnitude)
    assert not isinstance(failed.value, PythonWithoutDigits), failed.value


@pytest.mark.parametrize("case, wrong", WRONG_WITHOUT_DIGITS.values(), ids=WRONG_WITHOUT_DIGITS)
def test_a_wrong_graph_fails_where_python_keeps_no_digit_never_as_a_skip(case, wrong):
    # whether Python keeps a digit at the ceiling on these rows is its CPU's rounding (numpy's loops, its BLAS's
    # kernels and orders): the graph's own output passes, or leaves the case out as one without digits once every
    # other check holds, never fails; the wrong one fails on every CPU
    bundle, Z, magnitude = case()
    outputs = run(converted(bundle, Z), Z)
    with contextlib.suppress(PythonWithoutDigits):
        assert_bundle_gives_python_s(bundle, Z, outputs, magnitude)
    with pytest.raises(AssertionError) as failed:
        assert_bundle_gives_python_s(bundle, Z, wrong(bundle, Z, outputs, magnitude), magnitude)
    assert not isinstance(failed.value, PythonWithoutDigits), failed.value


def rows_at_a_tie(bundle, Z, n=10):
    """The first n of Z's rows whose decision near_a_tie finds near a tie (their labels and values aside)."""
    model = bundle.base_ensemble_fitted_
    rows = np.flatnonzero(near_a_tie(model, Z, bound_of(model, Z, Z.dtype, 1.0), ceiling(Z.dtype)))[:n]
    assert len(rows) >= 3, len(rows)
    return rows


def svc_case(classes):
    """An SVC on the grid data as float32, of `classes` classes: on a few fresh rows a pair lies 7e-4 to 1.7e-3 from
    0, within the kernel's float32 bound of its tie (the graph's decisions lie 1.2e-7 from Python's)."""
    X, targets, Z = grid_data("float")
    return GroveBundleClassifier(base_ensemble=svm.SVC()).fit(X, targets[classes]), Z, 1.0


def decisions_at_a_tie(decided):
    """On the rows near a tie, the decision values decided(Python's) and the labels kept."""
    def wrong(bundle, Z, outputs):
        rows = rows_at_a_tie(bundle, Z)
        decisions = outputs[1].copy()
        decisions[rows] = decided(decisions[rows])
        return [outputs[0], decisions]
    return wrong


def on_a_boundary(model, Z, first, second):
    """Z's rows moved onto the boundary of a linear model's classes `first` and `second` (or of its one score)."""
    coef, intercept = np.atleast_2d(model.coef_), np.ravel(model.intercept_)
    weights, at = (coef[second] - coef[first], intercept[second] - intercept[first]) if len(coef) > 1 else \
        (coef[0], intercept[0])
    return Z - ((Z @ weights + at) / (weights @ weights))[:, None] * weights


def logistic_at_its_tie(input_type):
    """A four-class LogisticRegression on the grid data as `input_type`, run on its fresh rows and ten of them moved
    onto the boundary of their top two classes, near their tie, where the least probable lies 0.4 or more beneath
    them."""
    X, targets, fresh = grid_data(input_type)
    bundle = GroveBundleClassifier(base_ensemble=LogisticRegression()).fit(X, targets[4])
    model = bundle.base_ensemble_fitted_
    order = np.argsort(model.predict_proba(fresh), axis=1)
    moved = np.vstack([on_a_boundary(model, fresh[k:k + 1].astype(np.float64), *order[k, :-3:-1]) for k in
                       range(len(fresh))]).astype(fresh.dtype)
    probabilities = model.predict_proba(moved)
    near = near_a_tie(model, moved, bound_of(model, moved, moved.dtype, 1.0), ceiling(moved.dtype))
    rows = np.flatnonzero(near & (probabilities.max(axis=1) - probabilities.min(axis=1) > 0.4))
    assert len(rows) >= 10
    return bundle, np.vstack([fresh, moved[rows[:10]]]), 1.0


TIMES_BESIDE_A_TIE = (0.5, 2)


def logistic_beside_its_tie(input_type):
    """A four-class LogisticRegression on the grid data as `input_type`, run on its fresh rows and, for each of
    TIMES_BESIDE_A_TIE, ten of them moved to that many times the reach of a tie's roundings (twice the row's bound,
    within the ceiling) from the tie of their top two probabilities, along the difference of those classes'
    coefficients: found by the secant from a step of 1e-6, within 5% of it."""
    X, targets, fresh = grid_data(input_type)
    bundle = GroveBundleClassifier(base_ensemble=LogisticRegression()).fit(X, targets[4])
    model = bundle.base_ensemble_fitted_
    order = np.argsort(model.predict_proba(fresh), axis=1)
    placed = []
    for times in TIMES_BESIDE_A_TIE:
        rows = []
        for k in range(len(fresh)):
            top, second = order[k, -1], order[k, -2]
            on, across = on_a_boundary(model, fresh[k:k + 1].astype(np.float64), second, top), \
                model.coef_[top] - model.coef_[second]
            step = 1e-6
            for _ in range(4):
                row = (on + step * across).astype(fresh.dtype)
                p = model.predict_proba(row)[0]
                reach = 2 * np.fmin(bound_of(model, row, row.dtype, 1.0), ceiling(row.dtype))[0]
                if p[top] - p[second] <= 0:
                    break
                step *= times * reach / (p[top] - p[second])
            if p.argsort()[-1] == top and p.argsort()[-2] == second and \
                    abs((p[top] - p[second]) / (times * reach) - 1) < 0.05:
                rows.append(row[0])
            if len(rows) == 10:
                break
        assert len(rows) == 10
        placed.append(np.array(rows))
    return bundle, np.vstack([fresh, *placed]), 1.0


def second_class_beside_the_tie(bundle, Z, outputs, magnitude, times):
    """The ten rows placed `times` the reach of a tie's roundings from their top two's tie, labelled by the
    second."""
    rows = len(Z) - 10 * (len(TIMES_BESIDE_A_TIE) - TIMES_BESIDE_A_TIE.index(times)) + np.arange(10)
    labels = outputs[0].copy()
    labels[rows] = bundle.classes_[np.argsort(bundle.predict_proba(Z[rows]), axis=1)[:, -2]]
    return [labels, outputs[1]]


def labelled_by_the_least_probable(bundle, Z, outputs, rows):
    """The outputs with `rows` labelled by their least probable class."""
    labels = outputs[0].copy()
    labels[rows] = bundle.classes_[bundle.predict_proba(Z[rows]).argmin(axis=1)]
    return [labels, outputs[1]]


def least_probable_on_the_last_rows(bundle, Z, outputs):
    return labelled_by_the_least_probable(bundle, Z, outputs, np.arange(len(Z) - 10, len(Z)))


def near_their_ties(bundle, Z):
    """The rows near a tie, and how far from its tie a pair of the SVC lies near it: twice the row's bound, and the
    ceiling."""
    rows = rows_at_a_tie(bundle, Z)
    return rows, 2 * np.fmin(bound_of(bundle.base_ensemble_fitted_, Z[rows], Z.dtype, 1.0), ceiling(Z.dtype))


def exact_zeros(bundle, Z):
    """The rows where a pair of the SVC decides exactly 0 in Python, and how far from its tie a pair lies near it:
    twice the row's bound, and the ceiling."""
    model = bundle.base_ensemble_fitted_
    rows = np.flatnonzero((model._decision_function(Z) == 0).any(axis=1))
    assert len(rows) >= 1
    return rows, 2 * np.fmin(bound_of(model, Z[rows], Z.dtype, 1.0), ceiling(Z.dtype))


def within_python_s_own_rounding(bundle, Z):
    """The rows where a pair of the SVC decides within Python's own rounding of its decisions, and that rounding."""
    model = bundle.base_ensemble_fitted_
    own = bound_of(model, Z, Z.dtype, 1.0, part=PYTHON_S)
    rows = np.flatnonzero((np.abs(model._decision_function(Z)) <= own[:, None]).any(axis=1))
    assert len(rows) >= 1, len(rows)
    return rows, own[rows]


def labelled_where_no_flip_wins(near):
    """The rows near(bundle, Z) gives labelled by a class that no flip of the SVC's pairs within its reach of their
    ties makes the most voted, libsvm's first of a tie of votes."""
    return lambda bundle, Z, outputs: labelled_by_no_winner(bundle, Z, outputs, *near(bundle, Z))


def labelled_by_no_winner(bundle, Z, outputs, rows, reach):
    """labelled_where_no_flip_wins on `rows`, each pair flipped within the row's `reach`."""
    model = bundle.base_ensemble_fitted_
    n = len(model.classes_)
    pairs = model._decision_function(Z[rows])
    labels = outputs[0].copy()
    for row, decided, within in zip(rows, pairs, reach):
        winners = set()
        near = np.flatnonzero(np.abs(decided) <= within)
        for flipped in itertools.product([1, -1], repeat=len(near)):
            signs = np.where(decided > 0, 1, -1)  # libsvm's: a pair at 0 votes for its second class
            signs[near] *= flipped
            votes = np.zeros(n)
            for (first, second), sign in zip(itertools.combinations(range(n), 2), signs):
                votes[first if sign > 0 else second] += 1
            winners.add(int(np.argmax(votes)))
        labels[row] = bundle.classes_[min(set(range(n)) - winners)]
    return [labels, outputs[1]]


def one_vs_one_without_an_intercept():
    """A three-class OneVsOneClassifier(LogisticRegression(fit_intercept=False)) on the grid data in double, run on
    its fresh rows and ten rows of zeros: every pair decides them exactly 0 on both sides (votes 2, 1, 0, which
    confidences of 0 leave as they are)."""
    X, targets, fresh = grid_data("double")
    bundle = GroveBundleClassifier(base_ensemble=OneVsOneClassifier(LogisticRegression(fit_intercept=False)))
    return bundle.fit(X, targets[3]), np.vstack([fresh, np.zeros((10, 4))]), 1.0


def pair_s_vote_moved_and_the_class_of_no_vote(bundle, Z, outputs):
    """On the rows of zeros, the vote of the pair (0, 1) moved to 1 (votes 1, 2, 0), labelled by class 2."""
    labels, decisions = (output.copy() for output in outputs)
    decisions[-10:] += np.array([-1.0, 1.0, 0.0], dtype=decisions.dtype)
    labels[-10:] = bundle.classes_[2]
    return [labels, decisions]


def labelled_by_the_last_class(bundle, Z, outputs):
    labels = outputs[0].copy()
    labels[-10:] = bundle.classes_[-1]
    return [labels, outputs[1]]


def flips_that_move_the_winner(bundle, Z, outputs, toward_first):
    """The rows near a pair's tie where flipping that pair alone, its vote moved toward its first class or toward its
    second (`toward_first`), makes another class the winner, and per row the decision values and the label that flip
    gives."""
    model = bundle.base_ensemble_fitted_
    held = scores_held(model, Z, outputs[1].shape[1])
    within = np.fmin(bound_of(model, Z, Z.dtype, 1.0), ceiling(Z.dtype) * np.maximum(1.0, np.abs(held).max(axis=1)))
    outcomes = tie_outcomes(model, Z, Reach.of_rows(bound_of(model, Z, Z.dtype, 1.0), ceiling(Z.dtype), False, Z))
    found = []
    for row, (values, options) in enumerate(outcomes):
        if values is None:
            continue
        for moved, value, option in zip(np.rint(values[1:] - values[0]), values[1:], options[1:]):
            # one vote moved: the class that gains it and the class that loses it
            if np.abs(moved).sum() == 2 and (moved.argmax() < moved.argmin()) == toward_first and \
                    option.argmax() != options[0].argmax():
                found.append((row, value, option.argmax()))
                break
    assert found
    rows, decided, labelled = map(list, zip(*found))
    assert (within[rows] < 1).all()
    return rows, decided, bundle.classes_[labelled]


def another_outcome_s_decisions_and_python_s_label(bundle, Z, outputs):
    """On the rows where a flip toward a pair's second class moves the winner, the decision values that flip gives
    and Python's label: each is an outcome of the tie, together no rounding gives them (at exactly 0 the pair's
    values stay Python's)."""
    rows, decided, _ = flips_that_move_the_winner(bundle, Z, outputs, toward_first=False)
    decisions = outputs[1].copy()
    decisions[rows] = decided
    return [outputs[0], decisions]


def another_outcome_s_label_and_python_s_decisions(bundle, Z, outputs):
    """On the rows where a flip toward a pair's first class moves the winner, the label that flip gives and Python's
    decision values, whose largest is Python's label (at exactly 0 the pair's label stays Python's)."""
    rows, _, labelled = flips_that_move_the_winner(bundle, Z, outputs, toward_first=True)
    labels = outputs[0].copy()
    labels[rows] = labelled
    assert (labels[rows] != outputs[0][rows]).all()
    return [labels, outputs[1]]


def calibrated_svc():
    """A CalibratedClassifierCV(SVC()) on the grid data as float32, 3 classes: on twelve fresh rows a fold's pair
    lies near its tie, where its votes, and so its probabilities, jump."""
    X, targets, Z = grid_data("float")
    return GroveBundleClassifier(base_ensemble=calibration.CalibratedClassifierCV(svm.SVC())).fit(X, targets[3]), Z, 1.0


def least_probable_made_certain(relabelled):
    """Ten rows near a tie given probability 1 on their least probable class, and, if `relabelled`, that class as
    their label."""
    def wrong(bundle, Z, outputs):
        rows = rows_at_a_tie(bundle, Z)
        labels, probabilities = (output.copy() for output in outputs)
        least = bundle.predict_proba(Z[rows]).argmin(axis=1)
        probabilities[rows] = np.eye(probabilities.shape[1], dtype=probabilities.dtype)[least]
        if relabelled:
            labels[rows] = bundle.classes_[least]
        return [labels, probabilities]
    return wrong


def three_member_vote():
    """The sweep's hard vote of a tree, a LogisticRegression and GaussianNB on the grid data in double, 3 classes,
    run on its fresh rows and ten of them moved onto the boundary of the logistic regression's top two classes,
    where the tree and GaussianNB vote alike: they decide the vote, and a third class holds no vote."""
    X, targets, fresh = grid_data("double")
    vote = ensemble.VotingClassifier([("tree", tree.DecisionTreeClassifier(max_depth=3, random_state=0)),
                                      ("logistic", LogisticRegression()), ("nb", naive_bayes.GaussianNB())])
    bundle = GroveBundleClassifier(base_ensemble=vote).fit(X, targets[3])
    tree_s, logistic, bayes = bundle.base_ensemble_fitted_.estimators_
    order = np.argsort(logistic.predict_proba(fresh), axis=1)
    moved = np.vstack([on_a_boundary(logistic, fresh[k:k + 1], *order[k, :-3:-1]) for k in range(len(fresh))])
    top_two = np.sort(logistic.predict_proba(moved), axis=1)[:, -2:]
    rows = np.flatnonzero((top_two[:, 1] - top_two[:, 0] < 1e-9) & (tree_s.predict(moved) == bayes.predict(moved)))
    assert len(rows) >= 10
    return bundle, np.vstack([fresh, moved[rows[:10]]]), 1.0


def labelled_by_a_class_of_no_vote(bundle, Z, outputs):
    votes = bundle.base_ensemble_fitted_.transform(Z[-10:]).reshape(10, -1)
    labels = outputs[0].copy()
    labels[-10:] = bundle.classes_[[min(set(range(3)) - set(row)) for row in votes]]
    return [labels, outputs[1]]


TIED_LEAF_ROWS = np.r_[-5:0, 1:21].astype(np.float32)[:, None]
TIED_LEAF_LABELS = np.r_[[0, 0, 1, 2, 2], [1] * 20]


def tied_leaf_tree():
    """A single DecisionTreeClassifier on float32 rows whose left leaf holds classes 0, 0, 1, 2, 2 ([0.4, 0.2, 0.4],
    one constant that the graph keeps tied), run on 1,000 rows, the first ten in that leaf."""
    X, y = TIED_LEAF_ROWS, TIED_LEAF_LABELS
    bundle = GroveBundleClassifier(base_ensemble=tree.DecisionTreeClassifier(max_depth=1)).fit(X, y)
    assert bundle.predict_proba(X[:1]).tolist() == [[0.4, 0.2, 0.4]]
    return bundle, np.r_[np.linspace(-3, -1, 10), np.linspace(1, 30, 990)].astype(np.float32)[:, None], 1.0


def tied_leaf_in_a_vote():
    """A hard vote of weights 2 and 1 of that tree and a LogisticRegression on its rows: the tree decides it."""
    _, Z, _ = tied_leaf_tree()
    vote = ensemble.VotingClassifier([("tree", tree.DecisionTreeClassifier(max_depth=1)),
                                      ("logistic", LogisticRegression())], weights=[2, 1])
    return GroveBundleClassifier(base_ensemble=vote).fit(TIED_LEAF_ROWS, TIED_LEAF_LABELS), Z, 1.0


def other_tied_class_of_the_leaf(bundle, Z, outputs):
    labels = outputs[0].copy()
    labels[:10] = bundle.classes_[2]
    assert (outputs[0][:10] == bundle.classes_[0]).all()
    return [labels, outputs[1]]


def tree_s_vote_moved_to_the_other_tied_class(bundle, Z, outputs):
    """The first ten rows, where the tree's leaf ties classes 0 and 2, its vote (2 of 3) moved from 0 to 2, and the
    label that gives."""
    labels, shares = (output.copy() for output in outputs)
    shares[:10, 0] -= 2 / 3
    shares[:10, 2] += 2 / 3
    labels[:10] = bundle.classes_[2]
    return [labels, shares]


def logistic_without_an_intercept(classes):
    """A LogisticRegression(fit_intercept=False) on the grid data as float32, of `classes` classes, run on its fresh
    rows and ten rows of zeros: probabilities 1/classes, exact on both sides."""
    X, targets, fresh = grid_data("float")
    bundle = GroveBundleClassifier(base_ensemble=LogisticRegression(fit_intercept=False)).fit(X, targets[classes])
    return bundle, np.vstack([fresh, np.zeros((10, 4), dtype=np.float32)]), 1.0


def last_of_identical_ties(bundle, Z, outputs):
    """Ten rows whose top probabilities tie exactly in Python, of trees that all give one class (leaves of 1 and 0:
    sums of identical terms), labelled by the last tied class."""
    probabilities = bundle.predict_proba(Z)
    leaves = np.stack([member.predict_proba(Z) for member in bundle.base_ensemble_fitted_.estimators_])
    identical = ((leaves == 0) | (leaves == 1)).all(axis=(0, 2))
    ordered = np.sort(probabilities, axis=1)
    rows = np.flatnonzero(identical & (ordered[:, -1] == ordered[:, -2]))[:10]
    assert len(rows) == 10
    labels = outputs[0].copy()
    last = probabilities.shape[1] - 1 - np.argmax(probabilities[rows, ::-1], axis=1)
    labels[rows] = bundle.classes_[last]
    assert (labels[rows] != outputs[0][rows]).all()
    return [labels, outputs[1]]


# Near a tie, the wrong outputs it once let pass: a row it excuses is compared with what the tie can change (the
# votes of pairs near their ties, what they move), its label one the tie can give, and an exact tie of a row on which
# nothing rounds is Python's
def nan_member_s_vote_moved(bundle, Z, outputs):
    """On the rows where a hard vote's first member gives NaN probabilities (and numpy's first class as its vote),
    that member's share moved from its first class to its third, Python's labels kept."""
    vote = bundle.base_ensemble_fitted_
    rows = np.flatnonzero(np.isnan(vote.estimators_[0].predict_proba(Z)).any(axis=1))
    assert len(rows) >= 3, len(rows)
    weights = vote_weights(vote)
    share = weights[0] / weights.sum()
    return changed(changed(outputs, 1, added(rows, 0, -share)), 1, added(rows, 2, share))


def tied_at_the_top_labelled_by_the_least_probable(bundle, Z, outputs):
    """On the rows whose top two probabilities tie exactly in Python, the label of the least probable class."""
    top_two = np.sort(bundle.predict_proba(Z), axis=1)[:, -2:]
    rows = np.flatnonzero(top_two[:, 0] == top_two[:, 1])
    assert len(rows) >= 3, len(rows)
    return labelled_by_the_least_probable(bundle, Z, outputs, rows)


def rows_off(bundle, Z, outputs):
    rows = np.flatnonzero(outputs[0] != bundle.predict(Z))
    assert len(rows) > 0
    return rows


def python_s_shares_beside_the_graph_s_label(bundle, Z, outputs):
    """On the rows the graph labels otherwise than Python, a hard vote's shares as Python gives them."""
    rows, shares = rows_off(bundle, Z, outputs), outputs[1].copy()
    shares[rows] = scores_held(bundle.base_ensemble_fitted_, Z[rows], shares.shape[1])
    return [outputs[0], shares]


def last_class_beside_the_graph_s_shares(bundle, Z, outputs):
    """On the rows the graph labels otherwise than Python, the last class."""
    labels = outputs[0].copy()
    labels[rows_off(bundle, Z, outputs)] = bundle.classes_[-1]
    return [labels, outputs[1]]


def python_s_label_beside_the_graph_s_shares(bundle, Z, outputs):
    """On the rows the graph labels otherwise than Python, Python's label."""
    labels = outputs[0].copy()
    rows = rows_off(bundle, Z, outputs)
    labels[rows] = bundle.predict(Z[rows])
    return [labels, outputs[1]]


WRONG_NEAR_A_TIE = {
    "an SVC's rows near a pair's tie, decisions negated": (lambda: svc_case(3), decisions_at_a_tie(lambda d: -d)),
    "an SVC's rows near a pair's tie, decisions 0": (lambda: svc_case(3), decisions_at_a_tie(np.zeros_like)),
    "an SVC's rows near a pair's tie, decisions 1e3": (
        lambda: svc_case(3), decisions_at_a_tie(lambda d: np.full_like(d, 1e3))),
    "a one-vs-one's rows at a pair's tie, decisions negated": (
        one_vs_one_case, lambda bundle, Z, outputs: changed(outputs, 1, added(slice(-10, None), slice(None),
                                                                                -2 * outputs[1][-10:]))),
    "a one-vs-one's rows at a pair's tie, decisions 0": (
        one_vs_one_case, lambda bundle, Z, outputs: changed(outputs, 1, added(slice(-10, None), slice(None),
                                                                                -outputs[1][-10:]))),
    "a one-vs-one's rows at a pair's tie, decisions 1e3": (
        one_vs_one_case, lambda bundle, Z, outputs: changed(outputs, 1, added(slice(-10, None), slice(None), 1e3))),
    "a calibrated SVC's rows near a pair's tie, their least probable class made certain and their label": (
        calibrated_svc, least_probable_made_certain(True)),
    "a calibrated SVC's rows near a pair's tie, their least probable class made certain": (
        calibrated_svc, least_probable_made_certain(False)),
    "a hard vote's rows at its logistic regression's tie, labelled by a class of no vote": (
        three_member_vote, labelled_by_a_class_of_no_vote),
    "a hard vote's rows at its logistic regression's tie, shares of 0": (
        three_member_vote, lambda bundle, Z, outputs: changed(outputs, 1, added(slice(-10, None), slice(None),
                                                                                -outputs[1][-10:]))),
    "a logistic regression's rows at its top two's tie, labelled by the least probable class, float32": (
        lambda: logistic_at_its_tie("float"), least_probable_on_the_last_rows),
    "a logistic regression's rows at its top two's tie, labelled by the least probable class, double": (
        lambda: logistic_at_its_tie("double"), least_probable_on_the_last_rows),
    "an SVC's rows near a pair's tie, labelled by a class no flip makes the winner, 3 classes": (
        lambda: svc_case(3), labelled_where_no_flip_wins(near_their_ties)),
    "an SVC's rows near a pair's tie, labelled by a class no flip makes the winner, 4 classes": (
        lambda: svc_case(4), labelled_where_no_flip_wins(near_their_ties)),
    # probe seed 670303, case 212: a poly SVC's pair deciding -0.02 among pairs of 1e9, within Python's own rounding
    "a poly SVC's rows where a pair decides within Python's own rounding, labelled by a class no flip makes the "
    "winner": (lambda: probe_case(670303, 212, added=ROUNDS),
               labelled_where_no_flip_wins(within_python_s_own_rounding)),
    "a one-vs-one's rows of no terms, every pair exactly 0, a pair's vote moved, labelled by a class of none": (
        one_vs_one_without_an_intercept, pair_s_vote_moved_and_the_class_of_no_vote),
    # probe seed 770808, case 252: a sigmoid SVC whose pairs sum to within 1e-14 of 0, which either side may round
    # to exactly 0, where libsvm's label counts a pair's second class and scikit-learn's decision values its first
    "a sigmoid SVC's rows where a pair is exactly 0, labelled by a class no flip makes the winner": (
        lambda: probe_case(770808, 252, added=ROUNDS), labelled_where_no_flip_wins(exact_zeros)),
    "a sigmoid SVC's rows near a pair's tie, the decisions of a flip toward the second, Python's label": (
        lambda: probe_case(770808, 252, added=ROUNDS), another_outcome_s_decisions_and_python_s_label),
    # probe seed 780303, case 318: a hard vote (weights -1, -3) of a QDA and a soft vote of a calibrated sigmoid SVC,
    # whose pair lies exactly at 0 in Python on a far row: its flip moves the calibration's probabilities by 0.15,
    # the soft vote's label and the hard vote's shares with it
    "a hard vote of a soft vote of a calibrated SVC, its jumped shares beside Python's label": (
        lambda: probe_case(780303, 318, added=ROUNDS), python_s_label_beside_the_graph_s_shares),
    "a hard vote of a soft vote of a calibrated SVC, its jumped shares beside a class no vote gives": (
        lambda: probe_case(780303, 318, added=ROUNDS), last_class_beside_the_graph_s_shares),
    # (no row of the grid's four classes has a flip toward a pair's second class that moves the winner)
    "an SVC's rows near a pair's tie, the decisions of a flip toward the second that moves the winner, Python's "
    "label, 3 classes": (lambda: svc_case(3), another_outcome_s_decisions_and_python_s_label),
    "an SVC's rows near a pair's tie, the label of a flip toward the first that moves the winner, Python's "
    "decisions, 3 classes": (lambda: svc_case(3), another_outcome_s_label_and_python_s_decisions),
    "an SVC's rows near a pair's tie, the label of a flip toward the first that moves the winner, Python's "
    "decisions, 4 classes": (lambda: svc_case(4), another_outcome_s_label_and_python_s_decisions),
    "a tree's leaf [0.4, 0.2, 0.4], ten rows labelled by the other tied class": (
        tied_leaf_tree, other_tied_class_of_the_leaf),
    "a hard vote of that tree, its vote moved to the other tied class": (
        tied_leaf_in_a_vote, tree_s_vote_moved_to_the_other_tied_class),
    "a float32 logistic regression without an intercept, rows of zeros labelled by the last class, 2 classes": (
        lambda: logistic_without_an_intercept(2), labelled_by_the_last_class),
    "a float32 logistic regression without an intercept, rows of zeros labelled by the last class, 3 classes": (
        lambda: logistic_without_an_intercept(3), labelled_by_the_last_class),
    # probe seed 710505, case 662: a QDA's NaN probabilities in a soft vote, whose own vote in a hard vote is
    # numpy's first class, no rounding of Python's
    "a hard vote's rows where a member's probabilities are NaN, that member's vote moved": (
        lambda: probe_case(710505, 662, added=ROUNDS), nan_member_s_vote_moved),
    # probe seed 731010, case 515: a one-vs-rest's models give two classes 0.41486444796775795 and a unit less,
    # which its probabilities normalise to a tie; the graph took the other
    "a one-vs-rest's rows where its normalisation ties two classes, labelled by the least probable": (
        lambda: probe_case(731010, 515, added=ROUNDS), tied_at_the_top_labelled_by_the_least_probable),
    # probe seed 760808, case 621: a calibration in a hard vote whose folds' probabilities average to an exact tie
    # of Python's roundings (the exact average puts the second class 7e-17 ahead), which the graph labels by the
    # second class: its label comes with the shares of that vote only
    "a hard vote's row at its calibration's exact tie, the graph's label beside Python's shares": (
        lambda: probe_case(760808, 621, added=ROUNDS), python_s_shares_beside_the_graph_s_label),
    "a hard vote's row at its calibration's exact tie, Python's label beside the graph's shares": (
        lambda: probe_case(760808, 621, added=ROUNDS), python_s_label_beside_the_graph_s_shares),
    "a forest's exact ties of identical leaves, ten labelled by the last tied class": (
        lambda: forest_case(lambda: ensemble.RandomForestClassifier(10, random_state=0)), last_of_identical_ties),
}


@pytest.mark.parametrize("case, wrong", WRONG_NEAR_A_TIE.values(), ids=WRONG_NEAR_A_TIE)
def test_a_wrong_graph_fails_on_the_rows_a_tie_excuses(case, wrong):
    bundle, Z, magnitude = case()
    outputs = run(converted(bundle, Z), Z)
    assert_bundle_gives_python_s(bundle, Z, outputs, magnitude)
    wrong_outputs = wrong(bundle, Z, outputs)
    with pytest.raises(AssertionError) as failed:
        assert_bundle_gives_python_s(bundle, Z, wrong_outputs, magnitude)
    assert not isinstance(failed.value, PythonWithoutDigits), failed.value


def pair_s_vote_moved_at_its_tie(bundle, Z, outputs):
    """The graph's outputs of one_vs_one_case, but on its last ten rows, at its pair (2, 3)'s tie, Python's decision
    values with that pair's vote moved to its other class (the label stays: 0 or 1 holds 3 votes)."""
    model = bundle.base_ensemble_fitted_
    winner = np.where(model.estimators_[5].predict(Z[-10:]) == 0, 2, 3)
    rows = np.arange(len(Z) - 10, len(Z))
    decisions = outputs[1].copy()
    decisions[rows] = model.decision_function(Z[rows])
    decisions[rows, winner] -= 1
    decisions[rows, 5 - winner] += 1
    return [outputs[0], decisions]


def test_a_pair_s_vote_moved_at_its_tie_agrees_and_twice_the_allowance_from_it_fails():
    bundle, Z, _ = one_vs_one_case()
    moved = pair_s_vote_moved_at_its_tie(bundle, Z, run(converted(bundle, Z), Z))
    assert_bundle_gives_python_s(bundle, Z, moved)
    model = bundle.base_ensemble_fitted_
    held = model.decision_function(Z)
    limit = ceiling(Z.dtype) * np.maximum(1.0, np.abs(held).max(axis=1))
    _, within = allowance(model, Z, held, moved[1], bound_of(model, Z, Z.dtype, 1.0), limit, 1.0)
    moved[1][-10:] += 2 * within[-10:, None]
    with pytest.raises(AssertionError, match="decision values beyond their bound"):
        assert_bundle_gives_python_s(bundle, Z, moved)


def what_the_assertion_reads(bundle, Z, outputs, magnitude, beyond=False):
    """As assert_bundle_gives_python_s reads them on the graph's `outputs` (or, if `beyond`, on outputs beyond the
    ceiling on every row): Python's outputs as columns (values, probabilities or decision values), the rows where
    Python keeps no digit, each row's allowance, and the outcomes of a model that counts votes (tie_outcomes), read
    on every row."""
    model, top, n = bundle.base_ensemble_fitted_, ceiling(Z.dtype), len(Z)
    bound = bound_of(bundle, Z, Z.dtype, magnitude if not is_classifier(bundle) else 1.0)
    if not is_classifier(bundle):
        held = bundle.predict(Z)
        limit = top * np.maximum.reduce([np.ones(n), np.abs(held), np.full(n, magnitude)])
        left_out, within = allowance(model, Z, held, held + 2 * limit if beyond else outputs[0][:, 0], bound, limit,
                                     magnitude)
        return held[:, None], left_out, within, None
    if hasattr(model, "predict_proba"):
        held, limit = bundle.predict_proba(Z), np.full(n, top)
    else:
        held = scores_held(model, Z, outputs[1].shape[1])
        limit = top * np.maximum(1.0, np.abs(held).max(axis=1))
    left_out, within = allowance(model, Z, held, held + 2 * limit[:, None] if beyond else outputs[1], bound, limit,
                                 1.0)
    reach = Reach.of_rows(np.where(left_out, within, bound), np.where(left_out, np.inf, top), left_out, Z)
    return held, left_out, within, tie_outcomes(model, Z, reach) if counts_votes(model) else None


def with_values(bundle, outputs, rows, values, labels=None):
    """The outputs with `values` on `rows` (a regressor's values, a classifier's output 1), and the labels at
    those positions among the classes, or the labels they give."""
    moved = [output.copy() for output in outputs]
    moved[-1][rows] = values.reshape(len(rows), -1)
    if len(outputs) == 2:
        moved[0][rows] = np.asarray(bundle.classes_)[values.argmax(axis=1) if labels is None else labels]
    return moved


def moved_between(values, down, up, by):
    """Values moved by `by` per row from their column `down` to `up`: each row's sum kept."""
    values = np.array(values, dtype=np.float64)
    rows = np.arange(len(values))
    values[rows, down] -= by
    values[rows, up] += by
    return values


def largest_to_least(values, by):
    """Values moved by `by` from each row's largest to its least (another where all are equal): probabilities stay
    in [0, 1] while `by` does."""
    down, up = values.argmax(axis=1), values.argmin(axis=1)
    return moved_between(values, down, np.where(up == down, (down + 1) % values.shape[1], up), by)


def another_outcome(flips_as_well=False):
    """On up to ten rows whose pairs, members or folds near their ties give other outcomes (as many as the share of
    rows that may differ near a tie leaves beside those the graph gives off), the first of these as the label and,
    `times` the row's allowance from its values, output 1; or with `flips_as_well`, Python's values moved `times` as
    far as that outcome's (a vote moved twice on a pair's flip)."""
    def wrong(bundle, Z, outputs, magnitude, times):
        held, _, within, outcomes = what_the_assertion_reads(bundle, Z, outputs, magnitude)
        off = (outputs[0] != bundle.predict(Z)) | (np.abs(outputs[1] - held).max(axis=1) > within)
        rows = np.array([row for row, (values, _) in enumerate(outcomes) if values is not None and len(values) > 1
                         and not off[row]])[:min(10, int(EXCUSED_SHARE * len(Z)) - off.sum())]
        assert len(rows) >= 3, len(rows)
        values = np.array([outcomes[row][0][1] for row in rows])
        if values.shape[1] == 1 < held.shape[1]:  # a one-vs-one's single decision d, held as [1 - d, d]
            values = np.hstack([1 - values, values])
        labels = np.array([outcomes[row][1][1].argmax() for row in rows])
        if flips_as_well:
            return with_values(bundle, outputs, rows, held[rows] + times * (values - held[rows]), labels)
        return with_values(bundle, outputs, rows, largest_to_least(values, times * within[rows]), labels)
    return wrong


def second_class_on_the_last_rows(bundle, Z, outputs, magnitude, times):
    """The last ten rows, near their top two probabilities' tie, labelled by the second (score_gap), their
    probabilities moved from the top one to it by `times` the row's allowance."""
    held, _, within, _ = what_the_assertion_reads(bundle, Z, outputs, magnitude)
    rows = np.arange(len(Z) - 10, len(Z))
    order = np.argsort(held[rows], axis=1)
    return with_values(bundle, outputs, rows, moved_between(held[rows], order[:, -1], order[:, -2],
                                                            times * within[rows]), order[:, -2])


def exact_ties_that_round(bundle, Z, held, within):
    """Rows whose top two probabilities, and no third, tie exactly in Python, on which the model's arithmetic
    rounds (rounds_on_row), the third four times the allowance beneath them (the others' order stays as they move
    by twice it); and per row the positions of the first tied class, the second, and the least probable."""
    order = np.argsort(-held, axis=1, kind="stable")
    rows = np.arange(len(Z))
    tied = (held[rows, order[:, 0]] == held[rows, order[:, 1]]) & \
        (held[rows, order[:, 1]] - held[rows, order[:, 2]] > 4 * within) & \
        rounds_on_row(bundle.base_ensemble_fitted_, Z)
    rows = np.flatnonzero(tied)
    return rows, order[rows, 0], order[rows, 1], order[rows, -1]


def at_exact_ties_that_round(kept):
    """Five such rows labelled by the tied class Python does not take: if `kept`, the tie kept and `times` the
    row's allowance moved from the tied classes, half each, to the least probable; else the label's moved above
    Python's by `times` the reach of a tie's roundings (twice the allowance), half from each."""
    def wrong(bundle, Z, outputs, magnitude, times):
        held, _, within, _ = what_the_assertion_reads(bundle, Z, outputs, magnitude)
        rows, first, second, least = (part[:5] for part in exact_ties_that_round(bundle, Z, held, within))
        assert len(rows) == 5
        by = times * within[rows]
        values = moved_between(moved_between(held[rows], first, least, by / 2), second, least, by / 2) if kept else \
            moved_between(held[rows], first, second, by)
        return with_values(bundle, outputs, rows, values, second)
    return wrong


def other_tied_class_on_a_share_of_rows(bundle, Z, outputs, magnitude, times):
    """Such rows labelled by the tied class Python does not take, the tie kept, on as many as make `times` the
    share of rows whose labels may differ near a tie, with those the graph gives off already."""
    held, _, within, _ = what_the_assertion_reads(bundle, Z, outputs, magnitude)
    rows, _, second, _ = exact_ties_that_round(bundle, Z, held, within)
    count = int(times * EXCUSED_SHARE * len(Z)) - (outputs[0] != bundle.predict(Z)).sum()
    assert 0 < count <= len(rows)
    return with_values(bundle, outputs, rows[:count], held[rows[:count]], second[:count])


def another_choice_of_neighbours(bundle, Z, outputs, magnitude, times):
    """On ten rows whose k-th nearest neighbour ties, where another choice among the tied ones gives other outputs
    than Python's, that choice's, `times` the row's allowance beyond it: a regressor's largest or least choice,
    moved away from the others; a classifier's shares, moved between two classes, and the label they give."""
    held, _, within, _ = what_the_assertion_reads(bundle, Z, outputs, magnitude)
    model = bundle.base_ensemble_fitted_
    k, width = model.n_neighbors, held.shape[1]
    rows, values = [], []
    for row, tie in enumerate(tied_neighbours(model, Z)):
        if tie is None or len(rows) == 10:
            continue
        nearer, among, taken = tie
        for chosen, sign in ((np.sort(among)[len(among) - taken:], 1.0), (np.sort(among)[:taken], -1.0)):
            if is_classifier(model):
                choice = np.bincount(np.r_[nearer, chosen].astype(np.int64), minlength=width) / k
            else:
                choice = np.array([(np.sum(nearer) + np.sum(chosen)) / k])
            if (choice != held[row]).any():
                rows.append(row)
                values.append(choice + (sign * times * within[row] if width == 1 else 0.0))
                break
    assert len(rows) >= 3, len(rows)
    rows, values = np.array(rows), np.array(values)
    if width == 1:
        return with_values(bundle, outputs, rows, values)
    label = values.argmax(axis=1)
    others = np.where((values > 0) & (np.arange(width) != label[:, None]), values, np.inf)
    down = np.where(np.isfinite(others.min(axis=1)), others.argmin(axis=1), label)
    up = np.where(down == label, (label + 1) % width, label)
    return with_values(bundle, outputs, rows, moved_between(values, down, up, times * within[rows]), label)


def sums_off_by_the_ceiling(bundle, Z, outputs, magnitude, times):
    """Ten rows, whose allowance holds a share of twice the ceiling per class, each probability up by that share of
    `times` the ceiling, the sums' allowance where Python keeps its digits: their sum that much beyond Python's."""
    held, _, within, _ = what_the_assertion_reads(bundle, Z, outputs, magnitude)
    top, width = ceiling(Z.dtype), held.shape[1]
    rows = np.flatnonzero((within >= 2 * top / width) & (held <= 1 - 2 * top / width).all(axis=1))[:10]
    assert len(rows) == 10
    return with_values(bundle, outputs, rows, held[rows] + times * top / width,
                       np.searchsorted(bundle.classes_, bundle.predict(Z[rows])))


def powers_case(make, input_type):
    """A pipeline of a PowerTransformer and make() on the grid data as `input_type`, 3 classes (a regressor: the
    target): its bound holds the powers' rounding (powers_rounding), its fresh rows, and the magnitude."""
    X, targets, Z = grid_data(input_type)
    model = make_pipeline(PowerTransformer(), make())
    if is_classifier(model):
        return GroveBundleClassifier(base_ensemble=model).fit(X, targets[3]), Z, 1.0
    return GroveBundleRegressor(base_ensemble=model).fit(X, targets["values"]), Z, np.abs(targets["values"]).max()


def powers_past_double_case():
    """A float32 PowerTransformer and LinearRegression on a column of 1e-12, which float32 leaves 0 whatever its
    lambda of 3e10 (the regression weighs it 0), and a column of N(0, 1); 300 fresh rows, the last 3 at 5e-8 in the
    first, whose exact powers (1 + 5e-8) ** 3e10 pass double's range; and the magnitude."""
    rng = np.random.default_rng(0)
    X = (rng.normal(size=(200, 2)) * [1e-12, 1]).astype(np.float32)
    y = 3 * X[:, 1] + 1
    Z = (rng.normal(size=(300, 2)) * [1e-12, 1]).astype(np.float32)
    Z[-3:, 0] = 5e-8
    bundle = GroveBundleRegressor(base_ensemble=make_pipeline(PowerTransformer(), LinearRegression())).fit(X, y)
    return bundle, Z, np.abs(y).max()


def last_rows_moved(count):
    """The last `count` rows' values up by `times` their allowance, where Python's outputs lie beyond the ceiling."""
    def wrong(bundle, Z, outputs, magnitude, times):
        held, _, within, _ = what_the_assertion_reads(bundle, Z, outputs, magnitude, beyond=True)
        rows = np.arange(len(Z) - count, len(Z))
        return with_values(bundle, outputs, rows, held[rows] + times * within[rows, None])
    return wrong


def periodic_process_case():
    """A Gaussian process of a constant times a periodic kernel on 200 rows of N(0, 1), whose fitted constant of
    101**2 makes each of its terms a few roundings of 1e4, not of 1; its training rows, and the magnitude."""
    X = np.random.default_rng(0).normal(size=(200, 2))
    y = X[:, 0] + X[:, 1]
    process = GaussianProcessRegressor(ConstantKernel() * ExpSineSquared(3.0, 10.0), alpha=0.01)
    return GroveBundleRegressor(base_ensemble=process).fit(X, y), X, np.abs(y).max()


def far_periodic_process_case():
    """A Gaussian process of two RBFs and a periodic kernel of periodicity 5 on 30 rows of 1e3, and 300 rows of 1e6
    beside them, where both sides round the sine's argument of 6e5 by 1e-10, otherwise (graph's values 9e-7 from
    Python's, where the kernel's largest value bounded them at 5e-10); those rows, and the magnitude."""
    rng = np.random.default_rng(0)
    X = rng.normal(size=(30, 2)) * [1e3, 1]
    y = np.sin(X[:, 0] / 300) * 1e3 + X[:, 1]
    process = GaussianProcessRegressor(RBF(10.0) + RBF(1.0) + ExpSineSquared(0.1, 5.0), alpha=0.01,
                                       normalize_y=True, optimizer=None)
    return GroveBundleRegressor(base_ensemble=process).fit(X, y), rng.normal(size=(300, 2)) * [1e6, 1e3], \
        np.abs(y).max()


def every_row_moved(bundle, Z, outputs, magnitude, times):
    """Every row's values moved by `times` its allowance: a regressor's up, a classifier's probabilities from the
    largest to the least, the labels kept."""
    held, _, within, _ = what_the_assertion_reads(bundle, Z, outputs, magnitude)
    rows = np.arange(len(Z))
    if held.shape[1] == 1:
        return with_values(bundle, outputs, rows, held + times * within[:, None])
    return with_values(bundle, outputs, rows, largest_to_least(held, times * within),
                       np.searchsorted(bundle.classes_, bundle.predict(Z)))


def times_of(make):
    """The wrong outputs of make(times)."""
    return lambda bundle, Z, outputs, magnitude, times: make(times)(bundle, Z, outputs, magnitude)


def without_digits_moved(summed):
    """On the rows where Python's own rounding passes the ceiling, its outputs moved by `times` the row's
    allowance: probabilities from the largest to the least; or, if `summed`, each output up by it, a row's sum of
    probabilities by the number of classes times it, the sum's allowance there (on the rows where twice the
    allowance keeps them within 1)."""
    def wrong(bundle, Z, outputs, magnitude, times):
        held, rows, within, _ = what_the_assertion_reads(bundle, Z, outputs, magnitude, beyond=True)
        if summed and hasattr(bundle.base_ensemble_fitted_, "predict_proba"):
            rows &= (held + 2 * within[:, None] <= 1).all(axis=1)
        rows = np.flatnonzero(rows)
        assert len(rows) >= 3, len(rows)
        by = times * within[rows]
        values = held[rows] + by[:, None] if summed else largest_to_least(held[rows], by)
        return with_values(bundle, outputs, rows, values, np.searchsorted(bundle.classes_, bundle.predict(Z[rows])))
    return wrong


# Each excuse of the assertion, on the rows it covers, and a wrong output `times` what it allows there: the wrong
# output, the times it allows, and what the assertion says at twice
WRONG_AT_TWICE_AN_EXCUSE = {
    # a row's bound, a pipeline's steps' rounding within it (powers_rounding)
    "a float32 PowerTransformer and LogisticRegression, every row's probabilities": (
        lambda: powers_case(LogisticRegression, "float"), every_row_moved, 0.5, "probabilities beyond their bound"),
    "a float32 PowerTransformer and LinearRegression, every row's values": (
        lambda: powers_case(LinearRegression, "float"), every_row_moved, 0.5, "values beyond their bound"),
    # probe seed 681010, case 761: exact powers past double's range, in a column the next step weighs 0
    "a float32 PowerTransformer on rows whose exact powers pass double's range, their values": (
        powers_past_double_case, last_rows_moved(3), 0.5, "values beyond their bound"),
    # a kernel's largest value, within which its terms round
    "a periodic Gaussian process under a constant of 101**2, every row's values": (
        periodic_process_case, every_row_moved, 0.5, "values beyond their bound"),
    # a kernel's own rounding, which the alphas magnify
    "a periodic Gaussian process on rows far from its training rows, every row's values": (
        far_periodic_process_case, every_row_moved, 0.5, "values beyond their bound"),
    # probe seed 680101, case 78: a periodic kernel on rows 5e16 from its training rows, whose distances round by
    # several of its turns on either side
    "a periodic Gaussian process on rows whose distances round by turns of its sine, every row's values": (
        lambda: probe_case(680101, 78, added=ROUNDS), every_row_moved, 0.5, "values beyond their bound"),
    # probe seed 770404, case 909: a stacking's periodic Gaussian process (periodicity 1) over a network whose
    # values of 1e4 cancel terms of 1e15, where both sides round them by 0.1 to 4, several turns of its sine
    "a stacking's periodic Gaussian process over a network's values that cancel, every row's values": (
        lambda: probe_case(770404, 909, added=ROUNDS), every_row_moved, 0.5, "values beyond their bound"),
    # a tie of pairs, members or folds lets through the outcomes it gives, each within the row's allowance
    "an SVC's rows near a pair's tie, another outcome's decisions and label": (
        lambda: svc_case(3), another_outcome(), 0.5, "decision values beyond their bound"),
    "an SVC's rows near a pair's tie, a vote moved twice as far as a flip moves it": (
        lambda: svc_case(3), another_outcome(flips_as_well=True), 1, "decision values beyond their bound"),
    "a one-vs-one's rows at a pair's tie, a vote moved twice as far as a flip moves it": (
        one_vs_one_case, another_outcome(flips_as_well=True), 1, "decision values beyond their bound"),
    # probe seed 190505, case 931: a two-class one-vs-one's float32 pair at its exact tie
    "a two-class one-vs-one's rows at its pair's tie, another outcome's decisions and label": (
        lambda: probe_case(190505, 931, added=2), another_outcome(), 0.5, "decision values beyond their bound"),
    # probe seed 170003, case 83: a hard vote whose one-vs-one member's float32 decision ties exactly
    "a hard vote's rows at its one-vs-one's tie, another outcome's shares and label": (
        lambda: probe_case(170003, 83, added=2), another_outcome(), 0.5, "decision values beyond their bound"),
    "a hard vote's rows at its logistic regression's tie, another outcome's shares and label": (
        three_member_vote, another_outcome(), 0.5, "decision values beyond their bound"),
    "a hard vote's rows at its logistic regression's tie, its vote moved twice as far as a flip moves it": (
        three_member_vote, another_outcome(flips_as_well=True), 1, "decision values beyond their bound"),
    "a calibrated SVC's rows near a pair's tie, another outcome's probabilities and label": (
        calibrated_svc, another_outcome(), 0.5, "probabilities beyond their bound"),
    # probe seed 210101, case 89: a calibration of one-vs-ones whose pairs' products cancel exactly
    "a calibrated one-vs-one's rows at its pairs' ties, another outcome's probabilities and label": (
        lambda: probe_case(210101, 89, added=2), another_outcome(), 0.5, "probabilities beyond their bound"),
    "a calibrated SVC's rows near a pair's tie, its probabilities moved twice as far as a flip moves them": (
        calibrated_svc, another_outcome(flips_as_well=True), 1,
        r"probabilities (beyond their bound|outside \[0, 1\])"),
    # a label of a class within the reach of a tie's roundings (twice the allowance) of the top, its probabilities
    # compared
    "a float32 logistic regression's rows beside its top two's tie, labelled by the second": (
        lambda: logistic_beside_its_tie("float"), second_class_beside_the_tie, 0.5, "labels off away from a tie"),
    "a double logistic regression's rows beside its top two's tie, labelled by the second": (
        lambda: logistic_beside_its_tie("double"), second_class_beside_the_tie, 0.5, "labels off away from a tie"),
    "a float32 logistic regression's rows at its top two's tie, labelled by the second": (
        lambda: logistic_at_its_tie("float"), second_class_on_the_last_rows, 0.5, "probabilities beyond their bound"),
    "a double logistic regression's rows at its top two's tie, labelled by the second": (
        lambda: logistic_at_its_tie("double"), second_class_on_the_last_rows, 0.5, "probabilities beyond their bound"),
    # probe seed 100304, case 25: a calibration's expits tie classes exactly on rows that round; the graph may take
    # another tied class, on at most 1% of the rows
    "a calibration's exact ties where its rows round, the tie kept, labelled by the other tied class": (
        lambda: probe_case(100304, 25), at_exact_ties_that_round(kept=True), 0.5, "probabilities beyond their bound"),
    "a calibration's exact ties where its rows round, the other tied class put above Python's": (
        lambda: probe_case(100304, 25), at_exact_ties_that_round(kept=False), 0.5, "labels off away from a tie"),
    "a calibration's exact ties where its rows round, the other tied class on a share of the rows": (
        lambda: probe_case(100304, 25), other_tied_class_on_a_share_of_rows, 1, "off near a tie, beyond 1%"),
    # where Python keeps no digit: its measured rounding plus the graph's share
    "a float32 LinearRegression on cancelling columns with 5 rows of 1e6": (
        lambda: cancelling_case(5), times_of(moved_by), 0.5, "values beyond their bound"),
    "a float32 LinearRegression on cancelling columns with 20 rows of 1e6": (
        lambda: cancelling_case(20), times_of(moved_by), 0.5, "values beyond their bound"),
    "a network's double cancellation in a float32 vote": (
        lambda: probe_case(97102, 94), times_of(moved_by), 0.5, "values beyond their bound"),
    "a bagging of naive Bayes of log-likelihoods of 2e13, probabilities": (
        lambda: probe_case(210202, 342, added=2), without_digits_moved(summed=False), 0.5,
        "probabilities beyond their bound"),
    "a bagging of naive Bayes of log-likelihoods of 2e13, the rows' sums": (
        lambda: probe_case(210202, 342, added=2), without_digits_moved(summed=True), 0.5,
        "probabilities not summing to 1"),
    # probe seed 641010, case 108: a float32 PowerTransformer's powers of 1.7e9 at its column's mean, over a
    # deviation of 4.5e7, which a linear classifier's coefficient of 3.6e6 magnifies: Python's own float32 powers
    "a float32 PowerTransformer before a linear classifier at its column's mean, decisions": (
        lambda: probe_case(641010, 108, added=ROUNDS), without_digits_moved(summed=True), 0.5,
        "decision values beyond their bound"),
    # probe seed 700707, case 885: a double PCA's component over columns of 1e15 cancels terms of 7e14 to 0.8,
    # which Python's double leaves 0.04 from the exact value, before a network whose label turns there
    "a double PCA cancelling columns of 1e15 before a network, the rows' sums": (
        lambda: probe_case(700707, 885, added=ROUNDS), without_digits_moved(summed=True), 0.5,
        "probabilities not summing to 1"),
    # where Python keeps its digits, a row's sum lies within the ceiling of Python's, whatever each allowance
    "a GaussianNB on a double column of 1e6, the rows' sums": (
        lambda: naive_bayes_case(1e6), sums_off_by_the_ceiling, 0.5, "probabilities not summing to 1"),
    "a calibrated SVC on float32, the rows' sums": (
        calibrated_svc, sums_off_by_the_ceiling, 0.5, "probabilities not summing to 1"),
    # a tie of the k-th neighbours lets through what another choice among them gives
    "a KNeighborsRegressor's rows at a tie of neighbours, another choice's value": (
        lambda: bisector_case(neighbors.KNeighborsRegressor, "values"), another_choice_of_neighbours, 0.5,
        "values beyond their bound"),
    "a KNeighborsClassifier's rows at a tie of neighbours, another choice's probabilities and label": (
        lambda: bisector_case(neighbors.KNeighborsClassifier, 3), another_choice_of_neighbours, 0.5,
        "labels off away from a tie"),
}


@pytest.mark.parametrize("case, wrong, allowed, failure", WRONG_AT_TWICE_AN_EXCUSE.values(),
                         ids=WRONG_AT_TWICE_AN_EXCUSE)
def test_an_excused_row_agrees_within_its_excuse_and_fails_at_twice_it(case, wrong, allowed, failure):
    bundle, Z, magnitude = case()
    outputs = run(converted(bundle, Z), Z)
    try:
        assert_bundle_gives_python_s(bundle, Z, wrong(bundle, Z, outputs, magnitude, allowed), magnitude)
    except PythonWithoutDigits:  # rows of Python's own rounding that say nothing, every check passed
        pass
    with pytest.raises(AssertionError, match=failure) as failed:
        assert_bundle_gives_python_s(bundle, Z, wrong(bundle, Z, outputs, magnitude, 2), magnitude)
    assert not isinstance(failed.value, PythonWithoutDigits), failed.value


# Gaussian processes whose values turn within a move of their rows: a periodic kernel by turns of its sine (moves
# of 4.02 and 1.0 over a periodicity of 1, whose ends lie at nearly the same turn), an RBF where a training row lies
# between the ends, a sum with a dot product and a product of the two
TURNING_PROCESSES = {
    "periodic, a move of 4.02": (ExpSineSquared(1.0, 1.0), 4.02),
    "periodic, a move of one turn": (ExpSineSquared(1.0, 1.0), 1.0),
    "an RBF, training rows inside the move": (RBF(0.5), 3.0),
    "periodic plus a dot product": (ExpSineSquared(2.0, 1.0) + DotProduct(), 2.5),
    "an RBF times a periodic kernel": (RBF(2.0) * ExpSineSquared(1.0, 0.7), 2.1),
}


@pytest.mark.parametrize("kernel, move", TURNING_PROCESSES.values(), ids=TURNING_PROCESSES)
def test_a_gaussian_process_s_move_bounds_every_value_inside_it(kernel, move):
    X = np.random.default_rng(1).uniform(-3, 3, size=(25, 1))
    process = GaussianProcessRegressor(kernel, alpha=1e-3, optimizer=None).fit(X, np.sin(3 * X[:, 0]) + X[:, 0])
    rows = np.array([[0.3], [-1.7], [2.2]])
    bound = moved_through(process, rows, np.full(rows.shape, move))
    for row, most in zip(rows, bound):
        inside = row + np.linspace(-move, move, 4001)[:, None]
        assert np.abs(process.predict(inside) - process.predict(row[None, :])).max() <= most


# Probe seed 760101, case 421: a float32 stacking's value of 1.8e176, whose own rounding inside no measure bounds:
# the graph's inf is Python's value as float32 writes it, which needs no allowance; any other output there fails
PAST_FLOAT32 = {"-inf": -np.inf, "float32's largest": np.finfo(np.float32).max}


@pytest.mark.parametrize("value", PAST_FLOAT32.values(), ids=PAST_FLOAT32)
def test_only_python_s_value_as_the_graph_s_type_writes_it_passes_beyond_that_type(value):
    bundle, Z, magnitude = probe_case(760101, 421, added=ROUNDS)
    outputs = run(converted(bundle, Z), Z)
    rows = np.flatnonzero(np.abs(bundle.predict(Z)) > np.finfo(np.float32).max)
    assert len(rows) > 0 and np.isposinf(outputs[0][rows]).all()
    outputs[0][rows] = value
    with pytest.raises(AssertionError) as failed:
        assert_bundle_gives_python_s(bundle, Z, outputs, magnitude)
    assert not isinstance(failed.value, PythonWithoutDigits), failed.value


class GivenProbabilities:
    """A model whose probabilities are given, as a linear model's of a term x w, which rounds where x is not 0."""

    coef_ = np.ones((1, 1))
    classes_ = np.arange(3)

    def __init__(self, probabilities):
        self.probabilities = np.array(probabilities)

    def predict_proba(self, Z):
        return self.probabilities

    def predict(self, Z):
        return self.probabilities.argmax(axis=1)


TIE = 0.18622439979107516
LARGE = 1.7690933731624182e15
# (Python's probabilities, the graph's, the row's bound): whether a label may differ there. Python's of a calibration
# whose folds' calibrators each round their three classes' expit (probe seed 27656, case 438): it takes the first of
# them, where the graph's exp left that class a rounding below the other two
TIES = {
    "an exact tie the graph leaves a rounding apart": ([TIE, 0.1, TIE], [TIE - 2**-55, 0.1, TIE], 1e-14, True),
    "an exact tie the graph keeps": ([TIE, 0.1, TIE], [TIE, 0.1, TIE - 2**-55], 1e-14, False),
    "an exact tie the graph leaves beyond its bound": ([TIE, 0.1, TIE], [TIE - 1e-13, 0.1, TIE], 1e-14, False),
    "two values within the bound": ([TIE + 1e-15, 0.1, TIE], [TIE, 0.1, TIE + 1e-15], 1e-14, True),
    "two values beyond the bound": ([TIE + 1e-13, 0.1, TIE], [TIE, 0.1, TIE + 1e-13], 1e-14, False),
    # probe seed 100304, case 25: a calibration's expits of 1 - 2**-52 and 1 tied two classes in Python, and the
    # graph's left them a rounding apart in the double values it labels by, which its float32 ones hide
    "an exact tie the graph's float32 probabilities keep": ([TIE, 0.1, TIE], np.float32([TIE, 0.1, TIE]), 1e-7, True),
    # sums that no type rounds (a bound of 0) hide no other double values
    "an exact tie of exact sums the graph's float32 probabilities keep": (
        [0.5, 0.0, 0.5], np.float32([0.5, 0.0, 0.5]), 0.0, False),
    "an exact tie the graph's double probabilities keep": ([TIE, 0.1, TIE], [TIE, 0.1, TIE], 1e-14, False),
    "an exact tie the graph's float32 probabilities leave apart": (
        [TIE, 0.1, TIE], np.float32([TIE, 0.1, TIE + 1e-6]), 1e-7, False),
}


@pytest.mark.parametrize("python_s, graph_s, bound, near", TIES.values(), ids=TIES)
def test_a_tie_of_roundings_may_fall_either_way_an_exact_one_as_python_s(python_s, graph_s, bound, near):
    model = GivenProbabilities([python_s])
    found = near_a_tie(model, np.ones((1, 1)), np.array([bound]), 1e-4, (model.probabilities, np.array([graph_s])))
    assert found.tolist() == [near]


@pytest.mark.parametrize("python_s, graph_s, bound, near", [case for case in TIES.values() if case[0][0] == case[0][2]],
                         ids=[name for name, case in TIES.items() if case[0][0] == case[0][2]])
def test_an_exact_tie_on_a_row_of_no_terms_is_python_s(python_s, graph_s, bound, near):
    # x = 0: the values are the model's constants, which neither side rounds
    model = GivenProbabilities([python_s])
    found = near_a_tie(model, np.zeros((1, 1)), np.array([bound]), 1e-4, (model.probabilities, np.array([graph_s])),
                       np.array([2]))
    assert found.tolist() == [False]


class LastOfTies(GivenProbabilities):
    """Given probabilities labelled as a one-vs-rest labels them: by the last of tied classes."""

    def predict(self, Z):
        return self.probabilities.shape[1] - 1 - self.probabilities[:, ::-1].argmax(axis=1)


# (the graph's probabilities where Python's tie their first and last class exactly): whether a label off there may
# be the graph's top. A one-vs-rest takes the last of tied classes (probe seed 660101, case 410), which the graph
# left a rounding below the first
LAST_OF_TIES = {
    "the last tied class a rounding below the first": ([TIE, 0.1, TIE - 2**-55], True),
    "the first tied class a rounding below the last": ([TIE - 2**-55, 0.1, TIE], False),
}


@pytest.mark.parametrize("graph_s, near", LAST_OF_TIES.values(), ids=LAST_OF_TIES)
def test_a_tie_of_roundings_is_of_the_class_python_takes(graph_s, near):
    model = LastOfTies([[TIE, 0.1, TIE]])
    graph_s = np.array([graph_s])
    found = near_a_tie(model, np.ones((1, 1)), np.array([1e-14]), 1e-4, (model.probabilities, graph_s),
                       graph_s.argmax(axis=1))
    assert found.tolist() == [near]


# (Python's decision values, the graph's, the row's bound): whether a label off at their exact tie may be the other
# tied class. A one-vs-one's votes and confidences tied two classes in double (probe seed 650505, case 406), which
# the graph's float32 output kept over the doubles it labels by; decision values in the type Python computes them in
# hide none. Linear classifiers' decisions of 1.8e15 and 5.3e29 tied two classes in Python, a unit apart in the
# graph (probe seeds 700808, case 6, and 700202, case 943): a tie's roundings reach as far as their size takes them
DECISION_TIES = {
    "double decisions the graph's float32 ones keep tied": ([TIE, 0.1, TIE], np.float32([TIE, 0.1, TIE]), 1e-7, True),
    "float32 decisions the graph's keep tied": (np.float32([TIE, 0.1, TIE]), np.float32([TIE, 0.1, TIE]), 1e-7,
                                                False),
    "double decisions the graph's double ones keep tied": ([TIE, 0.1, TIE], [TIE, 0.1, TIE], 1e-7, False),
    "decisions of 1.8e15 the graph leaves a unit apart": ([LARGE, -1e15, LARGE], [LARGE - 0.25, -1e15, LARGE], 47.0,
                                                          True),
    "decisions of 1.8e15 the graph leaves beyond twice the bound apart": (
        [LARGE, -1e15, LARGE], [LARGE - 128, -1e15, LARGE], 47.0, False),
}


@pytest.mark.parametrize("python_s, graph_s, bound, near", DECISION_TIES.values(), ids=DECISION_TIES)
def test_decision_values_tied_in_python_may_fall_to_the_graph_s_roundings(python_s, graph_s, bound, near):
    model = GivenProbabilities([python_s])
    found = near_a_tie(model, np.ones((1, 1)), np.array([bound]), 1e-4, (model.probabilities, np.array([graph_s])),
                       np.array([2]), probabilities=False)
    assert found.tolist() == [near]


# (Python's probabilities, the graph's, the row's bound, the position of the graph's label): whether a label off
# at an exact tie may be it
LABELS_AT_A_TIE = {
    "a tied class the graph's float32 probabilities keep tied": ([TIE, 0.1, TIE], np.float32([TIE, 0.1, TIE]), 1e-7, 2,
                                                                  True),
    "the least probable class, tied with nothing": ([TIE, 0.1, TIE], np.float32([TIE, 0.1, TIE]), 1e-7, 1, False),
    "a tied class the graph leaves below the other": ([TIE, 0.1, TIE], [TIE, 0.1, TIE - 2**-55], 1e-14, 2, False),
    "a class just beneath the tie that the graph gives above it": (
        [TIE, TIE - 1e-15, 0.1], [TIE, TIE + 1e-15, 0.1], 1e-14, 1, True),
}


@pytest.mark.parametrize("python_s, graph_s, bound, label, near", LABELS_AT_A_TIE.values(), ids=LABELS_AT_A_TIE)
def test_a_label_off_at_a_tie_is_a_tied_class_the_graph_s_probabilities_give(python_s, graph_s, bound, label, near):
    model = GivenProbabilities([python_s])
    found = near_a_tie(model, np.ones((1, 1)), np.array([bound]), 1e-4, (model.probabilities, np.array([graph_s])),
                       np.array([label]))
    assert found.tolist() == [near]


# A hard vote of a member of weight 2 whose probabilities tie classes 0 and 2 exactly in Python, which takes 0, and
# one of weight 1 that takes 1 (Python's shares: 2/3, 1/3, 0), as a calibration's folds' expits tied two classes in
# Python and not in the graph (probe seed 32201, case 725): the graph's shares, and whether they are such a tie
MOVED_VOTES = {
    "the tied member's vote to the class it ties with": ([0, 1 / 3, 2 / 3], True),
    "the tied member's vote to a class it does not tie with": ([0, 1, 0], False),
    "the other member's vote": ([2 / 3, 0, 1 / 3], False),
    "beyond the row's bound": ([1e-6, 1 / 3, 2 / 3 - 1e-6], False),
}


@pytest.mark.parametrize("graph_s, moved", MOVED_VOTES.values(), ids=MOVED_VOTES)
def test_a_hard_vote_s_member_may_take_either_class_of_an_exact_tie_of_roundings(graph_s, moved):
    X, y = np.arange(6.0).reshape(6, 1), np.array([0, 1, 2] * 2)
    members = [("tied", tree.DecisionTreeClassifier()), ("other", tree.DecisionTreeClassifier())]
    vote = ensemble.VotingClassifier(members, voting="hard", weights=[2, 1]).fit(X, y)
    vote.estimators_ = [GivenProbabilities([[0.4, 0.2, 0.4]]), GivenProbabilities([[0.1, 0.8, 0.1]])]
    Z = np.ones((1, 1))
    outcomes = tie_outcomes(vote, Z, Reach.of_rows(np.array([1e-7]), 1e-4, False, Z))
    found = moved_by_a_tie(outcomes, np.array([graph_s], dtype=np.float32), np.array([1e-7]))
    assert found.tolist() == [moved]


# A hard vote of two sure members and one near a tie of its two classes, which takes the second; each outcome's label
# as numpy's bincount counts the votes, by their weights: of the shares of votes 0, 0, 1, and of 0, 0, 0 where the
# member near its tie moves, whose bincount holds no second class (probe seed 700505, case 196: weights -1, -2, -1
# left the first class -4 and the graph labelled it so, where the second, uncounted, lay above it at 0)
VOTES_BY_WEIGHTS = {
    "negative weights": ([-1, -2, -1], [[False, True], [True, False]]),
    "positive weights": ([1, 2, 1], [[True, False], [True, False]]),
}


@pytest.mark.parametrize("weights, labels", VOTES_BY_WEIGHTS.values(), ids=VOTES_BY_WEIGHTS)
def test_a_hard_vote_s_outcomes_are_labelled_among_the_classes_voted(weights, labels):
    X, y = np.arange(6.0).reshape(6, 1), np.array([0, 1] * 3)
    members = [(name, tree.DecisionTreeClassifier()) for name in ("first", "second", "near")]
    vote = ensemble.VotingClassifier(members, voting="hard", weights=weights).fit(X, y)
    vote.estimators_ = [GivenProbabilities([[0.9, 0.1]]), GivenProbabilities([[0.9, 0.1]]),
                        GivenProbabilities([[0.49999, 0.50001]])]
    for member in vote.estimators_:
        member.classes_ = np.arange(2)
    Z = np.ones((1, 1))
    [(_, options)] = tie_outcomes(vote, Z, Reach.of_rows(np.array([1e-4]), 1e-3, False, Z))
    assert options.tolist() == labels


class GivenDecision(BaseEstimator):
    """A two-class model whose decision value is given (an estimator, whose tags scikit-learn reads)."""

    def __init__(self, decision):
        self.decision = np.array([decision])

    def decision_function(self, Z):
        return self.decision

    def predict(self, Z):
        return (self.decision > 0).astype(int)


# A one-vs-one's pairs of three classes, (0, 1), (0, 2) and (1, 2), by their decision values, of which Python's
# rounding (a batch's and a row's) may turn one a rounding from 0 (probe seed 97506, case 372), which moves a vote:
# whether its label may differ there
PAIR_DECISIONS = {
    "a pair a rounding from its tie": ([1e-15, 0.5, -0.7], True),
    "an exact tie beside a pair a rounding from its tie": ([0.0, 1e-15, 0.7], True),
    "an exact tie alone": ([0.0, 0.5, 0.7], False),
    "a pair beyond the bound": ([1e-13, 0.5, -0.7], False),
}


@pytest.mark.parametrize("pairs, near", PAIR_DECISIONS.values(), ids=PAIR_DECISIONS)
def test_a_one_vs_one_is_near_a_tie_where_a_pair_is(pairs, near):
    X, y = np.arange(6.0).reshape(6, 1), np.array([0, 1, 2] * 2)
    one_vs_one = OneVsOneClassifier(LogisticRegression()).fit(X, y)
    one_vs_one.estimators_ = [GivenDecision(decision) for decision in pairs]
    assert near_a_tie(one_vs_one, np.zeros((1, 1)), np.array([1e-14]), 1e-4).tolist() == [near]


# A one-vs-one of three classes by the decision values of its pairs (0, 1), (0, 2) and (1, 2), one of them a rounding
# from its tie: whether the graph's label, by its position, may differ there
PAIR_FLIPS = {
    # (0, 1), which 1 takes, a rounding from its tie, (0, 2) and (1, 2) taken by 0 and 1: votes 1, 2, 0
    "the class the pair's flip makes the winner": ((1e-15, -0.7, -0.5), 0, True),
    "a class no pair's flip makes the winner": ((1e-15, -0.7, -0.5), 2, False),
    # 0 takes (0, 1) and (0, 2), this one a rounding from its tie, 1 takes (1, 2): votes 2, 1, 0, and the flip ties
    # them at 1, which scikit-learn's confidences break (the sums of each class's decision values, 0.1, 0.4, -0.5)
    "the most confident class of the tie in votes the flip makes": ((-0.1, -1e-15, -0.5), 1, True),
    "a less confident class of it (confidences 0.7, -0.2, -0.5)": ((-0.7, -1e-15, -0.5), 1, False),
}


@pytest.mark.parametrize("pairs, label, near", PAIR_FLIPS.values(), ids=PAIR_FLIPS)
def test_a_one_vs_one_s_pair_excuses_a_label_its_flip_makes_the_winner(pairs, label, near):
    X, y = np.arange(6.0).reshape(6, 1), np.array([0, 1, 2] * 2)
    one_vs_one = OneVsOneClassifier(LogisticRegression()).fit(X, y)
    one_vs_one.estimators_ = [GivenDecision(decision) for decision in pairs]
    found = near_a_tie(one_vs_one, np.zeros((1, 1)), np.array([1e-14]), 1e-4, labels=np.array([label]))
    assert found.tolist() == [near]


INF = np.inf


@pytest.mark.parametrize("got, expected, agree", [
    ([INF, -INF, 1.0], [INF, -INF, 1.0], True),  # Python's overflow, which the graph meets alike
    ([INF, 1.0], [-INF, 1.0], False),
    ([INF, 1.0], [1e308, 1.0], False),
    ([np.nan, 1.0], [INF, 1.0], False),
    ([1.0 + 1e-3, 1.0], [1.0, 1.0], False),
], ids=["equal infinities", "opposite infinities", "an infinity for a finite value", "NaN for an infinity",
        "a value beyond its limit"])
def test_the_assertion_agrees_with_python_s_infinities_of_its_sign_alone(got, expected, agree):
    got, expected = np.array(got), np.array(expected)
    limit = np.full(len(got), 1e-4)
    if agree:
        assert_close(got, expected, limit, "values")
        return
    with pytest.raises(AssertionError):
        assert_close(got, expected, limit, "values")


def test_a_value_beyond_what_float32_holds_agrees_as_its_float32_rounding():
    expected, limit = np.array([2.07e-46, 3e-40, 8.6e52]), np.full(3, 1e-50)
    assert_close(np.array([0.0, 3e-40, INF], dtype=np.float32), expected, limit, "values")
    for got in ([0.0, 3e-40, 8.6e52], [2.07e-46, 3e-40, INF]):  # which a double graph holds
        with pytest.raises(AssertionError):
            assert_close(np.array(got), expected, limit, "values")


def stacked_one_vs_one_case():
    """A StackingClassifier of a LogisticRegression and a OneVsOneClassifier(LogisticRegression(fit_intercept=False))
    stacked by their decision values beside the input, a LogisticRegression over them, on the grid data in double, 3
    classes; run on its fresh rows and ten rows at the exact tie of the pair (0, 1): 2**k [w1, -w0, w3, -w2] for its
    coefficients w, whose products cancel but for what a fused product or the order of their sum leaves (probe seed
    280505, case 896: BLAS gives 2.7e-17 there, the graph 0)."""
    X, targets, fresh = grid_data("double")
    stack = ensemble.StackingClassifier(
        [("logistic", LogisticRegression()), ("pairs", OneVsOneClassifier(LogisticRegression(fit_intercept=False)))],
        LogisticRegression(), stack_method="decision_function", passthrough=True)
    bundle = GroveBundleClassifier(base_ensemble=stack).fit(X, targets[3])
    w = bundle.base_ensemble_fitted_.estimators_[1].estimators_[0].coef_[0]
    tied = np.array([w[1], -w[0], w[3], -w[2]]) * 2.0 ** np.arange(-7, 3)[:, None]
    return bundle, np.vstack([fresh, tied]), 1.0


def the_tied_rows(bundle, Z):
    return np.arange(len(Z) - 10, len(Z))


def far_from_the_pairs_ties(bundle, Z):
    """Ten rows whose one-vs-one decides every pair 0.1 or more from 0, no class 0.9 probable or more."""
    pairs = bundle.base_ensemble_fitted_.estimators_[1].estimators_
    far = np.abs(np.column_stack([pair.decision_function(Z) for pair in pairs])).min(axis=1) > 0.1
    return np.flatnonzero(far & (bundle.predict_proba(Z).max(axis=1) < 0.9))[:10]


def with_a_stacked_vote_moved(rows_of, times):
    """On the rows rows_of(bundle, Z) gives, the probabilities Python's final estimator gives where the pair (0, 1)
    votes for its other class (a vote moved in the one-vs-one's stacked decision values, columns 3 to 5), `times`
    the assertion's allowance from them (up on the least probable class, down on the most), and their labels."""
    def moved(bundle, Z, outputs):
        model, rows = bundle.base_ensemble_fitted_, rows_of(bundle, Z)
        stacked, on = model.transform(Z[rows]), np.arange(len(rows))
        winner = 3 + model.estimators_[1].estimators_[0].predict(Z[rows])
        stacked[on, winner] -= 1
        stacked[on, 7 - winner] += 1
        labels, probabilities = (output.copy() for output in outputs)
        probabilities[rows] = model.final_estimator_.predict_proba(stacked)
        labels[rows] = bundle.classes_[probabilities[rows].argmax(axis=1)]
        assert len(rows) == 10 and (np.abs(probabilities[rows] - outputs[1][rows]) > 1e-6).any(axis=1).all()
        _, within = allowance(model, Z, bundle.predict_proba(Z), probabilities, bound_of(model, Z, Z.dtype, 1.0),
                              np.full(len(Z), ceiling(Z.dtype)), 1.0)
        least, most = probabilities[rows].argmin(axis=1), probabilities[rows].argmax(axis=1)
        probabilities[rows, least] += times * within[rows]
        probabilities[rows, most] -= times * within[rows]
        return [labels, probabilities]
    return moved


def test_a_stacked_pair_s_vote_moved_at_its_tie_agrees():
    bundle, Z, _ = stacked_one_vs_one_case()
    outputs = run(converted(bundle, Z), Z)
    assert_bundle_gives_python_s(bundle, Z, outputs)
    assert_bundle_gives_python_s(bundle, Z, with_a_stacked_vote_moved(the_tied_rows, 0)(bundle, Z, outputs))


STACKED_VOTES_MOVED_WRONG = {
    "at the pair's ties, twice the allowance from the vote moved": (the_tied_rows, 2),
    "far from the pairs' ties, the vote moved": (far_from_the_pairs_ties, 0),
}


@pytest.mark.parametrize("rows_of, times", STACKED_VOTES_MOVED_WRONG.values(), ids=STACKED_VOTES_MOVED_WRONG)
def test_a_stacked_pair_s_vote_moved_fails_beside_its_tie(rows_of, times):
    bundle, Z, _ = stacked_one_vs_one_case()
    wrong = with_a_stacked_vote_moved(rows_of, times)(bundle, Z, run(converted(bundle, Z), Z))
    with pytest.raises(AssertionError, match="probabilities beyond their bound|labels off away") as failed:
        assert_bundle_gives_python_s(bundle, Z, wrong)
    assert not isinstance(failed.value, PythonWithoutDigits), failed.value
