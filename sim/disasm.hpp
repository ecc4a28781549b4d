// Disassembly of one instruction word, for fault messages and traces.
#pragma once

#include <cstdint>
#include <string>

namespace ppcsim {

// "lwz r9,8(r31)", "bc 12,2,0x10000450"; an undecodable word as ".long 0x...".
std::string disassemble(std::uint32_t word, std::uint32_t pc);

}  // namespace ppcsim
