// orvane.core.workflow.state_machine: transition rules and per-task states,
// turning a task's result into the ids of the tasks to run next.
#include "bodies.hpp"
#include "core/workflow/declare.hpp"

namespace orvane {

namespace {

using namespace workflow::prelude;

// Docstring texts attached by the builders below: the module text goes through the body record at
// the end, and the others go to TaskState, StateMachine and its two next-task methods.
constexpr const char* kModuleDoc = "State machine for workflow task state management.";
constexpr const char* kStateDoc = "Task state.";
constexpr const char* kMachineDoc = "State machine - manages task state transitions.";
constexpr const char* kNextDoc = "Get next tasks based on current task result.";
constexpr const char* kLoopDoc = "Handle loop transition.";

// Attribute, method and module-level names.
const Name states_name("states");
const Name transitions_name("transitions");
const Name evaluators_name("_evaluators");
const Name evaluate_name("evaluate");
const Name from_task_name("from_task");
const Name to_task_name("to_task");
const Name transition_type_name("transition_type");
const Name success_name("success");
const Name max_iterations_name("max_iterations");
const Name iteration_name("iteration");
const Name add_task_name("add_task");
const Name handle_loop_name("_handle_loop");
const Name extend_name("extend");
const Name task_state_class("TaskState");
const Name transition_type_class("TransitionType");
const rt::Name success_member("SUCCESS");
const rt::Name failure_member("FAILURE");
const rt::Name condition_member("CONDITION");
const rt::Name loop_member("LOOP");

// The single keyword used when add_task builds a TaskState, so the new state is created as
// TaskState(task_id=...).
const rt::Keywords task_state_keywords{"task_id"};

// `self._evaluators.get(TransitionType.CONDITION)`.
py::object condition_evaluator(py::handle self, py::handle transition_type) {
  // Only the CONDITION entry is consulted, whether the caller is a CONDITION rule or a LOOP rule;
  // with dict-get semantics a missing entry yields None, which condition_holds treats as false.
  py::object table = rt::getattr(self, evaluators_name);
  py::object key = rt::getattr(transition_type, condition_member);
  return rt::get(table, key);
}

// `evaluator and evaluator.evaluate(rule, task_result, context)`, as a truth value.
bool condition_holds(py::handle evaluator, py::handle rule, py::handle result, py::handle context) {
  // A missing or falsy evaluator means the condition never holds, so CONDITION rules are skipped
  // and LOOP rules fall through to the iteration counter.
  if (!rt::truth(evaluator)) {
    return false;
  }
  return rt::truth(rt::call_method(evaluator, evaluate_name, rule, result, context));
}

// Wraps the rule's target in a fresh one-element list, which is the shape _handle_loop returns so
// that get_next_tasks can extend its own list with it.
py::list one_target(py::handle rule) {
  py::list out;
  out.append(rt::getattr(rule, to_task_name));
  return out;
}

// --- StateMachine ----------------------------------------------------------------

py::object sm_init(const Args& a) {
  // Every instance starts with its own empty containers: task id to TaskState, the ordered list of
  // rules, and transition type to evaluator.
  rt::setattr(a[0], states_name, py::dict());
  rt::setattr(a[0], transitions_name, py::list());
  rt::setattr(a[0], evaluators_name, py::dict());
  return py::none();
}

py::object sm_add_task(const Args& a) {
  py::object table = rt::getattr(a[0], states_name);
  // Idempotent: an id already present keeps its existing TaskState and iteration count, and only
  // unseen ids get a new state.
  if (!rt::contains(table, a[1])) {
    py::object state =
        rt::call_keywords<1>(a.global(task_state_class), task_state_keywords, {a[1]});
    rt::setitem(rt::getattr(a[0], states_name), a[1], state);
  }
  return py::none();
}

py::object sm_add_transition(const Args& a) {
  // Rules are kept in insertion order, which is the order get_next_tasks scans them and so the
  // order of ids in its result; adding the same rule twice appends it twice.
  rt::append(rt::getattr(a[0], transitions_name), a[1]);
  // Both endpoints are registered through add_task looked up on the instance, and its idempotence
  // makes endpoints shared by several rules harmless.
  rt::Method add_from(a[0], add_task_name);
  add_from(rt::getattr(a[1], from_task_name));
  rt::Method add_to(a[0], add_task_name);
  add_to(rt::getattr(a[1], to_task_name));
  return py::none();
}

py::object sm_register_evaluator(const Args& a) {
  // Registering the same transition type again replaces the earlier evaluator.
  rt::setitem(rt::getattr(a[0], evaluators_name), a[1], a[2]);
  return py::none();
}

// Scans every rule whose from_task equals current_task_id and dispatches on its transition_type.
// The callback always returns true, so the scan never stops early. Example: with rules A->B
// SUCCESS, A->C FAILURE and A->D CONDITION whose evaluator returns truthy, a successful result for
// A yields [B, D].
py::object sm_get_next_tasks(const Args& a) {
  py::handle self = a[0];
  py::handle current = a[1];
  py::handle result = a[2];
  py::handle context = a[3];
  py::list next_tasks;
  rt::for_each(rt::getattr(self, transitions_name), [&](py::handle rule) {
    if (rt::not_equals(rt::getattr(rule, from_task_name), current)) {
      return true;
    }
    py::object kind = rt::getattr(rule, transition_type_name);
    // TransitionType is read from module globals for each matching rule.
    py::object types = a.global(transition_type_class);
    if (rt::equals(kind, rt::getattr(types, success_member))) {
      if (rt::truth(rt::getattr(result, success_name))) {
        next_tasks.append(rt::getattr(rule, to_task_name));
      }
      return true;
    }
    if (rt::equals(kind, rt::getattr(types, failure_member))) {
      if (!rt::truth(rt::getattr(result, success_name))) {
        next_tasks.append(rt::getattr(rule, to_task_name));
      }
      return true;
    }
    // CONDITION rules need an evaluator registered under TransitionType.CONDITION; without one the
    // rule never fires.
    if (rt::equals(kind, rt::getattr(types, condition_member))) {
      if (condition_holds(condition_evaluator(self, types), rule, result, context)) {
        next_tasks.append(rt::getattr(rule, to_task_name));
      }
      return true;
    }
    // LOOP rules delegate to _handle_loop through method lookup and splice in its list. A type
    // matching none of the four members adds nothing.
    if (rt::equals(kind, rt::getattr(types, loop_member))) {
      rt::call_method(next_tasks, extend_name,
                      rt::call_method(self, handle_loop_name, rule, result, context));
    }
    return true;
  });
  return next_tasks;
}

// Every path returns the same one-element list holding to_task. The branches differ only in
// whether the source task's iteration counter is raised, which happens only when the count is
// below the bound and the condition does not hold.
py::object sm_handle_loop(const Args& a) {
  py::handle self = a[0];
  py::handle rule = a[1];
  // The state is looked up by from_task; if no state is found, the rule goes straight to its
  // target without counting.
  py::object state = rt::get(rt::getattr(self, states_name), rt::getattr(rule, from_task_name));
  if (!rt::truth(state)) {
    return one_target(rule);
  }
  py::object bound = rt::getattr(rule, max_iterations_name);
  // A missing or falsy max_iterations, including 0, falls back to a bound of 3.
  if (!rt::truth(bound)) {
    bound = py::int_(3);
  }
  // Example: with a bound of 3, successive calls raise iteration from 0 to 1, 2 and 3; the fourth
  // call sees 3 >= 3 and leaves it unchanged.
  if (rt::compare_bool(rt::getattr(state, iteration_name), bound, Py_GE)) {
    return one_target(rule);
  }
  py::object evaluator = condition_evaluator(self, a.global(transition_type_class));
  // A holding condition also returns the target without raising the counter.
  if (condition_holds(evaluator, rule, a[2], a[3])) {
    return one_target(rule);
  }
  py::object one = py::int_(1);
  // In-place add followed by setattr, the equivalent of state.iteration += 1.
  py::object raised = rt::inplace_add(rt::getattr(state, iteration_name), one);
  rt::setattr(state, iteration_name, raised);
  return one_target(rule);
}

// --- the body --------------------------------------------------------------------

py::object build_state(py::handle m) {
  // TaskState is a dataclass with a required task_id and the defaults "pending", None and 0.
  // task_id must stay first, because dataclass fields without defaults cannot follow fields with
  // defaults.
  rt::ClassBuilder b(m, "TaskState");
  b.doc(kStateDoc);
  b.annotate("task_id", wf::name(m, "str"));
  b.annotate("status", wf::name(m, "str"), py::str("pending"));
  b.annotate("result", wf::name(m, "Any"), py::none());
  b.annotate("iteration", wf::name(m, "int"), py::int_(0));
  return wf::make_dataclass(m, b.build());
}

// Annotations are resolved by name from module globals, so run must import TransitionRule,
// TaskResult, WorkflowContext and the typing names before this builder runs.
py::object build_machine(py::handle m) {
  py::object str = wf::name(m, "str");
  py::object rule = wf::name(m, "TransitionRule");
  py::object result = wf::name(m, "TaskResult");
  py::object context = wf::name(m, "WorkflowContext");
  py::object ids = wf::subscript(m, "List", "str");
  rt::ClassBuilder b(m, "StateMachine");
  b.doc(kMachineDoc);
  b.method(FunctionSpec{.name = "__init__", .params = {"self"}, .body = sm_init});
  b.method(FunctionSpec{.name = "add_task",
                        .params = {"self", Param{.name = "task_id", .annotation = str}},
                        .body = sm_add_task});
  b.method(FunctionSpec{.name = "add_transition",
                        .params = {"self", Param{.name = "rule", .annotation = rule}},
                        .body = sm_add_transition});
  b.method(FunctionSpec{
      .name = "register_evaluator",
      .params = {"self", Param{.name = "trans_type", .annotation = wf::name(m, "TransitionType")},
                 Param{.name = "evaluator", .annotation = wf::name(m, "TransitionEvaluator")}},
      .body = sm_register_evaluator});
  b.method(FunctionSpec{.name = "get_next_tasks",
                        .doc = kNextDoc,
                        .params = {"self", Param{.name = "current_task_id", .annotation = str},
                                   Param{.name = "task_result", .annotation = result},
                                   Param{.name = "context", .annotation = context}},
                        .returns = ids,
                        .body = sm_get_next_tasks});
  // Registered as a method so that get_next_tasks reaches it through the instance.
  b.method(FunctionSpec{.name = "_handle_loop",
                        .doc = kLoopDoc,
                        .params = {"self", Param{.name = "rule", .annotation = rule},
                                   Param{.name = "task_result", .annotation = result},
                                   Param{.name = "context", .annotation = context}},
                        .returns = ids,
                        .body = sm_handle_loop});
  return b.build();
}

// The imports must come first because both builders resolve annotation names from the module.
void run(py::handle m) {
  rt::from_import(m, "typing", {"Dict", "List", "Optional", "Any"});
  rt::from_import(m, "dataclasses", {"dataclass", "field"});
  rt::from_import(m, "transition", {"TransitionRule", "TransitionType", "TransitionEvaluator"}, 1);
  rt::from_import(m, "task", {"TaskResult"}, 1);
  rt::from_import(m, "context", {"WorkflowContext"}, 1);
  rt::bind(m, "TaskState", build_state(m));
  rt::bind(m, "StateMachine", build_machine(m));
}

}  // namespace

// Exported record pairing the module docstring with run, which fills a module object with its
// imports and the two classes.
const ModuleBody core_workflow_state_machine_body = {.doc = kModuleDoc, .run = run};

}  // namespace orvane
