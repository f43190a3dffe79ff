// orvane.core.workflow.engine: loads a strategy into a graph and a state
// machine and runs its tasks wave by wave.
#include "bodies.hpp"
#include "core/workflow/declare.hpp"

namespace orvane {

namespace {

using namespace workflow::prelude;

constexpr const char* kModuleDoc = "Workflow engine for task execution.";
constexpr const char* kEngineDoc = "Generic workflow engine - domain agnostic.";
constexpr const char* kInitDoc =
    "\n"
    "        Initialize workflow engine.\n"
    "\n"
    "        Args:\n"
    "            task_factory: Task factory function, accepts task_id returns task instance.\n"
    "            context_class: Context class for creating execution context.\n"
    "        ";
constexpr const char* kLoadDoc =
    "\n"
    "        Load strategy configuration and build DAG and state machine.\n"
    "\n"
    "        Args:\n"
    "            strategy: Strategy dictionary containing tasks and transitions definitions.\n"
    "        ";
constexpr const char* kRunDoc =
    "\n"
    "        Execute the workflow.\n"
    "\n"
    "        Args:\n"
    "            initial_context: Initial context data.\n"
    "\n"
    "        Returns:\n"
    "            WorkflowContext: Execution context after workflow completes.\n"
    "        ";
constexpr const char* kExecuteDoc = "Execute a single task.";
constexpr const char* kApplyDoc =
    "Apply parameter updates (default empty implementation, subclass can override).";
constexpr const char* kResultsDoc = "Get execution result summary.";
constexpr const char* kNoStrategy = "No strategy loaded. Call load_strategy() first.";

// The names the engine reads on itself and its neighbours.
const Name task_factory_name("task_factory");
const Name context_class_name("context_class");
const Name dag_name("dag");
const Name state_machine_name("state_machine");
const Name context_name("context");
const Name tasks_name("_tasks");
const Name nodes_name("nodes");
const Name status_name("status");
const Name upper_name("upper");
const Name add_node_name("add_node");
const Name add_task_name("add_task");
const Name add_transition_name("add_transition");
const Name register_evaluator_name("register_evaluator");
const Name is_complete_name("is_complete");
const Name get_ready_tasks_name("get_ready_tasks");
const Name mark_running_name("mark_running");
const Name mark_completed_name("mark_completed");
const Name get_next_tasks_name("get_next_tasks");
const Name add_task_history_name("add_task_history");
const Name task_history_name("task_history");
const Name execute_name("execute");
const Name evaluate_name("evaluate");
const Name execute_task_name("_execute_task");
const Name apply_updates_name("_apply_updates");
const Name next_tasks_name("next_tasks");
const Name success_name("success");
const Name updates_name("updates");
const Name condition_member_name("CONDITION");
const Name pending_name("pending");
const Name completed_name("completed");
const Name failed_name("failed");
const Name skipped_name("skipped");
const Name logger_name("logger");
const Name info_name("info");
const Name warning_name("warning");
const Name error_name("error");
const Name dag_class_name("DAG");
const Name state_machine_class_name("StateMachine");
const Name condition_evaluator_name("ConditionEvaluator");
const Name transition_rule_name("TransitionRule");
const Name transition_type_name("TransitionType");
const Name task_result_name("TaskResult");

// Keys of the strategy and its transitions.
const Name tasks_key("tasks");
const Name dependencies_key("dependencies");
const Name transitions_key("transitions");
const Name from_key("from");
const Name to_key("to");
const Name type_key("type");
const Name condition_key("condition");
const Name metric_key_key("metric_key");
const Name threshold_key("threshold");
const Name max_iterations_key("max_iterations");

const rt::Keywords rule_keywords{"from_task",  "to_task",   "transition_type", "condition",
                                 "metric_key", "threshold", "max_iterations"};
const rt::Keywords config_keyword{"config"};
const rt::Keywords success_keyword{"success"};
const rt::Keywords result_keywords{"success", "error"};

// Fixed log texts.
const Name starting_text("Starting workflow execution");
const Name executing_text("Executing task: ");
const Name dynamic_text("Dynamic task added: ");

// Looks up the module-level `logger` on every call.
void log(const Args& a, const Name& level, py::handle text) {
  rt::log_with(a.global(logger_name), level, text);
}

// --- WorkflowEngine ----------------------------------------------------------------

py::object engine_init(const Args& a) {
  // `dag`, `state_machine` and `context` start as None, which is how `run` detects that no
  // strategy has been loaded.
  py::handle self = a[0];
  rt::setattr(self, task_factory_name, a[1]);
  rt::setattr(self, context_class_name, a[2]);
  rt::setattr(self, dag_name, py::none());
  rt::setattr(self, state_machine_name, py::none());
  rt::setattr(self, context_name, py::none());
  // Caches task instances by id, so each task is built by the factory once per engine.
  rt::setattr(self, tasks_name, py::dict());
  return py::none();
}

py::object engine_load_strategy(const Args& a) {
  py::handle self = a[0];
  py::handle strategy = a[1];
  // Each load replaces the graph and the state machine with new ones. `_tasks` is not reset, so
  // cached task instances carry over to the next strategy.
  rt::setattr(self, dag_name, a.global(dag_class_name)());
  rt::setattr(self, state_machine_name, a.global(state_machine_class_name)());
  py::object transition_type = a.global(transition_type_name);
  rt::Method register_evaluator(rt::getattr(self, state_machine_name), register_evaluator_name);
  // The CONDITION evaluator is registered before any transition is added.
  register_evaluator(rt::getattr(transition_type, condition_member_name),
                     a.global(condition_evaluator_name)());

  // A missing "tasks" key means no tasks. Each task's settings must support `get`, and a task
  // without "dependencies" gets [].
  py::object tasks =
      rt::get_or(strategy, tasks_key.handle(), [] { return py::object(py::dict()); });
  rt::for_items(tasks, [&](py::handle task_id, py::handle settings) {
    py::object deps =
        rt::get_or(settings, dependencies_key.handle(), [] { return py::object(py::list()); });
    // Each task goes into the graph first and then into the state machine, in the order the
    // mapping yields them.
    rt::call_method(rt::getattr(self, dag_name), add_node_name, task_id, deps);
    rt::call_method(rt::getattr(self, state_machine_name), add_task_name, task_id);
    return true;
  });

  py::object transitions =
      rt::get_or(strategy, transitions_key.handle(), [] { return py::object(py::list()); });
  rt::for_each(transitions, [&](py::handle trans) {
    py::object from = rt::getitem(trans, from_key);
    py::object to = rt::getitem(trans, to_key);
    // The type is upper-cased and used as an enum member name, so "condition" selects
    // `TransitionType.CONDITION`. An unknown name raises KeyError from the enum lookup.
    py::object type_name = rt::call_method(rt::getitem(trans, type_key), upper_name);
    py::object kind = rt::getitem(a.global(transition_type_name), type_name);
    // "from", "to" and "type" are required (indexed). The remaining keys default to None when
    // absent.
    py::object condition = rt::get(trans, condition_key.handle());
    py::object metric_key = rt::get(trans, metric_key_key.handle());
    py::object threshold = rt::get(trans, threshold_key.handle());
    py::object max_iterations = rt::get(trans, max_iterations_key.handle());
    py::object rule =
        rt::call_keywords<7>(a.global(transition_rule_name), rule_keywords,
                             {from, to, kind, condition, metric_key, threshold, max_iterations});
    rt::call_method(rt::getattr(self, state_machine_name), add_transition_name, rule);
    return true;
  });

  // For example 3 tasks and 2 transitions log "Loaded strategy with 3 tasks, 2 transitions".
  py::str text =
      rt::concat({py::str("Loaded strategy with "), py::str(py::int_(rt::len(a.scope(), tasks))),
                  py::str(" tasks, "), py::str(py::int_(rt::len(a.scope(), transitions))),
                  py::str(" transitions")});
  log(a, info_name, text);
  return py::none();
}

py::object engine_run(const Args& a) {
  py::handle self = a[0];
  py::handle initial = a[1];
  // Raises ValueError while `dag` is still None, that is, before `load_strategy` has run.
  if (!rt::truth(rt::getattr(self, dag_name))) {
    rt::raise(PyExc_ValueError, kNoStrategy);
  }
  // A falsy initial context (None or {}) becomes a new dict. Otherwise the caller's own object is
  // passed on as `config`.
  py::object config = rt::truth(initial) ? rt::borrow(initial.ptr()) : py::object(py::dict());
  // The context is built as `context_class(config=...)`, so a custom class must accept that
  // keyword.
  py::object context =
      rt::call_keywords<1>(rt::getattr(self, context_class_name), config_keyword, {config});
  rt::setattr(self, context_name, context);
  log(a, info_name, starting_text.handle());

  // Each pass runs one wave, meaning every task ready at its start, then checks again. The loop
  // ends once every node is completed, failed or skipped.
  while (!rt::truth(rt::call_method(rt::getattr(self, dag_name), is_complete_name))) {
    py::object ready = rt::call_method(rt::getattr(self, dag_name), get_ready_tasks_name);
    // With no ready tasks and the graph still incomplete, the run stops instead of spinning.
    // Pending nodes, such as dependents of a failed task, are logged as a deadlock. Otherwise only
    // a warning is logged. Either way the context is returned and nothing is raised.
    if (!rt::truth(ready)) {
      py::list pending;
      py::object nodes = rt::getattr(rt::getattr(self, dag_name), nodes_name);
      rt::for_items(nodes, [&](py::handle task_id, py::handle node) {
        if (rt::equals_text(rt::getattr(node, status_name), pending_name)) {
          pending.append(task_id);
        }
        return true;
      });
      if (rt::truth(pending)) {
        log(a, error_name,
            rt::concat({py::str("Deadlock detected. Pending tasks: "), rt::format(pending)}));
      } else {
        log(a, warning_name, py::str("No ready tasks, but DAG not complete"));
      }
      break;
    }
    // Tasks of one wave run one after another, in the order the graph returned them. A task added
    // during the wave first runs in a later pass.
    for (py::handle task_id : ready) {
      rt::call_method(self, execute_task_name, task_id);
    }
  }

  py::object history = rt::getattr(rt::getattr(self, context_name), task_history_name);
  // The count is the history's length, which includes failures recorded by `record_failure`.
  log(a, info_name,
      rt::concat({py::str("Workflow completed. History: "),
                  py::str(py::int_(rt::len(a.scope(), history))), py::str(" tasks")}));
  return rt::getattr(self, context_name);
}

// The guarded part of one task's execution; exceptions leave it.
void execute_guarded(const Args& a, py::handle self, py::handle task_id, py::handle task) {
  // Each method is looked up before its arguments are read, as the
  // statements `obj.method(args)` do.
  rt::Method execute(task, execute_name);
  // `execute` receives the engine's current context. Its result must have `success`, `next_tasks`
  // and `updates` attributes, since they are read below.
  py::object result = execute(rt::getattr(self, context_name));
  py::object machine = rt::getattr(self, state_machine_name);
  // When a state machine is present, its proposal overwrites the result's own `next_tasks`. Only a
  // falsy `state_machine` sends the result through `task.evaluate`, whose return value replaces
  // it.
  if (rt::truth(machine)) {
    rt::Method get_next_tasks(machine, get_next_tasks_name);
    py::object proposed = get_next_tasks(task_id, result, rt::getattr(self, context_name));
    rt::setattr(result, next_tasks_name, proposed);
  } else {
    rt::Method evaluate(task, evaluate_name);
    result = evaluate(result, rt::getattr(self, context_name));
  }
  rt::Method mark_completed(rt::getattr(self, dag_name), mark_completed_name);
  // The result's `success` decides whether the node becomes completed or failed.
  mark_completed(task_id, rt::getattr(result, success_name));
  rt::call_method(rt::getattr(self, context_name), add_task_history_name, task_id, result);

  py::object next_tasks = rt::getattr(result, next_tasks_name);
  if (rt::truth(next_tasks)) {
    // A text names one task, not one task per character.
    next_tasks = wf::id_list(a.scope(), next_tasks);
    for (py::handle next_id : next_tasks) {
      // The graph is read again for each id, so a `dag` replaced by a callee is the one used.
      py::object dag = rt::getattr(self, dag_name);
      if (rt::contains(rt::getattr(dag, nodes_name), next_id)) {
        continue;
      }
      // Ids already in the graph are skipped. A new id is added with no dependencies, so it is
      // pending and becomes ready on the next `get_ready_tasks`. Example: next_tasks "calib" on a
      // graph without it runs "calib" in the next wave.
      rt::call_method(dag, add_task_name, next_id);
      // Without a state machine there is nothing to register the task with.
      py::object current_machine = rt::getattr(self, state_machine_name);
      if (rt::truth(current_machine)) {
        rt::call_method(current_machine, add_task_name, next_id);
      }
      log(a, info_name, rt::concat({dynamic_text.handle(), rt::format(next_id)}));
    }
  }

  py::object updates = rt::getattr(result, updates_name);
  if (rt::truth(updates)) {
    // Only truthy updates are passed on. The engine's own `_apply_updates` ignores them; a
    // subclass can override it.
    rt::call_method(self, apply_updates_name, updates);
  }
}

// Records a caught exception as the task's failure.
void record_failure(const Args& a, py::handle self, py::handle task_id, py::handle exc) {
  log(a, error_name,
      rt::concat({py::str("Task "), rt::format(task_id), py::str(" failed: "), rt::format(exc)}));
  // `success` is passed by keyword, so the node ends as "failed".
  py::object mark = rt::getattr(rt::getattr(self, dag_name), mark_completed_name);
  py::object no = py::bool_(false);
  rt::call_with_keywords<2>(mark, success_keyword, {task_id, no});
  // TaskResult(success=False, error=str(exc)), its names looked up in turn.
  py::object task_result = a.global(task_result_name);
  // `str(exc)` uses `str` as seen from the module's scope, and that text becomes the failure's
  // `error`.
  py::object text = rt::call(a.scope(), rt::builtins::str, exc);
  py::object failure = rt::call_keywords<2>(task_result, result_keywords, {no, text});
  rt::call_method(rt::getattr(self, context_name), add_task_history_name, task_id, failure);
}

py::object engine_execute_task(const Args& a) {
  py::handle self = a[0];
  py::handle task_id = a[1];
  log(a, info_name, rt::concat({executing_text.handle(), rt::format(task_id)}));
  // The node is marked running before the task is looked up or built. The factory call below is
  // outside the guarded part, so an exception it raises leaves this method with the node still
  // running.
  rt::call_method(rt::getattr(self, dag_name), mark_running_name, task_id);
  // `if task_id not in self._tasks: ...` then `task = self._tasks[task_id]`.
  py::object task = rt::lookup(rt::getattr(self, tasks_name), task_id);
  if (!task) {
    py::object made = rt::call(rt::getattr(self, task_factory_name), task_id);
    rt::setitem(rt::getattr(self, tasks_name), task_id, made);
    // After storing the new task, it is read back from `_tasks`, as the indexing statement does.
    task = rt::getitem(rt::getattr(self, tasks_name), task_id);
  }

  py::object caught;
  try {
    execute_guarded(a, self, task_id, task);
  } catch (py::error_already_set& e) {
    // Only `Exception` subclasses are recorded as failures. Anything else, such as
    // KeyboardInterrupt or SystemExit, propagates.
    if (!e.matches(PyExc_Exception)) {
      throw;
    }
    caught = e.value();
  } catch (py::builtin_exception& e) {
    // A C++ builtin exception from the runtime helpers is first set as the Python error and
    // fetched, so it is filtered and recorded the same way as a Python exception.
    e.set_error();
    py::error_already_set fetched;
    if (!fetched.matches(PyExc_Exception)) {
      throw fetched;
    }
    caught = fetched.value();
  }
  if (caught) {
    rt::HandledException handling(caught);
    record_failure(a, self, task_id, caught);
  }
  return py::none();
}

// Accepts and ignores the updates, returning None.
py::object engine_apply_updates(const Args&) {
  return py::none();
}

py::object engine_get_results(const Args& a) {
  py::handle self = a[0];
  py::dict summary;
  // Statuses are counted separately. Nodes still pending, ready or running appear in none of the
  // three counts, so their sum can be below `total_tasks`. For example 2 completed, 1 failed and 1
  // pending give total 4, completed 2, failed 1, skipped 0.
  summary["total_tasks"] =
      py::int_(rt::len(a.scope(), rt::getattr(rt::getattr(self, dag_name), nodes_name)));
  const std::pair<const char*, const Name*> counted[] = {
      {"completed", &completed_name}, {"failed", &failed_name}, {"skipped", &skipped_name}};
  // sum(1 for n in self.dag.nodes.values() if n.status == <status>)
  for (const auto& [key, status] : counted) {
    summary[key] = rt::count(
        a.scope(),
        [&](auto&& visit) {
          rt::for_values(rt::getattr(rt::getattr(self, dag_name), nodes_name), visit);
        },
        [&](py::handle node) { return rt::equals_text(rt::getattr(node, status_name), *status); });
  }
  // The context's history list itself is placed in the summary. This needs a prior `run`, since
  // `context` is None until then.
  summary["history"] = rt::getattr(rt::getattr(self, context_name), task_history_name);
  return summary;
}

// --- the body --------------------------------------------------------------------

py::object build_engine(py::handle m) {
  py::object str = wf::name(m, "str");
  py::object dict = wf::name(m, "dict");
  py::object context_class = wf::name(m, "WorkflowContext");
  // Builds `Callable[[str], BaseTask]` from the module's own names.
  py::object factory_type = wf::name(
      m, "Callable")[py::make_tuple(py::list(py::make_tuple(str)), wf::name(m, "BaseTask"))];
  py::object class_type = wf::name(m, "Type")[context_class];
  rt::ClassBuilder b(m, "WorkflowEngine");
  b.doc(kEngineDoc);
  b.method(
      FunctionSpec{.name = "__init__",
                   .doc = kInitDoc,
                   .params = {"self", Param{.name = "task_factory", .annotation = factory_type},
                              Param{.name = "context_class",
                                    .annotation = class_type,
                                    .default_value = context_class}},
                   .body = engine_init});
  b.method(FunctionSpec{.name = "load_strategy",
                        .doc = kLoadDoc,
                        .params = {"self", Param{.name = "strategy", .annotation = dict}},
                        .body = engine_load_strategy});
  b.method(FunctionSpec{
      .name = "run",
      .doc = kRunDoc,
      .params = {"self",
                 Param{.name = "initial_context", .annotation = dict, .default_value = py::none()}},
      .returns = context_class,
      .body = engine_run});
  b.method(FunctionSpec{.name = "_execute_task",
                        .doc = kExecuteDoc,
                        .params = {"self", Param{.name = "task_id", .annotation = str}},
                        .body = engine_execute_task});
  b.method(FunctionSpec{.name = "_apply_updates",
                        .doc = kApplyDoc,
                        .params = {"self", Param{.name = "updates", .annotation = dict}},
                        .body = engine_apply_updates});
  b.method(FunctionSpec{.name = "get_results",
                        .doc = kResultsDoc,
                        .params = {"self"},
                        .returns = dict,
                        .body = engine_get_results});
  return b.build();
}

void run(py::handle m) {
  rt::from_import(m, "typing", {"Dict", "Type", "Callable", "Optional", "Any"});
  rt::bind(m, "logging", rt::import_module(m, "logging"));
  // The sibling modules are imported relative to the package (level 1) and must be bound before
  // `build_engine`, which resolves `BaseTask` and `WorkflowContext` while building. `DAG`,
  // `StateMachine`, `TransitionRule`, `TransitionType`, `ConditionEvaluator` and `TaskResult` are
  // looked up as globals when the methods run.
  rt::from_import(m, "task", {"BaseTask", "TaskResult", "TaskStatus"}, 1);
  rt::from_import(m, "context", {"WorkflowContext"}, 1);
  rt::from_import(m, "dag", {"DAG"}, 1);
  rt::from_import(m, "transition", {"TransitionRule", "TransitionType", "ConditionEvaluator"}, 1);
  rt::from_import(m, "state_machine", {"StateMachine"}, 1);
  // The logger is named after the module's `__name__` and read by `log` on each call.
  rt::bind(m, "logger", wf::name(m, "logging").attr("getLogger")(wf::name(m, "__name__")));
  rt::bind(m, "WorkflowEngine", build_engine(m));
}

}  // namespace

const ModuleBody core_workflow_engine_body = {.doc = kModuleDoc, .run = run};

}  // namespace orvane
