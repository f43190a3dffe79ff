// The pickle reader's check of a stream: the stream is walked instruction by
// instruction as the unpickler will run it, with a small stand-in for every
// object (its kind, how deep it nests, how much memory it holds, and for small
// texts, numbers and tuples their value). The unpickler is given no byte of
// an instruction before the instruction has passed; a refusal anywhere in
// the stream is the answer, as if the whole stream had been walked first.
//
// numpy's dtypes and arrays are the only objects whose state a record sets
// (BUILD): a dtype's state is accepted only when it is exactly the state numpy
// gives the dtype its own constructor makes from the description in that
// state, so the item layout and flags are always numpy's own; an array's state
// only in the form numpy writes (an object array's elements as a list of
// exactly its size), each once, before the object is used.
#include "analysis/utils/pickle_check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/protocol.hpp"

namespace orvane::utils {

namespace {

namespace py = pybind11;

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

// Analysis records nest a handful of levels (record, section, axis, entry,
// list). Slices and numpy object arrays free what they hold one level inside
// the next on the C stack, so a chain of a million of them overflows it; no
// record comes near this depth.
constexpr uint32_t kMaxNesting = 256;
// A record asks for little memory beyond its own bytes: an array as much as
// its data in the file, an object array one 8-byte pointer per element of at
// least one byte. A file may ask for 16 times its size, and 64 MiB more for
// its small objects and numpy's empty starting arrays, and no more.
constexpr uint64_t kAskPerFileByte = 16;
constexpr uint64_t kAskSlack = uint64_t{64} << 20;
// Values kept for reading back numpy's states: texts and bytes up to this
// length, containers up to this many entries (dtype descriptions are small).
constexpr size_t kKeepText = 256;
constexpr size_t kKeepItems = 4096;
// The most entries kept in all (their offsets are 32-bit).
constexpr size_t kMaxPool = size_t{1} << 30;
// numpy's dtype flag for structures laid out with alignment.
constexpr long kAlignedStruct = 0x80;

enum class Kind : unsigned char {
  kNone,
  kBool,
  kInt,
  kBigInt,
  kFloat,
  kText,
  kBytes,
  kBytearray,
  kTuple,
  kList,
  kDict,
  kSet,
  kFrozenSet,
  kGlobal,
  kDtype,
  kArray,
  kScalar,
  kSlice,
  kValue,  // complex, date and time values
  kOrderedDict,
  kOther,
};

enum Flag : unsigned char {
  kBuilt = 1,    // dtype or array: its state is set, or it needs none
  kFrozen = 2,   // dict: a dtype's fields, never changed again
  kOpaque = 4,   // text or bytes: value not kept
  kPartial = 8,  // container: entries not all kept
};

struct Node {
  Kind kind = Kind::kOther;
  Role role = Role::kComplex;  // kGlobal
  unsigned char flags = 0;
  uint32_t height = 1;   // levels of objects, this one included
  uint32_t parents = 0;  // times taken into another object
  uint32_t extra = 0;    // index of its text or entries; a dtype's arguments
  int64_t value = 0;     // kInt, kBool
  uint64_t size = 0;     // bytes of its text or data; 8 per container slot
};

// The check ends at a byte: the end of STOP, of the first instruction the
// unpickler itself fails on, or the end of the stream.
struct Stop {
  size_t at;
};
// The next instruction reads beyond the bytes at hand, which do not end the
// stream.
struct NeedMore {};

// A UTF-8 text as a str, or a null object (no exception) when it is not UTF-8.
py::object text_object(std::string_view text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (!s) {
    PyErr_Clear();
  }
  return py::reinterpret_steal<py::object>(s);
}

// What the check needs of a dtype: numpy's own dtype, or null when not known.
struct DtypeInfo {
  py::object dtype;
  uint64_t itemsize = 0;
  bool object_kind = false;  // kind 'O'
  bool has_object = false;   // holds object items anywhere
  // The stream's description of it (its arguments and state), or empty.
  std::string key;
};

// Accepted dtype states by the stream's description of them, with numpy's
// dtype. Kept for the process (a record's few dtypes recur
// in every record); never freed, as the interpreter may be gone by then.
constexpr size_t kKeepVerdicts = 1024;
std::unordered_map<std::string, DtypeInfo>& verdicts() {
  static auto* kept = new std::unordered_map<std::string, DtypeInfo>();
  return *kept;
}

// The check's tables, kept between checks so that a check does not fault in
// fresh memory for them (checks that run at once take their own).
struct Scratch {
  std::vector<Node> nodes;
  std::vector<std::string_view> texts;
  std::vector<uint32_t> pool;  // the kept entries of containers
  std::vector<uint32_t> stack;
  std::vector<size_t> marks;
  std::vector<uint32_t> memo;

  size_t bytes() const {
    return nodes.capacity() * sizeof(Node) + texts.capacity() * sizeof(std::string_view) +
           (pool.capacity() + stack.capacity() + memo.capacity()) * sizeof(uint32_t) +
           marks.capacity() * sizeof(size_t);
  }
};
// The most memory kept between checks.
constexpr size_t kKeepScratch = size_t{64} << 20;
std::unique_ptr<Scratch> spare_scratch;

std::unique_ptr<Scratch> take_scratch() {
  std::unique_ptr<Scratch> s =
      spare_scratch ? std::move(spare_scratch) : std::make_unique<Scratch>();
  s->nodes.clear();
  s->texts.clear();
  s->pool.clear();
  s->stack.clear();
  s->marks.clear();
  s->memo.clear();
  return s;
}

}  // namespace

class Checker {
 public:
  Checker(py::handle error, uint64_t total)
      : error_(error),
        total_(total),
        allowance_(std::max(kAskSlack, kAskPerFileByte * total)),
        scratch_(take_scratch()),
        nodes_(scratch_->nodes),
        texts_(scratch_->texts),
        pool_(scratch_->pool),
        stack_(scratch_->stack),
        marks_(scratch_->marks),
        memo_(scratch_->memo) {
    nodes_.emplace_back();  // id 0: no object
  }
  ~Checker() {
    if (scratch_->bytes() <= kKeepScratch) {
      spare_scratch = std::move(scratch_);
    }
  }
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // Checks the whole instructions among `data`, the stream's bytes from
  // `base` on (the caller keeps them as long as the check).
  StreamCheck::Progress run(std::string_view data, uint64_t base, bool eof) {
    data_ = data;
    base_ = base;
    eof_ = eof || base + data.size() >= total_;
    pos_ = static_cast<size_t>(next_ - base);
    try {
      while (true) {
        if (in_frame_ && base_ + pos_ == frame_end_) {
          in_frame_ = false;
        }
        start_ = pos_;
        if (step()) {
          next_ = base_ + pos_;
          return {.checked = next_, .state = StreamCheck::kEnded};
        }
        if (skip_end_) {
          next_ = skip_end_;
          skip_end_ = 0;
          return {.checked = next_, .state = StreamCheck::kSkip};
        }
      }
    } catch (const Stop& stop) {
      skip_end_ = 0;
      next_ = base_ + stop.at;
      return {.checked = next_, .state = StreamCheck::kEnded};
    } catch (const NeedMore&) {
      skip_end_ = 0;
      next_ = base_ + start_;
      return {.checked = next_, .need = need_, .state = StreamCheck::kMore};
    }
  }

 private:
  // ----- reading the stream
  [[noreturn, gnu::cold, gnu::noinline]] void stop_here() const { throw Stop{pos_}; }
  [[noreturn, gnu::cold, gnu::noinline]] void truncated() const {
    // The unpickler is given the rest and fails on it with its own error.
    throw Stop{static_cast<size_t>(total_ - base_)};
  }
  // The bytes at hand end before `end` (relative, 0 when unknown).
  [[noreturn, gnu::cold, gnu::noinline]] void beyond(uint64_t end) {
    if (eof_ || (end && base_ + end > total_)) {
      truncated();
    }
    need_ = end ? base_ + end : 0;
    throw NeedMore{};
  }

  // Where the bytes an instruction may read end: the end of the bytes at
  // hand, or of the frame the instruction starts in (a frame is at hand whole).
  [[gnu::always_inline]] size_t limit() const {
    return in_frame_ ? static_cast<size_t>(frame_end_ - base_) : data_.size();
  }
  // An instruction reads past the end of its frame, or past the bytes at hand.
  [[noreturn, gnu::cold, gnu::noinline]] void past_end(uint64_t end) {
    if (in_frame_) {
      // The unpickler reads a frame as one block and the bytes after it from
      // the file: it would read such an instruction from other bytes than the
      // ones checked here.
      refuse("pickle exhausted before end of frame");
    }
    beyond(end);
  }

  [[gnu::always_inline]] const unsigned char* take(size_t n) {
    if (n > limit() - pos_) {
      past_end(pos_ + n);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
    pos_ += n;
    return p;
  }
  [[gnu::always_inline]] uint64_t unsigned_le(size_t n) {
    const unsigned char* p = take(n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      v |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return v;
  }
  [[gnu::always_inline]] int64_t signed32() {
    return static_cast<int32_t>(static_cast<uint32_t>(unsigned_le(4)));
  }
  std::string_view line() {
    size_t end = data_.find('\n', pos_);
    if (end == std::string_view::npos || end >= limit()) {
      past_end(0);
    }
    std::string_view text = data_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return text;
  }
  // The `n` bytes of a text or number. Those of a text too long to keep that
  // run beyond the bytes at hand are not read here: the instruction passes
  // with its length, and the bytes go from the file to the unpickler (an empty
  // view is returned).
  std::string_view payload(uint64_t n) {
    if (n > limit() - pos_) {
      if (!in_frame_ && !eof_ && n > kKeepText && n <= total_ - (base_ + pos_)) {
        skip_end_ = base_ + pos_ + n;
        pos_ = data_.size();
        return {};
      }
      past_end(n > total_ ? 0 : pos_ + n);
    }
    std::string_view bytes = data_.substr(pos_, n);
    pos_ += n;
    return bytes;
  }

  // ----- refusals
  [[noreturn, gnu::cold, gnu::noinline]] void refuse(const std::string& reason) const {
    rt::raise(rt::call(error_, py::str(reason)));
  }
  [[noreturn, gnu::cold, gnu::noinline]] void too_deep() const {
    refuse("nesting deeper than " + std::to_string(kMaxNesting) + " levels is forbidden");
  }
  [[noreturn, gnu::cold, gnu::noinline]] void too_much() const {
    refuse("asking for more than " + std::to_string(allowance_) + " bytes of memory is forbidden");
  }
  [[noreturn]] void refuse_form(const char* what) const {
    refuse(std::string(what) + " not in the form numpy writes is forbidden");
  }
  [[gnu::always_inline]] void ask(uint64_t bytes) {
    if (bytes <= allowance_ - asked_) {
      asked_ += bytes;
      return;
    }
    asked_ = allowance_ + 1;
    too_much();
  }

  // ----- objects
  [[gnu::always_inline]] Node& at(uint32_t id) { return nodes_[id]; }
  [[gnu::always_inline]] uint32_t make(Kind kind, uint32_t height = 1) {
    if (height > kMaxNesting) {
      too_deep();
    }
    Node n;
    n.kind = kind;
    n.height = height;
    nodes_.push_back(n);
    return static_cast<uint32_t>(nodes_.size() - 1);
  }
  uint32_t make_text(Kind kind, uint64_t n) {
    std::string_view value = payload(n);
    uint32_t id = make(kind);
    at(id).size = n;
    if (n <= kKeepText) {
      keep_text(id, value);
    } else {
      at(id).flags |= kOpaque;
    }
    return id;
  }
  // Keeps a copy of `value` (the bytes at hand go as the stream is read).
  void keep_text(uint32_t id, std::string_view value) {
    if (value.size() <= kKeepText) {
      if (value.size() > arena_left_) {
        arena_.push_back(std::make_unique_for_overwrite<char[]>(kArenaBlock));
        arena_at_ = arena_.back().get();
        arena_left_ = kArenaBlock;
      }
      if (!value.empty()) {
        std::memcpy(arena_at_, value.data(), value.size());
      }
      value = std::string_view(arena_at_, value.size());
      arena_at_ += value.size();
      arena_left_ -= value.size();
      at(id).extra = static_cast<uint32_t>(texts_.size());
      texts_.push_back(value);
    } else {
      at(id).flags |= kOpaque;
    }
  }
  bool text_of(uint32_t id, std::string_view& out) const {
    const Node& n = nodes_[id];
    if (n.flags & kOpaque) {
      return false;
    }
    out = texts_[n.extra];
    return true;
  }
  // Takes `child` into `parent`: the parent nests one level above it.
  void adopt(uint32_t parent, uint32_t child) {
    Node& c = at(child);
    c.parents++;
    uint32_t h = c.height + 1;
    Node& p = at(parent);
    if (h > p.height) {
      if (p.parents > 0) {
        // Grown after being taken into another object (a cycle, or a
        // container filled after use): its holders' depth is unknown.
        too_deep();
      }
      if (h > kMaxNesting) {
        too_deep();
      }
      p.height = h;
    }
  }
  // A container of `items`, entries kept while few: in the pool from its
  // `extra` on, room for `value` of them there.
  uint32_t make_container(Kind kind, const uint32_t* items, size_t count) {
    uint32_t id = make(kind);
    at(id).extra = static_cast<uint32_t>(std::min<size_t>(pool_.size(), UINT32_MAX));
    add_entries(id, items, count);
    return id;
  }
  void add_entries(uint32_t id, const uint32_t* items, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      adopt(id, items[i]);
    }
    Node& n = at(id);
    const size_t kept = static_cast<size_t>(n.size / 8);
    n.size += 8 * static_cast<uint64_t>(count);
    if (n.flags & kPartial) {
      return;
    }
    if (kept + count > kKeepItems || pool_.size() >= kMaxPool) {
      n.flags |= kPartial;
      return;
    }
    size_t room = static_cast<size_t>(n.value);
    if (kept + count > room) {
      if (n.extra + room == pool_.size()) {
        // the last in the pool: it grows where it is
        pool_.resize(n.extra + kept);
        pool_.insert(pool_.end(), items, items + count);
        n.value = static_cast<int64_t>(kept + count);
        return;
      } else {
        // moved to the end with room to grow
        const size_t from = n.extra;
        room = std::max<size_t>(2 * (kept + count), 4);
        n.extra = static_cast<uint32_t>(pool_.size());
        pool_.resize(pool_.size() + room);
        std::copy_n(pool_.begin() + static_cast<ptrdiff_t>(from), kept,
                    pool_.begin() + static_cast<ptrdiff_t>(n.extra));
      }
      n.value = static_cast<int64_t>(room);
    }
    std::copy_n(items, count, pool_.begin() + static_cast<ptrdiff_t>(n.extra + kept));
  }
  std::optional<std::span<const uint32_t>> entries(uint32_t id) const {
    const Node& n = nodes_[id];
    const bool container = n.kind == Kind::kTuple || n.kind == Kind::kList ||
                           n.kind == Kind::kDict || n.kind == Kind::kSet ||
                           n.kind == Kind::kFrozenSet;
    if (!container || (n.flags & kPartial)) {
      return std::nullopt;
    }
    return std::span<const uint32_t>(pool_.data() + n.extra, static_cast<size_t>(n.size / 8));
  }

  // ----- the unpickler's stack
  [[gnu::always_inline]] void push(uint32_t id) { stack_.push_back(id); }
  [[gnu::always_inline]] uint32_t pop() {
    if (stack_.size() <= fence_) {
      stop_here();
    }
    uint32_t id = stack_.back();
    stack_.pop_back();
    return id;
  }
  [[gnu::always_inline]] uint32_t top() const { return stack_.back(); }
  size_t marker() {
    if (marks_.empty()) {
      stop_here();
    }
    size_t mark = marks_.back();
    marks_.pop_back();
    fence_ = marks_.empty() ? 0 : marks_.back();
    return mark;
  }
  // The entries from `mark` up: taken off the stack into a new container.
  uint32_t pop_into(Kind kind, size_t mark) {
    if (mark < fence_ || mark > stack_.size()) {
      stop_here();
    }
    uint32_t id = make_container(kind, stack_.data() + mark, stack_.size() - mark);
    stack_.resize(mark);
    return id;
  }
  [[gnu::always_inline]] void memo_put(uint64_t index) {
    if (stack_.size() <= fence_) {
      stop_here();
    }
    if (index == memo_.size()) {
      // The unpickler's memo table grows to twice the index, 8 bytes a slot.
      ask(16);
      memo_.push_back(0);
    } else if (index > memo_.size()) {
      ask(16 * (index + 1 - memo_.size()));
      memo_.resize(index + 1, 0);
    }
    if (memo_[index] == 0) {
      memo_len_++;
    }
    memo_[index] = top();
  }
  [[gnu::always_inline]] void memo_get(uint64_t index) {
    if (index >= memo_.size() || memo_[index] == 0) {
      stop_here();
    }
    push(memo_[index]);
  }
  static bool decimal(std::string_view text, uint64_t& out) {
    if (text.empty() || text.size() > 18) {
      return false;
    }
    uint64_t v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') {
        return false;
      }
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
  }
  [[gnu::always_inline]] uint32_t make_int(int64_t v) {
    uint32_t id = make(Kind::kInt);
    at(id).value = v;
    return id;
  }

  // One instruction; true at STOP.
  bool step();
  void global(std::string_view module, std::string_view name);
  void reduce();
  void build();
  void set_items(size_t mark);
  void append(size_t mark);

  // ----- numpy
  py::object numpy();
  py::object value_of(uint32_t id);
  const DtypeInfo& dtype_of(uint32_t id);
  DtypeInfo info(py::object dtype, std::string key);
  bool key_of(uint32_t id, std::string& out) const;
  void check_dtype_state(uint32_t target, uint32_t state, const char* what);
  py::object rebuild_dtype(py::handle args, py::handle state);
  // A shape: the entries of a tuple of sizes.
  using Shape = std::span<const uint32_t>;
  bool shape_of(uint32_t id, Shape& shape) const;
  uint64_t elements(Shape shape);

  py::handle error_;
  uint64_t total_;  // bytes of the stream at most
  uint64_t allowance_;
  uint64_t asked_ = 0;
  // The bytes at hand: the stream's from base_ on, the last of it when eof_.
  std::string_view data_;
  uint64_t base_ = 0;
  bool eof_ = false;
  // Within data_: the instruction being read and where its reading is.
  size_t pos_ = 0;
  size_t start_ = 0;
  uint64_t next_ = 0;      // where the next instruction starts in the stream
  uint64_t need_ = 0;      // what an instruction that needs more needs, or 0
  uint64_t skip_end_ = 0;  // end of a text left to the file, or 0
  bool in_frame_ = false;
  uint64_t frame_end_ = 0;  // in the stream
  std::unique_ptr<Scratch> scratch_;
  std::vector<Node>& nodes_;
  std::vector<std::string_view>& texts_;
  std::vector<uint32_t>& pool_;
  std::vector<uint32_t>& stack_;
  std::vector<size_t>& marks_;
  std::vector<uint32_t>& memo_;
  // The kept texts' bytes, in blocks that never move.
  static constexpr size_t kArenaBlock = size_t{64} << 10;
  std::vector<std::unique_ptr<char[]>> arena_;
  char* arena_at_ = nullptr;
  size_t arena_left_ = 0;
  size_t fence_ = 0;
  size_t memo_len_ = 0;
  py::object numpy_;
  // What the check knows of each dtype: a dtype's `value` is its place here, plus one.
  std::deque<DtypeInfo> dtypes_;
  void set_dtype(uint32_t id, DtypeInfo info) {
    Node& n = at(id);
    if (n.value > 0) {
      dtypes_[static_cast<size_t>(n.value - 1)] = std::move(info);
    } else {
      dtypes_.push_back(std::move(info));
      n.value = static_cast<int64_t>(dtypes_.size());
    }
  }
};

bool Checker::step() {
  const unsigned char op = *take(1);
  switch (op) {
    case 0x80: {  // PROTO
      if (*take(1) > 5) {
        stop_here();
      }
      return false;
    }
    case 0x95: {  // FRAME: the frame's bytes are read as the stream
      if (in_frame_) {
        refuse("beginning of a new frame before end of current frame");
      }
      uint64_t n = unsigned_le(8);
      if (n > data_.size() - pos_) {
        // a frame is checked with all of it at hand
        beyond(n > total_ ? 0 : pos_ + n);
      }
      if (n > 0) {
        in_frame_ = true;
        frame_end_ = base_ + pos_ + n;
      }
      return false;
    }
    case '.':  // STOP
      if (stack_.size() <= fence_) {
        stop_here();
      }
      return true;
    case '(':  // MARK
      marks_.push_back(stack_.size());
      fence_ = stack_.size();
      return false;
    case '0':  // POP: a mark at the top goes first
      if (!marks_.empty() && marks_.back() == stack_.size()) {
        marks_.pop_back();
        fence_ = marks_.empty() ? 0 : marks_.back();
      } else {
        pop();
      }
      return false;
    case '1': {  // POP_MARK
      size_t mark = marker();
      if (mark < stack_.size()) {
        stack_.resize(mark);
      }
      return false;
    }
    case '2':  // DUP
      if (stack_.size() <= fence_) {
        stop_here();
      }
      push(top());
      return false;
    case 'N':
      push(make(Kind::kNone));
      return false;
    case 0x88:
    case 0x89: {  // NEWTRUE, NEWFALSE
      uint32_t id = make(Kind::kBool);
      at(id).value = op == 0x88;
      push(id);
      return false;
    }
    case 'J':
      push(make_int(signed32()));
      return false;
    case 'K':
      push(make_int(static_cast<int64_t>(unsigned_le(1))));
      return false;
    case 'M':
      push(make_int(static_cast<int64_t>(unsigned_le(2))));
      return false;
    case 0x8a:
    case 0x8b: {  // LONG1, LONG4
      int64_t n = op == 0x8a ? static_cast<int64_t>(unsigned_le(1)) : signed32();
      if (n < 0) {
        stop_here();
      }
      std::string_view bytes = payload(static_cast<uint64_t>(n));
      if (n == 0 || n > 8) {
        push(n == 0 ? make_int(0) : make(Kind::kBigInt));
        return false;
      }
      uint64_t v = 0;
      for (size_t i = 0; i < bytes.size(); ++i) {
        v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
      }
      if (n < 8 && (static_cast<unsigned char>(bytes.back()) & 0x80)) {
        v |= ~uint64_t{0} << (8 * n);  // sign-extend
      }
      push(make_int(static_cast<int64_t>(v)));
      return false;
    }
    case 'I': {  // INT: "00" and "01" are the booleans
      std::string_view text = line();
      if (text == "00" || text == "01") {
        uint32_t id = make(Kind::kBool);
        at(id).value = text == "01";
        push(id);
        return false;
      }
      bool negative = !text.empty() && text[0] == '-';
      uint64_t v = 0;
      if (decimal(negative ? text.substr(1) : text, v)) {
        push(make_int(negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v)));
      } else {
        push(make(Kind::kBigInt));  // or an error of the unpickler's own
      }
      return false;
    }
    case 'L':  // LONG
      line();
      push(make(Kind::kBigInt));
      return false;
    case 'F':
      line();
      push(make(Kind::kFloat));
      return false;
    case 'G':
      take(8);
      push(make(Kind::kFloat));
      return false;
    case 'X':
    case 0x8c:
    case 0x8d: {  // BINUNICODE, SHORT_BINUNICODE, BINUNICODE8
      uint64_t n = unsigned_le(op == 0x8c ? 1 : op == 'X' ? 4 : 8);
      push(make_text(Kind::kText, n));
      return false;
    }
    case 'V': {  // UNICODE: raw-unicode-escape text of protocol 0
      std::string_view raw = line();
      uint32_t id = make(Kind::kText);
      at(id).size = raw.size();
      at(id).flags |= kOpaque;
      if (raw.size() <= kKeepText) {
        py::object text = py::reinterpret_steal<py::object>(PyUnicode_DecodeRawUnicodeEscape(
            raw.data(), static_cast<Py_ssize_t>(raw.size()), nullptr));
        Py_ssize_t size = 0;
        const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.ptr(), &size) : nullptr;
        if (!utf8) {
          PyErr_Clear();
          stop_here();  // the unpickler fails on it with its own error
        }
        at(id).flags &= static_cast<unsigned char>(~kOpaque);
        keep_text(id, std::string_view(utf8, static_cast<size_t>(size)));
      }
      push(id);
      return false;
    }
    case 'S': {  // STRING: a quoted Python 2 text
      std::string_view raw = line();
      uint32_t id = make(Kind::kText);
      at(id).size = raw.size();
      at(id).flags |= kOpaque;
      push(id);
      return false;
    }
    case 'T':
    case 'U': {  // BINSTRING, SHORT_BINSTRING
      int64_t n = op == 'U' ? static_cast<int64_t>(unsigned_le(1)) : signed32();
      if (n < 0) {
        stop_here();
      }
      payload(static_cast<uint64_t>(n));
      uint32_t id = make(Kind::kText);
      at(id).size = static_cast<uint64_t>(n);
      at(id).flags |= kOpaque;
      push(id);
      return false;
    }
    case 'B':
    case 'C':
    case 0x8e: {  // BINBYTES, SHORT_BINBYTES, BINBYTES8
      uint64_t n = unsigned_le(op == 'C' ? 1 : op == 'B' ? 4 : 8);
      push(make_text(Kind::kBytes, n));
      return false;
    }
    case 0x96: {  // BYTEARRAY8
      uint64_t n = unsigned_le(8);
      push(make_text(Kind::kBytearray, n));
      return false;
    }
    case ')':
    case 0x85:
    case 0x86:
    case 0x87: {  // EMPTY_TUPLE, TUPLE1, TUPLE2, TUPLE3
      size_t n = op == ')' ? 0 : static_cast<size_t>(op - 0x84);
      if (stack_.size() < n) {
        stop_here();
      }
      push(pop_into(Kind::kTuple, stack_.size() - n));
      return false;
    }
    case 't':
      push(pop_into(Kind::kTuple, marker()));
      return false;
    case ']':
      push(make_container(Kind::kList, nullptr, 0));
      return false;
    case 'l':
      push(pop_into(Kind::kList, marker()));
      return false;
    case '}':
      push(make_container(Kind::kDict, nullptr, 0));
      return false;
    case 'd': {
      size_t mark = marker();
      if (mark > stack_.size() || (stack_.size() - mark) % 2 != 0) {
        stop_here();
      }
      push(pop_into(Kind::kDict, mark));
      return false;
    }
    case 0x8f:  // EMPTY_SET
      push(make_container(Kind::kSet, nullptr, 0));
      return false;
    case 0x91:  // FROZENSET
      push(pop_into(Kind::kFrozenSet, marker()));
      return false;
    case 'a':  // APPEND
      if (stack_.size() < 2 || stack_.size() - 1 <= fence_) {
        stop_here();
      }
      append(stack_.size() - 1);
      return false;
    case 'e':  // APPENDS
      append(marker());
      return false;
    case 's':  // SETITEM
      if (stack_.size() < 2) {
        stop_here();
      }
      set_items(stack_.size() - 2);
      return false;
    case 'u':  // SETITEMS
      set_items(marker());
      return false;
    case 0x90: {  // ADDITEMS
      size_t mark = marker();
      if (mark > stack_.size() || mark <= fence_) {
        stop_here();
      }
      if (mark == stack_.size()) {
        return false;
      }
      uint32_t target = stack_[mark - 1];
      if (at(target).kind != Kind::kSet) {
        stop_here();
      }
      add_entries(target, stack_.data() + mark, stack_.size() - mark);
      stack_.resize(mark);
      return false;
    }
    case 'c': {  // GLOBAL
      std::string_view module = line();
      std::string_view name = line();
      global(module, name);
      return false;
    }
    case 0x93: {  // STACK_GLOBAL
      uint32_t name = pop();
      uint32_t module = pop();
      std::string_view m;
      std::string_view n;
      if (at(module).kind != Kind::kText || at(name).kind != Kind::kText || !text_of(module, m) ||
          !text_of(name, n)) {
        stop_here();
      }
      global(m, n);
      return false;
    }
    case 'i': {  // INST
      std::string_view module = line();
      std::string_view name = line();
      if (!allowed_global(module, name)) {
        global(module, name);
      }
      refuse("pickle instruction INST is forbidden");
    }
    case 'o':
      refuse("pickle instruction OBJ is forbidden");
    case 0x81:
      refuse("pickle instruction NEWOBJ is forbidden");
    case 0x92:
      refuse("pickle instruction NEWOBJ_EX is forbidden");
    case 0x82:
    case 0x83:
    case 0x84: {  // EXT1, EXT2, EXT4: never answered, whatever copyreg holds
      int64_t code =
          op == 0x84 ? signed32() : static_cast<int64_t>(unsigned_le(op == 0x82 ? 1 : 2));
      refuse("extension code " + std::to_string(code) + " is forbidden");
    }
    case 'R':
      reduce();
      return false;
    case 'b':
      build();
      return false;
    case 'g':
    case 'p': {  // GET, PUT (decimal index)
      uint64_t index = 0;
      if (!decimal(line(), index)) {
        stop_here();
      }
      if (op == 'g') {
        memo_get(index);
      } else {
        memo_put(index);
      }
      return false;
    }
    case 'h':
      memo_get(unsigned_le(1));
      return false;
    case 'j':
      memo_get(unsigned_le(4));
      return false;
    case 'q':
      memo_put(unsigned_le(1));
      return false;
    case 'r': {
      int64_t index = signed32();
      if (index < 0) {
        stop_here();
      }
      memo_put(static_cast<uint64_t>(index));
      return false;
    }
    case 0x94:  // MEMOIZE
      memo_put(memo_len_);
      return false;
    case 'P':  // PERSID: the reader has no persistent ids
      line();
      stop_here();
    default:  // BINPERSID, out-of-band buffers, unknown instructions
      stop_here();
  }
}

void Checker::global(std::string_view module, std::string_view name) {
  const Allowed* entry = allowed_global(module, name);
  if (!entry) {
    py::object m = text_object(module);
    py::object n = text_object(name);
    if (!m || !n) {
      stop_here();  // not UTF-8: the unpickler fails on it with its own error
    }
    rt::raise(rt::call(error_, py::str("global '{}.{}' is forbidden").format(m, n)));
  }
  uint32_t id = make(Kind::kGlobal);
  at(id).role = entry->role;
  push(id);
}

void Checker::append(size_t mark) {
  if (mark > stack_.size() || mark <= fence_) {
    stop_here();
  }
  if (mark == stack_.size()) {
    return;
  }
  uint32_t target = stack_[mark - 1];
  if (at(target).kind != Kind::kList) {
    stop_here();  // the unpickler calls its extend or append, as it finds them
  }
  add_entries(target, stack_.data() + mark, stack_.size() - mark);
  stack_.resize(mark);
}

void Checker::set_items(size_t mark) {
  if (mark > stack_.size() || mark <= fence_) {
    stop_here();
  }
  if (mark == stack_.size()) {
    return;
  }
  if ((stack_.size() - mark) % 2 != 0) {
    stop_here();
  }
  uint32_t target = stack_[mark - 1];
  Node& t = at(target);
  if (t.kind != Kind::kDict && t.kind != Kind::kOrderedDict) {
    stop_here();  // the unpickler sets the items through the object's own protocol
  }
  if (t.flags & kFrozen) {
    refuse("changing the fields of a numpy dtype is forbidden");
  }
  if (t.kind == Kind::kOrderedDict) {
    for (size_t i = mark; i < stack_.size(); ++i) {
      adopt(target, stack_[i]);
    }
    at(target).size += 8 * (stack_.size() - mark);
  } else {
    add_entries(target, stack_.data() + mark, stack_.size() - mark);
  }
  stack_.resize(mark);
}

// ----- values and numpy

py::object Checker::numpy() {
  if (!numpy_) {
    numpy_ = rt::steal(PyImport_ImportModule("numpy"));
  }
  return numpy_;
}

const rt::Name dtype_name("dtype");
const rt::Name reduce_name("__reduce__");
const rt::Name hasobject_name("hasobject");
const rt::Name itemsize_name("itemsize");
const rt::Name kind_name("kind");
const rt::Keywords align_keyword{"align"};
const rt::Keywords metadata_keyword{"metadata"};

// The value of a small object of the stream as the unpickler will build it,
// or a null object when the check does not know it.
py::object Checker::value_of(uint32_t id) {
  const Node& n = at(id);
  switch (n.kind) {
    case Kind::kNone:
      return py::none();
    case Kind::kBool:
      return py::bool_(n.value != 0);
    case Kind::kInt:
      return rt::steal(PyLong_FromLongLong(n.value));
    case Kind::kText: {
      std::string_view t;
      if (!text_of(id, t)) {
        return py::object();
      }
      return rt::steal(
          PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "surrogatepass"));
    }
    case Kind::kBytes: {
      std::string_view t;
      if (!text_of(id, t)) {
        return py::object();
      }
      return py::bytes(t.data(), t.size());
    }
    case Kind::kTuple:
    case Kind::kList:
    case Kind::kDict: {
      const auto items = entries(id);
      if (!items) {
        return py::object();
      }
      std::vector<py::object> values;
      values.reserve(items->size());
      for (uint32_t item : *items) {
        values.push_back(value_of(item));
        if (!values.back()) {
          return py::object();
        }
      }
      if (n.kind == Kind::kDict) {
        py::dict d;
        for (size_t i = 0; i + 1 < values.size(); i += 2) {
          rt::setitem(d, values[i], values[i + 1]);
        }
        return d;
      }
      py::list l(values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        PyList_SET_ITEM(l.ptr(), static_cast<Py_ssize_t>(i), values[i].release().ptr());
      }
      if (n.kind == Kind::kList) {
        return l;
      }
      return rt::steal(PyList_AsTuple(l.ptr()));
    }
    case Kind::kDtype:
      return dtype_of(id).dtype;
    default:
      return py::object();
  }
}

DtypeInfo Checker::info(py::object dtype, std::string key) {
  DtypeInfo i;
  if (dtype) {
    i.itemsize = rt::getattr(dtype, itemsize_name).cast<uint64_t>();
    i.object_kind = py::str(rt::getattr(dtype, kind_name)).cast<std::string>() == "O";
    i.has_object = rt::truth(rt::getattr(dtype, hasobject_name));
  }
  i.dtype = std::move(dtype);
  i.key = std::move(key);
  return i;
}

// The dtype the stream's dtype `id` is: numpy's own, from its arguments, or
// the one checked when its state was set.
const DtypeInfo& Checker::dtype_of(uint32_t id) {
  if (at(id).value > 0) {
    return dtypes_[static_cast<size_t>(at(id).value - 1)];
  }
  py::object made;
  py::object args = value_of(at(id).extra);
  if (args && PyTuple_Check(args.ptr())) {
    made = rt::steal(PyObject_Call(rt::getattr(numpy(), dtype_name).ptr(), args.ptr(), nullptr));
    if (!made) {
      PyErr_Clear();
    }
  }
  set_dtype(id, info(std::move(made), std::string()));
  return dtypes_[static_cast<size_t>(at(id).value - 1)];
}

namespace {

void put_u64(std::string& out, uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}

}  // namespace

// Appends to `out` a description of the value of `id` that tells apart every
// two values the check would build differently; false when the check does
// not know the value.
bool Checker::key_of(uint32_t id, std::string& out) const {
  const Node& n = nodes_[id];
  switch (n.kind) {
    case Kind::kNone:
      out += 'N';
      return true;
    case Kind::kBool:
      out += n.value ? 't' : 'f';
      return true;
    case Kind::kInt:
      out += 'I';
      put_u64(out, static_cast<uint64_t>(n.value));
      return true;
    case Kind::kText:
    case Kind::kBytes: {
      std::string_view t;
      if (!text_of(id, t)) {
        return false;
      }
      out += n.kind == Kind::kText ? 'T' : 'Y';
      put_u64(out, t.size());
      out.append(t);
      return true;
    }
    case Kind::kTuple:
    case Kind::kList:
    case Kind::kDict: {
      const auto items = entries(id);
      if (!items) {
        return false;
      }
      out += n.kind == Kind::kTuple ? 'U' : n.kind == Kind::kList ? 'L' : 'D';
      put_u64(out, items->size());
      for (uint32_t item : *items) {
        if (!key_of(item, out)) {
          return false;
        }
      }
      return true;
    }
    case Kind::kDtype: {
      if (n.flags & kBuilt) {
        if (n.value <= 0) {
          return false;
        }
        const std::string& key = dtypes_[static_cast<size_t>(n.value - 1)].key;
        if (key.empty()) {
          return false;
        }
        out += 'P';
        put_u64(out, key.size());
        out.append(key);
        return true;
      }
      out += 'Q';
      return key_of(n.extra, out);
    }
    default:
      return false;
  }
}

// A dtype's state (`state`, set on the dtype `target`): accepted only when it
// is exactly the state numpy gives the dtype its own constructor makes from
// the description in it.
void Checker::check_dtype_state(uint32_t target, uint32_t state, const char* what) {
  std::string key;
  const bool keyed = key_of(at(target).extra, key) && (key += '|', key_of(state, key));
  if (keyed) {
    auto found = verdicts().find(key);
    if (found != verdicts().end()) {
      set_dtype(target, found->second);
      return;
    }
  }
  auto refused = [&] { refuse_form(what); };
  py::object args = value_of(at(target).extra);
  py::object value = value_of(state);
  if (!args || !value || !PyTuple_Check(args.ptr()) || PyTuple_GET_SIZE(args.ptr()) < 1 ||
      !PyUnicode_Check(PyTuple_GET_ITEM(args.ptr(), 0)) || !PyTuple_Check(value.ptr())) {
    refused();
  }
  py::object honest;
  try {
    honest = rebuild_dtype(args, value);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) {
      throw;
    }
  }
  if (!honest) {
    refused();
  }
  // numpy's own pickle of that dtype must be exactly the stream's.
  py::object own = rt::call_method(honest, reduce_name);
  if (!rt::equals(rt::getitem(own, 1), args) || !rt::equals(rt::getitem(own, 2), value)) {
    refused();
  }
  DtypeInfo made = info(std::move(honest), keyed ? key : std::string());
  if (keyed && verdicts().size() < kKeepVerdicts) {
    verdicts().emplace(key, made);
  }
  set_dtype(target, std::move(made));
}

// The dtype numpy's own constructor makes from the description a dtype state
// carries (its fields, subarray, or size and unit); everything else of the
// state is numpy's to work out.
py::object Checker::rebuild_dtype(py::handle args, py::handle state) {
  py::object dtype = rt::getattr(numpy(), dtype_name);
  const Py_ssize_t n = PyTuple_GET_SIZE(state.ptr());
  if (n != 8 && n != 9) {
    return py::object();
  }
  auto item = [&](Py_ssize_t i) { return rt::borrow(PyTuple_GET_ITEM(state.ptr(), i)); };
  py::object endian = item(1);
  py::object subarray = item(2);
  py::object names = item(3);
  py::object fields = item(4);
  py::object elsize = item(5);
  py::object flags = item(7);
  py::object metadata = n == 9 ? item(8) : py::none();
  py::object made;
  if (!names.is_none()) {
    if (!PyTuple_Check(names.ptr()) || !PyDict_Check(fields.ptr()) || !PyLong_Check(flags.ptr())) {
      return py::object();
    }
    py::list formats;
    py::list offsets;
    py::list titles;
    for (py::handle name : names) {
      py::object field = rt::getitem(fields, name);
      if (!PyTuple_Check(field.ptr()) || PyTuple_GET_SIZE(field.ptr()) < 2) {
        return py::object();
      }
      formats.append(rt::getitem(field, 0));
      offsets.append(rt::getitem(field, 1));
      titles.append(PyTuple_GET_SIZE(field.ptr()) > 2 ? rt::getitem(field, 2) : py::none());
    }
    py::dict spec;
    spec["names"] = rt::steal(PySequence_List(names.ptr()));
    spec["formats"] = formats;
    spec["offsets"] = offsets;
    spec["titles"] = titles;
    spec["itemsize"] = elsize;
    bool aligned = (PyLong_AsLong(flags.ptr()) & kAlignedStruct) != 0;
    made = rt::call_with_keywords<2>(dtype, align_keyword, {spec, py::bool_(aligned)});
  } else if (!subarray.is_none()) {
    if (!PyTuple_Check(subarray.ptr()) || PyTuple_GET_SIZE(subarray.ptr()) != 2) {
      return py::object();
    }
    made = rt::call(dtype, subarray);
  } else {
    py::object typestr = rt::getitem(args, 0);
    py::object base = rt::call(dtype, typestr);
    std::string kind = py::str(rt::getattr(base, kind_name));
    std::string code = py::str(typestr);
    if (kind == "S" || kind == "U" || kind == "V") {
      long size = PyLong_AsLong(elsize.ptr());
      if (size < 0) {
        return py::object();
      }
      code = kind + std::to_string(kind == "U" ? size / 4 : size);
    } else if ((kind == "M" || kind == "m") && PyTuple_Check(metadata.ptr())) {
      py::object unit_data = rt::getitem(metadata, 1);
      py::object unit = rt::getitem(unit_data, 0);
      long count = PyLong_AsLong(rt::getitem(unit_data, 1).ptr());
      if (!PyBytes_Check(unit.ptr()) || count < 1) {
        return py::object();
      }
      std::string u(PyBytes_AS_STRING(unit.ptr()),
                    static_cast<size_t>(PyBytes_GET_SIZE(unit.ptr())));
      if (u != "generic") {
        code += "[" + (count != 1 ? std::to_string(count) : std::string()) + u + "]";
      }
      metadata = py::none();
    }
    std::string order = py::str(endian);
    made = rt::call(dtype, py::str((order == "<" || order == ">" ? order : std::string()) + code));
  }
  if (PyDict_Check(metadata.ptr())) {
    made = rt::call_with_keywords<2>(dtype, metadata_keyword, {made, metadata});
  }
  return made;
}

bool Checker::shape_of(uint32_t id, Shape& shape) const {
  if (nodes_[id].kind != Kind::kTuple) {
    return false;
  }
  const auto items = entries(id);
  if (!items || items->size() > rt::kMaxDims) {
    return false;
  }
  for (uint32_t item : *items) {
    const Node& n = nodes_[item];
    if (n.kind != Kind::kInt || n.value < 0) {
      return false;
    }
  }
  shape = *items;
  return true;
}

// How many elements `shape` holds, as much as the file may ask for at most.
uint64_t Checker::elements(Shape shape) {
  uint64_t count = 1;
  for (uint32_t d : shape) {
    if (nodes_[d].value == 0) {
      return 0;
    }
  }
  for (uint32_t id : shape) {
    const auto d = static_cast<uint64_t>(nodes_[id].value);
    if (count > allowance_ / d) {
      ask(allowance_ + 1);
    }
    count *= d;
  }
  return count;
}

void Checker::reduce() {
  uint32_t args = pop();
  uint32_t callable = pop();
  const Node& fn = at(callable);
  if (fn.kind != Kind::kGlobal || at(args).kind != Kind::kTuple) {
    stop_here();  // not callable, or arguments that are not a tuple: the unpickler fails
  }
  const Role role = fn.role;
  const auto items = entries(args);
  const size_t count = items ? items->size() : 0;
  auto arg = [&](size_t i) { return (*items)[i]; };
  uint32_t result = 0;
  switch (role) {
    case Role::kComplex:
    case Role::kDateOrTime:
    case Role::kSlice: {
      result = make(role == Role::kSlice ? Kind::kSlice : Kind::kValue);
      adopt(result, args);
      break;
    }
    case Role::kSet:
    case Role::kFrozenSet:
    case Role::kOrderedDict: {
      uint64_t copied = items && count > 0 ? at(arg(0)).size : 0;
      if (!items && at(args).size > 0) {
        copied = at(args).size;
      }
      ask(copied);
      result = make(role == Role::kSet         ? Kind::kSet
                    : role == Role::kFrozenSet ? Kind::kFrozenSet
                                               : Kind::kOrderedDict);
      at(result).size = copied;
      at(result).flags |= kPartial;
      if (items && count > 0) {
        at(result).height = std::max<uint32_t>(1, at(arg(0)).height);
        at(arg(0)).parents++;
      }
      break;
    }
    case Role::kBytes:
    case Role::kBytearray:
    case Role::kEncode: {
      uint64_t made = 0;
      if (!items) {
        made = at(args).size;
      } else if (count > 0) {
        const Node& source = at(arg(0));
        if (source.kind == Kind::kInt && role != Role::kEncode) {
          made = source.value < 0 ? 0 : static_cast<uint64_t>(source.value);
        } else if (source.kind == Kind::kBigInt && role != Role::kEncode) {
          made = allowance_ + 1;
        } else {
          // A text encodes to at most 4 bytes a character; anything else is
          // copied.
          made = source.size * (source.kind == Kind::kText ? 4 : 1);
        }
      }
      ask(made);
      result = make(role == Role::kBytearray ? Kind::kBytearray : Kind::kBytes);
      at(result).size = made;
      at(result).flags |= kOpaque;
      // Protocols 0 to 2 write bytes as _codecs.encode(text, 'latin1'): a
      // short one (numpy's type code b'b', a datetime unit) is kept as a value.
      std::string_view encoding;
      if (role == Role::kEncode && count == 2 && at(arg(0)).kind == Kind::kText &&
          text_of(arg(1), encoding) && (encoding == "latin1" || encoding == "latin-1")) {
        py::object text = value_of(arg(0));
        PyObject* latin1 = text ? PyUnicode_AsLatin1String(text.ptr()) : nullptr;
        if (latin1) {
          at(result).flags &= static_cast<unsigned char>(~kOpaque);
          keep_text(result, std::string_view(PyBytes_AS_STRING(latin1),
                                             static_cast<size_t>(PyBytes_GET_SIZE(latin1))));
          Py_DECREF(latin1);
        } else {
          PyErr_Clear();
        }
      }
      at(args).parents++;
      break;
    }
    case Role::kNdarray:
      refuse_form("numpy.ndarray call");
    case Role::kDtype: {
      ask(at(args).size);
      result = make(Kind::kDtype);
      at(result).extra = args;
      adopt(result, args);
      break;
    }
    case Role::kReconstruct: {
      // _reconstruct(ndarray, shape, b'b'): an array of bytes, its state set next.
      Shape shape;
      std::string_view code;
      if (count != 3 || at(arg(0)).kind != Kind::kGlobal || at(arg(0)).role != Role::kNdarray ||
          !shape_of(arg(1), shape) ||
          (at(arg(2)).kind != Kind::kBytes && at(arg(2)).kind != Kind::kText) ||
          !text_of(arg(2), code) || code != "b") {
        refuse_form("numpy array");
      }
      ask(elements(shape));
      result = make(Kind::kArray);
      at(args).parents++;
      break;
    }
    case Role::kScalar: {
      // scalar(dtype, data): one item of a dtype, never an object one.
      if (count < 1 || count > 2 || at(arg(0)).kind != Kind::kDtype) {
        refuse_form("numpy scalar");
      }
      const DtypeInfo& dtype = dtype_of(arg(0));
      if (!dtype.dtype || dtype.object_kind) {
        refuse_form("numpy scalar");
      }
      ask(dtype.itemsize);
      result = make(Kind::kScalar);
      adopt(result, args);
      break;
    }
    case Role::kFrombuffer: {
      // _frombuffer(buffer, dtype, shape, order): a view of bytes of the file.
      Shape shape;
      if (count != 4 || (at(arg(0)).kind != Kind::kBytes && at(arg(0)).kind != Kind::kBytearray) ||
          at(arg(1)).kind != Kind::kDtype || !shape_of(arg(2), shape) ||
          at(arg(3)).kind != Kind::kText) {
        refuse_form("numpy array");
      }
      const DtypeInfo& dtype = dtype_of(arg(1));
      if (!dtype.dtype || dtype.has_object) {
        refuse_form("numpy array");
      }
      elements(shape);
      result = make(Kind::kArray);
      at(result).flags |= kBuilt;
      adopt(result, args);
      break;
    }
  }
  push(result);
}

void Checker::build() {
  if (stack_.size() < 2 || stack_.size() - 2 < fence_) {
    stop_here();
  }
  uint32_t state = pop();
  uint32_t target = top();
  Node& t = at(target);
  if (t.kind != Kind::kDtype && t.kind != Kind::kArray) {
    refuse("setting the state of anything but a numpy dtype or array is forbidden");
  }
  const char* what = t.kind == Kind::kDtype ? "numpy dtype state" : "numpy array state";
  // Once, as numpy writes it: right after the object is made, before any use.
  if ((t.flags & kBuilt) || t.parents > 0) {
    refuse_form(what);
  }
  if (t.kind == Kind::kDtype) {
    check_dtype_state(target, state, what);
    const auto parts = entries(state);
    for (size_t i : {size_t{4}, size_t{8}}) {
      if (parts && i < parts->size() && at((*parts)[i]).kind == Kind::kDict) {
        at((*parts)[i]).flags |= kFrozen;
      }
    }
  } else {
    // (1, shape, dtype, is_fortran, data): data as bytes, or for an object
    // dtype a list of exactly one element per item.
    const auto parts = entries(state);
    Shape shape;
    if (at(state).kind != Kind::kTuple || !parts || parts->size() != 5 ||
        at((*parts)[0]).kind != Kind::kInt || at((*parts)[0]).value != 1 ||
        !shape_of((*parts)[1], shape) || at((*parts)[2]).kind != Kind::kDtype ||
        (at((*parts)[3]).kind != Kind::kBool && at((*parts)[3]).kind != Kind::kInt)) {
      refuse_form(what);
    }
    const DtypeInfo& dtype = dtype_of((*parts)[2]);
    if (!dtype.dtype) {
      refuse_form(what);
    }
    const bool has_object = dtype.has_object;
    uint64_t count = elements(shape);
    uint64_t itemsize = dtype.itemsize;
    if (itemsize > 0 && count > (allowance_ + 1) / itemsize) {
      ask(allowance_ + 1);
    }
    ask(count * itemsize);
    const Node& data = at((*parts)[4]);
    if (has_object) {
      if (data.kind != Kind::kList || data.size / 8 != count) {
        refuse_form(what);
      }
    } else if (data.kind != Kind::kBytes && data.kind != Kind::kText) {
      refuse_form(what);
    }
  }
  adopt(target, state);
  at(target).flags |= kBuilt;
}

const Allowed* allowed_global(std::string_view module, std::string_view name) {
  for (const Allowed& a : kAllowed) {
    if (a.module == module && a.name == name) {
      return &a;
    }
  }
  return nullptr;
}

StreamCheck::StreamCheck(py::handle error, uint64_t total)
    : checker_(std::make_unique<Checker>(error, total)) {}

StreamCheck::~StreamCheck() = default;

StreamCheck::Progress StreamCheck::run(std::string_view data, uint64_t base, bool eof) {
  return checker_->run(data, base, eof);
}

}  // namespace orvane::utils
