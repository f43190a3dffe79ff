// Where a thread's stack ends, and how much of it a native body needs.
#include "runtime/stack.hpp"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace orvane::rt::stack {

thread_local constinit std::uintptr_t room_from = UINTPTR_MAX;

namespace {

using std::size_t;
using std::uintptr_t;

// The room a body needs below its frame: the deepest C stack that the work
// between one body's check and the next takes, with room to spare. Measured
// through the package's tests (each segment from a body's check to the next
// check or to its return): 67 KiB on 3.10, where every Python call that
// numpy and scipy make under a converter runs on the C stack; 34 KiB on 3.11
// and 49 KiB on 3.12, the command line through typer and click; 45 KiB on
// 3.11 under AddressSanitizer (the pickle reader). Twice the deepest holds
// them all and leaves most of a 256 KiB thread, or of a 512 KiB main stack,
// to the calls that lead to the package.
constexpr size_t kReserve = size_t{128} << 10;

// The size taken for a stack whose bounds cannot be read: the usual default
// limit, or the process's own limit where that is less.
constexpr size_t kAssumedSize = size_t{8} << 20;

// How far above the first frame the process's stack may reach: its top
// holds the program's arguments and environment.
constexpr uintptr_t kArgumentsNear = uintptr_t{1} << 20;

// What is known of the current thread's stack.
struct Bounds {
  bool kind_known = false;
  // The process's own stack (the first thread's): it grows on demand, as far
  // as RLIMIT_STACK allows at the time it grows.
  bool process = false;
  // `low` and `top` read from the thread's attributes.
  bool read = false;
  uintptr_t low = 0;
  uintptr_t top = 0;
};

thread_local constinit Bounds bounds;

bool read_attributes(Bounds& b) {
  pthread_attr_t attr;
  // Fails for the first thread where /proc cannot be read (no /proc, or no
  // free descriptor); the next deeper check asks again.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) {
    return false;
  }
  void* addr = nullptr;
  size_t size = 0;
  bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!ok || size == 0) {
    return false;
  }
  b.low = reinterpret_cast<uintptr_t>(addr);
  b.top = b.low + size;
  return true;
}

uintptr_t round_up(uintptr_t at, uintptr_t page) {
  return (at + page - 1) & ~(page - 1);
}

// RLIMIT_STACK as it stands; 0 where there is none.
size_t stack_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  return static_cast<size_t>(limit.rlim_cur);
}

// The top of the process's stack, which `here` is on: the kernel puts the
// name of the executed file at its very top, just below one null pointer.
// That name is taken where it lies less than `size` above `here` and not
// below the top known otherwise (`b.top`: read, the page above the first
// frame, a little below the top; estimated, the page above the first frame
// checked). Otherwise that other top.
uintptr_t process_top(const Bounds& b, uintptr_t here, size_t size, uintptr_t page) {
  const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (name) {
    uintptr_t top = round_up(reinterpret_cast<uintptr_t>(name) + std::strlen(name) + 1, page);
    bool agrees = top >= b.top && (!b.read || top - b.top <= kArgumentsNear);
    if (agrees && top > here && top - here < size) {
      return top;
    }
  }
  return b.top;
}

// The lowest address of the stack that `here` is on; 0 where `here` lies
// outside the stack that the thread's attributes give (another stack the
// thread switched to, of which nothing is known).
uintptr_t floor_of(const Bounds& b, uintptr_t here, uintptr_t page) {
  if (b.read && (here < b.low || here > b.top)) {
    return 0;
  }
  if (b.read && !b.process) {
    return b.low;
  }
  // The process's stack, which may grow as far as its limit as it stands
  // now (lowered, the limit leaves the pages the stack has), or a stack whose
  // bounds cannot be read, taken at the assumed size below its top (the
  // process's found as above; another's, the page above its first frame
  // checked).
  size_t size = b.process ? stack_limit() : 0;
  if (!b.read) {
    size = size ? std::min(size, kAssumedSize) : kAssumedSize;
  }
  if (size == 0) {
    return b.low;
  }
  uintptr_t top = b.process ? process_top(b, here, size, page) : b.top;
  uintptr_t floor = top > size + page ? top - size + page : 0;
  return b.read ? std::max(floor, b.low) : floor;
}

// Maps the `bytes` of stack below the caller's frame, top down, as a stack
// clash probe does: pages the process's stack has are kept whatever its limit
// becomes later.
[[gnu::noinline]] void touch(size_t bytes, size_t page) {
  auto* area = static_cast<volatile char*>(__builtin_alloca(bytes));
  for (size_t at = bytes; at > page; at -= page) {
    area[at - 1] = 0;
  }
  area[0] = 0;
}

}  // namespace

bool has_room_below(uintptr_t here) noexcept {
  Bounds& b = bounds;
  if (!b.kind_known) {
    b.process = getpid() == static_cast<pid_t>(syscall(SYS_gettid));
    b.kind_known = true;
  }
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (!b.read) {
    b.read = read_attributes(b);
    if (!b.read && b.top == 0) {
      b.top = round_up(here, page);
    }
  }
  uintptr_t floor = floor_of(b, here, page);
  if (floor == 0) {
    return true;
  }
  if (here < floor || here - floor < kReserve) {
    return false;
  }
  if (b.read && !b.process) {
    // A thread's own stack: all of it there from the start, its size fixed.
    room_from = b.low + kReserve;
    return true;
  }
  // The process's stack, or an estimate: a frame at or above this one has its
  // room (mapped now, for the process's stack); a deeper one asks again.
  if (b.process) {
    touch(kReserve, page);
  }
  room_from = here;
  return true;
}

}  // namespace orvane::rt::stack
