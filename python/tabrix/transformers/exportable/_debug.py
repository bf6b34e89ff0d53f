"""Support module: the logger, debug switches and scikit-learn version values of the exportable transformers.

The transformer modules bind these names when they are imported; to change a
switch for an imported module, set it on that module (``numparse.debug_timings
= True``).
"""
import logging

import sklearn

# A child of the library's logger, so handlers set on "tabrix" see these too.
logger = logging.getLogger("tabrix.transformers.exportable")

# Time fit and transform and give the elapsed seconds in their end messages.
debug_timings = False
# Log what transform was given and what it returned.
debug_transform_return = False

# The installed scikit-learn release, split at its dots: ["1", "7", "2"].
sklearn_version_list = sklearn.__version__.split(".")
# Its major.minor family, stored by LabelCode.
global_sklearn_version_family = ".".join(sklearn_version_list[:2])
