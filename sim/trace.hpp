// Instruction traces: one line per completed instruction of a window of
// the run (its index, pc, word, disassembly, and the registers and memory
// it changed), as text or as one JSON object a line. The window runs one
// instruction at a time in the interpreter, the rest of the run at full
// speed with either engine, so a trace is the same with and without the
// translator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interpreter.hpp"
#include "machine.hpp"

namespace ppcsim {

struct TraceOptions {
  std::uint64_t from = 0;            // index of the first traced instruction
  std::uint64_t count = UINT64_MAX;  // how many at most
  bool jsonl = false;
};

class Tracer {
 public:
  // Lines go to out (not owned), buffered; flushed when the Tracer goes.
  Tracer(Machine& m, std::FILE* out, TraceOptions options);
  ~Tracer();
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  // Runs at most n more instructions on runner (which belongs to the same
  // machine), tracing those inside the window; like Runner::run.
  std::uint64_t run(Runner& runner, std::uint64_t n);
  std::uint64_t lines() const { return lines_; }

 private:
  void line(std::uint64_t index, std::uint32_t pc, std::uint32_t word, const Cpu& before);

  Machine& m_;
  std::FILE* out_;
  TraceOptions options_;
  std::vector<WriteRecord> writes_;
  // Disassembly by pc, with the word it was made from (code may change).
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::string>> disassembly_;
  std::string text_;
  std::uint64_t lines_ = 0;
};

}  // namespace ppcsim
