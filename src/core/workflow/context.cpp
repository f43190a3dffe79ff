// orvane.core.workflow.context: the record one workflow run shares between
// its tasks.
#include "bodies.hpp"
#include "core/workflow/declare.hpp"

namespace orvane {

namespace {

using namespace workflow::prelude;

constexpr const char* kModuleDoc = "Workflow execution context.";
constexpr const char* kContextDoc = "Workflow execution context - shares data between tasks.";

// Names the methods read and the keys of a history entry.
const Name append_name("append");
const Name data_name("data");
const Name task_history_name("task_history");
const Name retry_counts_name("retry_counts");
const Name metrics_name("metrics");
const Name datetime_name("datetime");
const Name now_name("now");
const Name qubit_ids_key("qubit_ids");
const Name task_id_key("task_id");
const Name result_key("result");
const Name timestamp_key("timestamp");
const Name metrics_key("metrics");

// `self.data[key] = value`: a[0] is self, a[1] the key, a[2] the value.
py::object ctx_set(const Args& a) {
  rt::setitem(rt::getattr(a[0], data_name), a[1], a[2]);
  return py::none();
}

// `self.data.get(key, default)`. When the caller omits `default`, the parameter default makes it
// None.
py::object ctx_get(const Args& a) {
  return rt::get(rt::getattr(a[0], data_name), a[1], a[2]);
}

// A missing "qubit_ids" key yields a newly built empty list on each call, so two calls never share
// one default list.
py::object ctx_get_qubits(const Args& a) {
  return rt::get_or(rt::getattr(a[0], data_name), qubit_ids_key.handle(),
                    [] { return py::list(); });
}

py::object ctx_add_task_history(const Args& a) {
  py::object history = rt::getattr(a[0], task_history_name);
  // `history.append` is looked up before the entry is built, as the call
  // expression does; an exact list's own append cannot be replaced.
  const bool exact_list = rt::is_exact_list(history);
  py::object append = exact_list ? py::object() : rt::getattr(history, append_name);
  py::dict entry;
  rt::setitem(entry, task_id_key, a[1]);
  rt::setitem(entry, result_key, a[2]);
  // The timestamp comes from the module-level `datetime` looked up at call time, so each entry
  // carries the moment it was recorded.
  rt::setitem(entry, timestamp_key, rt::call_method(a.global(datetime_name), now_name));
  if (exact_list) {
    rt::append(history, entry);
  } else {
    rt::call(append, entry);
  }
  return py::none();
}

// A task never retried reads as 0, not as a missing key.
py::object ctx_get_task_retry(const Args& a) {
  return rt::get_or(rt::getattr(a[0], retry_counts_name), a[1],
                    [] { return py::object(py::int_(0)); });
}

// The first call for "t1" reads the default 0 and stores 1; the second stores 2. `retry_counts` is
// read again for the store rather than reused from the lookup.
py::object ctx_increment_task_retry(const Args& a) {
  py::object count = rt::get_or(rt::getattr(a[0], retry_counts_name), a[1],
                                [] { return py::object(py::int_(0)); });
  py::object one = py::int_(1);
  py::object next = rt::add(count, one);
  rt::setitem(rt::getattr(a[0], retry_counts_name), a[1], next);
  return py::none();
}

// The metrics of one recorded result: a result's own `metrics` attribute (the
// same object), a mapping's "metrics" entry, else a new empty mapping.
py::object extract_metrics(const rt::Scope& scope, py::handle result) {
  // Only None short-circuits here. Any other value reaches the attribute test, which runs before
  // the mapping test, so an object with a `metrics` attribute wins even if it is also a dict.
  if (result.is_none()) {
    return py::dict();
  }
  if (rt::hasattr(scope, result, metrics_name)) {
    return rt::getattr(result, metrics_name);
  }
  if (rt::isinstance(scope, result, rt::builtins::dict)) {
    // For example {"metrics": {"fidelity": 0.9}} yields that inner dict, and a dict without the
    // key yields a fresh {}.
    return rt::get_or(result, metrics_key.handle(), [] { return py::object(py::dict()); });
  }
  return py::dict();
}

py::object entry_metrics(const rt::Scope& scope, py::handle entry) {
  // The entry's "result" is read with `get`, not by indexing, so an entry without that key still
  // yields metrics through the None branch.
  return extract_metrics(scope, rt::get(entry, result_key.handle()));
}

// The newest entry of `history` whose "task_id" equals `task_id`, as
// `for entry in reversed(history)` finds it; null when none does.
py::object newest_entry(const rt::Scope& scope, py::handle history, py::handle task_id) {
  // Stays null unless a match is found; returning false from the visitor stops the walk at the
  // first match from the end.
  py::object found;
  rt::for_each_reversed(scope, history, [&](py::handle entry) {
    // Every visited entry must have a "task_id" key, since it is indexed rather than read with
    // `get`.
    if (rt::equals(rt::getitem(entry, task_id_key), task_id)) {
      found = rt::borrow(entry.ptr());
      return false;
    }
    return true;
  });
  return found;
}

py::object ctx_get_metrics(const Args& a) {
  py::handle task_id = a[1];
  // A falsy id (None or "") skips the search. So does an id with no history entry: it falls
  // through to the all-tasks mapping rather than returning an empty one.
  if (rt::truth(task_id)) {
    py::object history = rt::getattr(a[0], task_history_name);
    if (py::object entry = newest_entry(a.scope(), history, task_id)) {
      return entry_metrics(a.scope(), entry);
    }
  }
  py::dict all;
  // Entries are visited oldest first, so a later entry for the same task overwrites an earlier
  // one. With history t1, t2, t1 the result maps t1 to the third entry's metrics and t2 to the
  // second's.
  rt::for_each(rt::getattr(a[0], task_history_name), [&](py::handle entry) {
    py::object key = rt::getitem(entry, task_id_key);
    rt::setitem(all, key, entry_metrics(a.scope(), entry));
    return true;
  });
  return all;
}

py::object build_context(py::handle m) {
  py::object str = wf::name(m, "str");
  py::object any = wf::name(m, "Any");
  // Builds a new `Dict[str, Any]` object on each call from the module's own `Dict`, `str` and
  // `Any`.
  auto str_to_any = [&] { return wf::subscript(m, "Dict", str, any); };
  // Wrapping the factory in `field(default_factory=...)` gives every instance its own dict or list
  // instead of one shared default.
  auto fresh = [&](const char* factory) { return wf::default_factory(m, wf::name(m, factory)); };
  rt::ClassBuilder b(m, "WorkflowContext");
  b.doc(kContextDoc);
  b.annotate("data", str_to_any(), fresh("dict"));
  b.annotate("task_history", wf::name(m, "List")[str_to_any()], fresh("list"));
  b.annotate("retry_counts", wf::subscript(m, "Dict", str, wf::name(m, "int")), fresh("dict"));
  // `datetime.now` is the factory, so the start time is taken when each context is constructed,
  // not when the class is built.
  b.annotate("start_time", wf::name(m, "datetime"),
             wf::default_factory(m, wf::name(m, "datetime").attr("now")));
  b.annotate("config", str_to_any(), fresh("dict"));
  py::object none_type = py::none();
  b.method(FunctionSpec{.name = "set",
                        .doc = "Set global data.",
                        .params = {"self", Param{.name = "key", .annotation = str},
                                   Param{.name = "value", .annotation = any}},
                        .returns = none_type,
                        .body = ctx_set});
  b.method(FunctionSpec{
      .name = "get",
      .doc = "Get global data.",
      .params = {"self", Param{.name = "key", .annotation = str},
                 Param{.name = "default", .annotation = any, .default_value = py::none()}},
      .returns = any,
      .body = ctx_get});
  b.method(FunctionSpec{.name = "get_qubits",
                        .doc = "Get qubit list from context.",
                        .params = {"self"},
                        .returns = wf::name(m, "List")[str],
                        .body = ctx_get_qubits});
  b.method(FunctionSpec{.name = "add_task_history",
                        .doc = "Record task execution history.",
                        .params = {"self", Param{.name = "task_id", .annotation = str},
                                   Param{.name = "result", .annotation = any}},
                        .returns = none_type,
                        .body = ctx_add_task_history});
  b.method(FunctionSpec{.name = "get_task_retry",
                        .doc = "Get task retry count.",
                        .params = {"self", Param{.name = "task_id", .annotation = str}},
                        .returns = wf::name(m, "int"),
                        .body = ctx_get_task_retry});
  b.method(FunctionSpec{.name = "increment_task_retry",
                        .doc = "Increment task retry count.",
                        .params = {"self", Param{.name = "task_id", .annotation = str}},
                        .returns = none_type,
                        .body = ctx_increment_task_retry});
  b.method(FunctionSpec{.name = "get_metrics",
                        .doc = "Get evaluation metrics.",
                        .params = {"self", Param{.name = "task_id",
                                                 .annotation = wf::subscript(m, "Optional", "str"),
                                                 .default_value = py::none()}},
                        .returns = str_to_any(),
                        .body = ctx_get_metrics});
  // `dataclass` runs after every field and method is in place. It generates `__init__` from the
  // annotated fields in declaration order: data, task_history, retry_counts, start_time, config.
  return wf::make_dataclass(m, b.build());
}

void run(py::handle m) {
  // These imports must come first, because `build_context` resolves `dataclass`, `field`, the
  // typing names and `datetime` from the module's globals while it builds the class.
  rt::from_import(m, "dataclasses", {"dataclass", "field"});
  rt::from_import(m, "typing", {"Any", "Dict", "List", "Optional"});
  rt::from_import(m, "datetime", {"datetime"});
  rt::bind(m, "WorkflowContext", build_context(m));
}

}  // namespace

const ModuleBody core_workflow_context_body = {.doc = kModuleDoc, .run = run};

}  // namespace orvane
