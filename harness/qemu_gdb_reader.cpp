#include "qemu_gdb_reader.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "elf_symbols.h"
#include "hex_text.hpp"
#include "temp_dir.h"

namespace harness {

namespace {

using Clock = ChildProcess::Clock;

RunOutcome not_started(std::string message) { return not_started_outcome("qemu", std::move(message)); }

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "no message" : line;
}

// True once QEMU listens on the socket: /proc/net/unix marks a listening
// socket with the __SO_ACCEPTCON flag (0x10000).
bool socket_listening(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  while (std::getline(table, line)) {
    if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0) continue;
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags;
    fields >> slot >> refs >> protocol >> flags;
    if (std::stoul(flags, nullptr, 16) & 0x10000) return true;
  }
  return false;
}

using suite_text::hex;

// A string as Python source: a bytes literal of \xNN escapes, decoded as
// the file system does, so no byte of a path can end the literal.
std::string python_string(const std::string& text) {
  std::string out = "os.fsdecode(b'";
  char byte[5];
  for (const unsigned char c : text) {
    std::snprintf(byte, sizeof byte, "\\x%02x", c);
    out += byte;
  }
  return out + "')";
}

// The GDB script, in GDB's Python so that every stop reason is handled and
// reported one line at a time into `report`. Paths reach it only as Python
// data, and GDB's own commands see only names inside `dir` that the reader
// chose (the program is linked there as "program"), so no path is parsed
// as a command or as code.
std::string gdb_script(const std::filesystem::path& dir, std::uint64_t exit_address,
                       const std::map<std::string, SymbolInfo>& symbols) {
  std::ostringstream s;
  s << "import gdb, os\n"
       "os.chdir("
    << python_string(dir.string())
    << ")\n"
       "report = open('report.txt', 'w')\n"
       "def say(*words):\n"
       "    report.write(' '.join(str(w) for w in words) + '\\n')\n"
       "    report.flush()\n"
       "stop = {}\n"
       "def on_stop(event):\n"
       "    if isinstance(event, gdb.SignalEvent):\n"
       "        stop['signal'] = event.stop_signal\n"
       "    else:\n"
       "        stop['break'] = True\n"
       "def on_exit(event):\n"
       "    stop['exited'] = getattr(event, 'exit_code', 0)\n"
       "gdb.events.stop.connect(on_stop)\n"
       "gdb.events.exited.connect(on_exit)\n"
       "try:\n"
       "    gdb.execute('set pagination off')\n"
       "    gdb.execute('set confirm off')\n"
       "    gdb.execute('file program')\n"
       "    gdb.execute('target remote gdb.sock')\n"
       "    gdb.execute('break *"
    << hex(exit_address)
    << "')\n"
       "    gdb.execute('continue')\n"
       "except gdb.error as e:\n"
       "    say('error', str(e).replace('\\n', ' '))\n"
       "if 'exited' in stop:\n"
       "    say('exited', stop['exited'])\n"
       "elif 'signal' in stop or 'break' in stop:\n"
       "    pc = int(gdb.parse_and_eval('$pc')) & 0xffffffff\n"
       "    if 'signal' in stop:\n"
       "        say('signal', stop['signal'], hex(pc))\n"
       "    elif pc == "
    << exit_address
    << ":\n"
       "        say('status', int(gdb.parse_and_eval('$r3')) & 0xff)\n"
       "    else:\n"
       "        say('stopped', hex(pc))\n";
  int index = 0;
  for (const auto& entry : symbols) {
    const SymbolInfo& symbol = entry.second;
    s << "    try:\n"
         "        gdb.execute('dump binary memory dump-"
      << index << ".bin " << hex(symbol.address) << " " << hex(symbol.address + symbol.size)
      << "')\n"
         "        say('dumped', "
      << index
      << ")\n"
         "    except gdb.error as e:\n"
         "        say('error', str(e).replace('\\n', ' '))\n";
    ++index;
  }
  s << "try:\n"
       "    gdb.execute('kill')\n"
       "except gdb.error:\n"
       "    pass\n"
       "report.close()\n";
  return s.str();
}

int signal_number(const std::string& name) {
  static const std::pair<const char*, int> table[] = {
      {"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS},   {"SIGILL", SIGILL},   {"SIGFPE", SIGFPE}, {"SIGTRAP", SIGTRAP},
      {"SIGABRT", SIGABRT}, {"SIGKILL", SIGKILL}, {"SIGTERM", SIGTERM}, {"SIGSYS", SIGSYS},
  };
  for (const auto& [text, number] : table)
    if (name == text) return number;
  return 0;
}

}  // namespace

RunOutcome run_qemu_gdb(const std::string& program, const std::vector<std::string>& globals,
                        std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::vector<std::string> names = globals;
  names.push_back("_exit");
  ElfSymbols elf = find_symbols(program, names);
  if (!elf.ok) return not_started(elf.error);
  if (!elf.missing.empty()) return not_started("no symbol " + elf.missing.front() + " in " + program);
  const std::uint64_t exit_address = elf.symbols.at("_exit").address;
  elf.symbols.erase("_exit");
  // An absolute path, since GDB and QEMU see it through a script.
  std::string program_path = std::filesystem::absolute(program).string();

  TempDir dir("suite-qemu");
  if (!dir.ok()) return not_started("cannot make a temporary directory");
  const std::string socket = (dir.path() / "gdb.sock").string();
  const std::string report = (dir.path() / "report.txt").string();
  const std::string qemu_err = (dir.path() / "qemu.err").string();

  std::string error;
  auto qemu = ChildProcess::start({"qemu-ppc", "-g", socket, program_path}, "", qemu_err, error);
  if (!qemu) return not_started(error);
  while (!socket_listening(socket)) {
    if (!qemu->running()) return not_started("qemu-ppc: " + first_line(read_file_text(qemu_err)));
    if (Clock::now() > deadline) {
      RunOutcome outcome = not_started("qemu-ppc did not open its debug socket in time");
      outcome.end = RunEnd::timeout;
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::error_code link_error;
  std::filesystem::create_symlink(program_path, dir.path() / "program", link_error);
  if (link_error) return not_started("cannot link the program into " + dir.path().string());
  std::ofstream(dir.path() / "read.py") << gdb_script(dir.path(), exit_address, elf.symbols);
  const std::string gdb_log = (dir.path() / "gdb.log").string();
  auto gdb = ChildProcess::start({"gdb-multiarch", "-nx", "-batch", "-x", (dir.path() / "read.py").string()}, gdb_log,
                                 gdb_log, error);
  if (!gdb) return not_started(error);

  RunOutcome outcome;
  outcome.runner = "qemu";
  if (!gdb->wait_until(deadline)) {
    outcome.end = RunEnd::timeout;
    outcome.message = "after " + std::to_string(timeout.count()) + " ms";
    return outcome;  // both groups are killed as they go out of scope
  }
  // GDB killed the program; QEMU ends by itself, else it is killed here.
  qemu->wait_until(std::min(deadline, Clock::now() + std::chrono::seconds(5)));
  qemu->kill_all();

  std::istringstream lines(read_file_text(report));
  std::string line;
  bool ended = false;
  std::string errors;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "status") {
      outcome.end = RunEnd::exited;
      words >> outcome.status;
      ended = true;
    } else if (kind == "exited") {
      // Ended without passing through _exit.
      outcome.end = RunEnd::exited;
      words >> outcome.status;
      outcome.message = "exited without reaching _exit";
      ended = true;
    } else if (kind == "signal") {
      std::string name, pc;
      words >> name >> pc;
      outcome.signal = signal_number(name);
      outcome.end = is_fault_signal(outcome.signal) ? RunEnd::crashed : RunEnd::killed;
      outcome.message = name + " at pc " + pc;
      ended = true;
    } else if (kind == "stopped") {
      std::string pc;
      words >> pc;
      outcome.end = RunEnd::guest_fault;
      outcome.message = "stopped at pc " + pc;
      ended = true;
    } else if (kind == "dumped") {
      std::size_t index = 0;
      words >> index;
      if (index >= elf.symbols.size()) continue;
      const std::string& name = std::next(elf.symbols.begin(), static_cast<std::ptrdiff_t>(index))->first;
      std::string bytes = read_file_text(dir.path() / ("dump-" + std::to_string(index) + ".bin"));
      outcome.globals[name] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    } else if (kind == "error" && errors.empty()) {
      std::getline(words >> std::ws, errors);
    }
  }
  if (!ended) {
    std::string log = read_file_text(gdb_log);
    return not_started("gdb-multiarch: " + (errors.empty() ? first_line(log) : errors));
  }
  if (!errors.empty()) outcome.message += (outcome.message.empty() ? "" : "; ") + errors;
  return outcome;
}

}  // namespace harness
