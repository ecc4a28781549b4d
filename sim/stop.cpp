/*
 * Turns a StopKind into fixed text, through two parallel switches: one gives a hyphenated
 * identifier, the other a phrase for people to read. Both return views of string literals, so the
 * result stays valid for the whole run and nobody has to free it. A new enumerator needs a case in
 * each switch.
 */
#include "stop.hpp"

namespace ppcsim {

std::string_view stop_name(StopKind k) {
  switch (k) {
    case StopKind::None:
      return "none";
    case StopKind::Exit:
      return "exit";
    case StopKind::UnknownInsn:
      return "unknown-instruction";
    case StopKind::Unsupported:
      return "unsupported-instruction";
    case StopKind::Unmapped:
      return "unmapped-access";
    case StopKind::ReadOnly:
      return "read-only-write";
    case StopKind::ExecOutside:
      return "execute-outside-code";
    case StopKind::StackOverflow:
      return "stack-overflow";
    case StopKind::Trap:
      return "trap";
    // Easily confused with SystemCall below: this is a call number ppcsim refuses, while
    // SystemCall marks one waiting for run() to serve it.
    case StopKind::Syscall:
      return "unknown-syscall";
    case StopKind::SystemCall:
      return "system-call";
    case StopKind::InsnLimit:
      return "instruction-limit";
    case StopKind::Killed:
      return "killed";
    case StopKind::JitMismatch:
      return "jit-mismatch";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can still
  // warn about an enumerator left out of the switch.
  return "unknown";
}

std::string_view stop_title(StopKind k) {
  switch (k) {
    case StopKind::None:
      return "still running";
    case StopKind::Exit:
      return "exit";
    case StopKind::UnknownInsn:
      return "unknown instruction";
    case StopKind::Unsupported:
      return "unsupported instruction";
    case StopKind::Unmapped:
      return "access outside every segment and the stack";
    case StopKind::ReadOnly:
      return "write to a read-only segment";
    case StopKind::ExecOutside:
      return "execution outside the code";
    case StopKind::StackOverflow:
      return "stack overflow";
    case StopKind::Trap:
      return "trap";
    case StopKind::Syscall:
      return "unknown system call";
    case StopKind::SystemCall:
      return "system call";
    case StopKind::InsnLimit:
      return "instruction limit reached";
    case StopKind::Killed:
      return "killed by the debugger";
    case StopKind::JitMismatch:
      return "translated code differs from the interpreter";
  }
  return "unknown";
}

}  // namespace ppcsim
