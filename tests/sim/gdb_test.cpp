// The GDB stub: gdb-multiarch itself against the CRC-32 program (zlib as
// the oracle for the changed run), and a packet-level client for what gdb
// does not show plainly: exact stops under the translator, code written
// while translated, watchpoints, faults as signals, bad packets.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "command_output.h"
#include "elf_image.hpp"
#include "gdb_client.hpp"
#include "gdb_packet.hpp"

namespace {

using simtest::DebuggedSim;
using simtest::GdbClient;

std::string program(const std::string& name) { return std::string(TEST_PROGRAMS) + "/" + name + ".elf"; }

// HEAD ADDRESS TAIL, e.g. "m" 0x10000000 ",8". Built by appending: GCC 12
// warns falsely (-Wrestrict) about inlined concatenations of temporaries.
std::string packet(const char* head, std::uint32_t address, const char* tail) {
  std::string s = head;
  s += ppcsim::gdb::to_hex_be(address, 4);
  s += tail;
  return s;
}

std::uint32_t reg(GdbClient& c, int n) {
  std::string p = "p";
  p += ppcsim::gdb::to_hex_be(static_cast<std::uint64_t>(n), 1);
  return static_cast<std::uint32_t>(std::stoul(c.request(p), nullptr, 16));
}

TEST(GdbMultiarch, BreaksStepsChangesArrSizeAndContinuesToExitOnCrc32) {
  const std::string crc = std::string(SUITE_BIN) + "/crc32-ppc";
  if (!std::filesystem::exists(crc)) GTEST_SKIP() << "crc32-ppc not built";
  std::ifstream in(std::string(SUITE_INPUTS) + "/speech.pcm", std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  char expected[16];
  std::snprintf(expected, sizeof expected, "0x%lx", crc32(0, reinterpret_cast<const Bytef*>(data.data()), 1000));

  for (const bool jit : {true, false}) {
    harness::TempDir dir("ppcsim-gdb-session");
    const std::string socket = (dir.path() / "gdb.sock").string();
    std::vector<std::string> args = {crc, "--dump", "my_crc:u32", "--dump", "my_charcnt:i32"};
    if (!jit) args.push_back("--no-jit");
    DebuggedSim sim("unix:" + socket, args);
    ASSERT_EQ(sim.endpoint(), "unix:" + socket);
    const auto gdb = testing_support::run_command({"gdb-multiarch",
                                                   "-batch",
                                                   "-nx",
                                                   "-ex",
                                                   "set architecture powerpc:common",
                                                   "-ex",
                                                   "file " + crc,
                                                   "-ex",
                                                   "target remote " + socket,
                                                   "-ex",
                                                   "break crc32file",
                                                   "-ex",
                                                   "continue",
                                                   "-ex",
                                                   "stepi",
                                                   "-ex",
                                                   "p $pc",
                                                   "-ex",
                                                   "p (unsigned)ARR_SIZE",
                                                   "-ex",
                                                   "set var *(unsigned *)&ARR_SIZE = 1000",
                                                   "-ex",
                                                   "break _exit",
                                                   "-ex",
                                                   "continue",
                                                   "-ex",
                                                   "p/x (unsigned)my_crc",
                                                   "-ex",
                                                   "p (int)my_charcnt",
                                                   "-ex",
                                                   "continue"});
    EXPECT_EQ(gdb.status, 0) << gdb.out;
    EXPECT_NE(gdb.out.find("$1 = (void (*)()) 0x"), std::string::npos) << gdb.out;
    EXPECT_NE(gdb.out.find("<crc32file+4>"), std::string::npos) << gdb.out;
    EXPECT_NE(gdb.out.find("$2 = 1368864"), std::string::npos) << gdb.out;
    EXPECT_NE(gdb.out.find(std::string("$3 = ") + expected), std::string::npos) << expected << "\n" << gdb.out;
    EXPECT_NE(gdb.out.find("$4 = 1000"), std::string::npos) << gdb.out;
    EXPECT_NE(gdb.out.find("exited normally"), std::string::npos) << gdb.out;
    std::string report;
    EXPECT_EQ(sim.finish(&report), 0) << report;
    EXPECT_NE(report.find("i32 1000"), std::string::npos) << report;
    EXPECT_FALSE(std::filesystem::exists(socket));
  }
}

// Under the translator: an interrupt stops a hot loop, a breakpoint stops
// it once per iteration, a write into its translated code takes effect at
// once, a step is one instruction.
TEST(GdbStub, StopsExactlyInTranslatedCode) {
  DebuggedSim sim("0", {program("loop"), "--max-insns", "100000000000"});
  GdbClient c(sim.endpoint());
  ASSERT_TRUE(c.connected()) << sim.endpoint();
  const std::uint32_t start = ppcsim::read_elf_file(program("loop")).entry;  // addi 3,3,1; b start
  EXPECT_EQ(c.request("?"), "S05");
  EXPECT_EQ(c.request(packet("m", start, ",8")), "386300014bfffffc");
  c.send_bytes(ppcsim::gdb::frame("c"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(c.raw("\x03"), "S02");
  EXPECT_GT(reg(c, 3), 1000000u);  // it ran hot, in translated blocks

  EXPECT_EQ(c.request(packet("Z0,", start + 4, ",4")), "OK");
  EXPECT_EQ(c.request("c"), "S05");
  EXPECT_EQ(reg(c, 64), start + 4);
  const std::uint32_t r3 = reg(c, 3);
  for (std::uint32_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(c.request("c"), "S05");
    EXPECT_EQ(reg(c, 3), r3 + k);
  }
  // The code as the debugger reads it is the program's, not a trap word.
  EXPECT_EQ(c.request(packet("m", start, ",8")), "386300014bfffffc");
  EXPECT_EQ(c.request(packet("M", start, ",4:38630002")), "OK");  // addi 3,3,2
  EXPECT_EQ(c.request("c"), "S05");
  EXPECT_EQ(reg(c, 3), r3 + 5);
  EXPECT_EQ(c.request("s"), "S05");
  EXPECT_EQ(reg(c, 64), start);
  EXPECT_EQ(c.request("s"), "S05");
  EXPECT_EQ(reg(c, 64), start + 4);
  EXPECT_EQ(reg(c, 3), r3 + 7);
  EXPECT_EQ(c.request("P3=00000010"), "OK");
  EXPECT_EQ(reg(c, 3), 0x10u);
  c.send_bytes(ppcsim::gdb::frame("k"));
  c.hang_up();
  std::string report;
  EXPECT_EQ(sim.finish(&report), 126);
  EXPECT_NE(report.find("killed"), std::string::npos) << report;
}

// A write watchpoint stops after the store, a breakpoint before the load,
// the load's fault is SIGSEGV, and going on from it ends the guest.
TEST(GdbStub, WatchpointsAndFaults) {
  DebuggedSim sim("0", {program("fault")});
  GdbClient c(sim.endpoint());
  ASSERT_TRUE(c.connected()) << sim.endpoint();
  const ppcsim::ElfImage image = ppcsim::read_elf_file(program("fault"));
  const std::uint32_t start = image.entry;  // lis; li; stw progress; li 4,0; lwz 3,0(4)
  const std::uint32_t progress = image.symbol("progress")->address;
  EXPECT_EQ(c.request(packet("Z2,", progress, ",4")), "OK");
  EXPECT_EQ(c.request("c"), packet("T05watch:", progress, ";"));
  EXPECT_EQ(reg(c, 64), start + 12);
  EXPECT_EQ(c.request(packet("m", progress, ",4")), "0000002a");
  EXPECT_EQ(c.request(packet("z2,", progress, ",4")), "OK");
  EXPECT_EQ(c.request(packet("Z0,", start + 16, ",4")), "OK");
  EXPECT_EQ(c.request("c"), "S05");
  EXPECT_EQ(reg(c, 64), start + 16);
  EXPECT_EQ(c.request("c"), "S0b");
  EXPECT_EQ(reg(c, 64), start + 16);
  EXPECT_EQ(c.request("c"), "X0b");
  c.hang_up();
  std::string report;
  EXPECT_EQ(sim.finish(&report), 126);
  EXPECT_NE(report.find("unmapped-access"), std::string::npos) << report;
}

// Bad packets get an error reply (or a '-' for a bad checksum) and the
// stub goes on serving; the exit is reported with the guest's status.
TEST(GdbStub, RefusesBadPacketsAndStaysUp) {
  DebuggedSim sim("0", {program("globals")});
  GdbClient c(sim.endpoint());
  ASSERT_TRUE(c.connected()) << sim.endpoint();
  struct Case {
    std::string bytes;  // sent as they are
    std::string reply;
  };
  const std::string huge = "$m" + std::string(20000, '0') + "#00";
  const Case cases[] = {
      {ppcsim::gdb::frame("m10000000,zz"), "E01"},
      {ppcsim::gdb::frame("m10000000"), "E01"},
      {ppcsim::gdb::frame("m0,4"), "E14"},
      {ppcsim::gdb::frame("M0,4:00000000"), "E14"},
      {ppcsim::gdb::frame("M10000000,4:0000"), "E01"},
      {ppcsim::gdb::frame("M10000000,2:zz00"), "E01"},
      {ppcsim::gdb::frame("X10000000,4:ab"), "E01"},
      {ppcsim::gdb::frame("X10000000,0:"), "OK"},
      {ppcsim::gdb::frame("p999"), "E01"},
      {ppcsim::gdb::frame("pzz"), "E01"},
      {ppcsim::gdb::frame("P40=12"), "E01"},
      {ppcsim::gdb::frame("P40"), "E01"},
      {ppcsim::gdb::frame("G00"), "E01"},
      {ppcsim::gdb::frame("Z0,10000001,4"), "E01"},
      {ppcsim::gdb::frame("Z0,zz,4"), "E01"},
      {ppcsim::gdb::frame("Z2,0,4"), "E14"},
      {ppcsim::gdb::frame("Z2,10000000,0"), "E01"},
      {ppcsim::gdb::frame("Z3,10000000,4"), ""},
      {ppcsim::gdb::frame("qXfer:features:read:target.xml:0,zz"), "E01"},
      {ppcsim::gdb::frame("qXfer:features:read:other.xml:0,10"), "E00"},
      {ppcsim::gdb::frame("vCont;x"), "E01"},
      {ppcsim::gdb::frame("vFrobnicate"), ""},
      {"garbage without a dollar" + ppcsim::gdb::frame("?"), "S05"},
      {huge, "E22"},
      {"$?#00", ""},  // bad checksum: a '-' and no reply
      {"$?#zz", ""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.raw(k.bytes), k.reply) << k.bytes.substr(0, 60);
    if (k.bytes.starts_with("$?#")) {
      EXPECT_EQ(c.last_ack(), '-');
    }
  }
  EXPECT_EQ(c.request("?"), "S05");  // still serving
  const std::string xml = c.request("qXfer:features:read:target.xml:0,3fff");
  EXPECT_EQ(xml.rfind("l<?xml", 0), 0u) << xml;
  EXPECT_NE(xml.find("org.gnu.gdb.power.fpu"), std::string::npos);
  EXPECT_EQ(c.request("g").size(), (32 * 4 + 32 * 8 + 7 * 4) * 2u);
  EXPECT_EQ(c.request("c"), "W07");  // globals.S exits with 7
  c.hang_up();
  std::string report;
  EXPECT_EQ(sim.finish(&report), 7);
}

TEST(GdbStub, RefusesBadEndpoints) {
  for (const char* where : {"-1", "65536", "", "unix:", "port"}) {
    const auto r = testing_support::run_command({PPCSIM_PATH, program("globals"), "--gdb", where});
    EXPECT_EQ(r.status, 125) << where;
  }
}

}  // namespace
