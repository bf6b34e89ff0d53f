"""The library's XGBoost classifier operator. Importing it needs no xgboost;
constructing its implementation does."""
from pema.operators import SCHEMA_DIALECT, make_operator


class _XGBClassifierImpl:
    def __init__(self, **hyperparams):
        import xgboost

        self._hyperparams = hyperparams
        self._wrapped_model = xgboost.XGBClassifier(**hyperparams)

    def fit(self, X, y, **fit_params):
        self._wrapped_model.fit(X, y, **fit_params)
        return self

    def predict(self, X, **predict_params):
        return self._wrapped_model.predict(X, **predict_params)

    def predict_proba(self, X):
        return self._wrapped_model.predict_proba(X)


def _optional(schema, desc, default=None):
    return {"description": desc, "anyOf": [schema, {"enum": [None]}], "default": default}


_hyperparams = {
    "allOf": [
        {
            "description": "Hyper-parameters of the gradient boosted trees classifier.",
            "type": "object",
            "additionalProperties": True,
            "relevantToOptimizer": ["n_estimators", "max_depth", "learning_rate"],
            "properties": {
                "n_estimators": _optional({"type": "integer", "minimum": 1}, "Number of boosting rounds."),
                "max_depth": _optional({"type": "integer", "minimum": 0}, "Maximum tree depth of the base learners."),
                "learning_rate": _optional({"type": "number", "exclusiveMinimum": 0}, "Boosting learning rate."),
                "booster": _optional({"enum": ["gbtree", "gblinear", "dart"]}, "Which booster to use."),
                "subsample": _optional(
                    {"type": "number", "exclusiveMinimum": 0, "maximum": 1}, "Subsample ratio of the training rows."
                ),
                "colsample_bytree": _optional(
                    {"type": "number", "exclusiveMinimum": 0, "maximum": 1}, "Subsample ratio of columns per tree."
                ),
                "reg_alpha": _optional({"type": "number", "minimum": 0}, "L1 regularization on the weights."),
                "reg_lambda": _optional({"type": "number", "minimum": 0}, "L2 regularization on the weights."),
                "n_jobs": _optional({"type": "integer"}, "Number of parallel threads."),
                "random_state": _optional({"type": "integer"}, "Random number seed."),
            },
        }
    ]
}

_X = {
    "description": "Features; the outer array is over samples.",
    "type": "array",
    "items": {"type": "array", "items": {"type": "number"}},
}
_labels = {
    "description": "Class labels.",
    "type": "array",
    "items": {"anyOf": [{"type": "number"}, {"type": "string"}, {"type": "boolean"}]},
}

_combined_schemas = {
    "$schema": SCHEMA_DIALECT,
    "description": "Gradient boosted decision trees classifier of the xgboost library.",
    "type": "object",
    "tags": {"pre": [], "op": ["estimator", "classifier"], "post": []},
    "properties": {
        "hyperparams": _hyperparams,
        "input_fit": {
            "type": "object",
            "required": ["X", "y"],
            "additionalProperties": False,
            "properties": {"X": _X, "y": _labels},
        },
        "input_predict": {
            "type": "object",
            "required": ["X"],
            "additionalProperties": False,
            "properties": {"X": _X},
        },
        "output_predict": _labels,
        "input_predict_proba": {
            "type": "object",
            "required": ["X"],
            "additionalProperties": False,
            "properties": {"X": _X},
        },
        "output_predict_proba": {
            "description": "Probability of each class; the outer array is over samples.",
            "type": "array",
            "items": {"type": "array", "items": {"type": "number"}},
        },
    },
}

XGBClassifier = make_operator(_XGBClassifierImpl, _combined_schemas)
