// The parts of orvane.analysis.utils, each defining its functions in the
// module in binding order.
#pragma once

#include <pybind11/pybind11.h>

namespace orvane::utils {

// get_pkl_content.
void define_pickle_reader(pybind11::handle module);
// update_param, query_param.
void define_store_access(pybind11::handle module);
// _get_results_list, validate_result, select_best_by_conf,
// validate_list_bounds, validate_numeric_range.
void define_validation(pybind11::handle module);

}  // namespace orvane::utils
