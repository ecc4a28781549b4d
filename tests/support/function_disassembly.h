// The instructions of one function as objdump disassembles them, and whether
// the function calls another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct Instruction {
  std::uint64_t address = 0;
  std::string text;  // mnemonic and operands, objdump's trailing comment removed
};

// Picks the function's instructions out of `objdump -d --no-show-raw-insn`
// output: the lines after "<function>:" up to the next blank line.
std::vector<Instruction> function_instructions(const std::string& objdump_output, const std::string& function);

struct FunctionDisassembly {
  int status = -1;      // objdump's exit status
  std::string listing;  // all objdump wrote, for failure messages
  std::vector<Instruction> instructions;
};

// Runs `objdump -d --no-show-raw-insn --disassemble=<function> <program>` and
// picks the function's instructions out of its output.
FunctionDisassembly disassemble_function(const std::string& objdump, const std::string& program,
                                         const std::string& function);

// True when one of the instructions is a direct call of `callee`: x86 call or
// PowerPC bl, to the function's own address rather than into it.
bool calls(const std::vector<Instruction>& instructions, const std::string& callee);

}  // namespace testing_support
