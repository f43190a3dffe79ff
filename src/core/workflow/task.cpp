// orvane.core.workflow.task: task states, the task result record and the
// abstract base class of the caller's tasks.
#include "bodies.hpp"
#include "core/workflow/declare.hpp"

namespace orvane {

namespace {

using namespace workflow::prelude;

// --- texts -------------------------------------------------------------------

constexpr const char* kModuleDoc = "Base task classes for workflow framework.";
// Docstrings for the enum, the result dataclass and the abstract base class.
constexpr const char* kStatusDoc = "Task status enumeration.";
constexpr const char* kResultDoc = "Task execution result.";
constexpr const char* kBaseTaskDoc = "Base task class - domain agnostic.";
// The execute and evaluate docstrings keep their leading newline and indentation as literal text.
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

// Names the methods read.
const Name next_tasks_name("next_tasks");
const Name updates_name("updates");
const Name config_name("config");
const Name status_name("status");
const Name result_name("_result");
const Name success_name("success");
const Name task_id_name("task_id");
const Name get_task_retry_name("get_task_retry");
const Name increment_task_retry_name("increment_task_retry");
const Name task_status_name("TaskStatus");
const rt::Name pending_member("PENDING");
const rt::Name success_member("SUCCESS");
const rt::Name failed_member("FAILED");
const rt::Name skipped_member("SKIPPED");
// Configuration keys that evaluate reads from self.config.
const Name on_success_key("on_success");
const Name on_failure_key("on_failure");
const Name max_retries_key("max_retries");

// --- TaskResult ----------------------------------------------------------------

// None for next_tasks or updates becomes a fresh empty container.
py::object result_post_init(const Args& a) {
  py::handle self = a[0];
  // An explicit None passed for next_tasks or updates is replaced, so later code can rely on a
  // list and a dict; metrics gets no such treatment.
  if (rt::getattr(self, next_tasks_name).is_none()) {
    rt::setattr(self, next_tasks_name, py::list());
  }
  if (rt::getattr(self, updates_name).is_none()) {
    rt::setattr(self, updates_name, py::dict());
  }
  return py::none();
}

// --- BaseTask ------------------------------------------------------------------

py::object task_init(const Args& a) {
  py::handle self = a[0];
  py::handle given = a[1];
  // Any falsy config, whether the None default or an empty dict, gets a fresh dict of its own; a
  // truthy config is stored as the same object the caller passed.
  rt::setattr(self, config_name, rt::truth(given) ? rt::borrow(given.ptr()) : py::dict());
  // Each task starts in TaskStatus.PENDING with _result set to None.
  rt::setattr(self, status_name, rt::getattr(a.global(task_status_name), pending_member));
  rt::setattr(self, result_name, py::none());
  return py::none();
}

// Body of the abstract execute; the abstractmethod marker keeps classes that do not override it
// from being instantiated, and this placeholder returns None.
py::object task_execute(const Args&) {
  return py::none();
}

// The ids configured under `key` ("on_success"/"on_failure"), a text being
// one id.
py::object configured_ids(const Args& a, py::handle self, const Name& key) {
  // A missing key gives an empty list through the lazy default, so that branch schedules no
  // further tasks.
  return wf::id_list(a.scope(), rt::get_or(rt::getattr(self, config_name), key.handle(),
                                           [] { return py::object(py::list()); }));
}

// Mutates and returns the same result object, overwriting any next_tasks it carried. Example: with
// max_retries 2, the first two failures schedule [task_id] and raise the context's count to 1 and
// then 2; the third failure sees 2 < 2 as false and takes on_failure.
py::object task_evaluate(const Args& a) {
  py::handle self = a[0];
  py::handle result = a[1];
  py::handle context = a[2];
  if (rt::truth(rt::getattr(result, success_name))) {
    rt::setattr(result, next_tasks_name, configured_ids(a, self, on_success_key));
    return rt::borrow(result.ptr());
  }
  rt::Method ask(context, get_task_retry_name);
  py::object retry_count = ask(rt::getattr(self, task_id_name));
  // max_retries defaults to 0, so without that key the first failure goes straight to on_failure.
  py::object max_retries = rt::get_or(rt::getattr(self, config_name), max_retries_key.handle(),
                                      [] { return py::object(py::int_(0)); });
  if (rt::compare_bool(retry_count, max_retries, Py_LT)) {
    py::list again;
    again.append(rt::getattr(self, task_id_name));
    rt::setattr(result, next_tasks_name, again);
    // The retry count is raised only on the retry path, after next_tasks is set.
    rt::Method increment(context, increment_task_retry_name);
    increment(rt::getattr(self, task_id_name));
  } else {
    rt::setattr(result, next_tasks_name, configured_ids(a, self, on_failure_key));
  }
  return rt::borrow(result.ptr());
}

// SUCCESS, FAILED and SKIPPED count as complete, so PENDING and RUNNING report false. Registered
// as a property, so it is read without calling.
py::object task_is_complete(const Args& a) {
  py::object current = rt::getattr(a[0], status_name);
  py::object members = a.global(task_status_name);
  py::list done;
  done.append(rt::getattr(members, success_member));
  done.append(rt::getattr(members, failed_member));
  done.append(rt::getattr(members, skipped_member));
  return py::bool_(rt::contains(done, current));
}

// --- the body --------------------------------------------------------------------

py::object build_result(py::handle m) {
  // success is the only required field; the container fields use default_factory so each result
  // gets its own dict or list.
  rt::ClassBuilder b(m, "TaskResult");
  b.doc(kResultDoc);
  b.annotate("success", wf::name(m, "bool"));
  b.annotate("data", wf::name(m, "Any"), py::none());
  b.annotate("metrics", wf::name(m, "dict"), wf::default_factory(m, wf::name(m, "dict")));
  b.annotate("error", wf::subscript(m, "Optional", "str"), py::none());
  b.annotate("next_tasks", wf::subscript(m, "list", "str"),
             wf::default_factory(m, wf::name(m, "list")));
  b.annotate("updates", wf::name(m, "dict"), wf::default_factory(m, wf::name(m, "dict")));
  b.method(FunctionSpec{.name = "__post_init__", .params = {"self"}, .body = result_post_init});
  return wf::make_dataclass(m, b.build());
}

py::object build_base_task(py::handle m) {
  py::tuple bases = py::make_tuple(wf::name(m, "ABC"));
  rt::ClassBuilder b(m, "BaseTask", bases);
  b.doc(kBaseTaskDoc);
  // BaseTask is not made a dataclass, so its __init__ sets only config, status and _result, and
  // task_id keeps the class default "" unless a subclass sets it.
  b.annotate("task_id", wf::name(m, "str"), py::str(""));
  b.annotate("dependencies", wf::subscript(m, "list", "str"),
             wf::default_factory(m, wf::name(m, "list")));
  b.method(FunctionSpec{.name = "__init__",
                        .params = {"self", Param{.name = "config",
                                                 .annotation = wf::name(m, "dict"),
                                                 .default_value = py::none()}},
                        .body = task_init});
  // The context annotation is the plain string "WorkflowContext", a forward reference, since this
  // module does not import that class.
  py::str context_ann("WorkflowContext");
  b.method(FunctionSpec{.name = "execute",
                        .doc = kExecuteDoc,
                        .params = {"self", Param{.name = "context", .annotation = context_ann}},
                        .returns = wf::name(m, "TaskResult"),
                        .body = task_execute},
           wf::name(m, "abstractmethod"));
  b.method(FunctionSpec{
      .name = "evaluate",
      .doc = kEvaluateDoc,
      .params = {"self", Param{.name = "result", .annotation = wf::name(m, "TaskResult")},
                 Param{.name = "context", .annotation = context_ann}},
      .returns = wf::name(m, "TaskResult"),
      .body = task_evaluate});
  b.method(FunctionSpec{.name = "is_complete",
                        .params = {"self"},
                        .returns = wf::name(m, "bool"),
                        .body = task_is_complete},
           wf::name(m, "property"));
  return b.build();
}

void run(py::handle m) {
  rt::from_import(m, "abc", {"ABC", "abstractmethod"});
  rt::from_import(m, "dataclasses", {"dataclass", "field"});
  rt::from_import(m, "typing", {"Any", "Optional"});
  rt::from_import(m, "enum", {"Enum"});
  rt::bind(m, "logging", rt::import_module(m, "logging"));
  rt::bind(m, "logger", wf::name(m, "logging").attr("getLogger")(wf::name(m, "__name__")));
  // The enum values are lowercase strings, such as "pending" for PENDING. evaluate and is_complete
  // look TaskStatus up as a global when they are called.
  rt::bind(m, "TaskStatus",
           wf::make_enum(m, "TaskStatus", kStatusDoc,
                         {{"PENDING", "pending"},
                          {"RUNNING", "running"},
                          {"SUCCESS", "success"},
                          {"FAILED", "failed"},
                          {"SKIPPED", "skipped"}}));
  // TaskResult is bound before BaseTask is built, because build_base_task resolves TaskResult by
  // name for its annotations.
  rt::bind(m, "TaskResult", build_result(m));
  rt::bind(m, "BaseTask", build_base_task(m));
}

}  // namespace

// Exported record pairing the module docstring with run, which fills a module object with its
// imports, logger, enum and two classes.
const ModuleBody core_workflow_task_body = {.doc = kModuleDoc, .run = run};

}  // namespace orvane
