/*
 * Runs a debugging session over a connection: bytes go through the packet parser, packets that
 * arrive while the guest is stopped go to one dispatcher, and its reply is framed and sent back.
 * The guest runs only inside the handling of a continue or step request, and the reply to that
 * request is the stop report. Breakpoints and watchpoints are kept in the session and take effect
 * at the next continue. A handler ends the session by setting a result that the read loop checks
 * once the reply is out. One instruction budget spans all the resumes.
 */
#include "gdb_stub.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gdb_packet.hpp"
#include "gdb_target_xml.hpp"

namespace ppcsim::gdb {
namespace {

constexpr std::size_t kPacketSize = 0x4000;      // what we announce and accept
constexpr std::uint32_t kTrapWord = 0x7fe00008;  // tw 31,0,0: a breakpoint while running
constexpr std::uint64_t kChunk = 1u << 20;       // instructions between looks for an interrupt
constexpr int kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigAbrt = 6, kSigSegv = 11, kSigSys = 12, kSigXcpu = 24;

// A watched range; before is filled afresh by each continue, not when the watchpoint is set.
struct Watch {
  std::uint32_t address;
  std::uint32_t length;
  std::string before;
};

class Session {
 public:
  Session(Machine& m, Runner& runner, Connection& conn, std::uint64_t max_insns)
      : m_(m), runner_(runner), conn_(conn), max_insns_(max_insns) {}

  SessionEnd run();

 private:
  std::optional<std::string> handle(const std::string& p);
  std::string read_registers() const;
  bool write_registers(std::string_view hex);
  bool register_value(int n, std::uint64_t& value, unsigned& size) const;
  bool set_register(int n, std::uint64_t value);
  std::string read_memory(std::string_view args) const;
  std::string write_memory(std::string_view args, bool binary);
  std::string breakpoint(std::string_view args, bool insert);
  std::string resume(bool step);
  std::string vcont(std::string_view actions);
  std::string stop_reply();
  bool interrupted();
  void patch(bool insert);
  bool send(const std::string& payload);
  void linger();

  Machine& m_;
  Runner& runner_;
  Connection& conn_;
  std::uint64_t max_insns_;
  PacketParser parser_;
  std::string last_sent_;
  std::set<std::uint32_t> breakpoints_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> patched_;  // address, original word
  std::vector<Watch> watches_;
  std::string last_stop_ = "S05";
  std::optional<std::uint32_t> watch_hit_;
  bool interrupt_seen_ = false;
  std::optional<SessionEnd> end_;
};

std::uint32_t load_word(const Machine& m, std::uint32_t a) {
  std::uint8_t b[4] = {};
  m.mem.read_bytes(a, 4, b);
  return Memory::from_guest<std::uint32_t>(b);
}

// "ADDR,LEN" (hex) at the start of args; the rest after it in rest.
bool address_length(std::string_view args, std::uint64_t& address, std::uint64_t& length, std::string_view* rest) {
  // With rest given, the colon is required: "1000,4:deadbeef" gives 0x1000, 4 and "deadbeef".
  // Without it, everything after the comma must be hex.
  const auto comma = args.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view len = args.substr(comma + 1);
  if (rest) {
    const auto colon = len.find(':');
    if (colon == std::string_view::npos) return false;
    *rest = len.substr(colon + 1);
    len = len.substr(0, colon);
  }
  const auto a = parse_hex(args.substr(0, comma)), l = parse_hex(len);
  if (!a || !l || *a > 0xffffffffu || *l > 0xffffffffu) return false;
  address = *a;
  length = *l;
  return true;
}

// "S05", "W07", "X0b": built by appending, as GCC 12 warns falsely
// (-Wrestrict) about inlined concatenations of temporaries.
std::string coded(char kind, std::uint64_t value) {
  std::string s(1, kind);
  s += to_hex_be(value, 1);
  return s;
}

}  // namespace

int stop_signal(StopKind kind) {
  switch (kind) {
    case StopKind::None:
    case StopKind::Trap:
    case StopKind::Exit:
    case StopKind::SystemCall:
      return kSigTrap;
    case StopKind::UnknownInsn:
    case StopKind::Unsupported:
      return kSigIll;
    case StopKind::Unmapped:
    case StopKind::ReadOnly:
    case StopKind::ExecOutside:
    case StopKind::StackOverflow:
      return kSigSegv;
    case StopKind::Syscall:
      return kSigSys;
    case StopKind::InsnLimit:
      return kSigXcpu;
    case StopKind::Killed:
      return 9;
    case StopKind::JitMismatch:  // --jit-verify's report: the simulator's own failure
      return kSigAbrt;
  }
  return kSigAbrt;
}

namespace {

bool Session::send(const std::string& payload) {
  last_sent_ = frame(payload);
  return conn_.write(last_sent_);
}

// Reads with no timeout while the guest is stopped. During a continue this loop is not reading;
// interrupted() takes the bytes and feeds the same parser.
SessionEnd Session::run() {
  char buf[4096];
  for (;;) {
    std::size_t got = 0;
    if (!conn_.read(buf, sizeof buf, got, -1)) return SessionEnd::Disconnected;
    for (std::size_t k = 0; k < got; ++k) {
      switch (parser_.feed(buf[k])) {
        case PacketParser::Event::Packet: {
          // Acknowledged before it is handled, since a continue may not reply for a long time.
          if (!conn_.write("+")) return SessionEnd::Disconnected;
          const std::optional<std::string> reply = handle(parser_.payload());
          // No value means nothing is sent at all; an empty string still sends "$#00", the
          // protocol's answer to an unsupported request.
          if (reply && !send(*reply)) return SessionEnd::Disconnected;
          if (end_) {
            linger();
            return *end_;
          }
          break;
        }
        case PacketParser::Event::BadChecksum:
          if (!conn_.write("-")) return SessionEnd::Disconnected;
          break;
        case PacketParser::Event::TooLong:
          // A '-' would only make the debugger send the same overlong packet again, so it is
          // accepted and answered with an error.
          if (!conn_.write("+") || !send("E22")) return SessionEnd::Disconnected;
          break;
        case PacketParser::Event::Nack:
          if (!last_sent_.empty() && !conn_.write(last_sent_)) return SessionEnd::Disconnected;
          break;
        case PacketParser::Event::Interrupt:  // already stopped: nothing to interrupt
        case PacketParser::Event::Ack:
        case PacketParser::Event::None:
          break;
      }
    }
  }
}

// Also serves as the test of whether a register number exists: p and P rely on false for that. The
// size is in bytes, and P and G derive from it how many digits to expect.
bool Session::register_value(int n, std::uint64_t& value, unsigned& size) const {
  const Cpu& c = m_.cpu;
  size = 4;
  if (n >= 0 && n < 32) {
    value = c.r[n];
  } else if (n >= 32 && n < 64) {
    value = c.f[n - 32];
    size = 8;
  } else if (n == kRegPc) {
    value = c.pc;
  } else if (n == kRegMsr) {
    value = 0;  // user mode: no machine state to show
  } else if (n == kRegCr) {
    value = c.cr_word();
  } else if (n == kRegLr) {
    value = c.lr;
  } else if (n == kRegCtr) {
    value = c.ctr;
  } else if (n == kRegXer) {
    value = c.xer();
  } else if (n == kRegFpscr) {
    value = c.fpscr;
  } else {
    return false;
  }
  return true;
}

// Uses the same numbering as register_value. A write to msr is accepted and dropped, so that
// writing back a whole register block succeeds.
bool Session::set_register(int n, std::uint64_t v) {
  Cpu& c = m_.cpu;
  const auto w = static_cast<std::uint32_t>(v);
  if (n >= 0 && n < 32)
    c.r[n] = w;
  else if (n >= 32 && n < 64)
    c.f[n - 32] = v;
  else if (n == kRegPc)
    c.pc = w & ~3u;  // instructions are words
  else if (n == kRegCr)
    c.set_cr_word(w, 0xffffffffu);
  else if (n == kRegLr)
    c.lr = w;
  else if (n == kRegCtr)
    c.ctr = w;
  else if (n == kRegXer)
    c.set_xer(w);
  else if (n == kRegFpscr)
    c.fpscr = w;
  else if (n != kRegMsr)
    return false;
  return true;
}

// Joins the registers in number order without separators: 32 of 4 bytes, 32 of 8 and 7 of 4 make
// 412 bytes, or 824 digits.
std::string Session::read_registers() const {
  std::string out;
  for (int n = 0; n < kRegCount; ++n) {
    std::uint64_t v = 0;
    unsigned size = 0;
    register_value(n, v, size);
    out += to_hex_be(v, size);
  }
  return out;
}

// Walks the digits in the same order as read_registers. A block may stop early, but only at a
// register boundary; each register is set as soon as its digits are parsed.
bool Session::write_registers(std::string_view hex) {
  std::size_t at = 0;
  for (int n = 0; n < kRegCount && at < hex.size(); ++n) {
    std::uint64_t ignored = 0;
    unsigned size = 0;
    register_value(n, ignored, size);
    if (at + 2 * size > hex.size()) return false;
    const auto v = parse_hex(hex.substr(at, 2 * size));
    if (!v) return false;
    set_register(n, *v);
    at += 2 * size;
  }
  return at == hex.size();
}

std::string Session::read_memory(std::string_view args) const {
  std::uint64_t a = 0, n = 0;
  if (!address_length(args, a, n, nullptr)) return "E01";
  // Two digits per byte: 0x4000 / 2 - 8 = 8184 bytes give 16368 digits, which fit in the announced
  // packet size.
  n = std::min<std::uint64_t>(n, kPacketSize / 2 - 8);
  std::string out;
  // As far as the memory is mapped; nothing at all is an error.
  for (std::uint64_t k = 0; k < n && a + k <= 0xffffffffu; ++k) {
    std::uint8_t b = 0;
    if (m_.mem.read_bytes(static_cast<std::uint32_t>(a + k), 1, &b) != Access::Ok) break;
    out += to_hex(&b, 1);
  }
  return out.empty() && n ? "E14" : out;
}

std::string Session::write_memory(std::string_view args, bool binary) {
  std::uint64_t a = 0, n = 0;
  std::string_view data;
  if (!address_length(args, a, n, &data)) return "E01";
  std::string bytes;
  if (binary)
    bytes = std::string(data);  // the framing has already undone the escapes
  else if (!hex_to_bytes(data, bytes))
    return "E01";
  if (bytes.size() != n) return "E01";
  if (n == 0) return "OK";
  // A debugger may write anywhere that is loaded, the code included.
  if (m_.mem.check(static_cast<std::uint32_t>(a), n, false) != Access::Ok) return "E14";
  // Written through the host pointer, so the check above must cover the whole range and the runner
  // must be told afterwards.
  std::memcpy(m_.mem.host(static_cast<std::uint32_t>(a)), bytes.data(), n);
  runner_.code_written(static_cast<std::uint32_t>(a), static_cast<unsigned>(n));
  return "OK";
}

std::string Session::breakpoint(std::string_view args, bool insert) {
  // TYPE,ADDR,KIND
  if (args.size() < 2 || args[1] != ',') return "E01";
  const char type = args[0];
  std::uint64_t a = 0, n = 0;
  if (!address_length(args.substr(2), a, n, nullptr)) return "E01";
  const auto address = static_cast<std::uint32_t>(a);
  // Software and hardware requests share one set, so a repeated insert changes nothing, and a
  // breakpoint inserted as one type can be removed as the other. The third field is parsed but not
  // used here.
  if (type == '0' || type == '1') {
    if (a & 3) return "E01";
    if (insert)
      breakpoints_.insert(address);
    else
      breakpoints_.erase(address);
    return "OK";
  }
  if (type == '2') {
    if (n == 0 || n > 64) return "E01";
    auto same = [&](const Watch& w) { return w.address == address && w.length == n; };
    if (insert) {
      if (m_.mem.check(address, n, false) != Access::Ok) return "E14";
      if (std::none_of(watches_.begin(), watches_.end(), same))
        watches_.push_back(Watch{address, static_cast<std::uint32_t>(n), {}});
    } else {
      watches_.erase(std::remove_if(watches_.begin(), watches_.end(), same), watches_.end());
    }
    return "OK";
  }
  return "";  // read and access watchpoints: not supported
}

// Breakpoints are trap words in memory only while the guest runs, so that
// the debugger always reads the real code; every change reaches the
// decoded and translated copies.
void Session::patch(bool insert) {
  if (insert) {
    for (const std::uint32_t a : breakpoints_) {
      if (a == m_.cpu.pc || !m_.executable(a) || !m_.executable(a + 3)) continue;
      patched_.emplace_back(a, load_word(m_, a));
      Memory::to_guest<std::uint32_t>(m_.mem.host(a), kTrapWord);
      runner_.code_written(a, 4);
    }
  } else {
    // With nothing patched this does nothing, so resume can call it whichever way its loop ended.
    for (const auto& [a, word] : patched_) {
      Memory::to_guest<std::uint32_t>(m_.mem.host(a), word);
      runner_.code_written(a, 4);
    }
    patched_.clear();
  }
}

// After the last reply the debugger still acknowledges it and then hangs
// up; closing first would break its pipe. Waits a little for that.
void Session::linger() {
  char buf[256];
  // With a silent peer this waits 20 times 100 ms, two seconds at most; whatever arrives is thrown
  // away.
  for (int k = 0; k < 20; ++k) {
    std::size_t got = 0;
    if (!conn_.read(buf, sizeof buf, got, 100)) return;
  }
}

bool Session::interrupted() {
  char buf[256];
  std::size_t got = 0;
  if (!conn_.read(buf, sizeof buf, got, 0)) return true;  // the debugger is gone: stop
  for (std::size_t k = 0; k < got; ++k)
    if (parser_.feed(buf[k]) == PacketParser::Event::Interrupt) interrupt_seen_ = true;
  return interrupt_seen_;
}

// Turns the machine's stop and the session's flags into the reply, tested in order: exit,
// interrupt, watch hit, then the stop kind. An exit also ends the session. Replies other than an
// exit are kept for a later '?'.
std::string Session::stop_reply() {
  const Stop& s = m_.stop;
  if (s.kind == StopKind::Exit) {
    end_ = SessionEnd::Ended;
    return coded('W', static_cast<std::uint64_t>(s.status & 0xff));
  }
  std::string reply;
  if (interrupt_seen_) {
    interrupt_seen_ = false;
    reply = coded('S', kSigInt);
  } else if (watch_hit_) {
    reply = "T05watch:";
    reply += to_hex_be(*watch_hit_, 4);
    reply += ';';
    watch_hit_.reset();
  } else if (s.kind == StopKind::InsnLimit && runner_.executed() < max_insns_) {
    reply = "S05";  // a step, or a chunk that ended: only the debugger's stop
  } else {
    reply = coded('S', static_cast<std::uint64_t>(stop_signal(s.kind)));
  }
  last_stop_ = reply;
  return reply;
}

std::string Session::resume(bool step) {
  const StopKind k = m_.stop.kind;
  // None is a fresh or breakpoint stop and InsnLimit the end of a step or chunk; both may go on.
  // Another stop is final: Unmapped gives signal 11, so "X0b".
  if (k != StopKind::None && k != StopKind::InsnLimit) {
    // Going on from a fault: the guest dies of it, as a process would.
    end_ = SessionEnd::Ended;
    return coded('X', static_cast<std::uint64_t>(stop_signal(k)));
  }
  auto left = [&] { return max_insns_ - std::min(max_insns_, runner_.executed()); };
  if (step) {
    // No trap words are in memory here, so a step from a breakpoint address runs the real
    // instruction.
    runner_.run(std::min<std::uint64_t>(1, left()));
    return stop_reply();
  }
  const bool watching = !watches_.empty();
  // The snapshot is taken at each continue, so the debugger's own writes while stopped do not
  // count as hits.
  for (Watch& w : watches_) {
    w.before.resize(w.length);
    m_.mem.read_bytes(w.address, w.length, reinterpret_cast<std::uint8_t*>(w.before.data()));
  }
  // The instruction under a breakpoint at the pc runs first, as it is.
  bool first = breakpoints_.count(m_.cpu.pc) != 0;
  // Trap words are used only without watchpoints; the one-instruction mode compares the pc with
  // the set instead.
  if (!watching && !first) patch(true);
  for (std::uint64_t done = 0;;) {
    // With watchpoints the run goes one instruction at a time, comparing
    // the watched bytes after each.
    const std::uint64_t n = std::min(watching || first ? 1 : kChunk, left());
    const std::uint64_t ran = runner_.run(n);
    done += ran;
    if (first && !watching) {
      first = false;
      if (m_.stop.kind == StopKind::InsnLimit && left()) {
        patch(true);
        continue;
      }
    }
    first = false;
    // Must look while the trap words are still in place. A trap at a breakpoint address whose word
    // is not kTrapWord stays a stop of the guest.
    if (m_.stop.kind == StopKind::Trap && breakpoints_.count(m_.stop.pc) && load_word(m_, m_.stop.pc) == kTrapWord) {
      // Left as Trap, this stop would make the next resume end the guest with an 'X' reply.
      m_.stop = Stop{};  // our trap, not the guest's: stopped at the breakpoint
      break;
    }
    if (m_.stop.kind != StopKind::InsnLimit || !left()) break;
    if (watching) {
      for (const Watch& w : watches_) {
        std::string now(w.length, '\0');
        m_.mem.read_bytes(w.address, w.length, reinterpret_cast<std::uint8_t*>(now.data()));
        // Compares contents, so a store of the same value is not noticed. If several ranges
        // changed, the last in the list is reported.
        if (now != w.before) watch_hit_ = w.address;
      }
      if (watch_hit_) break;
      if (breakpoints_.count(m_.cpu.pc)) break;
    }
    // Counted over many short runs, so that the one-instruction mode also polls the connection
    // once per 2^20 instructions, not after each.
    if (done >= kChunk) {
      done = 0;
      if (interrupted()) break;
    }
  }
  // Done before the reply, so the debugger reads the original code as soon as it hears of the
  // stop.
  if (!watching) patch(false);
  return stop_reply();
}

// Only the first action counts: ";s:1;c" steps. A thread suffix or signal number after the letter
// is ignored.
std::string Session::vcont(std::string_view actions) {
  if (actions.empty() || actions[0] != ';') return "E01";
  const char a = actions.size() > 1 ? actions[1] : 0;
  if (a == 'c' || a == 'C') return resume(false);
  if (a == 's' || a == 'S') return resume(true);
  return "E01";
}

// The switch settles the single-letter requests; longer names fall through its default to the
// tests below it, where order matters: the target.xml request must be tried before the general
// qXfer one, and "vCont?" before "vCont".
std::optional<std::string> Session::handle(const std::string& p) {
  if (p.empty()) return std::string();
  const std::string_view args = std::string_view(p).substr(1);
  switch (p[0]) {
    case '?':
      return last_stop_;
    case 'g':
      return read_registers();
    case 'G':
      return write_registers(args) ? "OK" : "E01";
    case 'p': {
      const auto n = parse_hex(args);
      std::uint64_t v = 0;
      unsigned size = 0;
      // The bound comes before the narrowing to int, which could otherwise turn a huge number into
      // a valid register.
      if (!n || *n > 1000 || !register_value(static_cast<int>(*n), v, size)) return std::string("E01");
      return to_hex_be(v, size);
    }
    case 'P': {
      const auto eq = args.find('=');
      if (eq == std::string_view::npos) return std::string("E01");
      const auto n = parse_hex(args.substr(0, eq));
      std::uint64_t old = 0;
      unsigned size = 0;
      if (!n || *n > 1000 || !register_value(static_cast<int>(*n), old, size)) return std::string("E01");
      const std::string_view hex = args.substr(eq + 1);
      // The digit count must be exact: 8 for a 4-byte register, 16 for a floating-point one.
      const auto v = hex.size() == 2 * size ? parse_hex(hex) : std::nullopt;
      if (!v) return std::string("E01");
      set_register(static_cast<int>(*n), *v);
      return std::string("OK");
    }
    case 'm':
      return read_memory(args);
    case 'M':
      return write_memory(args, false);
    case 'X':
      return write_memory(args, true);
    case 'Z':
    case 'z':
      return breakpoint(args, p[0] == 'Z');
    case 'c':
    case 's':
    case 'C':
    case 'S': {
      // c[ADDR], s[ADDR]; C SIG[;ADDR], S SIG[;ADDR]: the signal is dropped.
      std::string_view addr = args;
      if (p[0] == 'C' || p[0] == 'S') {
        const auto semi = args.find(';');
        addr = semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1);
      }
      if (!addr.empty()) {
        const auto a = parse_hex(addr);
        if (!a || *a > 0xffffffffu) return std::string("E01");
        m_.cpu.pc = static_cast<std::uint32_t>(*a) & ~3u;
      }
      return resume(p[0] == 's' || p[0] == 'S');
    }
    case 'D':
      end_ = SessionEnd::Detached;
      return std::string("OK");
    case 'k':
      end_ = SessionEnd::Killed;
      return std::nullopt;
    case 'H':
    case 'T':
      return std::string("OK");
    default:
      break;
  }
  if (p.starts_with("qSupported"))
    return "PacketSize=" + to_hex_be(kPacketSize, 2) + ";qXfer:features:read+;vContSupported+";
  if (constexpr std::string_view xfer = "qXfer:features:read:target.xml:"; p.starts_with(xfer)) {
    std::uint64_t off = 0, len = 0;
    if (!address_length(std::string_view(p).substr(xfer.size()), off, len, nullptr)) return std::string("E01");
    static const std::string xml = target_xml();
    if (off >= xml.size()) return std::string("l");
    // The l or m prefix takes one character of the reply, so the text is cut to 0x4000 - 16 =
    // 16368 bytes. The debugger asks again at a higher offset until it sees l.
    len = std::min<std::uint64_t>(len, kPacketSize - 16);
    const std::string part = xml.substr(off, len);
    return (off + part.size() >= xml.size() ? "l" : "m") + part;
  }
  if (p.starts_with("qXfer:")) return std::string("E00");
  if (p == "vCont?") return std::string("vCont;c;C;s;S");
  if (p.starts_with("vCont")) return vcont(std::string_view(p).substr(5));
  if (p.starts_with("vKill")) {
    end_ = SessionEnd::Killed;
    return std::string("OK");
  }
  if (p == "qC") return std::string("QC1");
  if (p == "qfThreadInfo") return std::string("m1");
  if (p == "qsThreadInfo") return std::string("l");
  // Says the process existed before the debugger came, so that GDB detaches from it on quitting
  // instead of killing it.
  if (p == "qAttached") return std::string("1");
  if (p.starts_with("qSymbol")) return std::string("OK");
  return std::string();  // anything else: not supported
}

}  // namespace

SessionEnd serve(Machine& m, Runner& runner, Connection& conn, std::uint64_t max_insns) {
  return Session(m, runner, conn, max_insns).run();
}

}  // namespace ppcsim::gdb
