// What a run prints: the fault line on stderr, and the results on stdout as
// an aligned table or one JSON object.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "globals.hpp"
#include "inject.hpp"
#include "interpreter.hpp"

namespace ppcsim {

struct Report {
  std::string program;
  const Machine* machine;
  const RunResult* run;
  std::vector<DumpResult> dumps;
  bool stats = false;
  std::vector<InjectionRecord> injections;
  bool regs = false;  // the final registers too
  // --dump-bytes: the dumped bytes are in a file of their own; the JSON
  // gives each global's offset there in place of its bytes as hex.
  bool bytes_in_file = false;
};

// The bytes of every dump, one after another in the order asked for.
std::string dumped_bytes(const std::vector<DumpResult>& dumps);

// "unmapped-access ... : pc 0x10000100 insn lwz r9,0(r3) address 0x0"
std::string stop_message(const Machine& m);
int exit_status(const Stop& stop);

void print_table(std::ostream& out, const Report& r);
void print_json(std::ostream& out, const Report& r);

}  // namespace ppcsim
