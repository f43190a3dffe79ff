// orvane.core.workflow.engine: loads a strategy into a graph and a state
// machine and runs its tasks wave by wave.
#include "bodies.hpp"
#include "core/workflow/support.hpp"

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
struct Names {
  Name task_factory{"task_factory"};
  Name context_class{"context_class"};
  Name dag{"dag"};
  Name state_machine{"state_machine"};
  Name context{"context"};
  Name tasks{"_tasks"};
  Name nodes{"nodes"};
  Name status{"status"};
  Name get{"get"};
  Name items{"items"};
  Name values{"values"};
  Name upper{"upper"};
  Name add_node{"add_node"};
  Name add_task{"add_task"};
  Name add_transition{"add_transition"};
  Name register_evaluator{"register_evaluator"};
  Name is_complete{"is_complete"};
  Name get_ready_tasks{"get_ready_tasks"};
  Name mark_running{"mark_running"};
  Name mark_completed{"mark_completed"};
  Name get_next_tasks{"get_next_tasks"};
  Name add_task_history{"add_task_history"};
  Name task_history{"task_history"};
  Name execute{"execute"};
  Name evaluate{"evaluate"};
  Name execute_task{"_execute_task"};
  Name apply_updates{"_apply_updates"};
  Name next_tasks{"next_tasks"};
  Name success{"success"};
  Name updates{"updates"};
  Name condition_member{"CONDITION"};
  Name pending{"pending"};
  Name completed{"completed"};
  Name failed{"failed"};
  Name skipped{"skipped"};
  // module-level names
  Name logger{"logger"};
  Name info{"info"};
  Name warning{"warning"};
  Name error{"error"};
  Name dag_class{"DAG"};
  Name state_machine_class{"StateMachine"};
  Name condition_evaluator{"ConditionEvaluator"};
  Name transition_rule{"TransitionRule"};
  Name transition_type{"TransitionType"};
  Name task_result{"TaskResult"};
};

const Names& names() {
  static const Names n;
  return n;
}

void log(const Args& a, const Name& level, py::handle text) {
  rt::log_with(a.global(names().logger), level, text);
}

// `mapping.get(key, default)`.
py::object get(py::handle mapping, const char* key, py::handle fallback) {
  return wf::call_method(mapping, names().get, py::str(key), fallback);
}

// --- WorkflowEngine ----------------------------------------------------------------

py::object engine_init(const Args& a) {
  const Names& n = names();
  py::handle self = a[0];
  rt::setattr(self, n.task_factory, a[1]);
  rt::setattr(self, n.context_class, a[2]);
  rt::setattr(self, n.dag, py::none());
  rt::setattr(self, n.state_machine, py::none());
  rt::setattr(self, n.context, py::none());
  rt::setattr(self, n.tasks, py::dict());
  return py::none();
}

py::object engine_load_strategy(const Args& a) {
  const Names& n = names();
  static const wf::Keywords rule_keywords{"from_task",  "to_task",   "transition_type", "condition",
                                          "metric_key", "threshold", "max_iterations"};
  py::handle self = a[0];
  py::handle strategy = a[1];
  rt::setattr(self, n.dag, a.global(n.dag_class)());
  rt::setattr(self, n.state_machine, a.global(n.state_machine_class)());
  py::object transition_type = a.global(n.transition_type);
  wf::call_method(rt::getattr(self, n.state_machine), n.register_evaluator,
                  rt::getattr(transition_type, n.condition_member),
                  a.global(n.condition_evaluator)());

  py::object tasks = get(strategy, "tasks", py::dict());
  for (py::handle pair : wf::call_method(tasks, n.items)) {
    auto [task_id, settings] = wf::unpack2(pair);
    py::object deps = get(settings, "dependencies", py::list());
    wf::call_method(rt::getattr(self, n.dag), n.add_node, task_id, deps);
    wf::call_method(rt::getattr(self, n.state_machine), n.add_task, task_id);
  }

  py::object transitions = get(strategy, "transitions", py::list());
  for (py::handle trans : transitions) {
    py::object from = wf::getitem(trans, py::str("from"));
    py::object to = wf::getitem(trans, py::str("to"));
    py::object type_name = wf::call_method(wf::getitem(trans, py::str("type")), n.upper);
    py::object kind = wf::getitem(a.global(n.transition_type), type_name);
    py::object condition = get(trans, "condition", py::none());
    py::object metric_key = get(trans, "metric_key", py::none());
    py::object threshold = get(trans, "threshold", py::none());
    py::object max_iterations = get(trans, "max_iterations", py::none());
    py::object rule =
        wf::call_keywords<7>(a.global(n.transition_rule), rule_keywords,
                             {from, to, kind, condition, metric_key, threshold, max_iterations});
    wf::call_method(rt::getattr(self, n.state_machine), n.add_transition, rule);
  }

  py::str text = rt::concat({py::str("Loaded strategy with "), py::str(py::int_(wf::length(tasks))),
                             py::str(" tasks, "), py::str(py::int_(wf::length(transitions))),
                             py::str(" transitions")});
  log(a, n.info, text);
  return py::none();
}

py::object engine_run(const Args& a) {
  const Names& n = names();
  static const wf::Keywords config_keyword{"config"};
  py::handle self = a[0];
  py::handle initial = a[1];
  if (!wf::truth(rt::getattr(self, n.dag))) {
    rt::raise(PyExc_ValueError, kNoStrategy);
  }
  py::object config =
      wf::truth(initial) ? py::reinterpret_borrow<py::object>(initial) : py::object(py::dict());
  py::object context =
      wf::call_keywords<1>(rt::getattr(self, n.context_class), config_keyword, {config});
  rt::setattr(self, n.context, context);
  log(a, n.info, py::str("Starting workflow execution"));

  while (!wf::truth(wf::call_method(rt::getattr(self, n.dag), n.is_complete))) {
    py::object ready = wf::call_method(rt::getattr(self, n.dag), n.get_ready_tasks);
    if (!wf::truth(ready)) {
      py::list pending;
      py::object nodes = rt::getattr(rt::getattr(self, n.dag), n.nodes);
      wf::for_items(nodes, [&](py::handle task_id, py::handle node) {
        if (wf::equals_text(rt::getattr(node, n.status), n.pending)) {
          pending.append(task_id);
        }
        return true;
      });
      if (wf::truth(pending)) {
        log(a, n.error,
            rt::concat({py::str("Deadlock detected. Pending tasks: "), rt::format(pending)}));
      } else {
        log(a, n.warning, py::str("No ready tasks, but DAG not complete"));
      }
      break;
    }
    for (py::handle task_id : ready) {
      wf::call_method(self, n.execute_task, task_id);
    }
  }

  py::object history = rt::getattr(rt::getattr(self, n.context), n.task_history);
  log(a, n.info,
      rt::concat({py::str("Workflow completed. History: "), py::str(py::int_(wf::length(history))),
                  py::str(" tasks")}));
  return rt::getattr(self, n.context);
}

// The guarded part of one task's execution; exceptions leave it.
void execute_guarded(const Args& a, py::handle self, py::handle task_id, py::handle task) {
  const Names& n = names();
  py::object result = wf::call_method(task, n.execute, rt::getattr(self, n.context));
  py::object machine = rt::getattr(self, n.state_machine);
  if (wf::truth(machine)) {
    py::object proposed =
        wf::call_method(machine, n.get_next_tasks, task_id, result, rt::getattr(self, n.context));
    rt::setattr(result, n.next_tasks, proposed);
  } else {
    result = wf::call_method(task, n.evaluate, result, rt::getattr(self, n.context));
  }
  wf::call_method(rt::getattr(self, n.dag), n.mark_completed, task_id,
                  rt::getattr(result, n.success));
  wf::call_method(rt::getattr(self, n.context), n.add_task_history, task_id, result);

  py::object next_tasks = rt::getattr(result, n.next_tasks);
  if (wf::truth(next_tasks)) {
    for (py::handle next_id : next_tasks) {
      py::object dag = rt::getattr(self, n.dag);
      if (wf::contains(rt::getattr(dag, n.nodes), next_id)) {
        continue;
      }
      wf::call_method(dag, n.add_task, next_id);
      // Without a state machine there is nothing to register the task with.
      py::object current_machine = rt::getattr(self, n.state_machine);
      if (wf::truth(current_machine)) {
        wf::call_method(current_machine, n.add_task, next_id);
      }
      log(a, n.info, rt::concat({py::str("Dynamic task added: "), rt::format(next_id)}));
    }
  }

  py::object updates = rt::getattr(result, n.updates);
  if (wf::truth(updates)) {
    wf::call_method(self, n.apply_updates, updates);
  }
}

// Records a caught exception as the task's failure.
void record_failure(const Args& a, py::handle self, py::handle task_id, py::handle exc) {
  const Names& n = names();
  static const wf::Keywords success_keyword{"success"};
  static const wf::Keywords result_keywords{"success", "error"};
  log(a, n.error,
      rt::concat({py::str("Task "), rt::format(task_id), py::str(" failed: "), rt::format(exc)}));
  py::object mark = rt::getattr(rt::getattr(self, n.dag), n.mark_completed);
  py::object no = py::bool_(false);
  std::array<PyObject*, 2> argv{task_id.ptr(), no.ptr()};
  PyObject* marked = PyObject_Vectorcall(mark.ptr(), argv.data(), 1, success_keyword.ptr());
  if (!marked) {
    rt::rethrow();
  }
  Py_DECREF(marked);
  py::str text(exc);
  py::object failure = wf::call_keywords<2>(a.global(n.task_result), result_keywords, {no, text});
  wf::call_method(rt::getattr(self, n.context), n.add_task_history, task_id, failure);
}

py::object engine_execute_task(const Args& a) {
  const Names& n = names();
  py::handle self = a[0];
  py::handle task_id = a[1];
  log(a, n.info, rt::concat({py::str("Executing task: "), rt::format(task_id)}));
  wf::call_method(rt::getattr(self, n.dag), n.mark_running, task_id);
  if (!wf::contains(rt::getattr(self, n.tasks), task_id)) {
    py::object made = rt::getattr(self, n.task_factory)(task_id);
    wf::setitem(rt::getattr(self, n.tasks), task_id, made);
  }
  py::object task = wf::getitem(rt::getattr(self, n.tasks), task_id);

  py::object caught;
  try {
    execute_guarded(a, self, task_id, task);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) {
      throw;
    }
    caught = e.value();
  } catch (py::builtin_exception& e) {
    e.set_error();
    py::error_already_set fetched;
    if (!fetched.matches(PyExc_Exception)) {
      throw fetched;
    }
    caught = fetched.value();
  }
  if (caught) {
    try {
      record_failure(a, self, task_id, caught);
    } catch (py::error_already_set& e) {
      // As in an except clause: the new error carries the one being handled.
      if (e.value() && e.value().ptr() != caught.ptr()) {
        PyException_SetContext(e.value().ptr(), caught.release().ptr());
      }
      throw;
    }
  }
  return py::none();
}

py::object engine_apply_updates(const Args&) {
  return py::none();
}

py::object engine_get_results(const Args& a) {
  const Names& n = names();
  py::handle self = a[0];
  py::dict summary;
  summary["total_tasks"] = py::int_(wf::length(rt::getattr(rt::getattr(self, n.dag), n.nodes)));
  const std::pair<const char*, const Name*> counted[] = {
      {"completed", &n.completed}, {"failed", &n.failed}, {"skipped", &n.skipped}};
  for (const auto& [key, status] : counted) {
    Py_ssize_t count = 0;
    py::object nodes = rt::getattr(rt::getattr(self, n.dag), n.nodes);
    wf::for_values(nodes, [&](py::handle node) {
      if (wf::equals_text(rt::getattr(node, n.status), *status)) {
        ++count;
      }
      return true;
    });
    summary[key] = py::int_(count);
  }
  summary["history"] = rt::getattr(rt::getattr(self, n.context), n.task_history);
  return summary;
}

// --- the body --------------------------------------------------------------------

py::object build_engine(py::handle m) {
  py::object str = wf::name(m, "str");
  py::object dict = wf::name(m, "dict");
  py::object context_class = wf::name(m, "WorkflowContext");
  py::object factory_type = wf::name(
      m, "Callable")[py::make_tuple(py::list(py::make_tuple(str)), wf::name(m, "BaseTask"))];
  py::object class_type = wf::name(m, "Type")[context_class];
  rt::ClassBuilder b(m, "WorkflowEngine");
  b.doc(kEngineDoc);
  b.method(FunctionSpec{"__init__",
                        "",
                        kInitDoc,
                        {"self", Param("task_factory", factory_type),
                         Param("context_class", class_type, context_class)},
                        {},
                        engine_init});
  b.method(FunctionSpec{
      "load_strategy", "", kLoadDoc, {"self", Param("strategy", dict)}, {}, engine_load_strategy});
  b.method(FunctionSpec{"run",
                        "",
                        kRunDoc,
                        {"self", Param("initial_context", dict, py::none())},
                        context_class,
                        engine_run});
  b.method(FunctionSpec{
      "_execute_task", "", kExecuteDoc, {"self", Param("task_id", str)}, {}, engine_execute_task});
  b.method(FunctionSpec{
      "_apply_updates", "", kApplyDoc, {"self", Param("updates", dict)}, {}, engine_apply_updates});
  b.method(FunctionSpec{"get_results", "", kResultsDoc, {"self"}, dict, engine_get_results});
  return b.build();
}

void run(py::handle m) {
  wf::from_import(m, "typing", {"Dict", "Type", "Callable", "Optional", "Any"});
  rt::bind(m, "logging", rt::import_module(m, "logging"));
  wf::from_import(m, "task", {"BaseTask", "TaskResult", "TaskStatus"}, 1);
  wf::from_import(m, "context", {"WorkflowContext"}, 1);
  wf::from_import(m, "dag", {"DAG"}, 1);
  wf::from_import(m, "transition", {"TransitionRule", "TransitionType", "ConditionEvaluator"}, 1);
  wf::from_import(m, "state_machine", {"StateMachine"}, 1);
  rt::bind(m, "logger", wf::name(m, "logging").attr("getLogger")(wf::name(m, "__name__")));
  rt::bind(m, "WorkflowEngine", build_engine(m));
}

}  // namespace

const ModuleBody core_workflow_engine_body = {kModuleDoc, run};

}  // namespace orvane
