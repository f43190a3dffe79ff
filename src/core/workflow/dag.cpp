// orvane.core.workflow.dag: the dependency graph of one workflow.
#include "bodies.hpp"
#include "core/workflow/support.hpp"

namespace orvane {

namespace {

namespace py = pybind11;
namespace wf = workflow;
using wf::call_method;
using wf::contains;
using wf::getitem;
using wf::truth;

const char* const kModuleDoc = "DAG (Directed Acyclic Graph) dependency management.";

// Texts of the module.
struct Texts {
  rt::Name pending{"pending"};
  rt::Name ready{"ready"};
  rt::Name running{"running"};
  rt::Name completed{"completed"};
  rt::Name failed{"failed"};
  rt::Name skipped{"skipped"};
  rt::Name nodes{"nodes"};
  rt::Name status{"status"};
  rt::Name dependencies{"dependencies"};
  rt::Name dependents{"dependents"};
  rt::Name adjacency{"_adjacency"};
  rt::Name reverse{"_reverse"};
  rt::Name add_node{"add_node"};
  rt::Name append{"append"};
  rt::Name items{"items"};
  rt::Name values{"values"};
  rt::Name logger{"logger"};
  rt::Name warning{"warning"};
  rt::Name dag_node{"DAGNode"};
  rt::Name defaultdict{"defaultdict"};
  rt::Name list{"list"};
};

const Texts& texts() {
  static const Texts t;
  return t;
}

// Sets the status of `task_id`'s node, when the graph has it.
void set_status(py::handle self, py::handle task_id, const rt::Name& status) {
  const Texts& t = texts();
  py::object nodes = rt::getattr(self, t.nodes);
  if (contains(nodes, task_id)) {
    rt::setattr(getitem(nodes, task_id), t.status, status.handle());
  }
}

// --- DAG methods ---------------------------------------------------------------

py::object dag_init(const rt::Args& args) {
  const Texts& t = texts();
  py::handle self = args[0];
  rt::setattr(self, t.nodes, py::dict());
  py::object defaultdict = args.global(t.defaultdict);
  rt::setattr(self, t.adjacency, defaultdict(args.global(t.list)));
  rt::setattr(self, t.reverse, defaultdict(args.global(t.list)));
  return py::none();
}

py::object dag_add_node(const rt::Args& args) {
  const Texts& t = texts();
  static const wf::Keywords node_keywords{"task_id", "dependencies"};
  py::handle self = args[0];
  py::handle task_id = args[1];
  py::handle given = args[2];
  if (contains(rt::getattr(self, t.nodes), task_id)) {
    py::str text =
        rt::concat({py::str("Node "), rt::format(task_id), py::str(" already exists, skipping")});
    rt::log_with(args.global(t.logger), t.warning, text);
    return py::none();
  }
  // A text names one task, not one task per character.
  py::object deps = truth(given) ? wf::id_list(py::reinterpret_borrow<py::object>(given))
                                 : py::object(py::list());
  py::object node = wf::call_keywords<2>(args.global(t.dag_node), node_keywords, {task_id, deps});
  wf::setitem(rt::getattr(self, t.nodes), task_id, node);
  for (py::handle dep : deps) {
    if (!contains(rt::getattr(self, t.nodes), dep)) {
      call_method(self, t.add_node, dep);
    }
    call_method(getitem(rt::getattr(self, t.adjacency), dep), t.append, task_id);
    call_method(getitem(rt::getattr(self, t.reverse), task_id), t.append, dep);
    py::object dep_node = getitem(rt::getattr(self, t.nodes), dep);
    call_method(rt::getattr(dep_node, t.dependents), t.append, task_id);
  }
  return py::none();
}

py::object dag_add_task(const rt::Args& args) {
  call_method(args[0], texts().add_node, args[1], py::list());
  return py::none();
}

py::object dag_get_ready_tasks(const rt::Args& args) {
  const Texts& t = texts();
  py::list ready;
  py::object nodes = rt::getattr(args[0], t.nodes);
  wf::for_items(nodes, [&](py::handle task_id, py::handle node) {
    if (!wf::equals_text(rt::getattr(node, t.status), t.pending)) {
      return true;
    }
    bool done = true;
    wf::for_each(rt::getattr(node, t.dependencies), [&](py::handle dep) {
      py::object dep_node = wf::lookup(nodes, dep);
      if (!dep_node) {
        done = false;
      } else {
        py::object dep_status = rt::getattr(dep_node, t.status);
        done = wf::equals_text(dep_status, t.completed) || wf::equals_text(dep_status, t.skipped);
      }
      return done;
    });
    if (done) {
      ready.append(task_id);
      rt::setattr(node, t.status, t.ready.handle());
    }
    return true;
  });
  return ready;
}

py::object dag_mark_running(const rt::Args& args) {
  set_status(args[0], args[1], texts().running);
  return py::none();
}

py::object dag_mark_completed(const rt::Args& args) {
  const Texts& t = texts();
  set_status(args[0], args[1], truth(args[2]) ? t.completed : t.failed);
  return py::none();
}

py::object dag_mark_skipped(const rt::Args& args) {
  set_status(args[0], args[1], texts().skipped);
  return py::none();
}

py::object dag_is_complete(const rt::Args& args) {
  const Texts& t = texts();
  bool complete = true;
  wf::for_values(rt::getattr(args[0], t.nodes), [&](py::handle node) {
    py::object status = rt::getattr(node, t.status);
    complete = wf::equals_text(status, t.completed) || wf::equals_text(status, t.failed) ||
               wf::equals_text(status, t.skipped);
    return complete;
  });
  return py::bool_(complete);
}

py::object dag_get_task_status(const rt::Args& args) {
  const Texts& t = texts();
  py::object nodes = rt::getattr(args[0], t.nodes);
  if (!contains(nodes, args[1])) {
    return py::none();
  }
  return rt::getattr(getitem(nodes, args[1]), t.status);
}

const char* colour_of(py::handle status) {
  const Texts& t = texts();
  if (wf::equals_text(status, t.pending)) {
    return "gray";
  }
  if (wf::equals_text(status, t.ready)) {
    return "yellow";
  }
  if (wf::equals_text(status, t.running)) {
    return "blue";
  }
  if (wf::equals_text(status, t.completed)) {
    return "green";
  }
  if (wf::equals_text(status, t.failed)) {
    return "red";
  }
  if (wf::equals_text(status, t.skipped)) {
    return "lightgray";
  }
  return "gray";
}

py::object dag_visualize(const rt::Args& args) {
  const Texts& t = texts();
  py::list lines;
  lines.append(py::str("digraph workflow {"));
  py::object nodes = rt::getattr(args[0], t.nodes);
  wf::for_items(nodes, [&](py::handle task_id, py::handle node) {
    py::str id = rt::format(task_id);
    const char* colour = colour_of(rt::getattr(node, t.status));
    lines.append(rt::concat({py::str("  "), id, py::str(" [color=\""), py::str(colour),
                             py::str("\", style=filled];")}));
    for (py::handle dependent : rt::getattr(node, t.dependents)) {
      lines.append(
          rt::concat({py::str("  "), id, py::str(" -> "), rt::format(dependent), py::str(";")}));
    }
    return true;
  });
  lines.append(py::str("}"));
  return py::str("\n").attr("join")(lines);
}

// --- module body -----------------------------------------------------------------

void run(py::handle m) {
  wf::from_import(m, "dataclasses", {"dataclass", "field"});
  wf::from_import(m, "typing", {"Dict", "List", "Optional"});
  wf::from_import(m, "collections", {"defaultdict"});
  rt::bind(m, "logging", rt::import_module(m, "logging"));
  rt::bind(m, "logger", wf::name(m, "logging").attr("getLogger")(wf::name(m, "__name__")));

  py::object str_type = wf::name(m, "str");
  py::object list_type = wf::name(m, "list");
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
        .annotate("status", str_type, py::reinterpret_borrow<py::object>(texts().pending.handle()));
    rt::bind(m, "DAGNode", wf::make_dataclass(m, node.build()));
  }

  // DAG
  rt::ClassBuilder dag(m, "DAG");
  dag.doc("Directed Acyclic Graph management.");
  dag.method({"__init__", "", nullptr, {"self"}, py::object(), dag_init});
  dag.method({"add_node",
              "",
              "Add a node to the DAG.",
              {"self", {"task_id", str_type}, {"dependencies", list_of_str, py::none()}},
              py::object(),
              dag_add_node});
  dag.method({"add_task",
              "",
              "Dynamically add a task with no static dependencies.",
              {"self", {"task_id", str_type}},
              py::object(),
              dag_add_task});
  dag.method({"get_ready_tasks",
              "",
              "Get tasks that are ready to execute (all dependencies completed).",
              {"self"},
              list_of_str,
              dag_get_ready_tasks});
  dag.method({"mark_running",
              "",
              "Mark a task as running.",
              {"self", {"task_id", str_type}},
              py::object(),
              dag_mark_running});
  dag.method({"mark_completed",
              "",
              "Mark a task as completed.",
              {"self", {"task_id", str_type}, {"success", bool_type, py::bool_(true)}},
              py::object(),
              dag_mark_completed});
  dag.method({"mark_skipped",
              "",
              "Mark a task as skipped.",
              {"self", {"task_id", str_type}},
              py::object(),
              dag_mark_skipped});
  dag.method({"is_complete",
              "",
              "Check if all tasks in DAG are complete.",
              {"self"},
              bool_type,
              dag_is_complete});
  dag.method({"get_task_status",
              "",
              "Get task status.",
              {"self", {"task_id", str_type}},
              optional_str,
              dag_get_task_status});
  dag.method({"visualize", "", "Generate DOT visualization.", {"self"}, str_type, dag_visualize});
  rt::bind(m, "DAG", dag.build());
}

}  // namespace

const ModuleBody core_workflow_dag_body = {kModuleDoc, run};

}  // namespace orvane
