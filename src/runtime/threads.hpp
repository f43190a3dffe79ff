// Letting other threads run while this one waits (on the disk, say), as the
// interpreter's own file reads do.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace orvane::rt {

// Runs `fn` with the interpreter released to other threads, and takes it
// back before returning or throwing. `fn` touches no Python object and calls
// nothing of the interpreter's: only memory no Python code can reach.
template <class Fn>
decltype(auto) without_gil(Fn&& fn) {
  struct Retake {
    PyThreadState* state;
    ~Retake() { PyEval_RestoreThread(state); }
  } retake{PyEval_SaveThread()};
  return std::forward<Fn>(fn)();
}

}  // namespace orvane::rt
