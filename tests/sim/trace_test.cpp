// Traces name what each instruction changed: a small program whose every
// effect is known (registers, CR, CTR, LR, an FPR, stores of one, several
// and 32 bytes), the JSON-lines form against the text, and the window.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "encode.hpp"
#include "inject.hpp"
#include "test_machine.hpp"
#include "trace.hpp"

namespace {

using namespace simtest;
using namespace enc;
using u32 = std::uint32_t;

const std::vector<u32> kProgram = {
    lis(4, 0x1001),        // 0: r4 = kData
    li(3, 5),              // 1
    D(36, 3, 4, 0),        // 2: stw r3,0(r4)
    mtctr(3),              // 3
    D(11, 0, 3, 5),        // 4: cmpwi r3,5
    D(47, 30, 4, 8),       // 5: stmw r30,8(r4)
    X(31, 0, 4, 0, 1014),  // 6: dcbz 0,r4
    D(50, 2, 4, 64),       // 7: lfd f2,64(r4)  (zero: no change)
    I(8, 0, 1),            // 8: bl +8
    li(0, 1),              // (skipped)
    li(0, 1),              // 9
    sc(),                  // 10: exit with r3 = 5
};

// Everything after " | " of each text line, or the JSON lines.
std::vector<std::string> trace(ppcsim::TraceOptions options, bool translate) {
  const auto image = ppcsim::parse_elf(
      build_elf(kCode, {{kCode, words_to_bytes(kProgram), 0x1000, PF_R | PF_X}, {kData, {}, 0x1000, PF_R | PF_W}}));
  ppcsim::Machine m(image, {});
  m.cpu.r[30] = 0x11223344;
  m.cpu.r[31] = 0x55667788;
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buf, &size);
  {
    ppcsim::Tracer tracer(m, out, options);
    ppcsim::run_with_injections(m, 1000, {}, translate, false, &tracer);
    EXPECT_EQ(m.stop.kind, ppcsim::StopKind::Exit);
  }
  std::fclose(out);
  std::istringstream in(std::string(buf, size));
  std::free(buf);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    lines.push_back(options.jsonl ? l : l.substr(l.find(" | ") == std::string::npos ? l.size() : l.find(" | ") + 3));
  return lines;
}

TEST(Trace, NamesEveryChange) {
  const std::vector<std::string> expected = {
      "r4=0x10010000",
      "r3=0x00000005",
      "mem:0x10010000:4=00000005",
      "ctr=0x00000005",
      "cr=0x20000000",
      "mem:0x10010008:8=1122334455667788",
      "mem:0x10010000:32=0000000000000000000000000000000000000000000000000000000000000000",
      "",
      "lr=0x10000024",
      "r0=0x00000001",
      "",
  };
  for (const bool translate : {true, false}) {
    const auto lines = trace({}, translate);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k], expected[k]) << k;
  }
}

TEST(Trace, JsonLinesCarryTheSameAndTheWindowBoundsThem) {
  ppcsim::TraceOptions o;
  o.jsonl = true;
  o.from = 2;
  o.count = 4;
  const auto lines = trace(o, true);
  ASSERT_EQ(lines.size(), 4u);
  const auto store = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(store["i"], 2);
  EXPECT_EQ(store["pc"], kCode + 8);
  EXPECT_EQ(store["word"], kProgram[2]);
  EXPECT_TRUE(store["regs"].empty());
  EXPECT_EQ(store["mem"], nlohmann::json::parse(R"([{"addr":268500992,"size":4,"bytes":"00000005"}])"));
  EXPECT_EQ(nlohmann::json::parse(lines[1])["regs"], nlohmann::json::parse(R"({"ctr":5})"));
  EXPECT_EQ(nlohmann::json::parse(lines[2])["regs"], nlohmann::json::parse(R"({"cr":536870912})"));
  EXPECT_EQ(nlohmann::json::parse(lines[3])["i"], 5);
}

}  // namespace
