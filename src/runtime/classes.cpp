// Classes built as a class statement builds them.
#include "runtime/runtime.hpp"

namespace orvane::rt {

// Keeps the bases exactly as written: build() resolves them and compares the result with this
// tuple by identity. The keywords go to prepare_class, and whatever it leaves over goes to the
// metaclass.
ClassBuilder::ClassBuilder(py::handle module, std::string name, py::tuple bases, py::dict kwds)
    : module_(module), name_(std::move(name)), bases_(std::move(bases)), kwds_(std::move(kwds)) {}

ClassBuilder& ClassBuilder::doc(const char* text) {
  doc_ = text;
  has_doc_ = true;
  return *this;
}

// Records only the annotation; no value is stored in the namespace for this name.
ClassBuilder& ClassBuilder::annotate(const char* name, py::object annotation) {
  has_annotations_ = true;
  entries_.push_back({name, std::move(annotation), py::object(), false});
  return *this;
}

ClassBuilder& ClassBuilder::annotate(const char* name, py::object annotation, py::object value) {
  has_annotations_ = true;
  entries_.push_back({name, std::move(annotation), std::move(value), true});
  return *this;
}

ClassBuilder& ClassBuilder::attr(const char* name, py::object value) {
  entries_.push_back({name, py::object(), std::move(value), true});
  return *this;
}

// The default qualname is "Class.method". Where `wrap` is given, it is called with the new
// function, and its result is what the class gets under the method's name.
ClassBuilder& ClassBuilder::method(FunctionSpec spec, py::object wrap) {
  std::string method_name = spec.name;
  if (spec.qualname.empty()) {
    spec.qualname = name_ + "." + spec.name;
  }
  py::object fn = make_function(module_, std::move(spec));
  if (wrap) {
    fn = wrap(fn);
  }
  entries_.push_back({method_name, py::object(), std::move(fn), true});
  return *this;
}

// Follows the steps of types.new_class: resolve_bases, then prepare_class for the metaclass, the
// namespace and the remaining keywords, then the metaclass call.
py::object ClassBuilder::build() {
  py::module_ types = py::module_::import("types");
  py::object resolved = types.attr("resolve_bases")(bases_);
  py::tuple prepared = types.attr("prepare_class")(name_, resolved, kwds_);
  py::object meta = prepared[0];
  py::object ns = prepared[1];
  py::dict kwds = prepared[2];
  // Set before the entries, so an entry of the same name replaces it.
  ns[py::str("__module__")] = module_dict(module_)["__name__"];
  ns[py::str("__qualname__")] = py::str(name_);
  py::dict annotations;
  if (has_annotations_) {
    ns[py::str("__annotations__")] = annotations;
  }
  if (has_doc_) {
    ns[py::str("__doc__")] = doc_ ? py::object(py::str(doc_)) : py::object(py::none());
  }
  // Entries go in the order they were added; a later entry with the same name overwrites the
  // earlier value.
  for (Entry& e : entries_) {
    py::str key(e.name);
    if (e.has_value) {
      ns[key] = e.value;
    }
    if (e.annotation) {
      // `x: T` stores into the namespace's current __annotations__.
      py::object current = ns[py::str("__annotations__")];
      current[key] = e.annotation;
    }
  }
  if (!resolved.is(bases_)) {
    // as types.new_class: remember the bases as written
    ns[py::str("__orig_bases__")] = bases_;
  }
  // The metaclass gets the resolved bases; only the prepared keywords are passed on.
  py::object cls = meta(py::str(name_), resolved, ns, **kwds);
  return cls;
}

}  // namespace orvane::rt
