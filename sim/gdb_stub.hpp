// A GDB remote serial protocol stub for a loaded machine: registers,
// memory, software breakpoints, write watchpoints, continue and step with
// either engine, exact to the instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interpreter.hpp"
#include "machine.hpp"

namespace ppcsim::gdb {

// A byte stream to the debugger.
class Connection {
 public:
  virtual ~Connection() = default;
  // Up to `cap` bytes into buf, waiting at most timeout_ms (-1: forever);
  // false when the peer has gone. got = 0 on a timeout.
  virtual bool read(char* buf, std::size_t cap, std::size_t& got, int timeout_ms) = 0;
  virtual bool write(std::string_view bytes) = 0;
};

enum class SessionEnd {
  Ended,         // the guest exited, or a fault it stopped at was not survived (m.stop says which)
  Detached,      // the debugger left; the run goes on without it
  Killed,        // the debugger asked to end the run
  Disconnected,  // the connection went away without a word
};

// Serves one debugger on m (through runner, which must belong to m) until
// the guest ends, the debugger detaches or kills it, or the connection
// closes. The run never goes past max_insns instructions in all.
SessionEnd serve(Machine& m, Runner& runner, Connection& conn, std::uint64_t max_insns);

// The signal a stop is reported with (GDB's numbering): SIGTRAP for a
// breakpoint, a step or a trap instruction, SIGILL, SIGSEGV, SIGSYS,
// SIGXCPU for the instruction limit.
int stop_signal(StopKind kind);

}  // namespace ppcsim::gdb
