/*
 * Sorts the end of an injected run into one of five classes, converts classes to and from their
 * names, and bounds a class's share of a campaign.
 */
#include "outcome.h"

#include <cmath>

namespace campaign {

std::string outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::masked:
      return "masked";
    case Outcome::sdc:
      return "sdc";
    case Outcome::detected:
      return "detected";
    case Outcome::crash:
      return "crash";
    case Outcome::hang:
      return "hang";
  }
  return "unknown";
}

// Compares against outcome_name, so the two cannot disagree; "unknown" gives nullopt.
std::optional<Outcome> parse_outcome(const std::string& name) {
  for (Outcome o : kOutcomes)
    if (outcome_name(o) == name) return o;
  return std::nullopt;
}

Outcome classify(const RunEnd& end, bool globals_equal, int golden_status) {
  if (!end.exited) return end.fault == kBudgetFault ? Outcome::hang : Outcome::crash;
  // Tested before the status alone: with a golden status of 3, a run that exits 3 is masked if its
  // globals match and detected if not.
  if (end.status == golden_status && globals_equal) return Outcome::masked;
  if (end.status != 0) return Outcome::detected;
  // Exit 0 with results that differ; or exit 0 where the golden run chose
  // another status, which can only mean its results went wrong.
  return Outcome::sdc;
}

Interval wilson_interval(std::uint64_t k, std::uint64_t n, double z) {
  if (n == 0) return {0, 1};
  const double nn = static_cast<double>(n), p = static_cast<double>(k) / nn, z2 = z * z;
  const double denominator = 1 + z2 / nn;
  const double centre = (p + z2 / (2 * nn)) / denominator;
  // With k = 0 and n = 10 the interval is 0 to about 0.28, not a single point.
  const double half = z / denominator * std::sqrt(p * (1 - p) / nn + z2 / (4 * nn * nn));
  return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

}  // namespace campaign
