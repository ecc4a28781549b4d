// ppcsim: runs a 32-bit big-endian PowerPC ELF executable and reports how
// it ended and the globals asked for.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "cli_support.hpp"

#include "elf_image.hpp"
#include "gdb_transport.hpp"
#include "globals.hpp"
#include "inject.hpp"
#include "interpreter.hpp"
#include "machine.hpp"
#include "report.hpp"
#include "report_file.hpp"
#include "trace.hpp"

namespace {

// Set from the raw arguments before parsing starts, and bound to the --json flag as well. It sits
// at file scope so that usage_error can pick the format of errors that come up before or during
// parsing.
bool json = false;

// The returned value becomes main's exit status, so callers return it directly.
int usage_error(const std::string& what) { return suite_cli::report_error("ppcsim", what, json, ppcsim::kExitUsage); }

// Two paths that lead to one file (they need not exist yet).
bool same_file(const std::string& a, const std::string& b) {
  // The error_code overload reports a failed lookup through its argument instead of throwing, so a
  // path the host cannot resolve does not end the program here.
  std::error_code ignored;
  return std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ppcsim;
  CLI::App app{"Run a 32-bit big-endian PowerPC ELF executable", "ppcsim"};
  std::string program;
  // The defaults are read from a default-constructed LoadOptions, so the command line and other
  // users of the struct share one set of values.
  std::uint64_t stack_size = LoadOptions{}.stack_size;
  std::uint64_t max_insns = kDefaultMaxInsns;
  std::vector<std::string> dumps, sets, injects;
  bool stats = false, no_jit = false, regs = false, jit_verify = false;
  // This has to come before the command line is parsed: an error in another option is then already
  // reported as JSON when JSON was asked for.
  json = suite_cli::json_requested(argc, argv);
  std::uint64_t heap_size = LoadOptions{}.heap_size;
  std::uint64_t max_memory = LoadOptions{}.max_memory;
  SyscallOptions host;
  std::string report_path, dump_bytes_path, gdb, trace_path, trace_format = "text";
  TraceOptions trace;
  app.add_option("PROGRAM", program, "the executable")->required();
  // The same bounds as the Machine constructor checks; kStackTop is 0x80000000, or 2147483648
  // bytes.
  suite_cli::add_whole_number(app, "--stack-size", stack_size, 4096, kStackTop, "stack size in bytes (default 8 MiB)");
  suite_cli::add_whole_number(app, "--max-insns", max_insns, 0, INT64_MAX,
                              "stop after this many instructions (default 10^10)");
  app.add_option("--dump", dumps, "show a global after the run: SYMBOL[:u8|:i16|:u32|:i32]");
  app.add_option("--set", sets, "write a global before the run: SYMBOL=VALUE");
  app.add_option("--inject", injects, "change state after N instructions: TARGET^MASK@N (repeatable)");
  app.add_flag("--stats", stats, "count the instructions per mnemonic");
  app.add_flag("--regs", regs, "show the final registers");
  app.add_flag("--json", json, "print one JSON object");
  app.add_flag("--no-jit", no_jit, "interpret only, without translating blocks to host code");
  // Verification compares translated blocks with the interpreter, so it needs translation on.
  // CLI11 looks the excluded option up by name, so --no-jit must be added before this one.
  app.add_flag("--jit-verify", jit_verify,
               "run every translated block also in the interpreter and stop at the first difference")
      ->excludes("--no-jit");
  // Only an upper limit: Machine also stops the heap short of the stack and its guard. With
  // segments ending at 0x10020000, the default 256 MiB gives a limit of 0x20020000, well below
  // both.
  suite_cli::add_whole_number(app, "--heap-size", heap_size, 0, std::uint64_t{1} << 32,
                              "the most the guest's heap may grow, in bytes (default 256 MiB)");
  // The whole stack and the most the heap may grow count against this, touched or not. A limit of
  // 1 MiB with the default 8 MiB stack is therefore refused at load, unless --stack-size and
  // --heap-size are lowered too.
  suite_cli::add_whole_number(app, "--max-memory", max_memory, 1u << 20, kMaxMaxMemory,
                              "the most memory the guest may commit (segments, stack, heap), in bytes (default 2 GiB)");
  app.add_option("--fs-root", host.fs_root, "let the guest open files beneath this directory")
      ->check(CLI::ExistingDirectory);
  app.add_flag("--real-time", host.real_time, "gettimeofday and getrusage read the host's clocks");
  app.add_option("--report", report_path, "write the report (table or JSON) to this file");
  app.add_option("--dump-bytes", dump_bytes_path,
                 "write the bytes of the --dump globals to this file, one after another (the JSON then gives "
                 "each one's offset there in place of its bytes as hex)");
  app.add_option("--trace", trace_path, "write one line per executed instruction to FILE (-: stderr)");
  suite_cli::add_whole_number(app, "--trace-from", trace.from, 0, UINT64_MAX, "trace from instruction N (default 0)");
  suite_cli::add_whole_number(app, "--trace-count", trace.count, 0, UINT64_MAX,
                              "trace at most K instructions (default: all)");
  app.add_option("--trace-format", trace_format, "text (default) or jsonl")->check(CLI::IsMember({"text", "jsonl"}));
  app.add_option("--gdb", gdb, "wait for gdb on a TCP port of 127.0.0.1 (0: any free one) or on unix:PATH");
  // CLI11's reason stands alone after "ppcsim: " (the README quotes it).
  if (const auto status = suite_cli::parse_command_line(app, argc, argv,
                                                        {.tool = "ppcsim", .status = ppcsim::kExitUsage, .prefix = ""}))
    return *status;

  // Bad input found while loading or checking requests arrives as an exception and ends in
  // usage_error. How the guest itself ended is kept in machine.stop and becomes the exit status.
  try {
    const ElfImage image = read_elf_file(program);
    std::unique_ptr<ReportFile> report_file;
    if (!report_path.empty()) report_file = std::make_unique<ReportFile>(report_path);
    std::unique_ptr<ReportFile> bytes_file;
    if (!dump_bytes_path.empty()) {
      // Both files are committed after the run, and one path cannot hold both results.
      if (report_file && same_file(report_path, dump_bytes_path))
        throw UsageError("--report and --dump-bytes name the same file: " + dump_bytes_path);
      bytes_file = std::make_unique<ReportFile>(dump_bytes_path, "the dumped bytes");
    }
    // The fields are filled by position and all have the same type, so swapping two would still
    // compile. The order must stay that of LoadOptions.
    Machine machine(image, LoadOptions{stack_size, heap_size, max_memory}, host);
    std::vector<DumpRequest> requests;
    for (const std::string& d : dumps) {
      requests.push_back(parse_dump(d, image));
      // A symbol found in the image may still lie outside the loaded regions, so its whole size is
      // checked before the guest runs.
      if (machine.mem.check(requests.back().address, requests.back().size, false) != Access::Ok)
        throw UsageError("symbol is not in loaded memory: " + requests.back().symbol);
    }
    std::vector<Injection> injections;
    for (const std::string& spec : injects) {
      injections.push_back(parse_injection(spec, image));
      if (!injection_mapped(machine, injections.back()))
        throw UsageError("--inject into memory that is not loaded: " + spec);
    }
    // Applied to the loaded memory in command-line order, once the dump and injection requests
    // have passed their checks.
    for (const std::string& s : sets) apply_set(s, image, machine);

    std::optional<gdb::Endpoint> debugger;
    // Tests whether the option was given, not whether its text is empty, so an empty value still
    // goes through parse_endpoint.
    if (app.count("--gdb")) debugger = gdb::parse_endpoint(gdb);
    if (debugger && !injections.empty()) throw UsageError("--inject and --gdb do not go together");

    if (debugger && !trace_path.empty()) throw UsageError("--trace and --gdb do not go together");
    // Declared before the tracer, so it is destroyed after it: when an exception unwinds, the
    // tracer goes while its stream is still open.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace_file(nullptr, std::fclose);
    std::optional<Tracer> tracer;
    if (!trace_path.empty()) {
      // For "-" trace_file stays null, which selects stderr below and leaves that stream without
      // an owner that would close it.
      if (trace_path != "-") {
        trace_file.reset(std::fopen(trace_path.c_str(), "w"));
        if (!trace_file) throw UsageError("cannot write the trace: " + trace_path);
      }
      trace.jsonl = trace_format == "jsonl";
      tracer.emplace(machine, trace_file ? trace_file.get() : stderr, trace);
    }

    InjectedRun injected;
    // Under gdb only the run result is filled in and the injection records stay empty. The other
    // call also serves plain runs, with an empty injection list.
    if (debugger)
      injected.run = gdb::run_under_gdb(machine, max_insns, !no_jit, stats, *debugger);
    else
      injected = run_with_injections(machine, max_insns, injections, !no_jit, stats, tracer ? &*tracer : nullptr,
                                     jit_verify, kTranslateAfter);
    tracer.reset();  // the trace is complete before the report
    const RunResult& result = injected.run;

    // The report keeps pointers to the machine and the result, so both must outlive it. The last
    // field tells it that the dumped bytes go to their own file.
    Report report{program, &machine, &result, {}, stats, injected.records, regs, bytes_file != nullptr};
    // Read after the run, in the order of the --dump options.
    for (const DumpRequest& r : requests) report.dumps.push_back(read_dump(machine, r));
    // The bytes are in place before the report that points into them.
    if (bytes_file) bytes_file->commit(dumped_bytes(report.dumps));
    if (machine.stop.kind != StopKind::Exit) std::cerr << "ppcsim: " << stop_message(machine) << '\n';
    // The text is built whole first, so the same output can go to a file or to either stream.
    std::ostringstream text;
    if (json)
      print_json(text, report);
    else
      print_table(text, report);
    // The guest's standard output is its own: once it wrote there, the
    // report follows on stderr unless it has a file.
    if (report_file)
      report_file->commit(text.str());
    else
      (machine.os.wrote_stdout() ? std::cerr : std::cout) << text.str() << std::flush;
    // Everything is written (the trace's stream too, below); what is left is
    // taking the guest's memory down mapping by mapping, which the kernel's
    // exit does at once (some 3 % of a short run).
    std::fflush(nullptr);
    // _Exit runs no destructors and flushes no stdio buffers, so output still pending at this
    // point would be lost. Anything added to main that needs cleanup or writing must be finished
    // before it.
    std::_Exit(exit_status(machine.stop));
  } catch (const LoadError& e) {
    // Loader messages such as "cannot map the stack" do not name the executable, so its path is
    // added here.
    return usage_error(std::string(e.what()) + ": " + program);
  } catch (const UsageError& e) {
    return usage_error(e.what());
  } catch (const std::bad_alloc&) {
    return usage_error("out of memory: " + program);
  }
}
