// orvane.core.workflow.dag: the dependency graph of one workflow.
#include "bodies.hpp"
#include "core/workflow/declare.hpp"

namespace orvane {

namespace {

namespace py = pybind11;
namespace wf = workflow;
using rt::call_method;
using rt::contains;
using rt::FunctionSpec;
using rt::getitem;
using rt::Param;
using rt::truth;

const char* const kModuleDoc = "DAG (Directed Acyclic Graph) dependency management.";

// Node statuses.
const rt::Name pending_status("pending");
const rt::Name ready_status("ready");
const rt::Name running_status("running");
const rt::Name completed_status("completed");
const rt::Name failed_status("failed");
const rt::Name skipped_status("skipped");

// Attribute, method and module-level names.
const rt::Name nodes_name("nodes");
const rt::Name status_name("status");
const rt::Name dependencies_name("dependencies");
const rt::Name dependents_name("dependents");
const rt::Name adjacency_name("_adjacency");
const rt::Name reverse_name("_reverse");
const rt::Name add_node_name("add_node");
const rt::Name logger_name("logger");
const rt::Name warning_name("warning");
const rt::Name dag_node_name("DAGNode");
const rt::Name defaultdict_name("defaultdict");
const rt::Name list_name("list");

const rt::Keywords node_keywords{"task_id", "dependencies"};

// Pieces of the DOT text.
const rt::Name dot_open("digraph workflow {");
const rt::Name dot_close("}");
const rt::Name dot_indent("  ");
const rt::Name dot_colour_open(" [color=\"");
const rt::Name dot_colour_close("\", style=filled];");
const rt::Name dot_arrow(" -> ");
const rt::Name dot_end(";");
const rt::Name dot_line_feed("\n");
const rt::Name gray_colour("gray");
const rt::Name yellow_colour("yellow");
const rt::Name blue_colour("blue");
const rt::Name green_colour("green");
const rt::Name red_colour("red");
const rt::Name lightgray_colour("lightgray");

// Sets the status of `task_id`'s node, when the graph has it.
void set_status(py::handle self, py::handle task_id, const rt::Name& status) {
  py::object nodes = rt::getattr(self, nodes_name);
  if (py::object node = rt::lookup(nodes, task_id)) {
    rt::setattr(node, status_name, status.handle());
  }
}

// --- DAG methods ---------------------------------------------------------------

py::object dag_init(const rt::Args& args) {
  py::handle self = args[0];
  // Each instance gets its own `nodes` dict and two adjacency maps, so graphs never share state.
  rt::setattr(self, nodes_name, py::dict());
  py::object defaultdict = args.global(defaultdict_name);
  // `_adjacency` maps a dependency to the tasks that depend on it, and `_reverse` maps a task to
  // its dependencies. Being `defaultdict(list)`, the first append for a key creates its list.
  rt::setattr(self, adjacency_name, rt::call(defaultdict, args.global(list_name)));
  rt::setattr(self, reverse_name, rt::call(defaultdict, args.global(list_name)));
  return py::none();
}

py::object dag_add_node(const rt::Args& args) {
  py::handle self = args[0];
  py::handle task_id = args[1];
  py::handle given = args[2];
  // Only the first add of an id takes effect. A second add, including one for a node created
  // earlier as another task's dependency, logs a warning and records none of the dependencies it
  // was given.
  if (contains(rt::getattr(self, nodes_name), task_id)) {
    py::str text =
        rt::concat({py::str("Node "), rt::format(task_id), py::str(" already exists, skipping")});
    rt::log_with(args.global(logger_name), warning_name, text);
    return py::none();
  }
  // A text names one task, not one task per character.
  py::object deps =
      truth(given) ? wf::id_list(args.scope(), rt::borrow(given.ptr())) : py::object(py::list());
  py::object node =
      rt::call_keywords<2>(args.global(dag_node_name), node_keywords, {task_id, deps});
  rt::setitem(rt::getattr(self, nodes_name), task_id, node);
  // An unknown dependency is first added through `self.add_node`, so an override in a subclass is
  // used. It gets no dependencies and starts pending. Example: add_node("c", ["a", "b"]) on an
  // empty graph creates a and b, sets _adjacency a→[c] and b→[c], _reverse c→[a, b], and gives a
  // and b the dependent c.
  rt::for_each(deps, [&](py::handle dep) {
    if (!contains(rt::getattr(self, nodes_name), dep)) {
      call_method(self, add_node_name, dep);
    }
    rt::append(getitem(rt::getattr(self, adjacency_name), dep), task_id);
    rt::append(getitem(rt::getattr(self, reverse_name), task_id), dep);
    // The dependency's node is read after the possible `add_node` above, so a just-created node is
    // found.
    py::object dep_node = getitem(rt::getattr(self, nodes_name), dep);
    rt::append(rt::getattr(dep_node, dependents_name), task_id);
    return true;
  });
  return py::none();
}

py::object dag_add_task(const rt::Args& args) {
  call_method(args[0], add_node_name, args[1], py::list());
  return py::none();
}

// Only pending nodes are considered. A node with no dependencies passes the empty `all` and is
// ready at once.
py::object dag_get_ready_tasks(const rt::Args& args) {
  py::list ready;
  py::object nodes = rt::getattr(args[0], nodes_name);
  rt::for_items(nodes, [&](py::handle task_id, py::handle node) {
    // Ready tasks are moved to "ready", so a second call before they are marked running does not
    // return them again.
    if (!rt::equals_text(rt::getattr(node, status_name), pending_status)) {
      return true;
    }
    // all(dep in nodes and nodes[dep].status in ("completed", "skipped")
    //     for dep in node.dependencies)
    const bool done = rt::all(
        args.scope(),
        [&](auto&& visit) { rt::for_each(rt::getattr(node, dependencies_name), visit); },
        [&](py::handle dep) {
          py::object dep_node = rt::lookup(nodes, dep);
          // A dependency id missing from `nodes` counts as unmet.
          if (!dep_node) {
            return false;
          }
          // A "failed" dependency never satisfies this test, so its dependents stay pending for
          // good. This is the case the engine reports as a deadlock.
          py::object dep_status = rt::getattr(dep_node, status_name);
          return rt::equals_text(dep_status, completed_status) ||
                 rt::equals_text(dep_status, skipped_status);
        });
    if (done) {
      ready.append(task_id);
      rt::setattr(node, status_name, ready_status.handle());
    }
    return true;
  });
  return ready;
}

py::object dag_mark_running(const rt::Args& args) {
  set_status(args[0], args[1], running_status);
  return py::none();
}

py::object dag_mark_completed(const rt::Args& args) {
  // `mark_completed(id, False)` records "failed"; any truthy `success` records "completed".
  set_status(args[0], args[1], rt::truth(args[2]) ? completed_status : failed_status);
  return py::none();
}

py::object dag_mark_skipped(const rt::Args& args) {
  set_status(args[0], args[1], skipped_status);
  return py::none();
}

py::object dag_is_complete(const rt::Args& args) {
  // all(node.status in ("completed", "failed", "skipped")
  //     for node in self.nodes.values())
  const bool complete = rt::all(
      args.scope(), [&](auto&& visit) { rt::for_values(rt::getattr(args[0], nodes_name), visit); },
      [&](py::handle node) {
        py::object status = rt::getattr(node, status_name);
        return rt::equals_text(status, completed_status) ||
               rt::equals_text(status, failed_status) || rt::equals_text(status, skipped_status);
      });
  return py::bool_(complete);
}

py::object dag_get_task_status(const rt::Args& args) {
  py::object nodes = rt::getattr(args[0], nodes_name);
  if (py::object node = rt::lookup(nodes, args[1])) {
    return rt::getattr(node, status_name);
  }
  // An unknown id yields None rather than raising.
  return py::none();
}

// Returns references to the file's static names, so the result outlives the call. A status not in
// the table falls back to gray, the same colour as pending.
const rt::Name& colour_of(py::handle status) {
  const std::pair<const rt::Name*, const rt::Name*> colours[] = {
      {&pending_status, &gray_colour}, {&ready_status, &yellow_colour},
      {&running_status, &blue_colour}, {&completed_status, &green_colour},
      {&failed_status, &red_colour},   {&skipped_status, &lightgray_colour},
  };
  for (const auto& [known, colour] : colours) {
    if (rt::equals_text(status, *known)) {
      return *colour;
    }
  }
  return gray_colour;
}

// Writes one line per node with its fill colour, then one edge line per dependent, pointing from
// dependency to dependent. A completed "a" with dependent "b" gives `  a [color="green",
// style=filled];` and `  a -> b;`.
py::object dag_visualize(const rt::Args& args) {
  py::list lines;
  lines.append(dot_open.handle());
  py::object nodes = rt::getattr(args[0], nodes_name);
  rt::for_items(nodes, [&](py::handle task_id, py::handle node) {
    py::str id = rt::format(task_id);
    const rt::Name& colour = colour_of(rt::getattr(node, status_name));
    lines.append(rt::concat({dot_indent.handle(), id, dot_colour_open.handle(), colour.handle(),
                             dot_colour_close.handle()}));
    rt::for_each(rt::getattr(node, dependents_name), [&](py::handle dependent) {
      lines.append(rt::concat(
          {dot_indent.handle(), id, dot_arrow.handle(), rt::format(dependent), dot_end.handle()}));
      return true;
    });
    return true;
  });
  lines.append(dot_close.handle());
  // Lines are joined with "\n", so the text has no trailing newline.
  return rt::join(dot_line_feed.handle(), lines);
}

// --- module body -----------------------------------------------------------------

void run(py::handle m) {
  rt::from_import(m, "dataclasses", {"dataclass", "field"});
  rt::from_import(m, "typing", {"Dict", "List", "Optional"});
  rt::from_import(m, "collections", {"defaultdict"});
  rt::bind(m, "logging", rt::import_module(m, "logging"));
  // The logger is named after the module's `__name__`, looked up in its globals.
  rt::bind(m, "logger", wf::name(m, "logging").attr("getLogger")(wf::name(m, "__name__")));

  py::object str_type = wf::name(m, "str");
  py::object list_type = wf::name(m, "list");
  // Both names are resolved in the module's globals, giving `List[str]`.
  py::object list_of_str = wf::subscript(m, "List", "str");
  py::object optional_str = wf::subscript(m, "Optional", "str");
  py::object bool_type = wf::name(m, "bool");

  // DAGNode
  {
    rt::ClassBuilder node(m, "DAGNode");
    node.doc("DAG node.")
        .annotate("task_id", str_type)
        .annotate("dependencies", list_of_str, wf::default_factory(m, list_type))
        .annotate("dependents", list_of_str, wf::default_factory(m, list_type))
        .annotate("status", str_type, rt::borrow(pending_status.ptr()));
    // `dag_add_node` looks `DAGNode` up as a module global when it runs, so this binding is what
    // it constructs.
    rt::bind(m, "DAGNode", wf::make_dataclass(m, node.build()));
  }

  // DAG
  rt::ClassBuilder dag(m, "DAG");
  dag.doc("Directed Acyclic Graph management.");
  // DAG is a plain class, not a dataclass, so its state is set up here in `__init__`.
  dag.method(FunctionSpec{.name = "__init__", .params = {"self"}, .body = dag_init});
  dag.method(FunctionSpec{.name = "add_node",
                          .doc = "Add a node to the DAG.",
                          .params = {"self", Param{.name = "task_id", .annotation = str_type},
                                     Param{.name = "dependencies",
                                           .annotation = list_of_str,
                                           .default_value = py::none()}},
                          .body = dag_add_node});
  dag.method(FunctionSpec{.name = "add_task",
                          .doc = "Dynamically add a task with no static dependencies.",
                          .params = {"self", Param{.name = "task_id", .annotation = str_type}},
                          .body = dag_add_task});
  dag.method(
      FunctionSpec{.name = "get_ready_tasks",
                   .doc = "Get tasks that are ready to execute (all dependencies completed).",
                   .params = {"self"},
                   .returns = list_of_str,
                   .body = dag_get_ready_tasks});
  dag.method(FunctionSpec{.name = "mark_running",
                          .doc = "Mark a task as running.",
                          .params = {"self", Param{.name = "task_id", .annotation = str_type}},
                          .body = dag_mark_running});
  dag.method(FunctionSpec{
      .name = "mark_completed",
      .doc = "Mark a task as completed.",
      .params = {"self", Param{.name = "task_id", .annotation = str_type},
                 Param{
                     .name = "success", .annotation = bool_type, .default_value = py::bool_(true)}},
      .body = dag_mark_completed});
  dag.method(FunctionSpec{.name = "mark_skipped",
                          .doc = "Mark a task as skipped.",
                          .params = {"self", Param{.name = "task_id", .annotation = str_type}},
                          .body = dag_mark_skipped});
  dag.method(FunctionSpec{.name = "is_complete",
                          .doc = "Check if all tasks in DAG are complete.",
                          .params = {"self"},
                          .returns = bool_type,
                          .body = dag_is_complete});
  dag.method(FunctionSpec{.name = "get_task_status",
                          .doc = "Get task status.",
                          .params = {"self", Param{.name = "task_id", .annotation = str_type}},
                          .returns = optional_str,
                          .body = dag_get_task_status});
  dag.method(FunctionSpec{.name = "visualize",
                          .doc = "Generate DOT visualization.",
                          .params = {"self"},
                          .returns = str_type,
                          .body = dag_visualize});
  rt::bind(m, "DAG", dag.build());
}

}  // namespace

const ModuleBody core_workflow_dag_body = {.doc = kModuleDoc, .run = run};

}  // namespace orvane
