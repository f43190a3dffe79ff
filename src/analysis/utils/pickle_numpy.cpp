// numpy's dtypes, arrays and scalars made for the pickle reader. A dtype is
// made by numpy's constructor from the description its state carries (fields,
// subarray, or kind, size and unit), so that its item layout and flags are
// always numpy's own work; the file's state must then be the state numpy
// gives that dtype, compared part for part with exact types (never through
// `==` between objects of different types). An array is made by np.empty or
// the ndarray constructor over a checked shape and data of exactly its size,
// an object array filled element by element.
#include "analysis/utils/pickle_numpy.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/values.hpp"

namespace orvane::utils {

namespace {

namespace py = pybind11;

const rt::Name numpy_name("numpy");
const rt::Name dtype_name("dtype");
const rt::Name empty_name("empty");
const rt::Name ndarray_name("ndarray");
const rt::Name reshape_name("reshape");
const rt::Name astype_name("astype");
const rt::Name asfortranarray_name("asfortranarray");
const rt::Name newbyteorder_name("newbyteorder");
const rt::Name reduce_name("__reduce__");
const rt::Name itemsize_name("itemsize");
const rt::Name hasobject_name("hasobject");
const rt::Name byteorder_name("byteorder");
const rt::Name names_key("names");
const rt::Name formats_key("formats");
const rt::Name offsets_key("offsets");
const rt::Name titles_key("titles");
const rt::Name itemsize_key("itemsize");
const rt::Name native_order("=");
const rt::Name big_order(">");
const rt::Name little_order("<");
const rt::Name fortran_order("F");
const rt::Name c_order("C");
const rt::Keywords align_keyword{"align"};
const rt::Keywords metadata_keyword{"metadata"};
const rt::Keywords order_keyword{"order"};
const rt::Keywords strides_keyword{"strides"};

constexpr const char kDtypeForm[] = "numpy dtype state not in the form numpy writes is forbidden";
constexpr const char kArrayForm[] = "numpy array state not in the form numpy writes is forbidden";
constexpr const char kScalarForm[] = "numpy scalar not in the form numpy writes is forbidden";
constexpr const char kBufferForm[] = "numpy array not in the form numpy writes is forbidden";

// numpy's flag for structures laid out with alignment.
constexpr long long kAlignedStruct = 0x80;
constexpr uint64_t kPointerSize = 8;
// The most dimensions of a numpy array.
constexpr size_t kMaxDims = 64;

bool exact_int_value(py::handle v, long long& out) {
  return rt::is_exact_int(v) && rt::small_int_value(v, out);
}

long long int_attr(py::handle obj, const rt::Name& name) {
  py::object v = rt::getattr(obj, name);
  long long out = 0;
  if (!rt::is_int_type(v) || !rt::small_int_value(v, out)) {
    rt::raise(PyExc_TypeError, "numpy gave a size that is not an int");
  }
  return out;
}

// The sizes of a shape: an exact tuple of exact non-negative ints. The count
// of elements, or false; `too_many` where it is beyond `limit`.
bool shape_count(py::handle shape, uint64_t limit, uint64_t& count, bool& too_many) {
  if (!rt::is_exact_tuple(shape)) {
    return false;
  }
  auto dims = rt::tuple_items(shape);
  if (dims.size() > kMaxDims) {
    return false;
  }
  count = 1;
  too_many = false;
  bool zero = false;
  for (PyObject* d : dims) {
    long long v = 0;
    if (!exact_int_value(d, v) || v < 0) {
      return false;
    }
    zero = zero || v == 0;
  }
  if (zero) {
    count = 0;
    return true;
  }
  for (PyObject* d : dims) {
    long long v = 0;
    exact_int_value(d, v);
    const auto n = static_cast<uint64_t>(v);
    if (count > limit / n) {
      too_many = true;
      return true;
    }
    count *= n;
  }
  return true;
}

// Whether two parts of dtype states are the same: the same object, or values
// of the same exact type with the same value (ints, texts, bytes), tuples
// and dicts of such parts, or two dtypes numpy finds equal. `steps` bounds
// the walk.
bool same(NumpyKit& kit, py::handle a, py::handle b, uint32_t& steps) {
  if (++steps > kMaxParts) {
    return false;
  }
  if (a.is(b)) {
    return true;
  }
  if (kit.is_dtype(a) && kit.is_dtype(b)) {
    return rt::equals(a, b);
  }
  if (rt::type_of(a) != rt::type_of(b)) {
    return false;
  }
  if (rt::is_exact_int(a) || rt::is_exact_text(a)) {
    return rt::equals(a, b);
  }
  if (rt::is_exact_bytes(a)) {
    return rt::bytes_view(a) == rt::bytes_view(b);
  }
  if (rt::is_exact_tuple(a)) {
    auto x = rt::tuple_items(a);
    auto y = rt::tuple_items(b);
    if (x.size() != y.size()) {
      return false;
    }
    for (size_t i = 0; i < x.size(); ++i) {
      if (!same(kit, x[i], y[i], steps)) {
        return false;
      }
    }
    return true;
  }
  if (rt::is_exact_dict(a)) {
    if (rt::length(a) != rt::length(b)) {
      return false;
    }
    bool all = true;
    rt::for_items(a, [&](py::handle key, py::handle value) {
      if (!rt::is_exact_text(key)) {
        all = false;
        return false;
      }
      py::object other = rt::lookup(b, key);
      all = other && same(kit, value, other, steps);
      return all;
    });
    return all;
  }
  return false;
}

// The typestr numpy writes for a dtype: a kind letter and its size.
bool plain_typestr(py::handle typestr, std::string& out) {
  std::string_view t;
  if (!rt::is_exact_text(typestr) || !rt::utf8_view(typestr, t) || t.empty() || t.size() > 16) {
    return false;
  }
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(t[0])) {
    return false;
  }
  for (char c : t.substr(1)) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  out = std::string(t);
  return true;
}

// The dtype the state describes, made by numpy's constructor; null where the
// state does not describe one in numpy's form.
py::object described(NumpyKit& kit, py::handle typestr, py::handle state) {
  std::string code;
  if (!plain_typestr(typestr, code) || !rt::is_exact_tuple(state)) {
    return {};
  }
  auto parts = rt::tuple_items(state);
  if (parts.size() != 8 && parts.size() != 9) {
    return {};
  }
  long long version = 0;
  long long elsize = 0;
  long long alignment = 0;
  long long flags = 0;
  py::handle endian(parts[1]);
  py::handle subarray(parts[2]);
  py::handle names(parts[3]);
  py::handle fields(parts[4]);
  py::handle metadata = parts.size() == 9 ? py::handle(parts[8]) : py::handle(Py_None);
  std::string_view order;
  if (!exact_int_value(parts[0], version) || (version != 3 && version != 4) ||
      !rt::is_exact_text(endian) || !rt::utf8_view(endian, order) ||
      (order != "<" && order != ">" && order != "|" && order != "=") ||
      !exact_int_value(parts[5], elsize) || !exact_int_value(parts[6], alignment) ||
      !exact_int_value(parts[7], flags)) {
    return {};
  }
  py::object dtype = rt::getattr(kit.module(), dtype_name);
  py::object made;
  const char kind = code[0];
  const bool datetime = kind == 'M' || kind == 'm';
  if (!names.is_none()) {
    if (!rt::is_exact_tuple(names) || !rt::is_exact_dict(fields)) {
      return {};
    }
    std::vector<py::object> formats;
    std::vector<py::object> offsets;
    std::vector<py::object> titles;
    for (PyObject* name : rt::tuple_items(names)) {
      if (!rt::is_exact_text(name)) {
        return {};
      }
      py::object field = rt::lookup(fields, name);
      if (!field || !rt::is_exact_tuple(field)) {
        return {};
      }
      auto f = rt::tuple_items(field);
      long long offset = 0;
      if ((f.size() != 2 && f.size() != 3) || !kit.is_dtype(f[0]) ||
          !exact_int_value(f[1], offset) || offset < 0 ||
          (f.size() == 3 && !rt::is_exact_text(f[2]))) {
        return {};
      }
      formats.push_back(rt::borrow(f[0]));
      offsets.push_back(rt::borrow(f[1]));
      titles.push_back(f.size() == 3 ? rt::borrow(f[2]) : py::none());
    }
    if (elsize < 0) {
      return {};
    }
    py::object spec = rt::new_dict();
    std::vector<py::object> name_list;
    for (PyObject* name : rt::tuple_items(names)) {
      name_list.push_back(rt::borrow(name));
    }
    rt::setitem(spec, names_key, rt::list_of(name_list));
    rt::setitem(spec, formats_key, rt::list_of(formats));
    rt::setitem(spec, offsets_key, rt::list_of(offsets));
    rt::setitem(spec, titles_key, rt::list_of(titles));
    rt::setitem(spec, itemsize_key, rt::borrow(parts[5]));
    made = rt::call_with_keywords<2>(dtype, align_keyword,
                                     {spec, py::bool_((flags & kAlignedStruct) != 0)});
  } else if (!subarray.is_none()) {
    if (!rt::is_exact_tuple(subarray) || rt::tuple_items(subarray).size() != 2 ||
        !kit.is_dtype(rt::tuple_items(subarray)[0])) {
      return {};
    }
    uint64_t count = 0;
    bool too_many = false;
    if (!shape_count(rt::tuple_items(subarray)[1], UINT32_MAX, count, too_many) || too_many) {
      return {};
    }
    made = rt::call(dtype, subarray);
  } else {
    if (kind == 'S' || kind == 'V' || kind == 'U') {
      if (elsize < 0 || (kind == 'U' && elsize % 4 != 0)) {
        return {};
      }
      code = std::string(1, kind) + std::to_string(kind == 'U' ? elsize / 4 : elsize);
    } else if (datetime) {
      // (metadata, (unit, count, 1, 1)) since numpy 1.7
      if (!rt::is_exact_tuple(metadata) || rt::tuple_items(metadata).size() != 2) {
        return {};
      }
      py::handle unit_data(rt::tuple_items(metadata)[1]);
      if (!rt::is_exact_tuple(unit_data) || rt::tuple_items(unit_data).size() < 2) {
        return {};
      }
      py::handle unit(rt::tuple_items(unit_data)[0]);
      long long count = 0;
      if (!rt::is_exact_bytes(unit) || !exact_int_value(rt::tuple_items(unit_data)[1], count) ||
          count < 1) {
        return {};
      }
      std::string_view u = rt::bytes_view(unit);
      for (char c : u) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == 's')) {
          return {};
        }
      }
      if (u != "generic") {
        code += "[" + (count != 1 ? std::to_string(count) : std::string()) + std::string(u) + "]";
      }
    }
    if (order == "<" || order == ">") {
      code = std::string(order) + code;
    }
    made = rt::call(dtype, py::str(code));
  }
  if (!datetime && parts.size() == 9) {
    if (!rt::is_exact_dict(metadata)) {
      return {};
    }
    made = rt::call_with_keywords<2>(dtype, metadata_keyword, {made, metadata});
  }
  return made;
}

// An exception numpy raises for a description it does not accept.
bool rejected(const py::error_already_set& e) {
  return e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError) || e.matches(PyExc_KeyError) ||
         e.matches(PyExc_IndexError) || e.matches(PyExc_OverflowError);
}

// An array of memory of its own, writeable, as numpy's own unpickling gives,
// holding the file's bytes as they are (padding between fields included).
py::object copied(Limits& limits, py::handle np, py::handle shape, py::handle dtype,
                  py::handle order, py::handle data, uint64_t nbytes) {
  limits.charge(nbytes);
  py::object own =
      rt::call_with_keywords<3>(rt::getattr(np, empty_name), order_keyword, {shape, dtype, order});
  std::string_view bytes = rt::bytes_view(data);
  bool fits = false;
  rt::with_writable_buffer(own, [&](char* memory, size_t size) {
    fits = size == bytes.size();
    if (fits) {
      std::memcpy(memory, bytes.data(), size);
    }
  });
  if (!fits) {
    limits.refuse(kArrayForm);
  }
  return own;
}

}  // namespace

py::object NumpyKit::module() {
  if (!module_) {
    module_ = rt::imported(numpy_name);
  }
  return module_;
}

bool NumpyKit::is_dtype(py::handle value) {
  if (!dtype_type_) {
    dtype_type_ = rt::getattr(module(), dtype_name);
  }
  return rt::is_instance(value, dtype_type_);
}

bool NumpyKit::dtype_facts(py::handle value, Facts& out) {
  for (const auto& [dtype, facts] : known_) {
    if (dtype.is(value)) {
      out = facts;
      return true;
    }
  }
  if (!is_dtype(value)) {
    return false;
  }
  out.itemsize = static_cast<uint64_t>(int_attr(value, itemsize_name));
  out.hasobject = rt::truth(rt::getattr(value, hasobject_name));
  if (known_.size() < 64) {
    known_.emplace_back(rt::borrow(value.ptr()), out);
  }
  return true;
}

py::object numpy_dtype(Limits& limits, NumpyKit& kit, py::handle typestr, py::handle state) {
  py::object made;
  try {
    made = described(kit, typestr, state);
  } catch (py::error_already_set& e) {
    if (!rejected(e)) {
      throw;
    }
  }
  if (!made) {
    limits.refuse(kDtypeForm);
  }
  py::object own = rt::call_method(made, reduce_name);
  uint32_t steps = 0;
  if (!rt::is_exact_tuple(own) || rt::tuple_items(own).size() < 3 ||
      !same(kit, rt::tuple_items(own)[2], state, steps)) {
    limits.refuse(kDtypeForm);
  }
  // The typestr too: numpy's own for the dtype made.
  auto args = rt::tuple_items(own)[1];
  if (!rt::is_exact_tuple(args) || rt::tuple_items(args).empty() ||
      !same(kit, rt::tuple_items(args)[0], typestr, steps)) {
    limits.refuse(kDtypeForm);
  }
  return made;
}

py::object numpy_array(Limits& limits, NumpyKit& kit, py::handle state, bool data_owned) {
  if (!rt::is_exact_tuple(state) || rt::tuple_items(state).size() != 5) {
    limits.refuse(kArrayForm);
  }
  auto parts = rt::tuple_items(state);
  long long version = 0;
  uint64_t count = 0;
  bool too_many = false;
  py::handle shape(parts[1]);
  py::handle dtype(parts[2]);
  py::handle fortran(parts[3]);
  py::handle data(parts[4]);
  NumpyKit::Facts facts;
  if (!exact_int_value(parts[0], version) || version != 1 ||
      !shape_count(shape, limits.allowance(), count, too_many) || !kit.dtype_facts(dtype, facts) ||
      !(rt::is_bool(fortran) || rt::is_exact_int(fortran))) {
    limits.refuse(kArrayForm);
  }
  if (too_many) {
    limits.too_much();
  }
  const bool f_order = rt::truth(fortran);
  py::handle order = f_order ? fortran_order.handle() : c_order.handle();
  py::object np = kit.module();
  const uint64_t itemsize = facts.itemsize;
  if (facts.hasobject) {
    // The elements as a list, in the array's C order.
    if (count > limits.allowance() / kPointerSize) {
      limits.too_much();
    }
    limits.charge(count * std::max<uint64_t>(itemsize, kPointerSize));
    if (!rt::is_exact_list(data) || rt::list_size(data) != count) {
      limits.refuse(kArrayForm);
    }
    py::object flat =
        rt::call(rt::getattr(np, empty_name), rt::new_int(static_cast<long long>(count)), dtype);
    for (size_t i = 0; i < count && i < rt::list_size(data); ++i) {
      rt::setitem(flat, rt::new_int(static_cast<long long>(i)), rt::list_item(data, i));
    }
    py::object made = rt::call_method(flat, reshape_name, shape);
    if (f_order) {
      made = rt::call(rt::getattr(np, asfortranarray_name), made);
    }
    return made;
  }
  if (itemsize > 0 && count > limits.allowance() / itemsize) {
    limits.too_much();
  }
  const uint64_t nbytes = count * itemsize;
  const size_t have = data_owned                 ? rt::bytearray_view(data).size()
                      : rt::is_exact_bytes(data) ? rt::bytes_view(data).size()
                                                 : SIZE_MAX;
  if (have != nbytes) {
    limits.refuse(kArrayForm);
  }
  // Before protocol 5 numpy turns a byte-swapped array into the machine's
  // order as it loads it.
  const bool swapped =
      rt::equals_text(rt::getattr(dtype, byteorder_name),
                      std::endian::native == std::endian::little ? big_order : little_order);
  if (itemsize == 0) {
    // Items of no size ('U0', 'S0', 'V0', a structure without fields): kept
    // so, every stride 0, as numpy's own unpickling keeps them (np.empty
    // would give a text one character an item).
    limits.charge(64);
    py::object kept = swapped
                          ? rt::call(rt::getattr(dtype, newbyteorder_name), native_order.handle())
                          : rt::borrow(dtype.ptr());
    std::vector<py::object> strides(rt::tuple_items(shape).size(), rt::new_int(0));
    return rt::call_with_keywords<3>(rt::getattr(np, ndarray_name), strides_keyword,
                                     {shape, kept, rt::tuple_of(strides)});
  }
  if (nbytes == 0) {
    limits.charge(64);
    py::object made = rt::call_with_keywords<3>(rt::getattr(np, empty_name), order_keyword,
                                                {shape, dtype, order});
    return swapped
               ? rt::call(rt::getattr(made, astype_name),
                          rt::call(rt::getattr(dtype, newbyteorder_name), native_order.handle()))
               : made;
  }
  if (!data_owned && !swapped) {
    return copied(limits, np, shape, dtype, order, data, nbytes);
  }
  // ndarray(shape, dtype, buffer, offset, strides, order): numpy lays the
  // items out over the data in the order given.
  py::object made = rt::call(rt::getattr(np, ndarray_name), shape, dtype, data, rt::new_int(0),
                             py::none(), order);
  if (swapped) {
    limits.charge(nbytes);
    py::object native = rt::call(rt::getattr(dtype, newbyteorder_name), native_order.handle());
    return rt::call_with_keywords<2>(rt::getattr(made, astype_name), order_keyword,
                                     {native, order});
  }
  return made;
}

py::object numpy_scalar(Limits& limits, NumpyKit& kit, py::handle fn, py::handle args) {
  auto items = rt::tuple_items(args);
  NumpyKit::Facts facts;
  if (items.size() != 2 || !kit.dtype_facts(items[0], facts) || facts.hasobject ||
      !rt::is_exact_bytes(items[1]) || rt::bytes_view(items[1]).size() != facts.itemsize) {
    limits.refuse(kScalarForm);
  }
  return rt::apply(fn, args);
}

py::object numpy_frombuffer(Limits& limits, NumpyKit& kit, py::handle fn, py::handle args) {
  auto items = rt::tuple_items(args);
  if (items.size() != 4) {
    limits.refuse(kBufferForm);
  }
  py::handle buffer(items[0]);
  py::handle dtype(items[1]);
  uint64_t count = 0;
  bool too_many = false;
  NumpyKit::Facts facts;
  if (!(rt::is_exact_bytes(buffer) || rt::is_exact_bytearray(buffer)) ||
      !kit.dtype_facts(dtype, facts) || facts.hasobject ||
      !shape_count(items[2], limits.allowance(), count, too_many) ||
      !(rt::equals_text(items[3], c_order) || rt::equals_text(items[3], fortran_order)) ||
      !rt::is_exact_text(items[3])) {
    limits.refuse(kBufferForm);
  }
  const uint64_t itemsize = facts.itemsize;
  const size_t have = rt::is_exact_bytes(buffer) ? rt::bytes_view(buffer).size()
                                                 : rt::bytearray_view(buffer).size();
  if (too_many || (itemsize > 0 && count > have / itemsize) || count * itemsize != have) {
    limits.refuse(kBufferForm);
  }
  return rt::apply(fn, args);
}

}  // namespace orvane::utils
