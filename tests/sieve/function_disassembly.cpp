#include "function_disassembly.h"

#include <regex>
#include <sstream>

namespace sieve_tests {

std::vector<Instruction> function_instructions(const std::string& objdump_output, const std::string& function) {
    std::vector<Instruction> instructions;
    std::istringstream lines(objdump_output);
    std::string line;
    const std::string header_end = " <" + function + ">:";
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!inside) {
            inside = line.size() > header_end.size() &&
                     line.compare(line.size() - header_end.size(), header_end.size(), header_end) == 0;
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos) break;
        // "    1140:\tsub    $0x1e8410,%rsp" or "10000160:\tlis     r0,-31"
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        Instruction instruction;
        instruction.address = std::stoull(line.substr(0, colon), nullptr, 16);
        std::string text = line.substr(colon + 1);
        if (const auto comment = text.find('#'); comment != std::string::npos) text.erase(comment);
        const auto first = text.find_first_not_of(" \t");
        const auto last = text.find_last_not_of(" \t");
        if (first == std::string::npos) continue;  // a line of bytes only
        instruction.text = text.substr(first, last - first + 1);
        instructions.push_back(instruction);
    }
    return instructions;
}

bool is_divide(const std::string& instruction_text) {
    // A divide mnemonic anywhere among the words (after prefixes such as
    // "lock"), or a call target whose name has "div" in it.
    static const std::regex divide_word(R"((^|\s)v?f?i?div)");
    static const std::regex division_routine(R"(<[^>]*div[^>]*>)");
    return std::regex_search(instruction_text, divide_word) || std::regex_search(instruction_text, division_routine);
}

}  // namespace sieve_tests
