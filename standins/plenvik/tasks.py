"""Task kinds of the two analysis services."""

from enum import Enum


class TaskName(Enum):
    """Task kinds of the classic analysis service."""

    SPECTRUM2D = "spectrum2d"
    POWERSHIFT = "powershift"
    SPECTRUM = "spectrum"
    S21PEAK = "s21peak"
    S21PEAKMULTI = "s21peakmulti"
    RABICOS = "rabicos"
    RAMSEY = "ramsey"
    T1FIT = "t1fit"
    T2FIT = "t2fit"
    OPTPIPULSE = "optpipulse"
    S21VFLUX = "s21vflux"
    DRAG = "drag"
    SINGLESHOT = "singleshot"
    RB = "rb"
    DELTA = "delta"


class NNTaskName(Enum):
    """Task kinds of the neural-network analysis service."""

    SPECTRUM2D = "nn_spectrum2d"
    POWERSHIFT = "nn_powershift"
    SPECTRUM = "nn_spectrum"
    S21PEAK = "nn_s21peak"
    S21VFLUX = "nn_s21vflux"
