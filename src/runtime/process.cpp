// The process-wide objects of the package (interned names, keyword tables,
// native types): recorded when declared, made in the package's execution
// step.
#include "runtime/runtime.hpp"

namespace orvane::rt {

namespace {

// The recorded objects, newest first. Declarations at namespace scope record
// themselves while the extension file is loaded, before any interpreter call
// of ours; the list head is constant-initialised, so the order in which the
// files' objects are constructed does not matter.
constinit ProcessObject* recorded = nullptr;
constinit bool set_up_done = false;

}  // namespace

ProcessObject::Made ProcessObject::enlist() {
  if (set_up_done) {
    return Made::kNow;
  }
  next_ = recorded;
  recorded = this;
  return Made::kLater;
}

void set_up_process() {
  if (set_up_done) {
    return;
  }
  // pybind11 makes its process state when it first needs it, which runs
  // Python code; a pybind11 error object dropped later (near the recursion
  // limit, say) would make it then, fail, and format that failure without
  // end. Made here, in the execution step, it is there before any call.
  py::detail::get_internals();
  // Each object makes itself only once: after a failure the next import
  // retries what is left.
  for (ProcessObject* o = recorded; o != nullptr; o = o->next_) {
    o->set_up();
  }
  set_up_done = true;
}

StaticType::StaticType(const PyTypeObject& fields) : type_(fields) {
  // The object head of a static type, as PyVarObject_HEAD_INIT makes it.
  const PyTypeObject head = {PyVarObject_HEAD_INIT(nullptr, 0)};
  type_.ob_base = head.ob_base;
  // Types are declared at namespace scope only: one made after the step
  // stays unready, and its first use reports that.
  (void)enlist();
}

void StaticType::set_up() {
  if (!ready_) {
    if (PyType_Ready(&type_) < 0) {
      rethrow();
    }
    ready_ = true;
  }
}

void StaticType::not_ready() const {
  raise(PyExc_SystemError, "native type used before the package was set up");
}

}  // namespace orvane::rt
