// orvane.core.workflow.transition: transition kinds, transition rules and the
// evaluators that decide whether a rule fires for a task result.
#include "bodies.hpp"
#include "core/workflow/declare.hpp"

namespace orvane {

namespace {

using namespace workflow::prelude;

constexpr const char* kModuleDoc = "Transition rules and evaluators for workflow state machine.";
constexpr const char* kTypeDoc = "Transition type enumeration.";
constexpr const char* kRuleDoc = "Transition rule definition.";
constexpr const char* kEvaluatorDoc = "Base class for transition evaluators.";
constexpr const char* kEvaluateDoc = "Evaluate if transition condition is met.";
constexpr const char* kConditionDoc = "Condition-based transition evaluator.";

// Names the evaluator reads.
const Name threshold_name("threshold");
const Name metrics_name("metrics");
const Name get_name("get");
const Name metric_key_name("metric_key");
const Name condition_name("condition");

// The comparison names, tested in this order, with their operators.
const Name gte_name("gte");
const Name lt_name("lt");
const Name gt_name("gt");
const Name lte_name("lte");
const Name eq_name("eq");
struct Comparison {
  const Name* name;
  int op;
};
const Comparison kComparisons[] = {
    {&gte_name, Py_GE}, {&lt_name, Py_LT}, {&gt_name, Py_GT}, {&lte_name, Py_LE}, {&eq_name, Py_EQ},
};

// Body of the abstract `evaluate`: it returns None, and the method is wrapped in `abstractmethod`,
// so a subclass is expected to override it.
py::object evaluator_evaluate(const Args&) {
  return py::none();
}

// Fires unless a set threshold, a present metric and one of the five
// comparison names say otherwise; the comparison's own result is returned.
py::object condition_evaluate(const Args& a) {
  // The arguments arrive as self, rule, task_result and context; only the rule and the task result
  // are read here.
  py::handle rule = a[1];
  py::handle task_result = a[2];
  // A rule with no threshold fires at once, and its metrics are never looked at.
  if (rt::getattr(rule, threshold_name).is_none()) {
    return py::bool_(true);
  }
  py::object metrics = rt::getattr(task_result, metrics_name);
  py::object metric_value;
  // An exact dict is read directly, while any other metrics object goes through its own `get`
  // method.
  if (rt::is_exact_dict(metrics)) {
    metric_value = rt::get(metrics, rt::getattr(rule, metric_key_name));
  } else {
    // `metrics.get` is looked up before the rule's key is read.
    py::object lookup = rt::getattr(metrics, get_name);
    metric_value = rt::call(lookup, rt::getattr(rule, metric_key_name));
  }
  // A metric the lookup gives back as None also lets the rule fire.
  if (metric_value.is_none()) {
    return py::bool_(true);
  }
  // The rule's condition is read again for each name. For example, with condition "gte", threshold
  // 0.8 and metric 0.9, the first entry matches and 0.9 >= 0.8 is returned. A condition such as
  // "ne" matches none of the entries and falls through.
  for (const Comparison& c : kComparisons) {
    if (rt::equals(rt::getattr(rule, condition_name), c.name->handle())) {
      return rt::compare(metric_value, rt::getattr(rule, threshold_name), c.op);
    }
  }
  return py::bool_(true);
}

// Three required fields come first, then five optional ones that default to None; dataclass field
// order needs defaulted fields after non-defaulted ones.
py::object build_rule(py::handle m) {
  rt::ClassBuilder b(m, "TransitionRule");
  b.doc(kRuleDoc);
  b.annotate("from_task", wf::name(m, "str"));
  b.annotate("to_task", wf::name(m, "str"));
  b.annotate("transition_type", wf::name(m, "TransitionType"));
  b.annotate("condition", wf::subscript(m, "Optional", "str"), py::none());
  b.annotate("metric_key", wf::subscript(m, "Optional", "str"), py::none());
  b.annotate("threshold", wf::subscript(m, "Optional", "float"), py::none());
  b.annotate("max_iterations", wf::subscript(m, "Optional", "int"), py::none());
  b.annotate("iteration_var", wf::subscript(m, "Optional", "str"), py::none());
  return wf::make_dataclass(m, b.build());
}

// `evaluate(self, rule: TransitionRule, task_result: TaskResult,
// context: WorkflowContext) -> bool` as both evaluators declare it.
FunctionSpec evaluate_spec(py::handle m, const char* doc, rt::Body body) {
  // Both evaluator classes share this signature; only the docstring and the body differ.
  return FunctionSpec{
      .name = "evaluate",
      .doc = doc,
      .params = {"self", Param{.name = "rule", .annotation = wf::name(m, "TransitionRule")},
                 Param{.name = "task_result", .annotation = wf::name(m, "TaskResult")},
                 Param{.name = "context", .annotation = wf::name(m, "WorkflowContext")}},
      .returns = wf::name(m, "bool"),
      .body = std::move(body)};
}

py::object build_evaluator(py::handle m) {
  rt::ClassBuilder b(m, "TransitionEvaluator", py::make_tuple(wf::name(m, "ABC")));
  b.doc(kEvaluatorDoc);
  b.method(evaluate_spec(m, kEvaluateDoc, evaluator_evaluate), wf::name(m, "abstractmethod"));
  return b.build();
}

// The override is given no docstring (nullptr), unlike the abstract method it replaces.
py::object build_condition(py::handle m) {
  rt::ClassBuilder b(m, "ConditionEvaluator", py::make_tuple(wf::name(m, "TransitionEvaluator")));
  b.doc(kConditionDoc);
  b.method(evaluate_spec(m, nullptr, condition_evaluate));
  return b.build();
}

// The imports come first because the builders look up ABC, abstractmethod, Optional, TaskResult
// and WorkflowContext by name in `m`. TransitionType is bound before TransitionRule, which
// annotates a field with it, and TransitionEvaluator is bound before ConditionEvaluator, which
// names it as a base.
void run(py::handle m) {
  rt::from_import(m, "abc", {"ABC", "abstractmethod"});
  rt::from_import(m, "dataclasses", {"dataclass"});
  rt::from_import(m, "typing", {"Any", "Optional"});
  rt::from_import(m, "enum", {"Enum"});
  rt::from_import(m, "task", {"TaskResult"}, 1);
  rt::from_import(m, "context", {"WorkflowContext"}, 1);
  rt::bind(m, "TransitionType",
           wf::make_enum(m, "TransitionType", kTypeDoc,
                         {{"SUCCESS", "success"},
                          {"FAILURE", "failure"},
                          {"CONDITION", "condition"},
                          {"LOOP", "loop"}}));
  rt::bind(m, "TransitionRule", build_rule(m));
  rt::bind(m, "TransitionEvaluator", build_evaluator(m));
  rt::bind(m, "ConditionEvaluator", build_condition(m));
}

}  // namespace

// The table row for orvane.core.workflow.transition points at this body.
const ModuleBody core_workflow_transition_body = {.doc = kModuleDoc, .run = run};

}  // namespace orvane
