"""Client package of the laboratory's analysis services (pure-Python stand-in).

Importing the package loads neither matplotlib nor the plot managers; those
live in `plenvik.draw.pltmanager` and `plenvik.draw.plymanager`.
"""

from .client import AnalysisServiceError, ArdaluxClient, ArdaluxNNClient
from .tasks import NNTaskName, TaskName
from .wrappers import control_api_execution, handle_exceptions

__all__ = [
    "AnalysisServiceError",
    "ArdaluxClient",
    "ArdaluxNNClient",
    "NNTaskName",
    "TaskName",
    "control_api_execution",
    "handle_exceptions",
]
