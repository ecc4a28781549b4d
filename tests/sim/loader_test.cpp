// Loading ELF files: what is accepted and every way a file is refused.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "elf_image.hpp"
#include "machine.hpp"
#include "test_machine.hpp"
#include "test_names.h"

using simtest::kCode;

namespace {

std::vector<std::uint8_t> good_program() {
  const auto code = simtest::words_to_bytes({0x38000001, 0x44000002});
  return simtest::build_elf(kCode, {{kCode, code, 8, PF_R | PF_X}, {0x10010000, {1, 2, 3}, 64, PF_R | PF_W}});
}

void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) f[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}
constexpr std::size_t kPh0 = 52, kPh1 = 84;  // program headers of good_program()

struct Refusal {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> damage;
  const char* message;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Loader : public ::testing::TestWithParam<Refusal> {};

TEST_P(Loader, RefusesWithAOneLineReason) {
  auto file = good_program();
  GetParam().damage(file);
  try {
    ppcsim::ElfImage img = ppcsim::parse_elf(file);
    ppcsim::Machine m(img, {});
    FAIL() << "accepted";
  } catch (const ppcsim::LoadError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
}

const Refusal kRefusals[] = {
    {"empty file", [](auto& f) { f.clear(); }, "not an ELF file"},
    {"text",
     [](auto& f) {
       f.assign({'h', 'e', 'l', 'l', 'o'});
     },
     "not an ELF file"},
    {"64-bit", [](auto& f) { f[EI_CLASS] = ELFCLASS64; }, "not a 32-bit ELF file"},
    {"little-endian", [](auto& f) { f[EI_DATA] = ELFDATA2LSB; }, "not a big-endian ELF file"},
    {"x86 machine",
     [](auto& f) {
       f[18] = 0;
       f[19] = EM_386;
     },
     "not a PowerPC executable"},
    {"shared object",
     [](auto& f) {
       f[16] = 0;
       f[17] = ET_DYN;
     },
     "not an executable"},
    {"truncated program headers", [](auto& f) { f.resize(60); }, "program header"},
    {"segment past the end of the file",
     [](auto& f) {
       put32(f, kPh1 + 16, 0x10000);
       put32(f, kPh1 + 20, 0x10000);
     },
     "reaches past the end of the file"},
    {"file bytes beyond memory size", [](auto& f) { put32(f, kPh1 + 20, 1); }, "more file bytes than memory"},
    {"overlapping segments", [](auto& f) { put32(f, kPh1 + 8, kCode + 4); }, "overlap each other"},
    {"segment on the stack", [](auto& f) { put32(f, kPh1 + 8, 0x7ffff000); }, "overlaps the stack"},
    {"segment past 4 GiB", [](auto& f) { put32(f, kPh1 + 8, 0xfffffff0); }, "32-bit address space"},
    {"entry outside the code", [](auto& f) { put32(f, 24, 0x10010000); }, "entry point outside the code"},
    {"no loadable segment",
     [](auto& f) {
       put32(f, kPh0, PT_NOTE);
       put32(f, kPh1, PT_NOTE);
     },
     "no loadable segment"},
};
INSTANTIATE_TEST_SUITE_P(BadFiles, Loader, ::testing::ValuesIn(kRefusals), suite_test::CaseName());

TEST(Loader, LoadsFileBytesThenZerosAtTheGivenAddresses) {
  ppcsim::Machine m(ppcsim::parse_elf(good_program()), {});
  std::uint8_t b[8];
  ASSERT_EQ(m.mem.read_bytes(0x10010000, 8, b), ppcsim::Access::Ok);
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 8), (std::vector<std::uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(m.cpu.pc, kCode);
  EXPECT_EQ(m.cpu.r[1] % 16, 0u);
}

TEST(Loader, StackSizeIsHonouredAndChecked) {
  ppcsim::Machine m(ppcsim::parse_elf(good_program()), {.stack_size = 2000096 + 4096});
  EXPECT_EQ(m.stack_hi - m.stack_lo, 2000096u + 4096u);
  EXPECT_THROW(ppcsim::Machine(ppcsim::parse_elf(good_program()), {.stack_size = 16}), ppcsim::LoadError);
}

// A page two regions share is checked byte by byte even when the region
// added later lies below and the page is the last of its run of pages.
TEST(Memory, ASharedPageChecksTheGapBetweenItsRegionsWhicheverCameFirst) {
  ppcsim::Memory m;
  ASSERT_TRUE(m.add_region(0x10000a00, 0x10001000, ppcsim::kRead | ppcsim::kWrite, "above"));
  ASSERT_TRUE(m.add_region(0x0fffd000, 0x10000400, ppcsim::kRead, "below"));
  std::uint32_t v = 0;
  EXPECT_EQ(m.load(0x0fffd000, v), ppcsim::Access::Ok);
  EXPECT_EQ(m.load(0x100003fc, v), ppcsim::Access::Ok);
  EXPECT_EQ(m.load(0x10000400, v), ppcsim::Access::Unmapped);  // between them
  EXPECT_EQ(m.load(0x100009fc, v), ppcsim::Access::Unmapped);
  EXPECT_EQ(m.load(0x10000a00, v), ppcsim::Access::Ok);
  EXPECT_EQ(m.store(0x10000300, v), ppcsim::Access::ReadOnly);
  EXPECT_EQ(m.store(0x10000b00, v), ppcsim::Access::Ok);
}

// A zero-filled tail covering most of a 2 MiB frame is committed as one
// huge host page at load; the rest of the frame (here between the code and
// the data) must stay closed, translated code included, and the tail zero.
TEST(Loader, ALargeZeroFilledTailLeavesTheRestOfItsFrameClosed) {
  const std::uint32_t data = 0x10010000, hole = 0x10005000;
  const auto code = simtest::words_to_bytes({
      0x3c801001,  // lis r4,0x1001
      0x60840ff0,  // ori r4,r4,0x0ff0: inside the tail
      0x80a40000,  // lwz r5,0(r4)
      0x90a40004,  // stw r5,4(r4)
      0x3c801000,  // lis r4,0x1000
      0x60845000,  // ori r4,r4,0x5000: the hole
      0x80640000,  // lwz r3,0(r4)
      0x38000001,
      0x44000002,
  });
  const auto file = simtest::build_elf(
      kCode, {{kCode, code, static_cast<std::uint32_t>(code.size()), PF_R | PF_X}, {data, {7}, 0x1e0000, PF_R | PF_W}},
      4096);
  const auto o = simtest::run_image(file, {}, 1000);
  EXPECT_EQ(o.machine->stop.kind, ppcsim::StopKind::Unmapped);
  EXPECT_EQ(o.machine->stop.address, hole);
  EXPECT_EQ(o.cpu().r[5], 0u);
  EXPECT_EQ(o.word(data), 0x07000000u);
}

// Code sharing its frame with a large zero-filled tail (one rwx segment,
// the frame committed as a huge page first): the loop's head, translated
// and entered with the compare's field pending, is rewritten by the loop
// itself in round 200 (addi r3,r3,1 -> 2), while each round also stores
// into the tail. Every engine must see the new instruction from round 201.
TEST(Loader, CodeInAHugePageFrameRewrittenByItselfRunsNew) {
  const auto code = simtest::words_to_bytes({
      0x38a0012c,  // 0: li r5,300
      0x7ca903a6,  // 4: mtctr r5
      0x3c801000,  // 8: lis r4,0x1000
      0x60840010,  // 12: ori r4,r4,0x10: the loop's head
      0x38630001,  // 16: addi r3,r3,1, the head
      0x94660004,  // 20: stwu r3,4(r6): into the tail
      0x2c0300c8,  // 24: cmpwi r3,200
      0x4082000c,  // 28: bne 40
      0x91040000,  // 32: stw r8,0(r4): over the head
      0x60000000,  // 36: nop
      0x4200ffe8,  // 40: bdnz 16
      0x38000001,  // 44: li r0,1
      0x44000002,  // 48: sc
  });
  const auto file = simtest::build_elf(kCode, {{kCode, code, 0x1e0000, PF_R | PF_W | PF_X}}, 4096);
  const auto setup = [](ppcsim::Cpu& cpu) {
    cpu.r[6] = kCode + 0x100000;
    cpu.r[8] = 0x38630002;  // addi r3,r3,2
  };
  const auto o = simtest::run_image(file, setup, 100000);
  EXPECT_EQ(o.machine->stop.kind, ppcsim::StopKind::Exit);
  EXPECT_EQ(o.cpu().r[3], 200u + 2 * 100);
  EXPECT_EQ(o.word(kCode + 0x100000 + 4 * 300), 400u);
  // Handed over to the interpreter in every phase of a round near the rewrite.
  for (std::uint64_t n = 1000; n < 1008; ++n) simtest::run_image(file, setup, n);
}

// A file read from disk is mapped, and whole pages of segments whose file
// offset and address agree modulo the page size are mapped from it: the
// guest must see the same bytes as from a buffer, and writes must stay in
// the guest.
TEST(Loader, MappedFileLoadsLikeABuffer) {
  struct Seg {
    std::uint32_t offset, vaddr, filesz, memsz, flags;
  };
  const Seg segs[] = {
      {0x1000, kCode, 0x3064, 0x3064, PF_R | PF_X},            // whole pages, then a partial one
      {0x4064, kCode + 0x4064, 0x5000, 0x8000, PF_R | PF_W},   // partial head and tail, zeros after
      {0x9200, kCode + 0x20100, 0x2000, 0x2000, PF_R | PF_W},  // offset and address disagree: copied
      {0x8f00, kCode + 0x30f00, 0x200, 0x200, PF_R},           // within one page
  };
  std::vector<std::uint8_t> f(0xb200);
  for (std::size_t k = 0; k < f.size(); ++k) f[k] = static_cast<std::uint8_t>(k * 7 + 3);
  std::fill(f.begin(), f.begin() + 0x1000, 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', ELFCLASS32, ELFDATA2MSB, EV_CURRENT};
  std::memcpy(f.data(), ident, sizeof ident);
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    f[at] = static_cast<std::uint8_t>(v >> 8);
    f[at + 1] = static_cast<std::uint8_t>(v);
  };
  put16(16, ET_EXEC);
  put16(18, EM_PPC);
  put32(f, 20, EV_CURRENT);
  put32(f, 24, kCode);
  put32(f, 28, 52);
  put16(40, 52);
  put16(42, 32);
  put16(44, std::size(segs));
  for (std::size_t k = 0; k < std::size(segs); ++k) {
    const std::size_t ph = 52 + 32 * k;
    put32(f, ph, PT_LOAD);
    put32(f, ph + 4, segs[k].offset);
    put32(f, ph + 8, segs[k].vaddr);
    put32(f, ph + 12, segs[k].vaddr);
    put32(f, ph + 16, segs[k].filesz);
    put32(f, ph + 20, segs[k].memsz);
    put32(f, ph + 24, segs[k].flags);
    put32(f, ph + 28, 0x1000);
  }
  const std::string path = testing::TempDir() + "/ppcsim-mapped-" + std::to_string(getpid()) + ".elf";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));

  ppcsim::Machine mapped(ppcsim::read_elf_file(path), {});
  ppcsim::Machine copied(ppcsim::parse_elf(f), {});
  ASSERT_EQ(mapped.mem.regions().size(), copied.mem.regions().size());
  for (const ppcsim::Region& r : copied.mem.regions()) {
    if (r.name == "stack") continue;
    EXPECT_EQ(std::memcmp(mapped.mem.host(static_cast<std::uint32_t>(r.plo)),
                          copied.mem.host(static_cast<std::uint32_t>(r.plo)), r.phi - r.plo),
              0)
        << r.name;
  }
  EXPECT_EQ(*mapped.mem.host(kCode + 0x2000), f[0x3000]);
  EXPECT_EQ(*mapped.mem.host(kCode + 0x4064 + 0x5000), 0);  // zeros after the file bytes

  const std::uint8_t junk[64] = {1, 2, 3};
  ASSERT_EQ(mapped.mem.write_bytes(kCode + 0x6000, sizeof junk, junk), ppcsim::Access::Ok);
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> after{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(after, f);
  std::filesystem::remove(path);
}

TEST(Loader, UnreadableFileIsRefused) {
  EXPECT_THROW(ppcsim::read_elf_file("/nonexistent/program"), ppcsim::LoadError);
  EXPECT_THROW(ppcsim::read_elf_file("/"), ppcsim::LoadError);
}

}  // namespace

namespace {

// One-page data segments after the code, `count` in all.
std::vector<std::uint8_t> program_with_segments(std::size_t count) {
  std::vector<simtest::SegmentSpec> segments = {
      {kCode, simtest::words_to_bytes({0x38000001, 0x44000002}), 8, PF_R | PF_X}};
  for (std::size_t k = 1; k < count; ++k)
    segments.push_back({static_cast<std::uint32_t>(0x20000000 + 0x1000 * k), {}, 0x1000, PF_R | PF_W});
  return simtest::build_elf(kCode, segments);
}

TEST(Loader, LoadsUpTo2048SegmentsAndRefusesMore) {
  ppcsim::Machine m(ppcsim::parse_elf(program_with_segments(2048)), {});
  EXPECT_EQ(m.mem.regions().size(), 2049u);  // and the stack
  try {
    ppcsim::parse_elf(program_with_segments(2049));
    FAIL() << "accepted";
  } catch (const ppcsim::LoadError& e) {
    EXPECT_STREQ(e.what(), "more than 2048 loadable segments");
  }
}

// Segments (whole pages), stack and heap limit together against --max-memory.
TEST(Loader, RefusesAProgramNeedingMoreThanTheMemoryLimit) {
  const auto big_bss =
      simtest::build_elf(kCode, {{kCode, simtest::words_to_bytes({0x38000001, 0x44000002}), 8, PF_R | PF_X},
                                 {0x20000000, {}, 0xc0000000u, PF_R | PF_W}});
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    ppcsim::LoadOptions options;
  } refused[] = {
      {"3 GiB of zeros", big_bss, {}},
      {"a 2 GiB stack", good_program(), {.stack_size = 0x80000000u}},
      {"the default stack and heap under a 64 MiB limit", good_program(), {.max_memory = 64u << 20}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      ppcsim::Machine m(ppcsim::parse_elf(c.file), c.options);
      ADD_FAILURE() << "accepted";
    } catch (const ppcsim::LoadError& e) {
      EXPECT_NE(std::string(e.what()).find("more than the limit of"), std::string::npos) << e.what();
    }
  }
  // Within the limit: 8 MiB stack, 256 MiB heap, two pages.
  EXPECT_NO_THROW(ppcsim::Machine(ppcsim::parse_elf(good_program()), {.max_memory = 265u << 20}));
}

}  // namespace
