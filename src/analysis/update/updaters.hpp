// The updaters defined in their own files, each bound in the module by its
// define_ function.
#pragma once

#include <pybind11/pybind11.h>

namespace orvane::update {

void define_singleshot_update(pybind11::handle module);
void define_s21multi_update(pybind11::handle module);
void define_powershift_update(pybind11::handle module);

}  // namespace orvane::update
