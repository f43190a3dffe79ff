// The object-protocol operations the graph, the state machine and the engine
// use, from the toolkit.
#pragma once

#include "core/workflow/declare.hpp"
#include "runtime/protocol.hpp"

namespace orvane::workflow {

using rt::call_keywords;
using rt::call_method;
using rt::contains;
using rt::equals;
using rt::equals_text;
using rt::for_each;
using rt::for_items;
using rt::for_values;
using rt::getitem;
using rt::Keywords;
using rt::length;
using rt::lookup;
using rt::not_equals;
using rt::setitem;
using rt::unpack2;

}  // namespace orvane::workflow
