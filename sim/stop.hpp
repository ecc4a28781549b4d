// How a run ends: the guest's exit, or one of the guest faults, each with a
// short name, a message and a fixed exit status of ppcsim.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ppcsim {

enum class StopKind : std::uint8_t {
  None,  // still running
  Exit,  // sc with r0 = 1
  UnknownInsn,
  Unsupported,
  Unmapped,     // access outside every segment and the stack
  ReadOnly,     // write to a read-only segment
  ExecOutside,  // execution outside the code
  StackOverflow,
  Trap,
  Syscall,     // an sc whose number is not a system call
  SystemCall,  // a served system call, pending: run() serves it and goes on
  InsnLimit,
  Killed,  // the debugger ended the run
  JitMismatch,  // --jit-verify: a translated block and the interpreter disagree
};

// ppcsim's own exit statuses (the guest's exit status otherwise).
inline constexpr int kExitUsage = 125;  // bad command line or unloadable file
inline constexpr int kExitFault = 126;  // guest fault
inline constexpr int kExitLimit = 124;  // --max-insns reached

struct Stop {
  StopKind kind = StopKind::None;
  std::uint32_t pc = 0;
  std::uint32_t address = 0;
  bool has_address = false;
  bool has_insn = false;  // the word at pc can be shown
  int status = 0;         // exit only
  std::string detail;     // extra words for the message
};

std::string_view stop_name(StopKind k);   // "read-only-write"
std::string_view stop_title(StopKind k);  // "write to a read-only segment"

}  // namespace ppcsim
