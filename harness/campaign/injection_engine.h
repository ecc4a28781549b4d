// Runs the injections of a campaign in process, on ppcsim's library: the
// program is loaded once; each worker process advances one golden machine
// through its injection points in order and, at each, sets a scratch
// machine to the golden state (scratch_machine.h), flips the bits there and
// runs it on to the end (or until its state is the golden run's again, see
// golden_trace.h); results go to memory shared with the parent. No
// injection pays for the program's start-up, the run up to its point or a
// process of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "campaign_record.h"
#include "elf_image.hpp"

namespace campaign {

// An injected run may take this many times the golden run's instructions
// before it counts as a hang.
inline constexpr std::uint64_t kHangFactor = 2;

struct EngineConfig {
  std::string program;               // the deliverable
  std::string ppcsim;                // the ppcsim named in the re-run commands
  std::vector<std::string> globals;  // result globals to compare
  std::vector<FaultModel> models;
  unsigned bits = 1;
  std::uint64_t seed = 0;
  std::uint64_t faults = 0;
  Shard shard;
  unsigned jobs = 1;
  // Stop a run once its state is the golden run's again (off: every run goes
  // to its end; the results are the same, only slower).
  bool stop_when_golden = true;
  // Called now and then with the injections done so far.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

struct GoldenResult {
  std::uint64_t instructions = 0;
  RunEnd end;
  std::vector<std::vector<std::uint8_t>> globals;  // bytes, in EngineConfig::globals order
};

class InjectionEngine {
 public:
  // Loads the program and runs the golden run; throws std::runtime_error
  // (one line) when it cannot be loaded, a global is unknown, or the golden
  // run does not end within ppcsim's default budget.
  explicit InjectionEngine(EngineConfig config);
  ~InjectionEngine();

  const GoldenResult& golden() const;
  std::uint64_t budget() const;
  // The shard's injections, in index order.
  std::vector<InjectionLine> run();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The number of processors this process may run on.
unsigned available_processors();

}  // namespace campaign
