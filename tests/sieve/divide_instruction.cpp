#include "divide_instruction.h"

#include <regex>

namespace sieve_tests {

bool is_divide(const std::string& instruction_text) {
  // A divide mnemonic anywhere among the words (after prefixes such as
  // "lock"), or a call target whose name has "div" in it.
  static const std::regex divide_word(R"((^|\s)v?f?i?div)");
  static const std::regex division_routine(R"(<[^>]*div[^>]*>)");
  return std::regex_search(instruction_text, divide_word) || std::regex_search(instruction_text, division_routine);
}

}  // namespace sieve_tests
