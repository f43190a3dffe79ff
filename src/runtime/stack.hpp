// The C stack a native body starts with: each body checks, as it starts, that
// the thread's stack still has the room that the deepest work between two
// such checks takes, so that a cycle of native calls ends in RecursionError
// rather than past the end of the stack.
#pragma once

#include <cstdint>

namespace orvane::rt::stack {

// Per thread: a body whose frame lies at or above this address has the room
// it needs below it. The highest address until the thread's first check.
extern thread_local constinit std::uintptr_t room_from;

// Whether a body whose frame is at `here`, below `room_from`, has that room;
// finds the thread's bounds (again) and moves `room_from` down where it can.
bool has_room_below(std::uintptr_t here) noexcept;

// Whether a body whose frame is at `here` may start: one comparison, but for
// a frame deeper than this thread's stack has been found to have room for.
inline bool has_room(const void* here) noexcept {
  auto at = reinterpret_cast<std::uintptr_t>(here);
  return at >= room_from || has_room_below(at);
}

}  // namespace orvane::rt::stack
