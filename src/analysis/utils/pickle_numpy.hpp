// numpy's dtypes, arrays and scalars as the pickle reader makes them: by
// numpy's own constructors, from descriptions and data checked here. numpy's
// `__setstate__` never sees a state from a file.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "analysis/utils/pickle_limits.hpp"

namespace orvane::utils {

// What one load knows of numpy: its dtype type, and the item size and object
// kind of the dtypes it met (a dtype never changes them), each held.
class NumpyKit {
 public:
  struct Facts {
    uint64_t itemsize = 0;
    bool hasobject = false;
  };
  // Whether `value` is a numpy dtype; its facts in `out` if so.
  bool dtype_facts(pybind11::handle value, Facts& out);
  bool is_dtype(pybind11::handle value);
  pybind11::object module();

 private:
  pybind11::object module_;
  pybind11::object dtype_type_;
  std::vector<std::pair<pybind11::object, Facts>> known_;
};

// The dtype numpy pickled as `dtype(typestr, ...)` with the BUILD state
// `state`: made from the description in the state, and only when numpy's own
// state of the dtype made is the file's, part for part.
pybind11::object numpy_dtype(Limits& limits, NumpyKit& kit, pybind11::handle typestr,
                             pybind11::handle state);

// The array numpy pickled as `_reconstruct(ndarray, ...)` with the BUILD state
// `state`, `(1, shape, dtype, is_fortran, data)`. With `data_owned`, `data`
// is a bytearray of the reader's standing for the bytes in the state, which
// the array may keep as its own memory.
pybind11::object numpy_array(Limits& limits, NumpyKit& kit, pybind11::handle state,
                             bool data_owned);

// `scalar(dtype, data)` and `_frombuffer(buffer, dtype, shape, order)`:
// `fn` (numpy's own function) called with arguments checked to be in the
// form numpy writes.
pybind11::object numpy_scalar(Limits& limits, NumpyKit& kit, pybind11::handle fn,
                              pybind11::handle args);
pybind11::object numpy_frombuffer(Limits& limits, NumpyKit& kit, pybind11::handle fn,
                                  pybind11::handle args);

}  // namespace orvane::utils
