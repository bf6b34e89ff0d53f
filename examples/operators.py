"""Steps of the tour run as operators of the pipeline library `pema`, with the JSON
schemas of their hyper-parameters."""
import json

import numpy as np
from sklearn.decomposition import PCA

from tabrix.pema.calendar_op import CalendarOp
from tabrix.pema.duomap import DuoMap
from tabrix.pema.termweight import TermWeight
from tabrix.pema.wholemap import WholeMap


def hyperparameter_names(op):
    return ", ".join(op._schemas["properties"]["hyperparams"]["allOf"][0]["properties"])


def main(frame, y, numeric):
    X = frame[numeric].to_numpy()
    names, dtypes = list(numeric), [X.dtype] * X.shape[1]
    for op in (DuoMap, WholeMap, CalendarOp, TermWeight):
        print(f"{op.name()} hyper-parameters: {hyperparameter_names(op)}")
    print("the schema of DuoMap's name:", json.dumps(DuoMap._schemas["properties"]["hyperparams"]["allOf"][0]["properties"]["name"]))
    product = DuoMap(fun=np.multiply, name="product", datatypes1=["numeric"], feat_constraints1=[],
                     datatypes2=["numeric"], feat_constraints2=[]).fit(X, y, col_names=names, col_dtypes=dtypes)
    X2 = product.transform(X)
    names += product.impl._wrapped_model.new_column_names_
    dtypes += product.impl._wrapped_model.new_column_dtypes_
    pca = WholeMap(tans_class=PCA(2), name="pca").fit(X2, y, col_names=names, col_dtypes=dtypes)
    X3 = pca.transform(X2)
    print(f"{X.shape[1]} columns -> product: {X2.shape[1]} -> pca: {X3.shape[1]}")

    # The date and text steps as operators: the date operator hands its array on.
    raw_names = ["patient_id", "visit", "note"]
    raw = frame[raw_names]
    dates = CalendarOp(column_headers_list=raw_names).fit(raw)
    D = dates.transform(raw)
    headers = list(dates.impl._wrapped_model.new_column_headers_list)
    text = TermWeight(column_headers_list=headers, text_processing_options={"output_dim": 4}, drop_columns=True).fit(D)
    T = text.transform(D)
    print(f"date operator: {raw.shape[1]} -> {D.shape[1]} columns; text operator: {D.shape[1]} -> {T.shape[1]}")
    print("  " + ", ".join(text.impl._wrapped_model.column_headers_list))
