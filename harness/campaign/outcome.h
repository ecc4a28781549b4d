// What became of one injected run, compared with the golden run, and the
// confidence interval of a class's share of a campaign.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace campaign {

enum class Outcome {
  masked,    // same exit status and every result global equal to the golden run's
  sdc,       // exit status 0, some result global differs (silent data corruption)
  detected,  // a non-zero exit status the program chose
  crash,     // a guest fault (its class in `end`)
  hang,      // the instruction budget ran out
};

inline constexpr std::array<Outcome, 5> kOutcomes{Outcome::masked, Outcome::sdc, Outcome::detected, Outcome::crash,
                                                  Outcome::hang};

std::string outcome_name(Outcome outcome);
std::optional<Outcome> parse_outcome(const std::string& name);

// How a run ended: an exit with its status, or a fault by ppcsim's short
// name ("unmapped-access", ..., "instruction-limit" for the budget).
struct RunEnd {
  bool exited = false;
  int status = 0;
  std::string fault;
  bool operator==(const RunEnd&) const = default;
};

inline constexpr const char* kBudgetFault = "instruction-limit";

// The class of a run that ended as `end` with `globals_equal` telling
// whether every result global equals the golden run's, whose exit status
// was `golden_status`.
Outcome classify(const RunEnd& end, bool globals_equal, int golden_status);

// Wilson score interval of k successes in n trials (95% by default).
struct Interval {
  double low = 0, high = 0;
};
Interval wilson_interval(std::uint64_t k, std::uint64_t n, double z = 1.959963984540054);

}  // namespace campaign
