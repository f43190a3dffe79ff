"""Wrappers that decide what a failing or disabled analysis call returns."""

import functools
import logging

logger = logging.getLogger("plenvik")


def _name(func):
    # never repr(func): a partial's repr would show the arguments it holds
    return getattr(func, "__qualname__", None) or getattr(func, "__name__", None) or type(func).__name__


def handle_exceptions(func):
    """Wrap `func` so that an `Exception` is logged once and None returned.

    The log line names the function and the exception, never the arguments
    of the call.  Exceptions that are not `Exception` instances (an
    interrupt, a system exit) pass through.
    """

    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        try:
            return func(*args, **kwargs)
        except Exception as exc:  # noqa: BLE001 - the wrapper's purpose
            logger.error(f"{_name(func)} failed: {type(exc).__name__}: {exc}")
            return None

    return wrapper


def control_api_execution(enable_api=True):
    """Decorator factory: with `enable_api` false, calls are skipped.

    The flag is read once, when the factory is called.  A skipped call logs
    one warning and returns None without reaching the function.
    """
    enabled = bool(enable_api)

    def decorator(func):
        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            if not enabled:
                logger.warning(f"{_name(func)} skipped: the analysis service is disabled")
                return None
            return func(*args, **kwargs)

        return wrapper

    return decorator
