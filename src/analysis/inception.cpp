// orvane.analysis.inception: the two request templates and the twenty
// analysis functions. An analysis function converts a raw record with its
// converter and sends the converted record with its task kind through one of
// the templates, which returns the client's filtered answer. Eighteen of the
// functions are wrapped by the client package's wrappers as the module body
// defines them. Every name a call uses is looked up in the module when the
// call reaches it, so that a name assigned on the module changes later calls.
#include "analysis/format/converter_names.hpp"
#include "bodies.hpp"
#include "runtime/protocol.hpp"

namespace orvane {

namespace {

namespace py = pybind11;

// Names looked up in the module or on the objects the calls meet.
const rt::Name api_url("API_URL");
const rt::Name api_key("API_KEY");
const rt::Name enable_api("ENABLE_API");
const rt::Name logging_name("logging");
const rt::Name debug_name("debug");
const rt::Name request_name("request");
const rt::Name get_filtered_result_name("get_filtered_result");
const rt::Name value_name("value");
const rt::Name handle_exceptions_name("handle_exceptions");
const rt::Name control_api_execution_name("control_api_execution");
// The head of the templates' debug line (an interned text, made once).
const rt::Name results_head("results:");

const rt::Keywords client_keywords{"url", "api_key"};
const rt::Keywords request_keywords{"file_list", "task_type"};
const rt::Keywords task_type_keyword{"task_type"};
const rt::Keywords enable_api_keyword{"enable_api"};

// Client classes and enumerations of the client package.
const rt::Name ardalux_client("ArdaluxClient");
const rt::Name ardaluxnn_client("ArdaluxNNClient");
const rt::Name task_name("TaskName");
const rt::Name nn_task_name("NNTaskName");

// Task kinds: members of TaskName, NNTaskName or both.
const rt::Name SPECTRUM2D("SPECTRUM2D");
const rt::Name POWERSHIFT("POWERSHIFT");
const rt::Name SPECTRUM("SPECTRUM");
const rt::Name S21PEAK("S21PEAK");
const rt::Name S21PEAKMULTI("S21PEAKMULTI");
const rt::Name RABICOS("RABICOS");
const rt::Name RAMSEY("RAMSEY");
const rt::Name T1FIT("T1FIT");
const rt::Name T2FIT("T2FIT");
const rt::Name OPTPIPULSE("OPTPIPULSE");
const rt::Name S21VFLUX("S21VFLUX");
const rt::Name DRAG("DRAG");
const rt::Name SINGLESHOT("SINGLESHOT");
const rt::Name RB("RB");
const rt::Name DELTA("DELTA");

// The converters the analysis functions call, as module-level names.
using namespace fmt::converter_names;

// A request template: the service's client class, the enumeration of its
// task kinds (whose SPECTRUM2D is the default) and its filter threshold.
struct Template {
  const rt::Name& name;
  const rt::Name& client;
  const rt::Name& enumeration;
  double threshold;
};

const rt::Name ardaluxnn_template_name("ardaluxnn_template");
const rt::Name ardalux_template_name("ardalux_template");

const Template ardaluxnn_template{.name = ardaluxnn_template_name,
                                  .client = ardaluxnn_client,
                                  .enumeration = nn_task_name,
                                  .threshold = 0.3};
const Template ardalux_template{.name = ardalux_template_name,
                                .client = ardalux_client,
                                .enumeration = task_name,
                                .threshold = 0.1};

// An analysis function: its converter, its template (whose enumeration holds
// its member) and whether the client package's wrappers surround it.
struct Analysis {
  const char* name;
  const rt::Name& converter;
  const Template& request;
  const rt::Name& member;
  bool wrapped;
};

// In the order the module defines them.
const Analysis kAnalyses[] = {
    {.name = "nnspectrum2d",
     .converter = nnspectrum2d_convert,
     .request = ardaluxnn_template,
     .member = SPECTRUM2D,
     .wrapped = true},
    {.name = "spectrum2d",
     .converter = spectrum2d_convert,
     .request = ardalux_template,
     .member = SPECTRUM2D,
     .wrapped = false},
    {.name = "nnpowershift",
     .converter = powershift_convert,
     .request = ardaluxnn_template,
     .member = POWERSHIFT,
     .wrapped = true},
    {.name = "nnspectrum",
     .converter = nnspectrum_convert,
     .request = ardaluxnn_template,
     .member = SPECTRUM,
     .wrapped = true},
    {.name = "nns21",
     .converter = nns21_convert,
     .request = ardaluxnn_template,
     .member = S21PEAK,
     .wrapped = true},
    {.name = "s21",
     .converter = s21_convert,
     .request = ardalux_template,
     .member = S21PEAK,
     .wrapped = true},
    {.name = "s21multi",
     .converter = s21_convert,
     .request = ardalux_template,
     .member = S21PEAKMULTI,
     .wrapped = true},
    {.name = "rabi",
     .converter = rabicos_convert,
     .request = ardalux_template,
     .member = RABICOS,
     .wrapped = true},
    {.name = "ramsey",
     .converter = t2fit_convert,
     .request = ardalux_template,
     .member = RAMSEY,
     .wrapped = true},
    {.name = "t1fit",
     .converter = t1fit_convert,
     .request = ardalux_template,
     .member = T1FIT,
     .wrapped = true},
    {.name = "t2fit",
     .converter = t2fit_convert,
     .request = ardalux_template,
     .member = T2FIT,
     .wrapped = true},
    {.name = "optpipulse",
     .converter = optpipulse_convert,
     .request = ardalux_template,
     .member = OPTPIPULSE,
     .wrapped = true},
    {.name = "spectrum",
     .converter = spectrum_convert,
     .request = ardalux_template,
     .member = SPECTRUM,
     .wrapped = true},
    {.name = "powershift",
     .converter = powershift_convert,
     .request = ardalux_template,
     .member = POWERSHIFT,
     .wrapped = true},
    {.name = "s21vsflux",
     .converter = s21vsflux_convert,
     .request = ardalux_template,
     .member = S21VFLUX,
     .wrapped = true},
    {.name = "nns21vsflux",
     .converter = nns21vsflux_convert,
     .request = ardaluxnn_template,
     .member = S21VFLUX,
     .wrapped = false},
    {.name = "allxy_drag",
     .converter = drag_convert,
     .request = ardalux_template,
     .member = DRAG,
     .wrapped = true},
    {.name = "singleshot",
     .converter = singleshot_convert,
     .request = ardalux_template,
     .member = SINGLESHOT,
     .wrapped = true},
    {.name = "rb",
     .converter = rb_convert,
     .request = ardalux_template,
     .member = RB,
     .wrapped = true},
    {.name = "delta",
     .converter = delta_convert,
     .request = ardalux_template,
     .member = DELTA,
     .wrapped = true},
};

// One template call: a new client from the module's API_URL and API_KEY,
// the converted record sent as a one-element file list with the member
// itself, the response filtered at the template's threshold with the
// member's value, the answer logged at debug level and returned.
py::object send(const rt::Args& a, const Template& t) {
  py::handle image = a[0];
  py::handle task_type = a[1];
  py::object cls = a.global(t.client);
  py::object url = a.global(api_url);
  py::object key = a.global(api_key);
  py::object client = rt::call_keywords<2>(cls, client_keywords, {url, key});
  py::object request = rt::getattr(client, request_name);
  py::list file_list;
  file_list.append(image);
  py::object response = rt::call_keywords<2>(request, request_keywords, {file_list, task_type});
  py::object filtered = rt::getattr(client, get_filtered_result_name);
  py::object value = rt::getattr(task_type, value_name);
  py::object threshold = rt::new_float(t.threshold);
  py::object answer =
      rt::call_with_keywords<3>(filtered, task_type_keyword, {response, threshold, value});
  // Only the answer goes into the line: never the client or the settings.
  py::object debug = rt::getattr(a.global(logging_name), debug_name);
  rt::call(debug, rt::concat({results_head.handle(), rt::format(answer)}));
  return answer;
}

void define_template(py::handle module, const Template& t) {
  py::object enumeration = rt::global(rt::module_dict(module), t.enumeration);
  py::object member = rt::getattr(enumeration, SPECTRUM2D);
  rt::def(module,
          rt::FunctionSpec{
              .name = t.name.c_str(),
              .params = {rt::Param{.name = "image"},
                         rt::Param{.name = "task_type", .default_value = member}},
              .body = [](const rt::Args& a) { return send(a, rt::referred<Template>(a.data())); },
              .data = rt::refer(t),
          });
}

// One analysis call: convert, then send with the member as task_type.
py::object analyse(const rt::Args& a, const Analysis& f) {
  py::object convert = a.global(f.converter);
  py::object data = rt::call(convert, a[0]);
  py::object send_through = a.global(f.request.name);
  py::object member = rt::getattr(a.global(f.request.enumeration), f.member);
  return rt::call_with_keywords<2>(send_through, task_type_keyword, {data, member});
}

// `@control_api_execution(enable_api=ENABLE_API)` over `@handle_exceptions`
// for a wrapped function, each decorator expression evaluated before the
// function is made and applied innermost first; a plain function otherwise.
void define_analysis(py::handle module, const Analysis& f) {
  py::dict globals = rt::module_dict(module);
  py::object decorator;
  py::object handle_exceptions;
  if (f.wrapped) {
    py::object control = rt::global(globals, control_api_execution_name);
    py::object enabled = rt::global(globals, enable_api);
    decorator = rt::call_keywords<1>(control, enable_api_keyword, {enabled});
    handle_exceptions = rt::global(globals, handle_exceptions_name);
  }
  py::object fn = rt::make_function(
      module,
      rt::FunctionSpec{
          .name = f.name,
          .params = {rt::Param{.name = "image"}},
          .body = [](const rt::Args& a) { return analyse(a, rt::referred<Analysis>(a.data())); },
          .data = rt::refer(f),
      });
  if (f.wrapped) {
    fn = rt::call(decorator, rt::call(handle_exceptions, fn));
  }
  rt::bind(module, f.name, fn);
}

void run(py::handle module) {
  rt::from_import(module, "plenvik", {"ArdaluxNNClient", "ArdaluxClient"});
  rt::from_import(module, "plenvik", {"NNTaskName", "TaskName"});
  // The module's own copies of the settings.
  rt::from_import(module, "config", {"API_URL", "API_KEY", "ENABLE_API"}, 1);
  rt::bind(module, "logging", rt::import_module(module, "logging"));
  rt::from_import(module, "plenvik", {"handle_exceptions", "control_api_execution"});
  import_from_format(
      module,
      {&optpipulse_convert, &s21_convert, &singleshot_convert, &nnspectrum2d_convert, &drag_convert,
       &s21vsflux_convert, &nns21vsflux_convert, &spectrum2d_convert, &t1fit_convert,
       &t2fit_convert, &rabicos_convert, &nnspectrum_convert, &spectrum_convert, &nns21_convert,
       &powershift_convert, &rb_convert, &delta_convert});
  define_template(module, ardaluxnn_template);
  define_template(module, ardalux_template);
  for (const Analysis& f : kAnalyses) {
    define_analysis(module, f);
  }
}

}  // namespace

const ModuleBody analysis_inception_body = {.doc = nullptr, .run = run};

}  // namespace orvane
