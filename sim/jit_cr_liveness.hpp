// What a guest instruction does to one CR field, for the translator's lazy
// CR: a compare's field is kept in the host flags and stored only where it
// can be read or observed (jit_block.cpp), so the translator must know which
// instructions write the whole field without reading it, and which leave it
// alone without any way of being observed (no access, no exit, no CR).
#pragma once

#include <cstdint>

#include "isa.hpp"

namespace ppcsim::jit {

struct Environment;

// An instruction of the integer, rotate or carry family.
bool arithmetic_insn(const Decoded& d);

// A translated compare or record form (integer, rotate or carry family) that sets
// all of CR field f from its own result and reads nothing of it.
bool sets_whole_field(const Decoded& d, unsigned f);

// Whether CR field f is dead when the guest reaches pc `to` in the span: the
// instructions from there set it (sets_whole_field) before anything could
// read or observe it, every one before that being integer, rotate or carry
// arithmetic (those families) that neither touches a CR field nor accesses memory nor leaves.
// The words looked at are the first ones of the block at `to`; `words`, if
// given, gets how many of them a true answer was read from.
bool field_dead_at(const Environment& env, std::uint64_t to, unsigned f, int* words = nullptr);

}  // namespace ppcsim::jit
