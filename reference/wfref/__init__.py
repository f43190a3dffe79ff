"""Plain-Python reference of the workflow framework, for the benchmarks and the tests.

Importable as `wfref.core` side by side with `orvane.core`: the same module
bodies written as ordinary Python modules, with the same calls into the
standard library.
"""
