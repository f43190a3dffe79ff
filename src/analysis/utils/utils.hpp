// The parts of orvane.analysis.utils, each defining its functions in the
// module in binding order.
#pragma once

#include <pybind11/pybind11.h>

namespace orvane::utils {

// format(value, "") for a log line; object.__repr__(value) where the value's
// own text form raises an ordinary exception, so that no log line of the
// answer checks or the updaters ever raises.
pybind11::str shown(pybind11::handle value);

// get_pkl_content.
void define_pickle_reader(pybind11::handle module);
// update_param, query_param.
void define_store_access(pybind11::handle module);
// _get_results_list, validate_result, select_best_by_conf,
// validate_list_bounds, validate_numeric_range.
void define_validation(pybind11::handle module);

}  // namespace orvane::utils
