// The parts of a translated load or store that every family shares (the
// integer ones in jit_emit_loadstore.cpp, the floating-point ones in
// jit_emit_float.cpp): where the access goes. Whether it may go there is the
// host's page protection's business (Memory::guard_host_pages): an emitter
// takes the access's host address from guest_access, then calls
// Block::guard_access once the access's operands are in host registers.
#pragma once

#include "jit_block.hpp"

namespace ppcsim::jit {

// The effective address of the instruction being translated into eax (D or
// indexed form, RA = 0 meaning zero).
void effective_address(Block& b);

// The host address of the access of the instruction being translated
// (kMem + guest address), folded into the access where it can be (D form;
// indexed with RA = 0), else from effective_address in eax. With `update`
// (the address goes to RA afterwards) or Environment::check_pages (the check
// reads it), always eax.
Xbyak::RegExp guest_access(Block& b, bool update);

// Whether the instruction `at` places after the one being translated is an
// rlwinm (no Rc) taking out (RS & 0xff) << k with k <= 3 and the one after
// it an indexed load the rlwinm's result indexes: then the load may take its
// index from RS's low byte in edx (scaled by 2^k) rather than from RA, which
// shortens the dependency chain of a table lookup (the rlwinm still writes
// RA in full).
bool byte_index_load(const Block& b, int at = 0);

// movbe (Haswell and later) loads and stores a byte-swapped word in one.
bool host_has_movbe();

}  // namespace ppcsim::jit
