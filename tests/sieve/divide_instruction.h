// Whether an instruction, as objdump prints it, divides.
#pragma once

#include <string>

namespace sieve_tests {

// True for an integer or floating-point divide of either target (x86 div,
// idiv, divss, fdiv, ...; PowerPC divw, divwu, divd, ...) and for a call of
// a division routine (__divdi3, __udivsi3, ...).
bool is_divide(const std::string& instruction_text);

}  // namespace sieve_tests
