// The pickle reader's machine. Every object is made by the instruction that
// makes it in the stream, and charged its size then; the stack and the memo
// hold strong references, with what the reader knows of each object beside
// it: how deep it nests, how many parts hashing it walks, how long its repr
// may be, and for the objects numpy sets a state on, that they are not made
// yet.
//
// numpy writes an array as `_reconstruct(ndarray, (0,), b'b')` followed by
// BUILD with its state, and a dtype as `dtype(typestr, False, True)` followed
// by BUILD. Until its BUILD such an object is a placeholder of the reader's:
// it may be put in the memo and nothing else; its BUILD makes the real dtype
// or array (pickle_numpy.cpp) and puts it in the placeholder's place on the
// stack and in the memo.
//
// A long bytes payload is read into a bytearray of the reader's, which stands
// for the bytes until the bytes are used: an array's data in a BUILD state
// becomes the array's memory, as numpy's own unpickling keeps the bytes; any
// other use gets a bytes object with the same content, made at the first use
// and the same object at every later one.
#include "analysis/utils/pickle_vm.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/utils/pickle_input.hpp"
#include "analysis/utils/pickle_limits.hpp"
#include "analysis/utils/pickle_numpy.hpp"
#include "analysis/utils/pickle_sizes.hpp"
#include "runtime/values.hpp"

namespace orvane::utils {

namespace {

namespace py = pybind11;

// What an allowed global is to the reader: which builder REDUCE runs for it.
enum class Role : unsigned char {
  kComplex,
  kSet,
  kFrozenSet,
  kBytearray,
  kBytes,
  kSlice,
  kEncode,
  kOrderedDict,
  kDateOrTime,
  kNdarray,
  kDtype,
  kReconstruct,
  kScalar,
  kFrombuffer,
};

// A global a record may name: as the stream names it, where it lives, and
// what it is.
struct Allowed {
  std::string_view module;
  std::string_view name;
  const char* real_module;
  Role role;
};

// The containers and scalars of a stored record. Protocols 0 to 2 name the
// built-in types under their former module name, and write bytes through
// _codecs.encode. numpy's reconstruction functions moved from numpy.core to
// numpy._core in numpy 2; records written by either load under either.
constexpr Allowed kAllowed[] = {
    {"builtins", "complex", "builtins", Role::kComplex},
    {"builtins", "set", "builtins", Role::kSet},
    {"builtins", "frozenset", "builtins", Role::kFrozenSet},
    {"builtins", "bytearray", "builtins", Role::kBytearray},
    {"builtins", "bytes", "builtins", Role::kBytes},
    {"builtins", "slice", "builtins", Role::kSlice},
    {"__builtin__", "complex", "builtins", Role::kComplex},
    {"__builtin__", "set", "builtins", Role::kSet},
    {"__builtin__", "frozenset", "builtins", Role::kFrozenSet},
    {"__builtin__", "bytearray", "builtins", Role::kBytearray},
    {"__builtin__", "bytes", "builtins", Role::kBytes},
    {"__builtin__", "slice", "builtins", Role::kSlice},
    {"_codecs", "encode", "_codecs", Role::kEncode},
    {"collections", "OrderedDict", "collections", Role::kOrderedDict},
    {"datetime", "date", "datetime", Role::kDateOrTime},
    {"datetime", "time", "datetime", Role::kDateOrTime},
    {"datetime", "datetime", "datetime", Role::kDateOrTime},
    {"datetime", "timedelta", "datetime", Role::kDateOrTime},
    {"datetime", "timezone", "datetime", Role::kDateOrTime},
    {"numpy", "ndarray", "numpy", Role::kNdarray},
    {"numpy", "dtype", "numpy", Role::kDtype},
    {"numpy.core.multiarray", "_reconstruct", "numpy.core.multiarray", Role::kReconstruct},
    {"numpy.core.multiarray", "scalar", "numpy.core.multiarray", Role::kScalar},
    {"numpy.core.numeric", "_frombuffer", "numpy.core.numeric", Role::kFrombuffer},
    {"numpy._core.multiarray", "_reconstruct", "numpy._core.multiarray", Role::kReconstruct},
    {"numpy._core.multiarray", "scalar", "numpy._core.multiarray", Role::kScalar},
    {"numpy._core.numeric", "_frombuffer", "numpy._core.numeric", Role::kFrombuffer},
};

const Allowed* allowed_global(std::string_view module, std::string_view name) {
  for (const Allowed& a : kAllowed) {
    if (a.module == module && a.name == name) {
      return &a;
    }
  }
  return nullptr;
}

// What a pointer in a list, tuple or the reader's own tables takes.
constexpr uint64_t kPointer = 8;

// Counts that saturate: hash work and text lengths beyond what any limit
// allows stay at the top.
constexpr uint32_t kUnbounded = UINT32_MAX;
uint32_t bounded(uint64_t n) {
  return n >= kUnbounded ? kUnbounded : static_cast<uint32_t>(n);
}
// The longest text `repr` gives for an int of up to `bits` bits. Making it
// takes time growing with the square of its digits (where the interpreter
// allows such texts at all): counted as that many characters more.
uint32_t int_text(uint64_t bits) {
  const uint64_t digits = bits / 3 + 2;  // 3 bits a decimal digit, and the sign
  return bounded(digits > (uint64_t{1} << 31) ? UINT64_MAX : digits + digits * digits / 256);
}
// The 30-bit digits an int of `bits` bits is made of: the parts hashing it walks.
uint32_t int_digits(uint64_t bits) {
  return bounded(std::max<uint64_t>(1, (bits + 29) / 30));
}
// The longest text `repr` gives for a text of `length` characters, each
// `width` bytes wide: an escape of 4, 6 or 10 characters each at most.
uint32_t text_text(uint64_t length, uint64_t width) {
  return bounded(2 + length * (width == 1 ? 4 : width == 2 ? 6 : 10));
}
// A float's: '-2.2250738585072014e-308'.
constexpr uint32_t kFloatText = 24;
uint32_t bytes_text(uint64_t n) {
  return bounded(3 + 4 * n);
}
// What a repr of its items in a row takes: theirs, and a separator each.
uint32_t joined(uint64_t text, uint32_t item) {
  return bounded(text + item + 2);
}

// Bytes payloads of this length or longer are read into a stand-in (see
// above): an array made from one keeps it as its memory instead of copying
// it, which saves more than the stand-in's bookkeeping costs.
constexpr uint64_t kStandIn = 4096;

// What the reader knows of an object on its stack or in its memo.
enum class Kind : unsigned char {
  kValue,         // anything not below
  kGlobal,        // an allowed global
  kTuple,         // a tuple; with a node, one holding bytes that a bytearray stands for
  kList,          // an exact list made here (node)
  kDict,          // an exact dict made here (node)
  kOrderedDict,   // an OrderedDict made here (node)
  kSet,           // an exact set made here (node)
  kLazyBytes,     // bytes, read into the bytearray `obj` that stands for them (node)
  kPendingArray,  // numpy's _reconstruct before its BUILD (node; no object)
  kPendingDtype,  // numpy's dtype before its BUILD (node; no object)
};

struct Slot {
  py::object obj;
  uint32_t node = 0;  // index in the nodes, for kinds that have one
  // parts hashing it walks: objects, an int's 30-bit digits (1: none, or
  // unhashable)
  uint32_t parts = 1;
  uint32_t text = kUnbounded;  // characters its repr takes, at most
  uint16_t height : 15 = 1;    // levels of objects, this one included
  uint16_t over : 1 = 0;       // holds (or is) an object of more than kMaxParts parts
  Kind kind = Kind::kValue;
  Role role = Role::kComplex;  // kGlobal
};

// What the reader keeps of an object that changes after it is made
// (containers filled by later instructions, placeholders, stand-ins).
struct Node {
  uint16_t height = 1;
  bool over = false;
  bool taken = false;  // held by another object: its depth is part of theirs
  uint32_t text = 2;   // characters its repr takes, at most
  // dicts: the characters a list of its keys takes, at most; lists: 1 and
  // the hash work of its items
  uint32_t sum = 2;
};

// What the reader keeps of the few objects numpy sets a state on and of
// tuples holding stand-ins, by node.
struct Extra {
  uint64_t lazy = 0;               // kTuple: which of its first 64 items are stand-ins
  std::vector<uint32_t> standins;  // kTuple: the nodes of those stand-ins, in order
  py::object held;                 // kPendingDtype: the typestr
  py::object settled;              // kLazyBytes, kTuple: the object its uses get, once made
  std::vector<uint32_t> memo_at;   // placeholders, stand-ins: the memo slots that hold it
  bool in_tuple = false;           // kLazyBytes: a tuple holds the stand-in
  bool released = false;           // kLazyBytes: its memory is given back
};

const rt::Name datetime_name("datetime");
const rt::Name timedelta_name("timedelta");
const rt::Name timezone_name("timezone");
const rt::Name latin1_name("latin1");
const rt::Name latin_1_name("latin-1");

class Machine {
 public:
  Machine(py::handle file, py::handle error)
      : limits_(rt::borrow(error.ptr()), kAllowanceFloor), in_(file, limits_) {
    nodes_.emplace_back();  // node 0: none
  }

  py::object run();

 private:
  // ----- refusals and the pickle module's own errors
  [[noreturn]] void underflow() const {
    limits_.fail(marks_.empty() ? "unpickling stack underflow" : "unexpected MARK found");
  }
  // A mark that the instruction may take its items from.
  void check_mark(size_t mark) const {
    if (mark < fence() || mark > stack_.size()) {
      underflow();
    }
  }
  [[noreturn]] void refuse_form(const char* what) const {
    limits_.refuse(std::string(what) + " not in the form numpy writes is forbidden");
  }
  [[noreturn]] void refuse_arguments(const char* what) const {
    limits_.refuse(std::string(what) +
                   " with arguments not in the form pickle writes is forbidden");
  }

  // ----- the reader's own tables, charged as they grow
  template <class T>
  void grow(std::vector<T>& v) {
    if (v.size() == v.capacity()) {
      const size_t more = std::max<size_t>(v.capacity(), 16);
      limits_.charge(more * sizeof(T));
      v.reserve(v.capacity() + more);
    }
  }
  uint32_t new_node() {
    grow(nodes_);
    nodes_.emplace_back();
    return static_cast<uint32_t>(nodes_.size() - 1);
  }
  Extra& extra(uint32_t node) {
    auto found = extras_.find(node);
    if (found == extras_.end()) {
      limits_.charge(sizeof(Extra) + 4 * sizeof(void*));
      found = extras_.emplace(node, Extra()).first;
    }
    return found->second;
  }
  bool growable(const Slot& s) const {
    return s.kind == Kind::kList || s.kind == Kind::kDict || s.kind == Kind::kOrderedDict ||
           s.kind == Kind::kSet;
  }
  uint32_t height_of(const Slot& s) const { return growable(s) ? nodes_[s.node].height : s.height; }
  bool over_of(const Slot& s) const { return growable(s) ? nodes_[s.node].over : s.over; }
  uint32_t text_of(const Slot& s) const { return growable(s) ? nodes_[s.node].text : s.text; }
  uint32_t parts_of(const Slot& s) const {
    return s.kind == Kind::kList ? nodes_[s.node].sum : s.parts;
  }

  // ----- the stack
  void push(Slot s) {
    grow(stack_);
    stack_.push_back(std::move(s));
  }
  void push_value(py::object obj, uint64_t size, uint32_t text, uint32_t parts = 1) {
    limits_.charge(size);
    Slot s;
    s.obj = std::move(obj);
    s.text = text;
    s.parts = parts;
    s.over = parts > kMaxParts;
    push(std::move(s));
  }
  size_t fence() const { return marks_.empty() ? 0 : marks_.back(); }
  Slot pop() {
    if (stack_.size() <= fence()) {
      underflow();
    }
    Slot s = std::move(stack_.back());
    stack_.pop_back();
    return s;
  }
  size_t marker() {
    if (marks_.empty()) {
      limits_.fail("could not find MARK");
    }
    size_t mark = marks_.back();
    marks_.pop_back();
    return mark;
  }

  // ----- objects used by others
  // The bytes the stand-in `standin` of `node` stands for: a new bytes object
  // at its first use, charged then, and that object at every later use.
  py::object settle_bytes(uint32_t node, py::handle standin) {
    if (Extra& e = extra(node); e.settled) {
      return e.settled;
    }
    std::string_view data = rt::bytearray_view(standin);
    limits_.charge(sizes::bytes_size(data.size()));
    py::object bytes = rt::bytes_from(data);
    // The bytes take the stand-in's place in the memo; where no tuple holds
    // it, the stand-in goes, and its memory with it.
    Extra& e = extra(node);
    e.settled = bytes;
    Slot settled;
    settled.obj = bytes;
    settled.text = bytes_text(data.size());
    for (uint32_t at : e.memo_at) {
      if (at < memo_.size() && memo_[at].node == node) {
        memo_[at] = settled;
      }
    }
    e.memo_at.clear();
    if (!e.in_tuple && !e.released) {
      e.released = true;
      limits_.release(sizes::bytearray_size(data.size()));
    }
    return bytes;
  }
  // A tuple holding stand-ins, with their bytes in their place: made at its
  // first use, and that tuple at every later use.
  py::object settle_tuple(const Slot& s) {
    if (Extra& e = extra(s.node); e.settled) {
      return e.settled;
    }
    const uint64_t lazy = extra(s.node).lazy;
    const std::vector<uint32_t> standins = extra(s.node).standins;
    auto items = rt::tuple_items(s.obj);
    std::vector<py::object> made;
    made.reserve(items.size());
    size_t next = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      py::object item = rt::borrow(items[i]);
      if (i < 64 && (lazy >> i) & 1) {
        item = settle_bytes(standins[next++], item);
      }
      made.push_back(std::move(item));
    }
    limits_.charge(sizes::tuple_size(items.size()));
    py::object tuple = rt::tuple_of(made);
    extra(s.node).settled = tuple;
    return tuple;
  }
  // The object of `s`, taken into another object or handed to a builder.
  py::object use(Slot& s) {
    switch (s.kind) {
      case Kind::kPendingArray:
        refuse_form("numpy array state");
      case Kind::kPendingDtype:
        refuse_form("numpy dtype state");
      case Kind::kLazyBytes:
        return settle_bytes(s.node, s.obj);
      case Kind::kTuple:
        if (s.node) {
          return settle_tuple(s);
        }
        return s.obj;
      default:
        if (growable(s)) {
          nodes_[s.node].taken = true;
        }
        return s.obj;
    }
  }
  // A hashed key or member: hashing it walks at most kMaxParts objects, and
  // its work counts toward the load's. (A list, dict or set fails at once.)
  void hashable(const Slot& s) {
    if (s.parts > kMaxParts) {
      refuse_parts();
    }
    if (!growable(s)) {
      limits_.hash(s.parts);
    }
  }
  [[noreturn]] void refuse_parts() const {
    limits_.refuse("hashing an object of more than " + std::to_string(kMaxParts) +
                   " parts is forbidden");
  }
  // What the entries from `mark` up hold: the most levels among them,
  // whether one holds an object of more than kMaxParts parts, their parts
  // summed and the text of their reprs in a row.
  struct Range {
    uint32_t height = 0;
    bool over = false;
    uint32_t parts = 0;
    uint32_t text = 0;
  };
  // The entries from `mark` up, used, into `out`.
  Range use_range(size_t mark, std::vector<py::object>& out, bool hashed) {
    out.clear();
    out.reserve(stack_.size() - mark);
    Range r;
    for (size_t i = mark; i < stack_.size(); ++i) {
      Slot& s = stack_[i];
      if (hashed) {
        hashable(s);
      }
      r.height = std::max(r.height, height_of(s));
      r.over = r.over || over_of(s);
      r.parts = bounded(uint64_t{r.parts} + parts_of(s));
      r.text = joined(r.text, text_of(s));
      out.push_back(use(s));
    }
    return r;
  }
  // A new container of `height` levels: refused beyond the limit.
  uint32_t level_above(uint32_t height) const {
    if (height + 1 > kMaxNesting) {
      limits_.too_deep();
    }
    return height + 1;
  }
  // `s`, a container made here, now holds objects of `height` levels (one
  // of more than kMaxParts parts where `over`), and more text; a list holds
  // `parts` parts more.
  void grown(const Slot& s, uint32_t height, bool over, uint32_t text, uint32_t parts = 0) {
    Node& n = nodes_[s.node];
    n.text = bounded(uint64_t{n.text} + text);
    if (n.taken && (height + 1 > n.height || (over && !n.over) || parts > 0)) {
      // Grown after being taken into another object: a cycle, or a
      // container filled after use; its holders' depth and parts are
      // unknown.
      limits_.holds_itself();
    }
    const uint32_t h = std::max<uint32_t>(n.height, level_above(height));
    const bool d = n.over || over;
    n.sum = bounded(uint64_t{n.sum} + parts);
    n.height = static_cast<uint16_t>(h);
    n.over = d;
  }
  Slot container(Kind kind, py::object obj, uint32_t height, bool over, uint32_t text) {
    Slot s;
    s.obj = std::move(obj);
    s.kind = kind;
    s.node = new_node();
    nodes_[s.node].height = static_cast<uint16_t>(height);
    nodes_[s.node].over = over;
    nodes_[s.node].text = text;
    return s;
  }

  // ----- instructions
  void tuple_from(size_t mark);
  void list_from(size_t mark);
  void dict_from(size_t mark);
  void frozenset_from(size_t mark);
  Slot* target_at(size_t mark, Kind kind, Kind other, bool pairs, PyObject* error,
                  const char* missing);
  void append(size_t mark);
  void set_items(size_t mark);
  void add_items(size_t mark);
  void dict_grows(bool ordered, uint64_t size, uint64_t more);
  void set_grows(uint64_t size, uint64_t more);
  void memo_put(uint64_t index);
  void memo_get(uint64_t index);
  void global(py::object module, py::object name);
  void reduce();
  void build();
  void printable(const Slot& top) const;
  void text_payload(uint64_t n);
  void push_text(py::object text, uint64_t n);
  void bytes_payload(uint64_t n, bool bytearray);
  void int_line();
  void long_line();
  void float_line();
  void string_line();
  void ascii_text(std::string_view data);
  void readonly_buffer();
  py::object call_builder(const Slot& callable, Slot& args, uint32_t& height, Kind& kind,
                          uint32_t& text);

  uint64_t unsigned_le(size_t n) {
    std::string_view b = in_.take(n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      v |= static_cast<uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    }
    return v;
  }
  int64_t signed32() { return static_cast<int32_t>(static_cast<uint32_t>(unsigned_le(4))); }
  // An int: the interpreter keeps one of each from -5 to 256.
  void push_int(long long v) {
    const uint64_t magnitude =
        v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const auto bits = static_cast<uint64_t>(std::bit_width(magnitude));
    push_value(rt::new_int(v), v >= -5 && v <= 256 ? 0 : sizes::int_size(int_digits(bits)),
               int_text(bits), int_digits(bits));
  }
  // An int made from a text or bytes of `bits` bits at most.
  void push_big_int(py::object value, uint64_t bits) {
    push_value(std::move(value), 0, int_text(bits), int_digits(bits));
  }

  Limits limits_;
  Input in_;
  std::vector<Slot> stack_;
  std::vector<size_t> marks_;
  std::vector<Slot> memo_;
  size_t memo_len_ = 0;
  std::vector<Node> nodes_;
  std::unordered_map<uint32_t, Extra> extras_;
  py::object ndarray_;  // numpy.ndarray, once the stream names it
  NumpyKit numpy_;
};

void Machine::tuple_from(size_t mark) {
  check_mark(mark);
  // Stand-ins not yet used stay in a tuple (a state's data); a tuple holding
  // stand-ins is settled first. Every item is used in its place on the stack
  // before the tuple is made, and then moved into it.
  const size_t count = stack_.size() - mark;
  uint32_t height = 0;
  bool over = false;
  uint64_t parts = 1;
  uint32_t text = 3;  // the parentheses, and the comma of one item
  uint64_t lazy = 0;
  std::vector<uint32_t> standins;
  for (size_t i = 0; i < count; ++i) {
    Slot& s = stack_[mark + i];
    height = std::max(height, height_of(s));
    over = over || over_of(s);
    parts += parts_of(s);
    text = joined(text, text_of(s));
    if (s.kind == Kind::kLazyBytes && i < 64 && !extra(s.node).settled) {
      lazy |= uint64_t{1} << i;
      extra(s.node).in_tuple = true;
      standins.push_back(s.node);
    } else if (s.kind != Kind::kValue) {
      s.obj = use(s);
      s.kind = Kind::kValue;
    }
  }
  Slot t;
  t.kind = Kind::kTuple;
  t.height = static_cast<uint16_t>(count ? level_above(height) : 1);
  limits_.charge(sizes::tuple_size(count));
  t.obj = rt::new_tuple(count);
  for (size_t i = 0; i < count; ++i) {
    rt::tuple_put(t.obj, i, std::move(stack_[mark + i].obj));
  }
  t.parts = bounded(parts);
  t.over = over || parts > kMaxParts;
  t.text = text;
  if (lazy) {
    t.node = new_node();
    Extra& e = extra(t.node);
    e.lazy = lazy;
    e.standins = std::move(standins);
  }
  stack_.resize(mark);
  push(std::move(t));
}

void Machine::list_from(size_t mark) {
  check_mark(mark);
  std::vector<py::object> items;
  const Range r = use_range(mark, items, false);
  limits_.charge(sizes::kList + sizes::block(kPointer * items.size()));
  Slot s = container(Kind::kList, rt::list_of(items), items.empty() ? 1 : level_above(r.height),
                     r.over, joined(r.text, 0));
  nodes_[s.node].sum = bounded(uint64_t{r.parts} + 1);
  stack_.resize(mark);
  push(std::move(s));
}

// A dict of `size` entries takes `more` more: its table's growth is charged,
// the table it grows from while both are held.
void Machine::dict_grows(bool ordered, uint64_t size, uint64_t more) {
  auto table = [&](uint64_t n) {
    uint64_t buckets = 0;
    return ordered ? sizes::ordered_table(n) : sizes::dict_table(n, buckets);
  };
  const sizes::Table now = table(size);
  const sizes::Table then = table(size + more);
  if (then.bytes > now.bytes) {
    const uint64_t held = now.bytes != 0 ? then.before : 0;
    limits_.charge(then.bytes - now.bytes + held);
    limits_.release(held);
  }
}

// A set of `size` members takes `more` more.
void Machine::set_grows(uint64_t size, uint64_t more) {
  const sizes::Table now = sizes::set_table(size);
  const sizes::Table then = sizes::set_table(size + more);
  if (then.bytes > now.bytes) {
    const uint64_t held = now.bytes != 0 ? then.before : 0;
    limits_.charge(then.bytes - now.bytes + held);
    limits_.release(held);
  }
}

void Machine::dict_from(size_t mark) {
  check_mark(mark);
  if ((stack_.size() - mark) % 2 != 0) {
    limits_.fail("odd number of items for DICT");
  }
  const size_t pairs = (stack_.size() - mark) / 2;
  limits_.charge(sizes::kDict);
  dict_grows(false, 0, pairs);
  py::object dict = rt::new_dict();
  uint32_t height = 0;
  bool over = false;
  uint32_t text = 2;
  uint32_t keys = 2;
  for (size_t i = mark; i < stack_.size(); i += 2) {
    hashable(stack_[i]);
    height = std::max({height, height_of(stack_[i]), height_of(stack_[i + 1])});
    over = over || over_of(stack_[i]) || over_of(stack_[i + 1]);
    text = joined(text, bounded(uint64_t{text_of(stack_[i])} + text_of(stack_[i + 1]) + 2));
    keys = joined(keys, text_of(stack_[i]));
    py::object key = use(stack_[i]);
    py::object value = use(stack_[i + 1]);
    rt::dict_set(dict, key, value);
  }
  Slot s = container(Kind::kDict, std::move(dict), stack_.size() > mark ? level_above(height) : 1,
                     over, text);
  nodes_[s.node].sum = keys;
  stack_.resize(mark);
  push(std::move(s));
}

void Machine::frozenset_from(size_t mark) {
  check_mark(mark);
  std::vector<py::object> items;
  const Range r = use_range(mark, items, true);
  limits_.charge(sizes::kSet);
  set_grows(0, items.size());
  Slot s;
  s.obj = rt::frozenset_of(items);
  s.height = static_cast<uint16_t>(items.empty() ? 1 : level_above(r.height));
  s.over = r.over;
  s.text = joined(r.text, 11);  // frozenset({...})
  stack_.resize(mark);
  push(std::move(s));
}

// The object below `mark` that APPENDS, SETITEMS or ADDITEMS fill when it is
// of `kind` (or `other`); null where there is nothing to add. Any other
// object raises what the pickle module's call of its method would raise.
Slot* Machine::target_at(size_t mark, Kind kind, Kind other, bool pairs, PyObject* error,
                         const char* missing) {
  if (mark > stack_.size() || mark <= fence()) {
    underflow();
  }
  if (mark == stack_.size()) {
    return nullptr;
  }
  if (pairs && (stack_.size() - mark) % 2 != 0) {
    limits_.fail("odd number of items for SETITEMS");
  }
  Slot& target = stack_[mark - 1];
  if (target.kind != kind && target.kind != other) {
    py::object obj = use(target);
    rt::raise(error, std::string("'") + rt::type_name(obj) + "' object " + missing);
  }
  return &target;
}

// APPEND, APPENDS: the entries from `mark` up go into the list below them.
void Machine::append(size_t mark) {
  Slot* target = target_at(mark, Kind::kList, Kind::kList, false, PyExc_AttributeError,
                           "has no attribute 'append'");
  if (!target) {
    return;
  }
  std::vector<py::object> items;
  const Range r = use_range(mark, items, false);
  py::object list = target->obj;
  const uint64_t had = rt::list_room(list);
  const uint64_t room = sizes::list_room(rt::list_size(list), had, items.size());
  limits_.charge(sizes::block(kPointer * room) - sizes::block(kPointer * had));
  grown(*target, r.height, r.over, r.text, r.parts);
  rt::list_extend(list, items);
  stack_.resize(mark);
}

// SETITEM, SETITEMS: the pairs from `mark` up go into the dict below them.
void Machine::set_items(size_t mark) {
  Slot* target = target_at(mark, Kind::kDict, Kind::kOrderedDict, true, PyExc_TypeError,
                           "does not support item assignment");
  if (!target) {
    return;
  }
  const bool plain = target->kind == Kind::kDict;
  const size_t pairs = (stack_.size() - mark) / 2;
  dict_grows(!plain, static_cast<uint64_t>(rt::length(target->obj)), pairs);
  uint32_t height = 0;
  bool over = false;
  uint32_t text = 0;
  uint32_t keys = 0;
  for (size_t i = mark; i < stack_.size(); i += 2) {
    hashable(stack_[i]);
    if (growable(stack_[i + 1]) && stack_[i + 1].node == target->node) {
      limits_.holds_itself();  // a mapping given itself as a value
    }
    height = std::max({height, height_of(stack_[i]), height_of(stack_[i + 1])});
    over = over || over_of(stack_[i]) || over_of(stack_[i + 1]);
    // an OrderedDict's repr shows its entries as pairs
    text = joined(text, bounded(uint64_t{text_of(stack_[i])} + text_of(stack_[i + 1]) + 6));
    keys = joined(keys, text_of(stack_[i]));
  }
  Node& n = nodes_[target->node];
  n.sum = bounded(uint64_t{n.sum} + keys);
  grown(*target, height, over, text);
  py::object dict = target->obj;
  for (size_t i = mark; i + 1 < stack_.size(); i += 2) {
    py::object key = use(stack_[i]);
    py::object value = use(stack_[i + 1]);
    if (plain) {
      rt::dict_set(dict, key, value);
    } else {
      rt::setitem(dict, key, value);
    }
  }
  stack_.resize(mark);
}

// ADDITEMS: the entries from `mark` up go into the set below them.
void Machine::add_items(size_t mark) {
  Slot* target = target_at(mark, Kind::kSet, Kind::kSet, false, PyExc_AttributeError,
                           "has no attribute 'add'");
  if (!target) {
    return;
  }
  std::vector<py::object> items;
  const Range r = use_range(mark, items, true);
  set_grows(static_cast<uint64_t>(rt::length(target->obj)), items.size());
  grown(*target, r.height, r.over, r.text);
  py::object set = target->obj;
  rt::set_add_all(set, items);
  stack_.resize(mark);
}

void Machine::memo_put(uint64_t index) {
  if (stack_.size() <= fence()) {
    underflow();
  }
  if (index >= memo_.size()) {
    // The memo is a table indexed by the file's numbers: its growth is
    // charged before it is made.
    const uint64_t more = index + 1 - memo_.size();
    if (more > limits_.allowance() / sizeof(Slot)) {
      limits_.too_much();
    }
    const auto size = static_cast<size_t>(index + 1);
    if (size > memo_.capacity()) {
      const size_t room = std::max(size, 2 * memo_.capacity());
      limits_.charge((room - memo_.capacity()) * sizeof(Slot));
      memo_.reserve(room);
    }
    if (size == memo_.size() + 1) {
      memo_.emplace_back();  // MEMOIZE: the next index
    } else {
      memo_.resize(size);
    }
  }
  Slot& slot = memo_[static_cast<size_t>(index)];
  if (!slot.obj && !slot.node) {
    ++memo_len_;
  }
  slot = stack_.back();
  if (slot.kind == Kind::kPendingArray || slot.kind == Kind::kPendingDtype ||
      slot.kind == Kind::kLazyBytes) {
    limits_.charge(sizeof(uint32_t));
    extra(slot.node).memo_at.push_back(static_cast<uint32_t>(index));
  }
}

void Machine::memo_get(uint64_t index) {
  if (index >= memo_.size() || (!memo_[index].obj && !memo_[index].node)) {
    limits_.fail("Memo value not found at index " + std::to_string(index));
  }
  const Slot& slot = memo_[static_cast<size_t>(index)];
  if (slot.kind == Kind::kPendingArray || slot.kind == Kind::kPendingDtype) {
    // Fetched before its BUILD: numpy's pickle of an array that holds
    // itself fetches it here, inside its own state.
    limits_.holds_itself();
  }
  push(slot);
}

void Machine::global(py::object module, py::object name) {
  std::string_view m;
  std::string_view n;
  const Allowed* entry = nullptr;
  if (rt::utf8_view(module, m) && rt::utf8_view(name, n)) {
    entry = allowed_global(m, n);
  }
  if (!entry) {
    limits_.refuse(py::str("global '{}.{}' is forbidden").format(module, name).cast<std::string>());
  }
  rt::audit("pickle.find_class", module, name);
  Slot s;
  s.obj = rt::getattr(rt::import_by_name(entry->real_module), name);
  s.kind = Kind::kGlobal;
  s.role = entry->role;
  s.text = 128;  // <class '...'>, <function ... at 0x...>
  if (entry->role == Role::kNdarray) {
    ndarray_ = s.obj;
  }
  push(std::move(s));
}

// The REDUCE builders: each checks its arguments, charges what it makes,
// then makes it. `height` is set to the levels of the result; `kind` to what
// the reader knows it as; `text` to the characters its repr takes at most.
py::object Machine::call_builder(const Slot& callable, Slot& args_slot, uint32_t& height,
                                 Kind& kind, uint32_t& text) {
  const Role role = callable.role;
  if (role == Role::kDtype || role == Role::kReconstruct) {
    return {};  // placeholders: made by the caller
  }
  py::object args = use(args_slot);
  auto items = rt::tuple_items(args);
  const size_t count = items.size();
  auto item = [&](size_t i) { return py::handle(items[i]); };
  auto leaf = [&](py::handle v) {
    return rt::is_exact_int(v) || rt::is_bool(v) || rt::is_float_type(v) || rt::is_exact_text(v) ||
           v.is_none();
  };
  const py::handle fn = callable.obj;
  height = 1;
  // What these builders make shows no more than its arguments and a name.
  text = bounded(uint64_t{args_slot.text} + 128);
  switch (role) {
    case Role::kComplex:
      if (count > 2 || !std::all_of(items.begin(), items.end(), [&](PyObject* v) {
            return leaf(v) && !py::handle(v).is_none();
          })) {
        refuse_arguments("builtins.complex");
      }
      limits_.charge(sizes::kComplex);
      text = 64;  // two floats' texts
      return rt::apply(fn, args);
    case Role::kSlice:
      limits_.charge(sizes::kSlice);
      height = args_slot.height;
      return rt::apply(fn, args);
    case Role::kSet:
    case Role::kFrozenSet: {
      if (count > 1) {
        refuse_arguments(role == Role::kSet ? "builtins.set" : "builtins.frozenset");
      }
      size_t members = 0;
      if (count == 1) {
        py::handle source = item(0);
        if (rt::is_exact_list(source)) {
          members = rt::list_size(source);
        } else if (rt::is_exact_tuple(source)) {
          members = rt::tuple_items(source).size();
        } else {
          refuse_arguments(role == Role::kSet ? "builtins.set" : "builtins.frozenset");
        }
        if (args_slot.over) {
          refuse_parts();
        }
        // the members' parts: the arguments' but theirs and the source's
        limits_.hash(args_slot.parts - std::min<uint32_t>(args_slot.parts, 2));
      }
      limits_.charge(sizes::kSet);
      set_grows(0, members);
      height = args_slot.height;
      py::object made = rt::apply(fn, args);
      kind = role == Role::kSet && rt::is_exact_set(made) ? Kind::kSet : Kind::kValue;
      return made;
    }
    case Role::kBytes:
    case Role::kBytearray: {
      const char* what = role == Role::kBytes ? "builtins.bytes" : "builtins.bytearray";
      uint64_t size = 0;
      if (count == 1 && (rt::is_exact_bytes(item(0)) || rt::is_exact_bytearray(item(0)))) {
        size = rt::is_exact_bytes(item(0)) ? rt::bytes_view(item(0)).size()
                                           : rt::bytearray_view(item(0)).size();
      } else if (count == 2 && role == Role::kBytearray && rt::is_exact_text(item(0)) &&
                 rt::is_exact_text(item(1)) &&
                 (rt::equals_text(item(1), latin1_name) ||
                  rt::equals_text(item(1), latin_1_name))) {
        size = static_cast<uint64_t>(rt::text_length(item(0)));
      } else if (count == 1 && rt::is_exact_int(item(0))) {
        long long n = 0;
        if (!rt::small_int_value(item(0), n)) {
          limits_.too_much();
        }
        size = n > 0 ? static_cast<uint64_t>(n) : 0;
      } else if (count != 0) {
        refuse_arguments(what);
      }
      limits_.charge(role == Role::kBytes ? sizes::bytes_size(size) : sizes::bytearray_size(size));
      text = bounded(uint64_t{bytes_text(size)} + 11);  // bytearray(b'...')
      return rt::apply(fn, args);
    }
    case Role::kEncode: {
      // Protocols 0 to 2 write bytes as _codecs.encode(text, 'latin1').
      if (count != 2 || !rt::is_exact_text(item(0)) || !rt::is_exact_text(item(1)) ||
          !(rt::equals_text(item(1), latin1_name) || rt::equals_text(item(1), latin_1_name))) {
        refuse_arguments("_codecs.encode");
      }
      const auto size = static_cast<uint64_t>(rt::text_length(item(0)));
      limits_.charge(sizes::bytes_size(size));
      text = bytes_text(size);
      return rt::latin1_of(item(0));
    }
    case Role::kOrderedDict:
      if (count != 0) {
        refuse_arguments("collections.OrderedDict");
      }
      limits_.charge(sizes::kOrderedDict);
      kind = Kind::kOrderedDict;
      return rt::call(fn);
    case Role::kDateOrTime: {
      py::object datetime = rt::imported(datetime_name);
      py::object timedelta = rt::getattr(datetime, timedelta_name);
      py::object timezone = rt::getattr(datetime, timezone_name);
      for (PyObject* v : items) {
        py::handle h(v);
        const bool value = leaf(h) || rt::is_exact_bytes(h) ||
                           reinterpret_cast<PyObject*>(rt::type_of(h)) == timedelta.ptr() ||
                           reinterpret_cast<PyObject*>(rt::type_of(h)) == timezone.ptr();
        if (!value) {
          refuse_arguments("a datetime type");
        }
      }
      limits_.charge(sizes::kDateOrTime);
      return rt::apply(fn, args);
    }
    case Role::kNdarray:
      refuse_form("numpy.ndarray call");
    case Role::kScalar: {
      // A number keeps its value in itself; a text, bytes or void scalar
      // keeps its data beside it.
      const uint64_t data =
          count == 2 && rt::is_exact_bytes(item(1)) ? rt::bytes_view(item(1)).size() : 0;
      limits_.charge(sizes::block(16 + data));
      height = args_slot.height;  // it holds its dtype
      py::object made = numpy_scalar(limits_, numpy_, fn, args);
      const std::string_view type = rt::type_name(made);
      if (type == "numpy.str_" || type == "numpy.bytes_" || type == "numpy.void") {
        limits_.charge(sizes::kGenericScalar + sizes::block(data + 4));
      }
      return made;
    }
    case Role::kFrombuffer:
      limits_.charge(sizes::kArray);
      height = args_slot.height;
      text = kUnbounded;
      return numpy_frombuffer(limits_, numpy_, fn, args);
    default:
      return {};
  }
}

void Machine::reduce() {
  Slot args = pop();
  Slot callable = pop();
  if (callable.kind != Kind::kGlobal) {
    py::object obj = use(callable);
    rt::raise(PyExc_TypeError, std::string("'") + rt::type_name(obj) + "' object is not callable");
  }
  if (args.kind == Kind::kPendingArray || args.kind == Kind::kPendingDtype) {
    use(args);
  }
  if (args.kind != Kind::kTuple) {
    py::object obj = use(args);
    rt::raise(PyExc_TypeError, "argument list must be a tuple");
  }
  if (callable.role == Role::kDtype) {
    // dtype(typestr, align, copy): a placeholder until its BUILD.
    py::object a = use(args);
    auto items = rt::tuple_items(a);
    if (items.size() != 3 || !rt::is_exact_text(py::handle(items[0])) ||
        !rt::is_bool(py::handle(items[1])) || !rt::is_bool(py::handle(items[2]))) {
      refuse_form("numpy dtype state");
    }
    Slot s;
    s.kind = Kind::kPendingDtype;
    s.node = new_node();
    extra(s.node).held = rt::borrow(items[0]);
    push(std::move(s));
    return;
  }
  if (callable.role == Role::kReconstruct) {
    // _reconstruct(ndarray, shape, b'b'): a placeholder until its BUILD.
    py::object a = use(args);
    auto items = rt::tuple_items(a);
    if (items.size() != 3 || !ndarray_ || !py::handle(items[0]).is(ndarray_) ||
        !rt::is_exact_tuple(py::handle(items[1])) || !rt::is_exact_bytes(py::handle(items[2])) ||
        rt::bytes_view(py::handle(items[2])) != "b") {
      refuse_form("numpy array");
    }
    // numpy writes (0,); a larger shape is memory the file asks for.
    uint64_t count = 1;
    for (PyObject* d : rt::tuple_items(items[1])) {
      long long n = 0;
      if (!rt::is_exact_int(py::handle(d)) || !rt::small_int_value(d, n) || n < 0) {
        refuse_form("numpy array");
      }
      if (n != 0 && count > limits_.allowance() / static_cast<uint64_t>(n)) {
        limits_.too_much();
      }
      count *= static_cast<uint64_t>(n);
    }
    Slot s;
    s.kind = Kind::kPendingArray;
    s.node = new_node();
    push(std::move(s));
    return;
  }
  uint32_t height = 1;
  Kind kind = Kind::kValue;
  uint32_t text = kUnbounded;
  py::object made = call_builder(callable, args, height, kind, text);
  if (kind == Kind::kOrderedDict || kind == Kind::kSet) {
    push(container(kind, std::move(made), height, false, text));
    return;
  }
  Slot s;
  s.obj = std::move(made);
  s.height = static_cast<uint16_t>(height);
  s.text = text;
  if (callable.role == Role::kSlice) {
    s.parts =
        args.parts;  // hashed by its parts since 3.12: the arguments' less their tuple, and itself
    s.over = args.over;
  }
  push(std::move(s));
}

void Machine::build() {
  if (stack_.size() < 2 || stack_.size() - 2 < fence()) {
    underflow();
  }
  Slot state = pop();
  Slot& target = stack_.back();
  if (target.kind != Kind::kPendingArray && target.kind != Kind::kPendingDtype) {
    limits_.refuse("setting the state of anything but a numpy dtype or array is forbidden");
  }
  const uint32_t node = target.node;
  Slot made;
  if (target.kind == Kind::kPendingDtype) {
    py::object value = use(state);
    limits_.charge(sizes::kDtype);
    made.obj = numpy_dtype(limits_, numpy_, extra(node).held, value);
    // its repr shows its type, fields and metadata: what its state holds
    made.text = bounded(uint64_t{text_of(state)} + 256);
    // As deep as what it holds: its fields, subarray base and metadata.
    made.height = static_cast<uint16_t>(height_of(state));
    // Hashing it walks its fields and subarray base along every path, shared
    // ones again each time: no more parts than its state's text has
    // characters.
    made.parts = std::max<uint32_t>(1, text_of(state));
  } else {
    // The state's data may be a stand-in, which the array keeps as its
    // memory.
    bool owned = false;
    py::object value;
    if (state.kind == Kind::kTuple && state.node && extra(state.node).lazy == uint64_t{1} << 4 &&
        rt::tuple_items(state.obj).size() == 5) {
      value = state.obj;
      owned = true;
    } else {
      value = use(state);
    }
    limits_.charge(sizes::kArray);
    made.obj = numpy_array(limits_, numpy_, value, owned);
    made.height = static_cast<uint16_t>(height_of(state));
  }
  for (uint32_t at : extra(node).memo_at) {
    if (at < memo_.size() && memo_[at].node == node) {
      memo_[at] = made;
    }
  }
  extras_.erase(node);
  stack_.back() = std::move(made);
}

void Machine::text_payload(uint64_t n) {
  if (in_.direct(n)) {
    py::object data = in_.bytearray_of(n);
    const uint64_t charged = sizes::text_size(n, n, true);
    limits_.charge(charged);
    py::object text = rt::text_from_utf8(rt::bytearray_view(data), "surrogatepass");
    data = py::object();
    limits_.release(n);  // the bytes read, gone once decoded
    push_text(std::move(text), charged);
    return;
  }
  std::string_view data = in_.take(static_cast<size_t>(n));
  const uint64_t charged = sizes::text_size(n, n, true);
  limits_.charge(charged);
  push_text(rt::text_from_utf8(data, "surrogatepass"), charged);
}

// A text made, `charged` bytes charged for it: the rest of what it takes
// (ASCII beside a character beyond the first 65536 takes four bytes a
// character) is charged too.
void Machine::push_text(py::object text, uint64_t charged) {
  const uint64_t storage = rt::text_storage(text);
  const auto length = static_cast<uint64_t>(rt::text_length(text));
  const uint64_t size = sizes::text_size(length, storage, rt::text_is_ascii(text));
  if (size > charged) {
    limits_.charge(size - charged);
  }
  push_value(std::move(text), 0, text_text(length, length ? storage / length : 1));
}

// A bytes or bytearray payload of `n` bytes, read into the object it ends
// in: a long payload straight from the file, a short one from the buffer.
// Long bytes are read into a stand-in.
void Machine::bytes_payload(uint64_t n, bool bytearray) {
  if (!bytearray && n < kStandIn) {
    std::string_view data = in_.take(static_cast<size_t>(n));
    limits_.charge(sizes::bytes_size(n));
    push_value(rt::bytes_from(data), 0, bytes_text(n));
    return;
  }
  py::object data;
  if (in_.direct(n)) {
    data = in_.bytearray_of(n);
    limits_.charge(sizes::kBytearray);
  } else {
    std::string_view bytes = in_.take(static_cast<size_t>(n));
    limits_.charge(sizes::bytearray_size(n));
    data = rt::bytearray_from(bytes);
  }
  if (bytearray) {
    push_value(std::move(data), 0, bounded(uint64_t{bytes_text(n)} + 11));
    return;
  }
  Slot s;
  s.obj = std::move(data);
  s.kind = Kind::kLazyBytes;
  s.node = new_node();
  s.text = bytes_text(n);
  push(std::move(s));
}

// INT: decimal, or as C's strtol reads it with base 0; "00" and "01" are the
// booleans of protocol 0.
void Machine::int_line() {
  std::string_view line = in_.line();
  if (line.size() < 2) {
    in_.truncated();
  }
  std::string text(line);
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 0);
  if (errno || (*end != '\n' && *end != '\0')) {
    py::object big;
    try {
      big = rt::int_from_text(text, 0);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ValueError)) {
        throw;
      }
      rt::raise(PyExc_ValueError, "could not convert string to int");
    }
    // at most 4 bits a character (hexadecimal)
    const uint64_t bits = 4 * text.size();
    limits_.charge(sizes::int_size(int_digits(bits)));
    push_big_int(std::move(big), bits);
    return;
  }
  if (line.size() == 3 && (value == 0 || value == 1)) {
    push_value(py::bool_(value == 1), 0, 5);
    return;
  }
  push_int(value);
}

void Machine::long_line() {
  std::string_view line = in_.line();
  if (line.size() < 2) {
    in_.truncated();
  }
  std::string text(line);
  if (text.size() >= 2 && text[text.size() - 2] == 'L') {
    text.resize(text.size() - 2);
  }
  // at most 4 bits a character, in any base int() reads
  const uint64_t bits = 4 * text.size();
  limits_.charge(sizes::int_size(int_digits(bits)));
  push_big_int(rt::int_from_text(text, 0), bits);
}

void Machine::float_line() {
  std::string_view line = in_.line();
  if (line.size() < 2) {
    in_.truncated();
  }
  std::string text(line);
  char* end = nullptr;
  double d = rt::double_from_text(text.c_str(), &end);
  if (*end != '\n' && *end != '\0') {
    rt::raise(PyExc_ValueError, "could not convert string to float");
  }
  push_value(rt::new_float(d), sizes::kFloat, kFloatText);
}

// A Python 2 str of protocols 0 to 2: ASCII text, as pickle.load decodes it
// by default.
void Machine::ascii_text(std::string_view data) {
  limits_.charge(sizes::text_size(data.size(), data.size(), true));
  push_value(rt::text_decode(data, "ASCII", "strict"), 0, text_text(data.size(), 1));
}

void Machine::string_line() {
  std::string_view line = in_.line();
  std::string_view body = line.substr(0, line.size() - 1);
  if (body.size() < 2 || body.front() != body.back() || (body[0] != '\'' && body[0] != '"')) {
    limits_.fail("the STRING opcode argument must be quoted");
  }
  py::object raw = rt::bytes_from_escapes(body.substr(1, body.size() - 2));
  ascii_text(rt::bytes_view(raw));
}

// The record's keys are printed once it is loaded: a mapping whose list of
// keys may take more characters than the allowance has room for is refused.
void Machine::printable(const Slot& top) const {
  if (top.kind != Kind::kDict && top.kind != Kind::kOrderedDict) {
    return;  // nothing else has keys to print
  }
  const uint64_t text = nodes_[top.node].sum;
  const uint64_t most = limits_.left() / kPrintBytesPerCharacter;
  if (text > most) {
    limits_.refuse("printing a key list of more than " + std::to_string(most) +
                   " characters is forbidden");
  }
}

// READONLY_BUFFER: the object on top as pickle leaves it, where it lends its
// bytes read-only (bytes), else a read-only memoryview of it (a bytearray);
// an object without the buffer protocol raises pickle's TypeError.
void Machine::readonly_buffer() {
  if (stack_.size() <= fence()) {
    underflow();
  }
  Slot& top = stack_.back();
  if (top.kind == Kind::kLazyBytes) {
    return;  // bytes
  }
  const uint32_t height = height_of(top);
  py::object obj = use(top);
  py::object view = rt::readonly_buffer(obj);
  if (view.is(obj)) {
    return;
  }
  limits_.charge(sizes::kMemoryview);
  Slot s;
  s.obj = std::move(view);
  s.height = static_cast<uint16_t>(level_above(height));
  top = std::move(s);
}

py::object Machine::run() {
  while (true) {
    const int op = in_.opcode();
    if (op < 0) {
      rt::raise(PyExc_EOFError, "Ran out of input");
    }
    switch (op) {
      case 0x80: {  // PROTO
        const auto proto = static_cast<unsigned char>(in_.take(1)[0]);
        if (proto > 5) {
          rt::raise(PyExc_ValueError, "unsupported pickle protocol: " + std::to_string(proto));
        }
        break;
      }
      case 0x95:  // FRAME
        in_.frame(unsigned_le(8));
        break;
      case '.': {  // STOP
        Slot top = pop();
        printable(top);
        return use(top);
      }
      case '(':  // MARK
        grow(marks_);
        marks_.push_back(stack_.size());
        break;
      case '0':  // POP: a mark at the top goes first
        if (!marks_.empty() && marks_.back() == stack_.size()) {
          marks_.pop_back();
        } else {
          pop();
        }
        break;
      case '1': {  // POP_MARK
        const size_t mark = marker();
        if (mark < stack_.size()) {
          stack_.resize(mark);
        }
        break;
      }
      case '2':  // DUP
        if (stack_.size() <= fence()) {
          underflow();
        }
        if (stack_.back().kind == Kind::kPendingArray ||
            stack_.back().kind == Kind::kPendingDtype) {
          use(stack_.back());
        }
        push(Slot(stack_.back()));
        break;
      case 'N':
        push_value(py::none(), 0, 4);
        break;
      case 0x88:
      case 0x89:  // NEWTRUE, NEWFALSE
        push_value(py::bool_(op == 0x88), 0, 5);
        break;
      case 'J':
        push_int(signed32());
        break;
      case 'K':
        push_int(static_cast<long long>(unsigned_le(1)));
        break;
      case 'M':
        push_int(static_cast<long long>(unsigned_le(2)));
        break;
      case 'I':
        int_line();
        break;
      case 'L':
        long_line();
        break;
      case 0x8a:
      case 0x8b: {  // LONG1, LONG4
        const int64_t n = op == 0x8a ? static_cast<int64_t>(unsigned_le(1)) : signed32();
        if (n < 0) {
          limits_.fail("LONG pickle has negative byte count");
        }
        std::string_view bytes = in_.take(static_cast<size_t>(n));
        if (n == 0) {
          push_int(0);
        } else if (n <= 8) {
          uint64_t v = 0;
          for (size_t i = 0; i < bytes.size(); ++i) {
            v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
          }
          if (n < 8 && (static_cast<unsigned char>(bytes.back()) & 0x80)) {
            v |= ~uint64_t{0} << (8 * n);  // sign-extend
          }
          push_int(static_cast<long long>(v));
        } else {
          const uint64_t bits = 8 * static_cast<uint64_t>(n);
          limits_.charge(sizes::int_size(int_digits(bits)));
          push_big_int(rt::int_from_le_bytes(bytes), bits);
        }
        break;
      }
      case 'F':
        float_line();
        break;
      case 'G': {  // BINFLOAT: big-endian IEEE 754 double
        std::string_view b = in_.take(8);
        uint64_t bits = 0;
        for (char c : b) {
          bits = (bits << 8) | static_cast<unsigned char>(c);
        }
        push_value(rt::new_float(std::bit_cast<double>(bits)), sizes::kFloat, kFloatText);
        break;
      }
      case 'X':
        text_payload(unsigned_le(4));
        break;
      case 0x8c:
        text_payload(unsigned_le(1));
        break;
      case 0x8d: {
        const uint64_t n = unsigned_le(8);
        if (n > static_cast<uint64_t>(PTRDIFF_MAX)) {
          limits_.fail("BINUNICODE8 exceeds system's maximum size of " +
                       std::to_string(PTRDIFF_MAX) + " bytes");
        }
        text_payload(n);
        break;
      }
      case 'V': {  // UNICODE: raw-unicode-escape text of protocol 0
        std::string_view line = in_.line();
        const uint64_t charged = sizes::text_size(line.size(), 4 * line.size(), false);
        limits_.charge(charged);
        push_text(rt::text_from_raw_unicode_escape(line.substr(0, line.size() - 1)), charged);
        break;
      }
      case 'S':
        string_line();
        break;
      case 'T':
      case 'U': {  // BINSTRING, SHORT_BINSTRING
        const int64_t n = op == 'U' ? static_cast<int64_t>(unsigned_le(1)) : signed32();
        if (n < 0) {
          limits_.fail("BINSTRING pickle has negative byte count");
        }
        ascii_text(in_.take(static_cast<size_t>(n)));
        break;
      }
      case 'B':
        bytes_payload(unsigned_le(4), false);
        break;
      case 'C':
        bytes_payload(unsigned_le(1), false);
        break;
      case 0x8e: {
        const uint64_t n = unsigned_le(8);
        if (n > static_cast<uint64_t>(PTRDIFF_MAX)) {
          limits_.fail("BINBYTES8 exceeds system's maximum size of " + std::to_string(PTRDIFF_MAX) +
                       " bytes");
        }
        bytes_payload(n, false);
        break;
      }
      case 0x96: {
        const uint64_t n = unsigned_le(8);
        if (n > static_cast<uint64_t>(PTRDIFF_MAX)) {
          limits_.fail("BYTEARRAY8 exceeds system's maximum size of " +
                       std::to_string(PTRDIFF_MAX) + " bytes");
        }
        bytes_payload(n, true);
        break;
      }
      case 0x97:  // NEXT_BUFFER
        limits_.fail(
            "pickle stream refers to out-of-band data but no *buffers* argument was given");
      case 0x98:  // READONLY_BUFFER
        readonly_buffer();
        break;
      case ')':
        tuple_from(stack_.size());
        break;
      case 0x85:
      case 0x86:
      case 0x87: {  // TUPLE1, TUPLE2, TUPLE3
        const auto n = static_cast<size_t>(op - 0x84);
        if (stack_.size() < n || stack_.size() - n < fence()) {
          underflow();
        }
        tuple_from(stack_.size() - n);
        break;
      }
      case 't':
        tuple_from(marker());
        break;
      case ']':
        limits_.charge(sizes::kList);
        push(container(Kind::kList, rt::new_list(), 1, false, 2));
        break;
      case 'l':
        list_from(marker());
        break;
      case '}':
        limits_.charge(sizes::kDict);
        push(container(Kind::kDict, rt::new_dict(), 1, false, 2));
        break;
      case 'd':
        dict_from(marker());
        break;
      case 0x8f:  // EMPTY_SET
        limits_.charge(sizes::kSet);
        push(container(Kind::kSet, rt::new_set(), 1, false, 5));
        break;
      case 0x91:
        frozenset_from(marker());
        break;
      case 'a':  // APPEND
        if (stack_.size() < 1 || stack_.size() - 1 <= fence()) {
          underflow();
        }
        append(stack_.size() - 1);
        break;
      case 'e':
        append(marker());
        break;
      case 's':  // SETITEM
        if (stack_.size() < 2) {
          underflow();
        }
        set_items(stack_.size() - 2);
        break;
      case 'u':
        set_items(marker());
        break;
      case 0x90:
        add_items(marker());
        break;
      case 'c': {  // GLOBAL
        std::string_view module = in_.line();
        if (module.size() < 2) {
          in_.truncated();
        }
        py::object m = rt::text_from_utf8(module.substr(0, module.size() - 1), "strict");
        std::string_view name = in_.line();
        if (name.size() < 2) {
          in_.truncated();
        }
        py::object n = rt::text_from_utf8(name.substr(0, name.size() - 1), "strict");
        global(std::move(m), std::move(n));
        break;
      }
      case 0x93: {  // STACK_GLOBAL
        Slot name = pop();
        Slot module = pop();
        if (!module.obj || !name.obj || module.kind == Kind::kLazyBytes ||
            name.kind == Kind::kLazyBytes || !rt::is_exact_text(module.obj) ||
            !rt::is_exact_text(name.obj)) {
          limits_.fail("STACK_GLOBAL requires str");
        }
        global(module.obj, name.obj);
        break;
      }
      case 'i': {  // INST
        std::string_view module = in_.line();
        py::object m = rt::text_from_utf8(module.substr(0, module.size() - 1), "strict");
        std::string_view name = in_.line();
        py::object n = rt::text_from_utf8(name.substr(0, name.size() - 1), "strict");
        std::string_view mv;
        std::string_view nv;
        if (!rt::utf8_view(m, mv) || !rt::utf8_view(n, nv) || !allowed_global(mv, nv)) {
          global(std::move(m), std::move(n));
        }
        limits_.refuse("pickle instruction INST is forbidden");
      }
      case 'o':
        limits_.refuse("pickle instruction OBJ is forbidden");
      case 0x81:
        limits_.refuse("pickle instruction NEWOBJ is forbidden");
      case 0x92:
        limits_.refuse("pickle instruction NEWOBJ_EX is forbidden");
      case 'P':
      case 'Q':  // PERSID, BINPERSID: pickle.load has no persistent_load
        limits_.fail(compat::no_persistent_load_text());
      case 0x82:
      case 0x83:
      case 0x84: {  // EXT1, EXT2, EXT4: never answered, whatever copyreg holds
        const int64_t code =
            op == 0x84 ? signed32() : static_cast<int64_t>(unsigned_le(op == 0x82 ? 1 : 2));
        limits_.refuse("extension code " + std::to_string(code) + " is forbidden");
      }
      case 'R':
        reduce();
        break;
      case 'b':
        build();
        break;
      case 'g':
      case 'p': {  // GET, PUT (decimal index)
        std::string_view line = in_.line();
        if (line.size() < 2) {
          in_.truncated();
        }
        if (op == 'p' && stack_.size() <= fence()) {
          underflow();
        }
        py::object key = rt::int_from_text(std::string(line), 10);
        long long index = 0;
        if (!rt::small_int_value(key, index)) {
          rt::raise(PyExc_OverflowError, "Python int too large to convert to C ssize_t");
        }
        if (index < 0) {
          if (op == 'p') {
            rt::raise(PyExc_ValueError, "negative PUT argument");
          }
          limits_.fail("Memo value not found at index " + std::to_string(index));
        }
        if (op == 'g') {
          memo_get(static_cast<uint64_t>(index));
        } else {
          memo_put(static_cast<uint64_t>(index));
        }
        break;
      }
      case 'h':
        memo_get(unsigned_le(1));
        break;
      case 'j':
        memo_get(unsigned_le(4));
        break;
      case 'q':
        memo_put(unsigned_le(1));
        break;
      case 'r':
        memo_put(unsigned_le(4));
        break;
      case 0x94:  // MEMOIZE
        memo_put(memo_len_);
        break;
      default: {
        const auto c = static_cast<unsigned char>(op);
        char text[32];
        if (c >= 0x20 && c <= 0x7e && c != '\'' && c != '\\') {
          std::snprintf(text, sizeof text, "invalid load key, '%c'.", c);
        } else {
          std::snprintf(text, sizeof text, "invalid load key, '\\x%02x'.", c);
        }
        limits_.fail(text);
      }
    }
  }
}

}  // namespace

void Limits::refuse(const std::string& reason) const {
  rt::raise(rt::call(error_, py::str(reason)));
}

void Limits::too_deep() const {
  refuse("nesting deeper than " + std::to_string(kMaxNesting) + " levels is forbidden");
}

void Limits::holds_itself() const {
  refuse("an object that holds itself, or is used before it is complete, is forbidden");
}

void Limits::too_much() const {
  refuse("asking for more than " + std::to_string(allowance_) + " bytes of memory is forbidden");
}

py::object load_record(py::handle file, py::handle error) {
  Machine machine(file, error);
  return machine.run();
}

}  // namespace orvane::utils
