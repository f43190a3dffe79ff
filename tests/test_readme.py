"""The README's Python examples run as written, against the stand-ins.

The convention, which the README states too: every ```python block of
README.md is a whole program. Each runs on its own, in a fresh interpreter
with standins/ on the path and an empty folder as its working directory; a
block that needs the analysis service starts the loopback service itself. A
block followed by a ```text block (nothing but blank lines between them) must
print exactly that text, standard output and standard error together, in the
order written. A ```text block after anything else is checked by nothing.

Chinese texts in the README's prose are quoted from the system: each one is a
text of the sources' tables or a piece of a checked output."""

import os
import re
import subprocess
import sys

import pytest

from conftest import ROOT, _env

README = os.path.join(ROOT, "README.md")
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.S | re.M)
CJK = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")


def examples(text):
    """(python code, expected output or None) for every python block."""
    found = []
    blocks = list(FENCE.finditer(text))
    for i, block in enumerate(blocks):
        if block.group(1) != "python":
            continue
        expected = None
        after = blocks[i + 1] if i + 1 < len(blocks) else None
        if after and after.group(1) == "text" and not text[block.end() : after.start()].strip():
            expected = after.group(2)
        found.append((block.group(2), expected))
    return found


def run_example(code, cwd):
    """What the example prints: standard output and standard error as one text."""
    proc = subprocess.run(
        [sys.executable, "-c", code],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        cwd=cwd,
        env=_env({"PYTHONUNBUFFERED": "1"}),
        timeout=120,
    )
    return proc.returncode, proc.stdout


with open(README, encoding="utf-8") as fh:
    TEXT = fh.read()
EXAMPLES = examples(TEXT)


def test_the_examples_are_found():
    # a change of the fences must not leave the examples unchecked
    assert EXAMPLES and any(out is not None for _, out in EXAMPLES)


@pytest.mark.parametrize("code, expected", EXAMPLES, ids=[f"block{i}" for i in range(len(EXAMPLES))])
def test_each_example_runs_as_written(code, expected, tmp_path):
    status, out = run_example(code, tmp_path)
    assert status == 0, out
    if expected is not None:
        assert out == expected


def test_chinese_texts_in_the_prose_are_the_systems_own():
    sources = []
    for folder, _, files in os.walk(os.path.join(ROOT, "src")):
        for name in files:
            with open(os.path.join(folder, name), encoding="utf-8") as fh:
                sources.append(fh.read())
    outputs = [out for _, out in EXAMPLES if out is not None]
    prose = FENCE.sub("", TEXT)
    quoted = [q for q in re.findall(r"`([^`]+)`", prose) if CJK.search(q)]
    assert quoted
    for text in quoted:
        assert any(text in s for s in sources + outputs), text
