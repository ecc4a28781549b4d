#include "toolchain.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "program_writer.h"
#include "subprocess.h"

namespace sim_diff {
namespace {

void run_tool(const std::vector<std::string>& argv) {
  const ProcessResult r = run_process(argv, std::chrono::seconds(120));
  if (r.timed_out) throw std::runtime_error(argv[0] + " timed out");
  if (r.exit_status != 0) {
    std::string msg = r.err.empty() ? r.out : r.err;
    if (msg.size() > 2000) msg.resize(2000);
    throw std::runtime_error(argv[0] + " failed: " + msg);
  }
}

}  // namespace

std::string build_program(const Toolchain& tools, const std::string& source, const std::string& dir,
                          const std::string& name) {
  const std::string base = dir + "/" + name;
  {
    std::ofstream out(base + ".s");
    out << source;
    if (!out) throw std::runtime_error("cannot write " + base + ".s");
  }
  run_tool({tools.assembler, "-mregnames", "-mppc", "-a32", "-o", base + ".o", base + ".s"});
  // Text at 1 MiB: below the 32 MiB reach of ba/bla; the target of
  // bca/bcla within the first 32 KiB.
  char low[64];
  std::snprintf(low, sizeof low, "--section-start=.lowtext=0x%x", kLowTextAddress);
  run_tool(
      {tools.linker, "-static", "-no-pie", "-Ttext-segment=0x100000", low, "-e", "_start", "-o", base, base + ".o"});
  return base;
}

}  // namespace sim_diff
