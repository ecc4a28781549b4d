// ppcsim: runs a 32-bit big-endian PowerPC ELF executable and reports how
// it ended and the globals asked for.
#include <CLI/CLI.hpp>
#include <iostream>

#include "elf_image.hpp"
#include "globals.hpp"
#include "interpreter.hpp"
#include "machine.hpp"
#include "report.hpp"

namespace {

int usage_error(const std::string& what) {
  std::cerr << "ppcsim: " << what << '\n';
  return ppcsim::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ppcsim;
  CLI::App app{"Run a 32-bit big-endian PowerPC ELF executable", "ppcsim"};
  std::string program;
  std::uint64_t stack_size = LoadOptions{}.stack_size;
  std::uint64_t max_insns = kDefaultMaxInsns;
  std::vector<std::string> dumps, sets;
  bool stats = false, json = false, no_jit = false;
  app.add_option("PROGRAM", program, "the executable")->required();
  app.add_option("--stack-size", stack_size, "stack size in bytes (default 8 MiB)");
  app.add_option("--max-insns", max_insns, "stop after this many instructions (default 10^10)");
  app.add_option("--dump", dumps, "show a global after the run: SYMBOL[:u8|:i16|:u32|:i32]");
  app.add_option("--set", sets, "write a global before the run: SYMBOL=VALUE");
  app.add_flag("--stats", stats, "count the instructions per mnemonic");
  app.add_flag("--json", json, "print one JSON object");
  app.add_flag("--no-jit", no_jit, "interpret only, without translating blocks to host code");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }

  try {
    const ElfImage image = read_elf_file(program);
    Machine machine(image, LoadOptions{stack_size});
    std::vector<DumpRequest> requests;
    for (const std::string& d : dumps) {
      requests.push_back(parse_dump(d, image));
      if (machine.mem.check(requests.back().address, requests.back().size, false) != Access::Ok)
        throw UsageError("symbol is not in loaded memory: " + requests.back().symbol);
    }
    for (const std::string& s : sets) apply_set(s, image, machine);

    const RunResult result = run(machine, max_insns, stats, !no_jit);

    Report report{program, &machine, &result, {}, stats};
    for (const DumpRequest& r : requests) report.dumps.push_back(read_dump(machine, r));
    if (machine.stop.kind != StopKind::Exit) std::cerr << "ppcsim: " << stop_message(machine) << '\n';
    if (json)
      print_json(std::cout, report);
    else
      print_table(std::cout, report);
    std::cout.flush();
    return exit_status(machine.stop);
  } catch (const LoadError& e) {
    return usage_error(std::string(e.what()) + ": " + program);
  } catch (const UsageError& e) {
    return usage_error(e.what());
  } catch (const std::bad_alloc&) {
    return usage_error("out of memory: " + program);
  }
}
