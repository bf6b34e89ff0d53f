"""Support module: the namespace of the preprocessing transformers that run in exported pipelines.

Re-exports the transformer classes and the small support classes that the ONNX converters read.
"""
from tabrix.transformers.exportable.narrowcast import narrowcast
from tabrix.transformers.exportable.openflow import OpenFlowTransformer
from tabrix.transformers.exportable.zscale import ZScale
from tabrix.transformers.exportable.labelcode import LabelCode
from tabrix.transformers.exportable.numparse import NumParse
from tabrix.transformers.exportable._lanepick import LanePick
