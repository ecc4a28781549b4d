// The parts of a translated load or store that every family shares (the
// integer ones in jit_emit_loadstore.cpp, the floating-point ones in
// jit_emit_float.cpp): where the access goes and whether it may go there.
#pragma once

#include "jit_block.hpp"

namespace ppcsim::jit {

// The effective address of the instruction being translated into eax (D or
// indexed form, RA = 0 meaning zero).
void effective_address(Block& b);
// Memory::load/store's test for [eax, eax + size) with the right kRead or
// kWrite, made by the host's page protection (Memory::guard_host_pages): it
// emits nothing, and a fault of the access that follows runs the handler out
// of line (Block::guard_access). Call it once the access's operands are in
// host registers; after it, [kMem + rax] is the guest's access.
void rights_check(Block& b, unsigned size, unsigned right);

}  // namespace ppcsim::jit
