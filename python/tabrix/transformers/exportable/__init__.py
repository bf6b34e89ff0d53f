"""Support module: the namespace of the preprocessing transformers that run in exported pipelines.

Re-exports the transformer classes and the small support classes that the ONNX converters read.
"""
from tabrix.transformers.exportable.narrowcast import narrowcast
from tabrix.transformers.exportable.openflow import OpenFlowTransformer
from tabrix.transformers.exportable.zscale import ZScale
from tabrix.transformers.exportable.labelcode import LabelCode
from tabrix.transformers.exportable.numparse import NumParse
from tabrix.transformers.exportable._lanepick import LanePick
from tabrix.transformers.exportable._colpick import ColPick
from tabrix.transformers.exportable._labelfill import LabelFill
from tabrix.transformers.exportable._numfill import NumFill
from tabrix.transformers.exportable._truthnum import truthnum
from tabrix.transformers.exportable._unseenfill import UnseenFill
from tabrix.transformers.exportable._wringer import Wringer
from tabrix.transformers.exportable._gapfill import GapFill
from tabrix.transformers.exportable._reorder import Reorder
