// Running a generated program on the oracle (QEMU user mode read through
// GDB) and on ppcsim, each giving the final bytes of diff_results.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim_diff {

struct ResultBytes {
  bool ok = false;            // the bytes were read
  bool reached_exit = false;  // the run ended at the program's exit code
  std::string end;            // how the run ended, one line
  std::vector<std::uint8_t> bytes;
};

ResultBytes run_on_qemu(const std::string& program, std::chrono::milliseconds timeout);

// max_insns bounds a run that loops; the dump is still produced then.
ResultBytes run_on_ppcsim(const std::string& ppcsim, const std::string& program, std::uint64_t max_insns,
                          std::chrono::milliseconds timeout);

}  // namespace sim_diff
