"""HTML-page plot manager: one self-contained UTF-8 page per answer."""

import base64
import html
import io
import json
import os
from collections.abc import Mapping

from .figure import check_call, draw, record_image

MAX_CELL = 2000
MAX_ROWS = 1000
_STYLE = (
    "body{font-family:sans-serif;margin:1em}table{border-collapse:collapse;margin:1em 0}"
    "th,td{border:1px solid #999;padding:2px 6px;text-align:left;vertical-align:top;"
    "font-family:monospace;font-size:12px}img{max-width:100%}"
)
_CSP = "default-src 'none'; img-src data:; style-src 'unsafe-inline'"


def page_path(save_path):
    """Where the page goes: `save_path` when it ends in .html or .htm, else that
    path with ".html" added, so that the page never replaces a saved image."""
    if os.path.splitext(save_path)[1].lower() in (".html", ".htm"):
        return save_path
    return save_path + ".html"


def _cell(value):
    try:
        text = json.dumps(value, ensure_ascii=False, default=str)
    except (TypeError, ValueError, RecursionError):
        text = repr(value)
    if len(text) > MAX_CELL:
        text = text[:MAX_CELL] + " …"
    return html.escape(text, quote=True)


def _row(cells, head=False):
    tag = "th" if head else "td"
    return "<tr>" + "".join(f"<{tag}>{c}</{tag}>" for c in cells) + "</tr>"


def _tables(result, names):
    esc = lambda t: html.escape(str(t), quote=True)  # noqa: E731
    if not isinstance(result, Mapping):
        return "<h2>Answer</h2><table>" + _row([_cell(result)]) + "</table>"
    lists = [(k, v) for k, v in result.items() if isinstance(v, list)]
    other = [(k, v) for k, v in result.items() if not isinstance(v, list)]
    parts = []
    if lists:
        rows = min(max([len(names)] + [len(v) for _, v in lists]), MAX_ROWS)
        parts.append("<h2>Answer per qubit</h2><table>")
        parts.append(_row(["qubit"] + [esc(k) for k, _ in lists], head=True))
        for i in range(rows):
            label = esc(names[i]) if i < len(names) else f"#{i}"
            parts.append(_row([label] + [_cell(v[i]) if i < len(v) else "" for _, v in lists]))
        parts.append("</table>")
    if other:
        parts.append("<h2>Other fields</h2><table>")
        parts.append(_row(["field", "value"], head=True))
        for k, v in other:
            parts.append(_row([esc(k), _cell(v)]))
        parts.append("</table>")
    return "".join(parts)


class QuantumPlotPlyManager:
    """Writes an answer and its figure as one HTML page."""

    def plot_quantum_data(
        self, data_type="npy", task_type=None, save_path=None, result=None, dict_param=None
    ):
        """Write the page and return its path.

        The page holds the figure as an embedded PNG and the answer as
        tables; every text is escaped, and it has no script and loads nothing
        from elsewhere.  No folder is created.
        """
        value, path = check_call(data_type, task_type, save_path)
        names = [str(n) for n in record_image(dict_param)]
        fig = draw(value, result, dict_param)
        buf = io.BytesIO()
        fig.savefig(buf, format="png", dpi=100)
        png = base64.b64encode(buf.getvalue()).decode("ascii")
        title = html.escape(value, quote=True)
        page = (
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
            f"<meta http-equiv=\"Content-Security-Policy\" content=\"{_CSP}\">"
            f"<title>{title}</title><style>{_STYLE}</style></head>\n<body>"
            f"<h1>{title}</h1><img alt=\"{title}\" src=\"data:image/png;base64,{png}\">"
            f"{_tables(result, names)}</body></html>\n"
        )
        path = page_path(path)
        with open(path, "w", encoding="utf-8", errors="backslashreplace", newline="\n") as fh:
            fh.write(page)
        return path
