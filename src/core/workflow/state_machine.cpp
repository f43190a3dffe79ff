// orvane.core.workflow.state_machine: transition rules and per-task states,
// turning a task's result into the ids of the tasks to run next.
#include "bodies.hpp"
#include "core/workflow/support.hpp"

namespace orvane {

namespace {

using namespace workflow::prelude;

constexpr const char* kModuleDoc = "State machine for workflow task state management.";
constexpr const char* kStateDoc = "Task state.";
constexpr const char* kMachineDoc = "State machine - manages task state transitions.";
constexpr const char* kNextDoc = "Get next tasks based on current task result.";
constexpr const char* kLoopDoc = "Handle loop transition.";

// `self._evaluators.get(TransitionType.CONDITION)`.
py::object condition_evaluator(py::handle self, py::handle transition_type) {
  static const Name evaluators("_evaluators");
  static const Name condition("CONDITION");
  static const Name get("get");
  py::object table = rt::getattr(self, evaluators);
  py::object key = rt::getattr(transition_type, condition);
  if (PyDict_CheckExact(table.ptr())) {
    PyObject* found = PyDict_GetItemWithError(table.ptr(), key.ptr());
    if (!found) {
      if (PyErr_Occurred()) {
        rt::rethrow();
      }
      return py::none();
    }
    return py::reinterpret_borrow<py::object>(found);
  }
  return wf::call_method(table, get, key);
}

// `evaluator and evaluator.evaluate(rule, task_result, context)`, as a truth value.
bool condition_holds(py::handle evaluator, py::handle rule, py::handle result, py::handle context) {
  static const Name evaluate("evaluate");
  if (!wf::truth(evaluator)) {
    return false;
  }
  return wf::truth(wf::call_method(evaluator, evaluate, rule, result, context));
}

py::list one_target(py::handle rule) {
  static const Name to_task("to_task");
  py::list out;
  out.append(rt::getattr(rule, to_task));
  return out;
}

// --- StateMachine ----------------------------------------------------------------

py::object sm_init(const Args& a) {
  static const Name states("states");
  static const Name transitions("transitions");
  static const Name evaluators("_evaluators");
  rt::setattr(a[0], states, py::dict());
  rt::setattr(a[0], transitions, py::list());
  rt::setattr(a[0], evaluators, py::dict());
  return py::none();
}

py::object sm_add_task(const Args& a) {
  static const Name states("states");
  static const Name task_state("TaskState");
  static const wf::Keywords keywords{"task_id"};
  py::object table = rt::getattr(a[0], states);
  if (!wf::contains(table, a[1])) {
    py::object state = wf::call_keywords<1>(a.global(task_state), keywords, {a[1]});
    wf::setitem(rt::getattr(a[0], states), a[1], state);
  }
  return py::none();
}

py::object sm_add_transition(const Args& a) {
  static const Name transitions("transitions");
  static const Name append("append");
  static const Name add_task("add_task");
  static const Name from_task("from_task");
  static const Name to_task("to_task");
  wf::call_method(rt::getattr(a[0], transitions), append, a[1]);
  wf::call_method(a[0], add_task, rt::getattr(a[1], from_task));
  wf::call_method(a[0], add_task, rt::getattr(a[1], to_task));
  return py::none();
}

py::object sm_register_evaluator(const Args& a) {
  static const Name evaluators("_evaluators");
  wf::setitem(rt::getattr(a[0], evaluators), a[1], a[2]);
  return py::none();
}

py::object sm_get_next_tasks(const Args& a) {
  static const Name transitions("transitions");
  static const Name from_task("from_task");
  static const Name to_task("to_task");
  static const Name transition_type("transition_type");
  static const Name transition_type_class("TransitionType");
  static const Name success("success");
  static const Name success_member("SUCCESS");
  static const Name failure_member("FAILURE");
  static const Name condition_member("CONDITION");
  static const Name loop_member("LOOP");
  static const Name handle_loop("_handle_loop");
  static const Name extend("extend");
  py::handle self = a[0];
  py::handle current = a[1];
  py::handle result = a[2];
  py::handle context = a[3];
  py::list next_tasks;
  for (py::handle rule : rt::getattr(self, transitions)) {
    if (wf::not_equals(rt::getattr(rule, from_task), current)) {
      continue;
    }
    py::object kind = rt::getattr(rule, transition_type);
    py::object types = a.global(transition_type_class);
    if (wf::equals(kind, rt::getattr(types, success_member))) {
      if (wf::truth(rt::getattr(result, success))) {
        next_tasks.append(rt::getattr(rule, to_task));
      }
    } else if (wf::equals(kind, rt::getattr(types, failure_member))) {
      if (!wf::truth(rt::getattr(result, success))) {
        next_tasks.append(rt::getattr(rule, to_task));
      }
    } else if (wf::equals(kind, rt::getattr(types, condition_member))) {
      if (condition_holds(condition_evaluator(self, types), rule, result, context)) {
        next_tasks.append(rt::getattr(rule, to_task));
      }
    } else if (wf::equals(kind, rt::getattr(types, loop_member))) {
      wf::call_method(next_tasks, extend,
                      wf::call_method(self, handle_loop, rule, result, context));
    }
  }
  return next_tasks;
}

py::object sm_handle_loop(const Args& a) {
  static const Name states("states");
  static const Name get("get");
  static const Name from_task("from_task");
  static const Name max_iterations("max_iterations");
  static const Name iteration("iteration");
  static const Name transition_type_class("TransitionType");
  py::handle self = a[0];
  py::handle rule = a[1];
  py::object state = wf::call_method(rt::getattr(self, states), get, rt::getattr(rule, from_task));
  if (!wf::truth(state)) {
    return one_target(rule);
  }
  py::object bound = rt::getattr(rule, max_iterations);
  if (!wf::truth(bound)) {
    bound = py::int_(3);
  }
  if (wf::truth(wf::compare(rt::getattr(state, iteration), bound, Py_GE))) {
    return one_target(rule);
  }
  py::object evaluator = condition_evaluator(self, a.global(transition_type_class));
  if (condition_holds(evaluator, rule, a[2], a[3])) {
    return one_target(rule);
  }
  py::object one = py::int_(1);
  PyObject* raised = PyNumber_InPlaceAdd(rt::getattr(state, iteration).ptr(), one.ptr());
  if (!raised) {
    rt::rethrow();
  }
  rt::setattr(state, iteration, py::reinterpret_steal<py::object>(raised));
  return one_target(rule);
}

// --- the body --------------------------------------------------------------------

py::object build_state(py::handle m) {
  rt::ClassBuilder b(m, "TaskState");
  b.doc(kStateDoc);
  b.annotate("task_id", wf::name(m, "str"));
  b.annotate("status", wf::name(m, "str"), py::str("pending"));
  b.annotate("result", wf::name(m, "Any"), py::none());
  b.annotate("iteration", wf::name(m, "int"), py::int_(0));
  return wf::make_dataclass(m, b.build());
}

py::object build_machine(py::handle m) {
  py::object str = wf::name(m, "str");
  py::object rule = wf::name(m, "TransitionRule");
  py::object result = wf::name(m, "TaskResult");
  py::object context = wf::name(m, "WorkflowContext");
  py::object ids = wf::subscript(m, "List", "str");
  rt::ClassBuilder b(m, "StateMachine");
  b.doc(kMachineDoc);
  b.method(FunctionSpec{"__init__", "", nullptr, {"self"}, {}, sm_init});
  b.method(FunctionSpec{"add_task", "", nullptr, {"self", Param("task_id", str)}, {}, sm_add_task});
  b.method(FunctionSpec{
      "add_transition", "", nullptr, {"self", Param("rule", rule)}, {}, sm_add_transition});
  b.method(FunctionSpec{"register_evaluator",
                        "",
                        nullptr,
                        {"self", Param("trans_type", wf::name(m, "TransitionType")),
                         Param("evaluator", wf::name(m, "TransitionEvaluator"))},
                        {},
                        sm_register_evaluator});
  b.method(FunctionSpec{"get_next_tasks",
                        "",
                        kNextDoc,
                        {"self", Param("current_task_id", str), Param("task_result", result),
                         Param("context", context)},
                        ids,
                        sm_get_next_tasks});
  b.method(FunctionSpec{
      "_handle_loop",
      "",
      kLoopDoc,
      {"self", Param("rule", rule), Param("task_result", result), Param("context", context)},
      ids,
      sm_handle_loop});
  return b.build();
}

void run(py::handle m) {
  wf::from_import(m, "typing", {"Dict", "List", "Optional", "Any"});
  wf::from_import(m, "dataclasses", {"dataclass", "field"});
  wf::from_import(m, "transition", {"TransitionRule", "TransitionType", "TransitionEvaluator"}, 1);
  wf::from_import(m, "task", {"TaskResult"}, 1);
  wf::from_import(m, "context", {"WorkflowContext"}, 1);
  rt::bind(m, "TaskState", build_state(m));
  rt::bind(m, "StateMachine", build_machine(m));
}

}  // namespace

const ModuleBody core_workflow_state_machine_body = {kModuleDoc, run};

}  // namespace orvane
