// orvane.core.workflow.task: task states, the task result record and the
// abstract base class of the caller's tasks.
#include "bodies.hpp"
#include "core/workflow/declare.hpp"

namespace orvane {

namespace {

using namespace workflow::prelude;

// --- texts -------------------------------------------------------------------

constexpr const char* kModuleDoc = "Base task classes for workflow framework.";
constexpr const char* kStatusDoc = "Task status enumeration.";
constexpr const char* kResultDoc = "Task execution result.";
constexpr const char* kBaseTaskDoc = "Base task class - domain agnostic.";
constexpr const char* kExecuteDoc =
    "\n"
    "        Execute task logic.\n"
    "\n"
    "        Args:\n"
    "            context: Workflow context containing global state and data.\n"
    "\n"
    "        Returns:\n"
    "            TaskResult: Task execution result.\n"
    "        ";
constexpr const char* kEvaluateDoc =
    "\n"
    "        Evaluate task result and decide next steps.\n"
    "\n"
    "        Default implementation: decides flow based on success field.\n"
    "        Subclasses can override for more complex decision logic.\n"
    "\n"
    "        Args:\n"
    "            result: Result returned by execute().\n"
    "            context: Workflow context.\n"
    "\n"
    "        Returns:\n"
    "            Evaluated TaskResult with next_tasks.\n"
    "        ";

// --- TaskResult ----------------------------------------------------------------

// None for next_tasks or updates becomes a fresh empty container.
py::object result_post_init(const Args& a) {
  static const Name next_tasks("next_tasks");
  static const Name updates("updates");
  py::handle self = a[0];
  if (rt::getattr(self, next_tasks).is_none()) {
    rt::setattr(self, next_tasks, py::list());
  }
  if (rt::getattr(self, updates).is_none()) {
    rt::setattr(self, updates, py::dict());
  }
  return py::none();
}

// --- BaseTask ------------------------------------------------------------------

py::object task_init(const Args& a) {
  static const Name config("config");
  static const Name status("status");
  static const Name result("_result");
  static const Name task_status("TaskStatus");
  static const Name pending("PENDING");
  py::handle self = a[0];
  py::handle given = a[1];
  rt::setattr(self, config,
              wf::truth(given) ? py::object(py::reinterpret_borrow<py::object>(given))
                               : py::object(py::dict()));
  rt::setattr(self, status, rt::getattr(a.global(task_status), pending));
  rt::setattr(self, result, py::none());
  return py::none();
}

py::object task_execute(const Args&) {
  return py::none();
}

// The ids configured under `key` ("on_success"/"on_failure"), a text being
// one id.
py::object configured_ids(py::handle self, const char* key) {
  static const Name config("config");
  static const Name get("get");
  py::object fallback = py::list();
  return wf::id_list(rt::getattr(rt::getattr(self, config), get)(key, fallback));
}

py::object task_evaluate(const Args& a) {
  static const Name success("success");
  static const Name next_tasks("next_tasks");
  static const Name config("config");
  static const Name get("get");
  static const Name task_id("task_id");
  static const Name get_task_retry("get_task_retry");
  static const Name increment_task_retry("increment_task_retry");
  py::handle self = a[0];
  py::handle result = a[1];
  py::handle context = a[2];
  if (wf::truth(rt::getattr(result, success))) {
    rt::setattr(result, next_tasks, configured_ids(self, "on_success"));
    return py::reinterpret_borrow<py::object>(result);
  }
  py::object ask = rt::getattr(context, get_task_retry);
  py::object retry_count = ask(rt::getattr(self, task_id));
  py::object max_retries = rt::getattr(rt::getattr(self, config), get)("max_retries", 0);
  if (wf::truth(wf::compare(retry_count, max_retries, Py_LT))) {
    py::list again;
    again.append(rt::getattr(self, task_id));
    rt::setattr(result, next_tasks, again);
    rt::getattr(context, increment_task_retry)(rt::getattr(self, task_id));
  } else {
    rt::setattr(result, next_tasks, configured_ids(self, "on_failure"));
  }
  return py::reinterpret_borrow<py::object>(result);
}

py::object task_is_complete(const Args& a) {
  static const Name status("status");
  static const Name task_status("TaskStatus");
  static const Name success("SUCCESS");
  static const Name failed("FAILED");
  static const Name skipped("SKIPPED");
  py::object current = rt::getattr(a[0], status);
  py::list done;
  done.append(rt::getattr(a.global(task_status), success));
  done.append(rt::getattr(a.global(task_status), failed));
  done.append(rt::getattr(a.global(task_status), skipped));
  int found = PySequence_Contains(done.ptr(), current.ptr());
  if (found < 0) {
    rt::rethrow();
  }
  return py::bool_(found == 1);
}

// --- the body --------------------------------------------------------------------

py::object build_result(py::handle m) {
  rt::ClassBuilder b(m, "TaskResult");
  b.doc(kResultDoc);
  b.annotate("success", wf::name(m, "bool"));
  b.annotate("data", wf::name(m, "Any"), py::none());
  b.annotate("metrics", wf::name(m, "dict"), wf::default_factory(m, wf::name(m, "dict")));
  b.annotate("error", wf::subscript(m, "Optional", "str"), py::none());
  b.annotate("next_tasks", wf::subscript(m, "list", "str"),
             wf::default_factory(m, wf::name(m, "list")));
  b.annotate("updates", wf::name(m, "dict"), wf::default_factory(m, wf::name(m, "dict")));
  b.method(FunctionSpec{"__post_init__", "", nullptr, {"self"}, {}, result_post_init});
  return wf::make_dataclass(m, b.build());
}

py::object build_base_task(py::handle m) {
  py::tuple bases = py::make_tuple(wf::name(m, "ABC"));
  rt::ClassBuilder b(m, "BaseTask", bases);
  b.doc(kBaseTaskDoc);
  b.annotate("task_id", wf::name(m, "str"), py::str(""));
  b.annotate("dependencies", wf::subscript(m, "list", "str"),
             wf::default_factory(m, wf::name(m, "list")));
  b.method(FunctionSpec{"__init__",
                        "",
                        nullptr,
                        {"self", Param("config", wf::name(m, "dict"), py::none())},
                        {},
                        task_init});
  py::str context_ann("WorkflowContext");
  b.method(FunctionSpec{"execute",
                        "",
                        kExecuteDoc,
                        {"self", Param("context", context_ann)},
                        wf::name(m, "TaskResult"),
                        task_execute},
           wf::name(m, "abstractmethod"));
  b.method(FunctionSpec{
      "evaluate",
      "",
      kEvaluateDoc,
      {"self", Param("result", wf::name(m, "TaskResult")), Param("context", context_ann)},
      wf::name(m, "TaskResult"),
      task_evaluate});
  b.method(
      FunctionSpec{"is_complete", "", nullptr, {"self"}, wf::name(m, "bool"), task_is_complete},
      wf::name(m, "property"));
  return b.build();
}

void run(py::handle m) {
  wf::from_import(m, "abc", {"ABC", "abstractmethod"});
  wf::from_import(m, "dataclasses", {"dataclass", "field"});
  wf::from_import(m, "typing", {"Any", "Optional"});
  wf::from_import(m, "enum", {"Enum"});
  rt::bind(m, "logging", rt::import_module(m, "logging"));
  rt::bind(m, "logger", wf::name(m, "logging").attr("getLogger")(wf::name(m, "__name__")));
  rt::bind(m, "TaskStatus",
           wf::make_enum(m, "TaskStatus", kStatusDoc,
                         {{"PENDING", "pending"},
                          {"RUNNING", "running"},
                          {"SUCCESS", "success"},
                          {"FAILED", "failed"},
                          {"SKIPPED", "skipped"}}));
  rt::bind(m, "TaskResult", build_result(m));
  rt::bind(m, "BaseTask", build_base_task(m));
}

}  // namespace

const ModuleBody core_workflow_task_body = {kModuleDoc, run};

}  // namespace orvane
