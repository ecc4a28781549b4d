// Sequences saved as text, so a sequence that once exposed a bug stays the
// same test when the generator changes later:
//
//   sequence seed 1 index 37
//   gpr <31 words in hex, r0..r30>
//   cr <word> xer <word> lr <word> ctr <word>
//   scratch <128 bytes in hex>
//   <body lines, with the generator's @REC and @L placeholders>
//   end
//
// '#' lines between sequences are comments.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "sequence.h"

namespace sim_diff {

void write_sequence_text(std::ostream& out, const Sequence& seq);

// Throws std::runtime_error naming the file and line on bad input.
std::vector<Sequence> read_sequence_file(const std::string& path);

}  // namespace sim_diff
