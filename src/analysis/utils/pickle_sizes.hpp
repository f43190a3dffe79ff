// What the objects a pickle file makes take in memory, as CPython 3.10 to
// 3.12 lay them out on a 64-bit machine, the largest of the three where they
// differ: each object with the collector's header (sys.getsizeof), and the
// tables of containers as they grow, each block rounded as the allocator
// rounds it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace orvane::utils::sizes {

// A block of `n` bytes as the allocator hands it out: the object allocator's
// 16-byte classes up to 512 bytes, malloc's chunk (8 bytes of header, 16-byte
// steps) above.
constexpr uint64_t block(uint64_t n) {
  if (n == 0) {
    return 0;
  }
  if (n > UINT64_MAX / 2) {
    return UINT64_MAX / 2;  // refused long before: no allowance comes near
  }
  return n <= 512 ? (n + 15) & ~uint64_t{15} : (n + 8 + 15) & ~uint64_t{15};
}

inline constexpr uint64_t kFloat = 32;
inline constexpr uint64_t kComplex = 32;
inline constexpr uint64_t kSlice = 64;
inline constexpr uint64_t kDateOrTime = 64;     // date, time, datetime, timedelta, timezone
inline constexpr uint64_t kGenericScalar = 96;  // numpy str_, bytes_, void, beside their data
inline constexpr uint64_t kArray = 160;         // a numpy array, its shape and strides
inline constexpr uint64_t kDtype = 512;         // a dtype and its tables
inline constexpr uint64_t kList = 64;
inline constexpr uint64_t kDict = 64;
inline constexpr uint64_t kSet = 224;  // holding up to four members in itself
inline constexpr uint64_t kOrderedDict = 128;
inline constexpr uint64_t kOrderedNode = 32;  // the order's node of an OrderedDict entry
inline constexpr uint64_t kBytearray = 64;
inline constexpr uint64_t kMemoryview = 312;  // and the buffer record it keeps

// An int of `digits` 30-bit digits.
constexpr uint64_t int_size(uint64_t digits) {
  return block(24 + 4 * std::max<uint64_t>(digits, 1));
}
// A text of `length` characters taking `storage` bytes (1, 2 or 4 a
// character): an ASCII text keeps a shorter header.
constexpr uint64_t text_size(uint64_t length, uint64_t storage, bool ascii) {
  return block((ascii ? 48 : 72) + storage + (length ? storage / length : 1));
}
constexpr uint64_t bytes_size(uint64_t n) {
  return block(33 + n);
}
// An empty bytearray has no buffer; a full one keeps a byte past its end.
constexpr uint64_t bytearray_size(uint64_t n) {
  return kBytearray + (n ? block(n + 1) : 0);
}
constexpr uint64_t tuple_size(uint64_t n) {
  return n ? block(40 + 8 * n) : 0;
}

// The items a list has room for once it has grown from `size` items with
// room for `room` to `size + added`, one append at a time.
constexpr uint64_t list_room(uint64_t size, uint64_t room, uint64_t added) {
  const uint64_t target = size + added;
  while (size < target) {
    if (size < room) {
      size = std::min(target, room);
    } else {
      const uint64_t n = size + 1;
      room = (n + (n >> 3) + 6) & ~uint64_t{3};
    }
  }
  return room;
}

// A table as it grows: what it takes, and what the table it grew from took
// (held with it while its entries move over).
struct Table {
  uint64_t bytes = 0;
  uint64_t before = 0;
};

// A dict's table holding `n` entries, inserted one at a time and none
// removed. `buckets` is set to its size.
constexpr Table dict_table(uint64_t n, uint64_t& buckets) {
  auto bytes = [](uint64_t b) {
    const uint64_t index = b <= 0xff ? 1 : b <= 0xffff ? 2 : b <= 0xffffffff ? 4 : 8;
    return block(40 + index * b + (2 * b / 3) * 24);
  };
  buckets = 0;
  if (n == 0) {
    return {};
  }
  uint64_t b = 8;
  uint64_t before = 0;
  while (n > 2 * b / 3) {
    before = b;
    const uint64_t wanted = 3 * (2 * b / 3);
    while (b <= wanted) {
      b <<= 1;
    }
  }
  buckets = b;
  return {bytes(b), before ? bytes(before) : 0};
}

// A set's table holding `n` members, added one at a time. The first eight
// slots lie in the set itself.
constexpr Table set_table(uint64_t n) {
  uint64_t t = 8;
  uint64_t before = 0;
  while (5 * n >= 3 * (t - 1)) {
    const uint64_t used = (3 * (t - 1) + 4) / 5;
    const uint64_t wanted = used > 50000 ? 2 * used : 4 * used;
    before = t;
    while (t <= wanted) {
      t <<= 1;
    }
  }
  auto bytes = [](uint64_t slots) { return slots > 8 ? block(16 * slots) : 0; };
  return {bytes(t), bytes(before)};
}

// An OrderedDict's memory beyond its object for `n` entries: the dict's
// table, the order's index over it and a node an entry.
constexpr Table ordered_table(uint64_t n) {
  uint64_t buckets = 0;
  Table t = dict_table(n, buckets);
  t.bytes += block(8 * buckets) + kOrderedNode * n;
  return t;
}

}  // namespace orvane::utils::sizes
