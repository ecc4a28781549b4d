// The disassembler against binutils: every instruction word that
// `powerpc-linux-gnu-objdump -d` shows of the PowerPC programs the build
// makes (deliverables, test and benchmark programs, the small assembled
// ones, and GCC's torture programs when the conformance run has built
// them) must disassemble to objdump's text, after this normalisation:
// tabs and runs of spaces become one space, and the "<symbol+offset>" note
// after a branch target goes (the target itself is compared).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "command_output.h"
#include "disasm.hpp"

namespace {

namespace fs = std::filesystem;

bool is_powerpc_elf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  unsigned char h[20] = {};
  in.read(reinterpret_cast<char*>(h), sizeof h);
  // ELF, 32-bit, big-endian, e_machine EM_PPC (20)
  return in && h[0] == 0x7f && h[1] == 'E' && h[2] == 'L' && h[3] == 'F' && h[4] == 1 && h[5] == 2 && h[18] == 0 &&
         h[19] == 20;
}

std::vector<fs::path> programs() {
  std::vector<fs::path> out;
  for (const char* dir : {SUITE_BIN, SUITE_TEST_PROGRAMS, SUITE_BENCH_PROGRAMS, TEST_PROGRAMS, CONFORMANCE_WORK}) {
    if (!fs::is_directory(dir)) continue;
    // Other tests may be adding and removing files there (the conformance
    // run builds its programs): a walk that meets a vanished entry stops
    // quietly rather than throwing.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_regular_file(type_ec) && is_powerpc_elf(it->path())) out.push_back(it->path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string normalise(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out.push_back(blank ? ' ' : c);
  }
  if (!out.empty() && out.back() == '>')
    if (const auto at = out.rfind(" <"); at != std::string::npos) out.erase(at);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST(Disassembly, MatchesObjdumpOnEveryProgram) {
  const auto files = programs();
  ASSERT_FALSE(files.empty());
  std::size_t words = 0, wrong = 0;
  std::ostringstream report;
  for (const fs::path& file : files) {
    const auto dump = testing_support::run_command({"powerpc-linux-gnu-objdump", "-d", file.string()});
    // The conformance run may be writing its programs as this test reads.
    if (file.string().starts_with(CONFORMANCE_WORK) && dump.status != 0) continue;
    ASSERT_EQ(dump.status, 0) << file;
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
      // "10000100:\t3c 00 00 00 \tlis     r0,0"
      const auto colon = line.find(":\t");
      if (colon == std::string::npos) continue;
      const auto tab = line.find('\t', colon + 2);
      if (tab == std::string::npos) continue;
      std::string bytes = line.substr(colon + 2, tab - colon - 2);
      std::erase(bytes, ' ');
      if (bytes.size() != 8) continue;  // not one instruction word
      const auto address = static_cast<std::uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
      const auto word = static_cast<std::uint32_t>(std::stoul(bytes, nullptr, 16));
      const std::string expected = normalise(line.substr(tab + 1));
      const std::string ours = ppcsim::disassemble(word, address);
      ++words;
      if (ours != expected && ++wrong <= 20)
        report << file.filename().string() << " " << std::hex << address << " " << word << ": objdump '" << expected
               << "', ppcsim '" << ours << "'\n";
    }
  }
  EXPECT_EQ(wrong, 0u) << wrong << " of " << words << " words differ:\n" << report.str();
  EXPECT_GT(words, 5000u);
  std::cout << files.size() << " programs, " << words << " words\n";
}

}  // namespace
