"""Measurement framework (pure-Python stand-in: only the parameter store)."""
