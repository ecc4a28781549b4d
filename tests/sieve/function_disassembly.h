// The instructions of one function as objdump disassembles them, and whether
// an instruction divides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sieve_tests {

struct Instruction {
    std::uint64_t address = 0;
    std::string text;  // mnemonic and operands, objdump's trailing comment removed
};

// Picks the function's instructions out of `objdump -d --no-show-raw-insn`
// output: the lines after "<function>:" up to the next blank line.
std::vector<Instruction> function_instructions(const std::string& objdump_output, const std::string& function);

// True for an integer or floating-point divide of either target (x86 div,
// idiv, divss, fdiv, ...; PowerPC divw, divwu, divd, ...) and for a call of
// a division routine (__divdi3, __udivsi3, ...).
bool is_divide(const std::string& instruction_text);

}  // namespace sieve_tests
