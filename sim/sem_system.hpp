// System call, traps, no-ops and the instructions ppcsim refuses.
#pragma once

#include "sem_common.hpp"

namespace ppcsim::sem {

// sc with r0 = 1 is exit with the status in r3. The other calls of
// libgloss (syscalls.hpp) stop the engine, which leaves the exact count to
// run(): it serves the call and goes on after the sc.
PPC_SEM bool sc(PPC_ARGS) {
  if (m.cpu.r[0] == kSysExit) {
    m.stop.kind = StopKind::Exit;
    m.stop.status = static_cast<int>(m.cpu.r[3] & 0xff);
    return false;
  }
  if (is_served_syscall(m.cpu.r[0])) {
    m.stop.kind = StopKind::SystemCall;
    return false;
  }
  return m.fault(StopKind::Syscall, "number " + std::to_string(m.cpu.r[0]));
}

// TO: 16 signed less, 8 signed greater, 4 equal, 2 unsigned less,
// 1 unsigned greater.
[[gnu::always_inline]] inline bool trap_condition(unsigned to, std::uint32_t a, std::uint32_t b) {
  const auto sa = static_cast<std::int32_t>(a), sb = static_cast<std::int32_t>(b);
  return ((to & 16) && sa < sb) || ((to & 8) && sa > sb) || ((to & 4) && a == b) || ((to & 2) && a < b) ||
         ((to & 1) && a > b);
}

PPC_SEM bool tw(PPC_ARGS) {
  return !trap_condition(i.trap.to, m.cpu.r[i.trap.ra], m.cpu.r[i.trap.rb]) || m.fault(StopKind::Trap);
}
PPC_SEM bool twi(PPC_ARGS) {
  return !trap_condition(i.trap.to, m.cpu.r[i.trap.ra], static_cast<std::uint32_t>(i.trap.si)) ||
         m.fault(StopKind::Trap);
}

// Barriers and cache hints have nothing to do in a one-thread interpreter.
PPC_SEM void nop(PPC_ARGS) {}

PPC_SEM bool unsupported(PPC_ARGS) { return m.fault(StopKind::Unsupported); }
PPC_SEM bool privileged(PPC_ARGS) { return m.fault(StopKind::Unsupported, "privileged"); }

}  // namespace ppcsim::sem
