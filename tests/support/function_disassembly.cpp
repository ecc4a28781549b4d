#include "function_disassembly.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include "command_output.h"

namespace testing_support {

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

FunctionDisassembly disassemble_function(const std::string& objdump, const std::string& program,
                                         const std::string& function) {
  const auto run = run_command({objdump, "-d", "--no-show-raw-insn", "--disassemble=" + function, program});
  return {run.status, run.out, function_instructions(run.out, function)};
}

bool calls(const std::vector<Instruction>& instructions, const std::string& callee) {
  // "call   401136 <crc32file>" or "bl      10000400 <crc32file>"; a target
  // such as <crc32file+0x8> lies inside the function and does not count.
  const std::regex call(R"(^(call|bl)\s+[0-9a-f]+ <)" + callee + ">$");
  return std::any_of(instructions.begin(), instructions.end(),
                     [&](const Instruction& instruction) { return std::regex_search(instruction.text, call); });
}

}  // namespace testing_support
