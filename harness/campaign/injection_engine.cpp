#include "injection_engine.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "fault_plan.h"
#include "golden_trace.h"
#include "hex_text.hpp"
#include "inject.hpp"
#include "interpreter.hpp"
#include "machine.hpp"
#include "scratch_machine.h"
#include "stop.hpp"
#include "write_tracker.h"

namespace campaign {

namespace {

using ppcsim::StopKind;
using suite_text::hex;

// What a child leaves for its worker: fixed size, in shared memory.
struct Slot {
  std::atomic<std::uint32_t> filled;  // 0 until written
  std::uint8_t outcome;
  std::uint8_t exited;
  std::uint8_t stop;  // ppcsim::StopKind
  std::int32_t status;
  std::uint64_t instructions;
  std::uint64_t differing;  // bit i: globals[i]
  std::uint32_t address;    // mem: the byte; insn: the instruction word
};

struct Shared {
  std::atomic<std::uint64_t> done;
  char error[512];
  Slot slots[1];
};

bool running(const ppcsim::Machine& m) { return m.stop.kind == StopKind::None || m.stop.kind == StopKind::InsnLimit; }

// An argument as a POSIX shell reads it back.
std::string shell_word(const std::string& word) {
  if (!word.empty() &&
      word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:=@^%+-,") ==
          std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Standard streams of this process from and to /dev/null while the object
// lives.
class QuietStreams {
 public:
  QuietStreams() {
    std::fflush(nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) {
      saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (null >= 0) dup2(null, fd);
    }
    if (null >= 0) close(null);
  }
  ~QuietStreams() {
    std::fflush(stdout);
    for (int fd = 0; fd < 3; ++fd)
      if (saved_[fd] >= 0) {
        dup2(saved_[fd], fd);
        close(saved_[fd]);
      }
  }
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

 private:
  int saved_[3] = {-1, -1, -1};
};

// The same for good, in a worker.
void quiet_standard_streams() {
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) dup2(null, fd);
  if (null > 2) close(null);
}

void fail_shared(Shared* shared, const std::string& message) {
  std::snprintf(shared->error, sizeof shared->error, "%s", message.c_str());
}

}  // namespace

unsigned available_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

// An injected run at a checkpoint against the golden run there.
struct Comparison {
  bool golden = false;          // the same, but for registers dead there
  bool registers_only = false;  // the same but for `differing` GPRs and FPRs
  RegisterSet differing;
};

struct InjectionEngine::State {
  EngineConfig config;
  ppcsim::ElfImage image;
  std::vector<ppcsim::Symbol> globals;
  std::unique_ptr<ppcsim::Machine> pristine;  // as loaded: memory the golden run has not written
  std::unique_ptr<GoldenTrace> trace;
  GoldenResult golden;
  std::uint64_t budget = 0;

  // The address fault `f` hits on machine `m` at f.when (mem, insn).
  std::uint32_t target_address(const PlannedFault& f, const ppcsim::Machine& m) const;
  // One injected run on the scratch machine, set to the golden state at f.when.
  void inject(const PlannedFault& f, ScratchMachine& scratch, Slot& slot) const;
  // The scratch machine after k checkpoint intervals against the golden run
  // there; the flip came at `when`, with `served` system calls served by then.
  Comparison compare_with_golden(ScratchMachine& scratch, std::uint64_t k, std::uint64_t when,
                                 std::uint64_t served) const;
  // The scratch machine, the golden run at checkpoint k but for the
  // registers `differing`, which the golden run leaves alone up to
  // checkpoint j: set to the golden run at j but for the same registers.
  void skip_ahead(ScratchMachine& scratch, std::uint64_t k, std::uint64_t j, RegisterSet differing) const;
  void worker(const std::vector<PlannedFault>& faults, const std::vector<std::size_t>& slots, Shared* shared) const;
  InjectionLine line(const PlannedFault& f, const Slot& slot) const;
};

std::uint32_t InjectionEngine::State::target_address(const PlannedFault& f, const ppcsim::Machine& m) const {
  if (f.model == FaultModel::insn) return m.cpu.pc;
  if (f.model != FaultModel::mem) return 0;
  // Live now: the writable segments and the stack from r1 up.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> ranges;  // start, length
  for (const ppcsim::Segment& s : image.segments)
    if (s.writable && s.memsz) ranges.emplace_back(s.vaddr, s.memsz);
  const std::uint32_t sp = m.cpu.r[1];
  if (sp >= m.stack_lo && sp < m.stack_hi) ranges.emplace_back(sp, std::uint64_t{m.stack_hi} - sp);
  std::uint64_t total = 0;
  for (const auto& r : ranges) total += r.second;
  std::uint64_t offset = pick_offset(f.pick, total);
  for (const auto& [start, length] : ranges) {
    if (offset < length) return static_cast<std::uint32_t>(start + offset);
    offset -= length;
  }
  return 0;
}

namespace {

// "TARGET^MASK@WHEN", as ppcsim's --inject takes it.
std::string spec_text(std::string target, std::uint64_t mask, std::uint64_t when) {
  return target.append("^").append(hex(mask)).append("@").append(std::to_string(when));
}

// The --inject specs of fault `f` hitting `address` (mem, insn).
std::vector<std::string> specs_for(const PlannedFault& f, std::uint32_t address) {
  switch (f.model) {
    case FaultModel::reg:
      return {spec_text(std::string("r").append(std::to_string(f.reg)), f.mask, f.when)};
    case FaultModel::fpr:
      return {spec_text(std::string("f").append(std::to_string(f.reg)), f.mask, f.when)};
    case FaultModel::mem:
      return {spec_text(std::string("mem:").append(hex(address)), f.mask, f.when)};
    case FaultModel::insn: {
      // The word at pc, flipped for this one fetch: changed before the
      // instruction runs and changed back after it.
      std::vector<std::string> out;
      for (const std::uint64_t when : {f.when, f.when + 1})
        for (unsigned byte = 0; byte < 4; ++byte)
          if (const std::uint64_t bits = (f.mask >> (8 * (3 - byte))) & 0xff)
            out.push_back(spec_text(std::string("mem:").append(hex(address + byte)), bits, when));
      return out;
    }
  }
  return {};
}

}  // namespace

Comparison InjectionEngine::State::compare_with_golden(ScratchMachine& scratch, std::uint64_t k, std::uint64_t when,
                                                       std::uint64_t served) const {
  ppcsim::Machine& m = scratch.machine();
  // No system call since the flip in either run: the same files and heap.
  if (m.os.served() != served || trace->served_at(k) != served) return {};
  ppcsim::Cpu now = m.cpu, golden_cpu = trace->cpu_at(k);
  RegisterSet differing;
  for (unsigned r = 0; r < 32; ++r) {
    if (now.r[r] != golden_cpu.r[r]) differing.gpr |= std::uint32_t{1} << r;
    if (now.f[r] != golden_cpu.f[r]) differing.fpr |= std::uint32_t{1} << r;
    now.r[r] = golden_cpu.r[r] = 0;
    now.f[r] = golden_cpu.f[r] = 0;
  }
  if (!(now == golden_cpu)) return {};
  std::vector<std::uint32_t> pages = scratch.written();
  trace->written_between(when / GoldenTrace::kInterval + 1, k, pages);
  for (std::uint32_t page : pages) {
    const std::uint8_t* golden_page = trace->page_at(page, k);
    if (!golden_page) {
      // Not written by the golden run: as loaded, if it was loaded at all.
      const ppcsim::Region* loaded = pristine->mem.find(page);
      if (!loaded || page < loaded->plo || page + WriteTracker::kPage > loaded->phi) return {};
      golden_page = pristine->mem.host(page);
    }
    if (std::memcmp(m.mem.host(page), golden_page, WriteTracker::kPage) != 0) return {};
  }
  // Registers the rest of the run does not read before it writes them may differ.
  if (!differing.meets(trace->live_after(k))) return Comparison{true, true, differing};
  return Comparison{false, true, differing};
}

void InjectionEngine::State::skip_ahead(ScratchMachine& scratch, std::uint64_t k, std::uint64_t j,
                                        RegisterSet differing) const {
  ppcsim::Machine& m = scratch.machine();
  std::vector<std::uint32_t> pages;
  trace->written_between(k + 1, j, pages);
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  for (std::uint32_t page : pages) scratch.set_page(page, trace->page_at(page, j));
  ppcsim::Cpu cpu = trace->cpu_at(j);
  for (unsigned r = 0; r < 32; ++r) {
    if (differing.gpr >> r & 1) cpu.r[r] = m.cpu.r[r];
    if (differing.fpr >> r & 1) cpu.f[r] = m.cpu.f[r];
  }
  m.cpu = cpu;
  m.executed = j * GoldenTrace::kInterval;
}

void InjectionEngine::State::inject(const PlannedFault& f, ScratchMachine& scratch, Slot& slot) const {
  ppcsim::Machine& m = scratch.machine();
  ppcsim::Runner& runner = scratch.runner();
  const std::uint64_t served = m.os.served();
  slot.address = target_address(f, m);
  for (const std::string& spec : specs_for(f, slot.address)) {
    const ppcsim::Injection inj = ppcsim::parse_injection(spec, image);
    if (inj.when > m.executed) {
      runner.run(inj.when - m.executed);
      if (!running(m) || m.executed != inj.when) break;
    }
    ppcsim::apply_injection(m, runner, inj);
  }
  // On to the end, looking for the golden state at checkpoints 1, 2, 4, ...
  // intervals after the flip: a state that comes back usually does so soon.
  std::uint64_t k = m.executed / GoldenTrace::kInterval + 1, step = 1;
  bool back_to_golden = false;
  while (running(m) && m.executed < budget) {
    std::uint64_t until = budget;
    const bool check = config.stop_when_golden && k <= trace->checkpoints();
    if (check) until = std::min(budget, k * GoldenTrace::kInterval);
    runner.run(until - m.executed);
    if (check && running(m) && m.executed == k * GoldenTrace::kInterval) {
      const Comparison c = compare_with_golden(scratch, k, f.when, served);
      if (c.golden) {
        back_to_golden = true;
        break;
      }
      // Registers the golden run leaves alone for a while keep their
      // values that long, and nothing else differs: on to where it first
      // touches one of them.
      if (c.registers_only) {
        if (const std::uint64_t j = trace->untouched_until(k, c.differing); j > k) {
          skip_ahead(scratch, k, j, c.differing);
          k = j;
          step = 1;
        }
      }
    }
    k += step;
    step *= 2;
  }
  std::uint64_t differing = 0;
  if (back_to_golden) {
    slot.exited = golden.end.exited;
    slot.status = golden.end.status;
    slot.stop = static_cast<std::uint8_t>(golden.end.exited ? StopKind::Exit : StopKind::None);
    slot.instructions = golden.instructions;
  } else {
    slot.exited = m.stop.kind == StopKind::Exit;
    slot.status = m.stop.status;
    slot.stop = static_cast<std::uint8_t>(m.stop.kind == StopKind::None ? StopKind::InsnLimit : m.stop.kind);
    slot.instructions = m.executed;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < globals.size(); ++i) {
      bytes.resize(globals[i].size);
      m.mem.read_bytes(globals[i].address, globals[i].size, bytes.data());
      if (bytes != golden.globals[i]) differing |= std::uint64_t{1} << i;
    }
  }
  // The flipped word of an insn fault is back only if the run got past it.
  if (f.model == FaultModel::insn) scratch.restore_code(slot.address, 4);
  slot.differing = differing;
  RunEnd end{static_cast<bool>(slot.exited), slot.status, std::string(ppcsim::stop_name(StopKind(slot.stop)))};
  slot.outcome = static_cast<std::uint8_t>(classify(end, differing == 0, golden.end.status));
  slot.filled.store(1);
}

void InjectionEngine::State::worker(const std::vector<PlannedFault>& faults, const std::vector<std::size_t>& slots,
                                    Shared* shared) const {
  // The guest's reads and writes of its standard streams reach nothing.
  quiet_standard_streams();
  ppcsim::Machine m(image, ppcsim::LoadOptions{});
  ScratchMachine scratch(image, m);
  ppcsim::Runner runner(m, true);
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const PlannedFault& f = faults[i];
    if (f.when > runner.executed()) runner.run(f.when - runner.executed());
    if (!running(m) || runner.executed() != f.when)
      throw std::runtime_error("the golden run ended before instruction " + std::to_string(f.when));
    scratch.take_golden_state();
    try {
      inject(f, scratch, shared->slots[slots[i]]);
    } catch (const std::exception& e) {
      throw std::runtime_error("injection " + std::to_string(f.index) + ": " + e.what());
    }
    shared->done.fetch_add(1);
  }
}

InjectionLine InjectionEngine::State::line(const PlannedFault& f, const Slot& slot) const {
  InjectionLine l;
  l.index = f.index;
  l.model = f.model;
  l.instruction = f.when;
  l.mask = f.mask;
  switch (f.model) {
    case FaultModel::reg:
      l.target = "r" + std::to_string(f.reg);
      break;
    case FaultModel::fpr:
      l.target = "f" + std::to_string(f.reg);
      break;
    case FaultModel::mem:
      l.target = "mem:" + hex(slot.address);
      break;
    case FaultModel::insn:
      l.target = "insn:" + hex(slot.address);
      break;
  }
  l.outcome = static_cast<Outcome>(slot.outcome);
  l.end.exited = slot.exited;
  if (l.end.exited)
    l.end.status = slot.status;
  else
    l.end.fault = std::string(ppcsim::stop_name(StopKind(slot.stop)));
  for (std::size_t i = 0; i < config.globals.size(); ++i)
    if (slot.differing >> i & 1) l.differing.push_back(config.globals[i]);
  l.instructions = slot.instructions;
  std::vector<std::string> argv{config.ppcsim, "--max-insns", std::to_string(budget), "--json"};
  for (const auto& g : config.globals) argv.insert(argv.end(), {"--dump", g});
  for (const auto& spec : specs_for(f, slot.address)) argv.insert(argv.end(), {"--inject", spec});
  argv.push_back(config.program);
  for (const auto& word : argv) {
    if (!l.command.empty()) l.command += ' ';
    l.command += shell_word(word);
  }
  return l;
}

InjectionEngine::InjectionEngine(EngineConfig config) : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.config = std::move(config);
  if (s.config.globals.size() > 64) throw std::runtime_error("more than 64 result globals");
  try {
    s.image = ppcsim::read_elf_file(s.config.program);
    for (const auto& name : s.config.globals) {
      const ppcsim::Symbol* symbol = s.image.symbol(name);
      if (!symbol) throw std::runtime_error("no global " + name + " in " + s.config.program);
      s.globals.push_back(*symbol);
    }
    s.pristine = std::make_unique<ppcsim::Machine>(s.image, ppcsim::LoadOptions{});
    ppcsim::Machine m(s.image, ppcsim::LoadOptions{});
    {
      const QuietStreams quiet;  // the guest's output is not the campaign's
      s.trace = std::make_unique<GoldenTrace>(m, ppcsim::kDefaultMaxInsns);
    }
    if (m.stop.kind == StopKind::InsnLimit || m.stop.kind == StopKind::None)
      throw std::runtime_error("the golden run of " + s.config.program + " does not end");
    s.golden.instructions = s.trace->instructions();
    s.golden.end.exited = m.stop.kind == StopKind::Exit;
    s.golden.end.status = m.stop.status;
    if (!s.golden.end.exited) s.golden.end.fault = std::string(ppcsim::stop_name(m.stop.kind));
    for (const ppcsim::Symbol& g : s.globals) {
      std::vector<std::uint8_t> bytes(g.size);
      if (m.mem.read_bytes(g.address, g.size, bytes.data()) != ppcsim::Access::Ok)
        throw std::runtime_error("a result global is outside loaded memory in " + s.config.program);
      s.golden.globals.push_back(std::move(bytes));
    }
  } catch (const ppcsim::LoadError& e) {
    throw std::runtime_error(std::string(e.what()) + ": " + s.config.program);
  }
  s.budget = kHangFactor * s.golden.instructions;
}

InjectionEngine::~InjectionEngine() = default;

const GoldenResult& InjectionEngine::golden() const { return s_->golden; }
std::uint64_t InjectionEngine::budget() const { return s_->budget; }

std::vector<InjectionLine> InjectionEngine::run() {
  State& s = *s_;
  const EngineConfig& c = s.config;
  std::vector<PlannedFault> planned;
  for (std::uint64_t i = c.shard.index - 1; i < c.faults; i += c.shard.count)
    planned.push_back(plan_fault(c.seed, i, c.models, c.bits, s.golden.instructions));

  const std::size_t bytes = sizeof(Shared) + planned.size() * sizeof(Slot);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::runtime_error("cannot map memory shared with the workers");
  auto* shared = new (memory) Shared{};
  struct Unmap {
    void* p;
    std::size_t n;
    ~Unmap() { munmap(p, n); }
  } unmap{memory, bytes};

  // Each worker takes every jobs-th injection in the order of the run, so
  // each walks the whole golden run once and all get a like share.
  std::vector<std::size_t> order(planned.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return planned[a].when != planned[b].when ? planned[a].when < planned[b].when : a < b;
  });
  const unsigned jobs =
      std::max(1u, std::min<unsigned>(c.jobs, static_cast<unsigned>(std::max<std::size_t>(1, planned.size()))));
  std::vector<pid_t> workers;
  for (unsigned w = 0; w < jobs; ++w) {
    std::vector<PlannedFault> mine;
    std::vector<std::size_t> slots;
    for (std::size_t i = w; i < order.size(); i += jobs) {
      mine.push_back(planned[order[i]]);
      slots.push_back(order[i]);
    }
    const pid_t pid = fork();
    if (pid < 0) {
      fail_shared(shared, "cannot start a worker process");
      break;
    }
    if (pid == 0) {
      try {
        s.worker(mine, slots, shared);
      } catch (const std::exception& e) {
        fail_shared(shared, e.what());
      }
      _exit(0);
    }
    workers.push_back(pid);
  }
  std::size_t left = workers.size();
  while (left > 0) {
    if (c.progress) c.progress(shared->done.load(), planned.size());
    int status;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0 && std::find(workers.begin(), workers.end(), pid) != workers.end()) {
      --left;
      continue;
    }
    if (pid == 0) usleep(20000);
  }
  if (c.progress) c.progress(shared->done.load(), planned.size());
  if (shared->error[0]) throw std::runtime_error(shared->error);

  std::vector<InjectionLine> lines;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (!shared->slots[i].filled.load())
      throw std::runtime_error("injection " + std::to_string(planned[i].index) + " has no result");
    lines.push_back(s.line(planned[i], shared->slots[i]));
  }
  return lines;
}

}  // namespace campaign
