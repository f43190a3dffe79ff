"""Static-image plot manager."""

from .figure import check_call, draw


class QuantumPlotPltManager:
    """Draws an answer over its converted record and saves the image."""

    def plot_quantum_data(
        self, data_type="npy", task_type=None, save_path=None, result=None, dict_param=None
    ):
        """Draw and save to `save_path` (format from its ending); return the figure.

        No folder is created: the folder of `save_path` must exist.
        """
        value, path = check_call(data_type, task_type, save_path)
        fig = draw(value, result, dict_param)
        fig.savefig(path, dpi=100)
        return fig
