// The interpreter's handler of an instruction as a plain function that
// translated code calls (Block::call_handler, a guarded access's exact path).
#pragma once

#include "jit_block.hpp"

namespace ppcsim::jit {

// bool (Machine&, const Insn&, std::uint32_t pc): true = go on, false = the run stopped.
const void* handler_function(const BlockInsn& b);

}  // namespace ppcsim::jit
