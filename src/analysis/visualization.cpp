// orvane.analysis.visualization: the plot function of every experiment kind
// and the shared plot_template behind them. A plot function converts the raw
// record again and hands it, the service's answer and the save path to
// plot_template, which asks the two plot managers of plenvik for a static
// image and an HTML page beside it.
#include "analysis/format/converter_names.hpp"
#include "bodies.hpp"
#include "runtime/builtins.hpp"
#include "runtime/runtime.hpp"

namespace orvane {

namespace {

namespace py = pybind11;

// The module's own texts, byte for byte.
namespace lit {
// clang-format off
inline constexpr char kPlotting[] = "plotting ai image...";
inline constexpr char kSaving[] = "Saving ai image to:";
// clang-format on
}  // namespace lit

const rt::Name np_name("np");
const rt::Name array_name("array");
const rt::Name ply_manager_name("QuantumPlotPlyManager");
const rt::Name plt_manager_name("QuantumPlotPltManager");
const rt::Name plot_quantum_data_name("plot_quantum_data");
const rt::Name value_name("value");
const rt::Name info_name("info");
const rt::Name npy_text("npy");
const rt::Name results_key("results");
const rt::Name result_key("result");
const rt::Name plot_template_name("plot_template");
const rt::Name handle_exceptions_name("handle_exceptions");
const rt::Name task_name("TaskName");
const rt::Name nn_task_name("NNTaskName");
const rt::Name s21peak_member("S21PEAK");

const rt::Keywords manager_keywords{"data_type", "task_type", "save_path", "result", "dict_param"};
const rt::Keywords task_type_keyword{"task_type"};

// --- plot_template -----------------------------------------------------------

// Where the HTML page goes: beside the image, never over it and never into
// another folder. A file name ending in ".png" (any case) takes ".html" in
// place of that ending; any other path gets ".html" appended.
py::object page_path(py::handle png_path) {
  const Py_ssize_t n = rt::text_length(png_path);
  py::object stem = rt::ends_with_ignoring_case(png_path, ".png")
                        ? rt::text_slice(png_path, 0, n - 4)
                        : rt::borrow(png_path.ptr());
  return rt::concat({stem}, ".html");
}

// One manager's plot_quantum_data call, all by keyword. The method is looked
// up before the member's value is read, as in the call expression.
py::object draw(py::handle manager, py::handle task_type, py::handle save_path, py::handle result,
                py::handle dict_param) {
  py::object method = rt::getattr(manager, plot_quantum_data_name);
  py::object value = rt::getattr(task_type, value_name);
  return rt::call_keywords<5>(method, manager_keywords,
                              {npy_text.handle(), value, save_path, result, dict_param});
}

py::object plot_template(const rt::Args& a) {
  const rt::Scope scope = a.scope();
  py::handle save_path = a[2];
  py::handle task_type = a[3];

  // Only an answer whose type is exactly `dict` is unwrapped; anything else
  // is iterated itself.
  py::object results = rt::borrow(a[1].ptr());
  if (rt::type_is(scope, results, rt::builtins::dict)) {
    if (rt::contains(results, results_key)) {
      results = rt::getitem(results, results_key);
    } else if (rt::contains(results, result_key)) {
      results = rt::getitem(results, result_key);
    }
  }

  py::list dict_list;
  dict_list.append(rt::call(rt::getattr(a.global(np_name), array_name), a[0]));
  py::object ply_manager = rt::call(a.global(ply_manager_name));
  py::object plt_manager = rt::call(a.global(plt_manager_name));

  rt::print(scope, py::str(lit::kPlotting));
  rt::print(scope, save_path);

  py::list fig_list;
  // for idx, (result, dict_param) in enumerate(zip(results, dict_list)):
  // with one array, at most one pass, after which the answer is asked for
  // its next item before the list of arrays is found exhausted.
  rt::for_enumerate_of(
      scope, [&] { return rt::call(scope, rt::builtins::zip, results, dict_list); },
      [&](py::handle, py::handle pair) {
        auto [result, dict_param] = rt::unpack2(pair);
        py::object save_path_png = rt::call(scope, rt::builtins::str, save_path);
        py::object save_path_html = page_path(save_path_png);
        fig_list.append(draw(plt_manager, task_type, save_path_png, result, dict_param));
        draw(ply_manager, task_type, save_path_html, result, dict_param);
        return true;
      });

  rt::log(scope, info_name, rt::concat({py::str(lit::kSaving), rt::format(save_path)}));
  return fig_list;
}

// --- the plot functions ------------------------------------------------------

struct Plot {
  const char* name;
  const rt::Name& converter;
  const rt::Name& enumeration;
  const rt::Name& member;
};

// The converters the plot functions call, as module-level names.
using namespace fmt::converter_names;

const rt::Name optpipulse("OPTPIPULSE");
const rt::Name s21peakmulti("S21PEAKMULTI");
const rt::Name s21vflux("S21VFLUX");
const rt::Name drag("DRAG");
const rt::Name singleshot("SINGLESHOT");
const rt::Name spectrum2d("SPECTRUM2D");
const rt::Name t1fit("T1FIT");
const rt::Name t2fit("T2FIT");
const rt::Name rabicos("RABICOS");
const rt::Name spectrum("SPECTRUM");
const rt::Name ramsey("RAMSEY");
const rt::Name powershift("POWERSHIFT");
const rt::Name rb("RB");
const rt::Name delta("DELTA");

// The plot functions in definition order. plot_spectrum hands on the
// neural-network kind, as plot_nnspectrum does.
const Plot kPlots[] = {
    {.name = "plot_optpipulse",
     .converter = optpipulse_convert,
     .enumeration = task_name,
     .member = optpipulse},
    {.name = "plot_s21",
     .converter = s21_convert,
     .enumeration = task_name,
     .member = s21peak_member},
    {.name = "plot_s21multi",
     .converter = s21_convert,
     .enumeration = task_name,
     .member = s21peakmulti},
    {.name = "plot_nns21",
     .converter = nns21_convert,
     .enumeration = nn_task_name,
     .member = s21peak_member},
    {.name = "plot_s21vsflux",
     .converter = s21vsflux_convert,
     .enumeration = task_name,
     .member = s21vflux},
    {.name = "plot_nns21vsflux",
     .converter = nns21vsflux_convert,
     .enumeration = nn_task_name,
     .member = s21vflux},
    {.name = "plot_drag", .converter = drag_convert, .enumeration = task_name, .member = drag},
    {.name = "plot_singleshot",
     .converter = singleshot_convert,
     .enumeration = task_name,
     .member = singleshot},
    {.name = "plot_nnspectrum2d",
     .converter = nnspectrum2d_convert,
     .enumeration = nn_task_name,
     .member = spectrum2d},
    {.name = "plot_spectrum2d",
     .converter = spectrum2d_convert,
     .enumeration = task_name,
     .member = spectrum2d},
    {.name = "plot_t1fit", .converter = t1fit_convert, .enumeration = task_name, .member = t1fit},
    {.name = "plot_t2fit", .converter = t2fit_convert, .enumeration = task_name, .member = t2fit},
    {.name = "plot_rabicos",
     .converter = rabicos_convert,
     .enumeration = task_name,
     .member = rabicos},
    {.name = "plot_nnspectrum",
     .converter = nnspectrum_convert,
     .enumeration = nn_task_name,
     .member = spectrum},
    {.name = "plot_spectrum",
     .converter = spectrum_convert,
     .enumeration = nn_task_name,
     .member = spectrum},
    {.name = "plot_ramsey", .converter = t2fit_convert, .enumeration = task_name, .member = ramsey},
    {.name = "plot_powershift",
     .converter = powershift_convert,
     .enumeration = task_name,
     .member = powershift},
    {.name = "plot_nnpowershift",
     .converter = powershift_convert,
     .enumeration = nn_task_name,
     .member = powershift},
    {.name = "plot_rb", .converter = rb_convert, .enumeration = task_name, .member = rb},
    {.name = "plot_delta", .converter = delta_convert, .enumeration = task_name, .member = delta},
};

// data = <converter>(data); return plot_template(data, results, save_path,
// task_type=<enumeration>.<member>), every name looked up at the call.
py::object plot(const Plot& p, const rt::Args& a) {
  py::object data = rt::call(a.global(p.converter), a[0]);
  py::object tmpl = a.global(plot_template_name);
  py::object member = rt::getattr(a.global(p.enumeration), p.member);
  return rt::call_with_keywords<4>(tmpl, task_type_keyword, {data, a[1], a[2], member});
}

// --- the module body ---------------------------------------------------------

void run(py::handle m) {
  rt::bind(m, "np", rt::import_module(m, "numpy"));
  rt::bind(m, "plt", rt::import_module(m, "matplotlib.pyplot"));
  rt::from_import(m, "plenvik.draw.pltmanager", {"QuantumPlotPltManager"});
  rt::from_import(m, "plenvik.draw.plymanager", {"QuantumPlotPlyManager"});
  rt::from_import(m, "plenvik", {"TaskName", "NNTaskName"});
  rt::from_import(m, "datetime", {"date"});
  rt::from_import(m, "pathlib", {"Path"});
  rt::bind(m, "os", rt::import_module(m, "os"));
  rt::bind(m, "logging", rt::import_module(m, "logging"));
  rt::from_import(m, "config", {"API_URL", "API_KEY", "ENABLE_API"}, 1);
  rt::from_import(m, "plenvik", {"handle_exceptions", "control_api_execution"});
  import_from_format(
      m, {&optpipulse_convert, &s21_convert, &s21vsflux_convert, &drag_convert, &singleshot_convert,
          &nnspectrum2d_convert, &nns21vsflux_convert, &spectrum2d_convert, &t1fit_convert,
          &t2fit_convert, &rabicos_convert, &nnspectrum_convert, &spectrum_convert, &nns21_convert,
          &powershift_convert, &rb_convert, &delta_convert});

  py::dict g = rt::module_dict(m);
  py::object default_kind = rt::getattr(rt::global(g, task_name), s21peak_member);
  rt::def(m, {.name = "plot_template",
              .params = {"data", "results", "save_path",
                         rt::Param{.name = "task_type", .default_value = default_kind}},
              .body = plot_template});

  for (const Plot& p : kPlots) {
    // As a decorated def: the decorator first, then the function, then the
    // call, then the binding.
    py::object decorator = rt::global(g, handle_exceptions_name);
    py::object fn = rt::make_function(
        m, {.name = p.name,
            .params = {"data", "results", "save_path"},
            .body = [](const rt::Args& a) { return plot(rt::referred<Plot>(a.data()), a); },
            .data = rt::refer(p)});
    rt::bind(m, p.name, rt::call(decorator, fn));
  }
}

}  // namespace

const ModuleBody analysis_visualization_body = {.doc = nullptr, .run = run};

}  // namespace orvane
