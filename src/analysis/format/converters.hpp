// Binders of the converters, each defining one converter in the module.
#pragma once

#include <pybind11/pybind11.h>

namespace orvane::format {

void bind_singleshot_convert(pybind11::handle module);
void bind_powershift_convert(pybind11::handle module);
void bind_rb_convert(pybind11::handle module);

}  // namespace orvane::format
