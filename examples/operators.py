"""Feature-engineering steps run as operators of the pipeline library `pema`, with the
JSON schemas of their hyper-parameters."""
import json

import numpy as np
from sklearn.decomposition import PCA

from tabrix.pema.duomap import DuoMap
from tabrix.pema.wholemap import WholeMap


def main(X, y, names):
    names, dtypes = list(names), [X.dtype] * X.shape[1]
    for op in (DuoMap, WholeMap):
        properties = op._schemas["properties"]["hyperparams"]["allOf"][0]["properties"]
        print(f"{op.name()} hyper-parameters: {', '.join(properties)}")
    print("the schema of DuoMap's name:", json.dumps(DuoMap._schemas["properties"]["hyperparams"]["allOf"][0]["properties"]["name"]))
    product = DuoMap(fun=np.multiply, name="product", datatypes1=["numeric"], feat_constraints1=[],
                     datatypes2=["numeric"], feat_constraints2=[]).fit(X, y, col_names=names, col_dtypes=dtypes)
    X2 = product.transform(X)
    names += product.impl._wrapped_model.new_column_names_
    dtypes += product.impl._wrapped_model.new_column_dtypes_
    pca = WholeMap(tans_class=PCA(2), name="pca").fit(X2, y, col_names=names, col_dtypes=dtypes)
    X3 = pca.transform(X2)
    print(f"{X.shape[1]} columns -> product: {X2.shape[1]} -> pca: {X3.shape[1]}")
