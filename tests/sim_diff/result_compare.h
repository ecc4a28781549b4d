// Compares the final diff_results of the two runs, record by record, and
// names what differs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence.h"

namespace sim_diff {

struct FieldDifference {
  std::string field;       // "r5", "cr", "xer", "scratch+0x1c", "undefined value 0", ...
  std::uint32_t expected;  // QEMU
  std::uint32_t actual;    // ppcsim
};

struct SequenceMismatch {
  std::size_t position = 0;                // in its batch
  std::vector<FieldDifference> defined;    // a failure
  std::vector<FieldDifference> undefined;  // values the architecture leaves open: information only
};

// Sequences whose records differ. With `compare_undefined`, values the
// architecture leaves undefined count as failures too.
std::vector<SequenceMismatch> compare_batch(const std::vector<Sequence>& batch,
                                            const std::vector<std::uint8_t>& expected,
                                            const std::vector<std::uint8_t>& actual, bool compare_undefined);

// "SO OV CA count=5", "cr0=lt,so ..." style decodings for reports.
std::string describe_field(const std::string& field, std::uint32_t value);

}  // namespace sim_diff
