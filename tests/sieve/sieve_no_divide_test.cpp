// The sieve strikes multiples out by repeated addition: the compiled `sieve`
// holds no divide instruction and calls no division routine on either target.
// It stays a function of its own that main calls.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "divide_instruction.h"
#include "function_disassembly.h"

namespace {

using sieve_tests::is_divide;
using testing_support::calls;
using testing_support::disassemble_function;
using testing_support::function_instructions;

TEST(SieveDisassembly, RecognisesDivisionOnBothTargets) {
  struct Case {
    const char* text;
    bool divide;
  };
  const Case cases[] = {
      {"idiv   %ecx", true},
      {"div    %rsi", true},
      {"divl   0x4(%rsp)", true},
      {"lock idivq (%rdi)", true},
      {"divsd  %xmm1,%xmm0", true},
      {"vdivps %ymm1,%ymm2,%ymm0", true},
      {"fidiv  0x8(%rbp)", true},
      {"call   1040 <__divdi3>", true},
      {"divw    r9,r10,r11", true},
      {"divwu.  r3,r4,r5", true},
      {"divd    r3,r4,r5", true},
      {"bl      10000400 <__udivsi3>", true},
      {"add    %rsi,%rax", false},
      {"imul   %eax,%eax", false},
      {"lea    0x2ee4(%rip),%rdi", false},
      {"mullw   r9,r8,r8", false},
      {"stwux   r1,r1,r0", false},
      {"b       100001a8 <sieve+0x48>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_divide(c.text), c.divide) << c.text;
}

TEST(SieveDisassembly, TakesOnlyTheNamedFunction) {
  const std::string output =
      "Disassembly of section .text:\n"
      "\n"
      "0000000000001130 <before>:\n"
      "    1130:\tidiv   %ecx\n"
      "\n"
      "0000000000001140 <sieve>:\n"
      "    1140:\tsub    $0x1e8410,%rsp\n"
      "    1147:\tmovdqa 0xec1(%rip),%xmm1        # 2010 <_IO_stdin_used+0x10>\n"
      "    114f:\tret\n"
      "\n"
      "0000000000001150 <main>:\n"
      "    1150:\tdiv    %esi\n";
  const auto instructions = function_instructions(output, "sieve");
  ASSERT_EQ(instructions.size(), 3u);
  EXPECT_EQ(instructions[0].address, 0x1140u);
  EXPECT_EQ(instructions[0].text, "sub    $0x1e8410,%rsp");
  EXPECT_EQ(instructions[1].text, "movdqa 0xec1(%rip),%xmm1");
  EXPECT_EQ(instructions[2].text, "ret");
}

TEST(SieveDisassembly, SieveHasNoDivideOnEitherTarget) {
  struct Case {
    std::string program;
    std::string objdump;
    std::string return_instruction;
  };
  const Case cases[] = {
      {std::string(SUITE_BIN_DIR) + "/sieve-x86-64", "objdump", "ret"},
      {std::string(SUITE_BIN_DIR) + "/sieve-ppc", "powerpc-linux-gnu-objdump", "blr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto disassembly = disassemble_function(c.objdump, c.program, "sieve");
    ASSERT_EQ(disassembly.status, 0);
    const auto& instructions = disassembly.instructions;
    // The whole function was read: three loops' worth of code, ending in its return.
    ASSERT_GT(instructions.size(), 20u);
    EXPECT_EQ(instructions.back().text, c.return_instruction);
    for (const auto& instruction : instructions)
      EXPECT_FALSE(is_divide(instruction.text)) << std::hex << instruction.address << ": " << instruction.text;
  }
}

TEST(SieveDisassembly, MainCallsSieveOnEitherTarget) {
  for (const auto& [program, objdump] :
       {std::pair{"sieve-x86-64", "objdump"}, std::pair{"sieve-ppc", "powerpc-linux-gnu-objdump"}}) {
    SCOPED_TRACE(program);
    const auto disassembly = disassemble_function(objdump, std::string(SUITE_BIN_DIR) + "/" + program, "main");
    ASSERT_EQ(disassembly.status, 0);
    EXPECT_TRUE(calls(disassembly.instructions, "sieve")) << disassembly.listing;
  }
}

}  // namespace
