// orvane.core.workflow.context: the record one workflow run shares between
// its tasks.
#include "bodies.hpp"
#include "core/workflow/declare.hpp"

namespace orvane {

namespace {

using namespace workflow::prelude;

constexpr const char* kModuleDoc = "Workflow execution context.";
constexpr const char* kContextDoc = "Workflow execution context - shares data between tasks.";

py::object call_get(py::handle mapping, py::handle key, py::handle fallback) {
  static const Name get("get");
  return rt::getattr(mapping, get)(key, fallback);
}

py::object getitem(py::handle container, py::handle key) {
  PyObject* v = PyObject_GetItem(container.ptr(), key.ptr());
  if (!v) {
    rt::rethrow();
  }
  return py::reinterpret_steal<py::object>(v);
}

py::object ctx_set(const Args& a) {
  static const Name data("data");
  if (PyObject_SetItem(rt::getattr(a[0], data).ptr(), a[1].ptr(), a[2].ptr()) < 0) {
    rt::rethrow();
  }
  return py::none();
}

py::object ctx_get(const Args& a) {
  static const Name data("data");
  return call_get(rt::getattr(a[0], data), a[1], a[2]);
}

py::object ctx_get_qubits(const Args& a) {
  static const Name data("data");
  return call_get(rt::getattr(a[0], data), py::str("qubit_ids"), py::list());
}

py::object ctx_add_task_history(const Args& a) {
  static const Name task_history("task_history");
  static const Name append("append");
  static const Name datetime("datetime");
  static const Name now("now");
  py::object add = rt::getattr(rt::getattr(a[0], task_history), append);
  py::dict entry;
  entry["task_id"] = a[1];
  entry["result"] = a[2];
  entry["timestamp"] = rt::getattr(a.global(datetime), now)();
  add(entry);
  return py::none();
}

py::object ctx_get_task_retry(const Args& a) {
  static const Name retry_counts("retry_counts");
  return call_get(rt::getattr(a[0], retry_counts), a[1], py::int_(0));
}

py::object ctx_increment_task_retry(const Args& a) {
  static const Name retry_counts("retry_counts");
  py::object count = call_get(rt::getattr(a[0], retry_counts), a[1], py::int_(0));
  PyObject* next = PyNumber_Add(count.ptr(), py::int_(1).ptr());
  if (!next) {
    rt::rethrow();
  }
  py::object keep = py::reinterpret_steal<py::object>(next);
  if (PyObject_SetItem(rt::getattr(a[0], retry_counts).ptr(), a[1].ptr(), next) < 0) {
    rt::rethrow();
  }
  return py::none();
}

// The metrics of one recorded result: a result's own `metrics` attribute (the
// same object), a mapping's "metrics" entry, else a new empty mapping.
py::object extract_metrics(py::handle result) {
  static const Name metrics("metrics");
  if (result.is_none()) {
    return py::dict();
  }
  if (rt::hasattr(result, metrics)) {
    return rt::getattr(result, metrics);
  }
  int is_dict = PyObject_IsInstance(result.ptr(), reinterpret_cast<PyObject*>(&PyDict_Type));
  if (is_dict < 0) {
    rt::rethrow();
  }
  if (is_dict) {
    return call_get(result, py::str("metrics"), py::dict());
  }
  return py::dict();
}

py::object entry_metrics(py::handle entry) {
  return extract_metrics(call_get(entry, py::str("result"), py::none()));
}

py::object ctx_get_metrics(const Args& a) {
  static const Name task_history("task_history");
  py::handle task_id = a[1];
  py::str id_key("task_id");
  if (wf::truth(task_id)) {
    py::object history = rt::getattr(a[0], task_history);
    PyObject* rev =
        PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyReversed_Type), history.ptr());
    if (!rev) {
      rt::rethrow();
    }
    py::object newest_first = py::reinterpret_steal<py::object>(rev);
    for (py::handle entry : newest_first) {
      if (wf::truth(wf::compare(getitem(entry, id_key), task_id, Py_EQ))) {
        return entry_metrics(entry);
      }
    }
  }
  py::dict all;
  for (py::handle entry : rt::getattr(a[0], task_history)) {
    py::object key = getitem(entry, id_key);
    py::object value = entry_metrics(entry);
    if (PyDict_SetItem(all.ptr(), key.ptr(), value.ptr()) < 0) {
      rt::rethrow();
    }
  }
  return all;
}

py::object build_context(py::handle m) {
  py::object str = wf::name(m, "str");
  py::object any = wf::name(m, "Any");
  auto str_to_any = [&] { return wf::subscript(m, "Dict", str, any); };
  auto fresh = [&](const char* factory) { return wf::default_factory(m, wf::name(m, factory)); };
  rt::ClassBuilder b(m, "WorkflowContext");
  b.doc(kContextDoc);
  b.annotate("data", str_to_any(), fresh("dict"));
  b.annotate("task_history", wf::name(m, "List")[str_to_any()], fresh("list"));
  b.annotate("retry_counts", wf::subscript(m, "Dict", str, wf::name(m, "int")), fresh("dict"));
  b.annotate("start_time", wf::name(m, "datetime"),
             wf::default_factory(m, wf::name(m, "datetime").attr("now")));
  b.annotate("config", str_to_any(), fresh("dict"));
  py::object none_type = py::none();
  b.method(FunctionSpec{"set",
                        "",
                        "Set global data.",
                        {"self", Param("key", str), Param("value", any)},
                        none_type,
                        ctx_set});
  b.method(FunctionSpec{"get",
                        "",
                        "Get global data.",
                        {"self", Param("key", str), Param("default", any, py::none())},
                        any,
                        ctx_get});
  b.method(FunctionSpec{"get_qubits",
                        "",
                        "Get qubit list from context.",
                        {"self"},
                        wf::name(m, "List")[str],
                        ctx_get_qubits});
  b.method(FunctionSpec{"add_task_history",
                        "",
                        "Record task execution history.",
                        {"self", Param("task_id", str), Param("result", any)},
                        none_type,
                        ctx_add_task_history});
  b.method(FunctionSpec{"get_task_retry",
                        "",
                        "Get task retry count.",
                        {"self", Param("task_id", str)},
                        wf::name(m, "int"),
                        ctx_get_task_retry});
  b.method(FunctionSpec{"increment_task_retry",
                        "",
                        "Increment task retry count.",
                        {"self", Param("task_id", str)},
                        none_type,
                        ctx_increment_task_retry});
  b.method(FunctionSpec{"get_metrics",
                        "",
                        "Get evaluation metrics.",
                        {"self", Param("task_id", wf::subscript(m, "Optional", "str"), py::none())},
                        str_to_any(),
                        ctx_get_metrics});
  return wf::make_dataclass(m, b.build());
}

void run(py::handle m) {
  wf::from_import(m, "dataclasses", {"dataclass", "field"});
  wf::from_import(m, "typing", {"Any", "Dict", "List", "Optional"});
  wf::from_import(m, "datetime", {"datetime"});
  rt::bind(m, "WorkflowContext", build_context(m));
}

}  // namespace

const ModuleBody core_workflow_context_body = {kModuleDoc, run};

}  // namespace orvane
