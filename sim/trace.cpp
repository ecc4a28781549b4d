#include "trace.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "disasm.hpp"

namespace ppcsim {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

void put_hex(std::string& s, std::uint64_t v, int digits) {
  s += "0x";
  for (int k = digits - 1; k >= 0; --k) s.push_back(kDigits[(v >> (4 * k)) & 15]);
}

void put_dec(std::string& s, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// A changed register: " r3=0x00000010" or, in JSON, "\"r3\":16".
class Changes {
 public:
  Changes(std::string& s, bool json) : s_(s), json_(json) {}
  void add(const char* name, int index, std::uint64_t value, int digits) {
    if (json_) {
      s_ += first_ ? "\"" : ",\"";
      s_ += name;
      if (index >= 0) put_dec(s_, static_cast<std::uint64_t>(index));
      s_ += "\":";
      put_dec(s_, value);
    } else {
      s_ += ' ';
      s_ += name;
      if (index >= 0) put_dec(s_, static_cast<std::uint64_t>(index));
      s_ += '=';
      put_hex(s_, value, digits);
    }
    first_ = false;
  }

 private:
  std::string& s_;
  bool json_;
  bool first_ = true;
};

}  // namespace

Tracer::Tracer(Machine& m, std::FILE* out, TraceOptions options) : m_(m), out_(out), options_(options) {
  text_.reserve(1 << 16);
}

Tracer::~Tracer() {
  m_.mem.set_write_log(nullptr);
  if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), out_);
  std::fflush(out_);
}

std::uint64_t Tracer::run(Runner& runner, std::uint64_t n) {
  const std::uint64_t end = options_.count > UINT64_MAX - options_.from ? UINT64_MAX : options_.from + options_.count;
  if (n == 0) return runner.run(0);  // so a limit reached here is still seen
  std::uint64_t done = 0;
  while (done < n) {
    const std::uint64_t at = runner.executed();
    if (at < options_.from || at >= end) {
      // Outside the window: at full speed, up to where it starts.
      const std::uint64_t k = at < options_.from ? std::min(n - done, options_.from - at) : n - done;
      const std::uint64_t got = runner.run(k);
      done += got;
      if (got < k || (m_.stop.kind != StopKind::None && m_.stop.kind != StopKind::InsnLimit)) break;
      continue;
    }
    m_.mem.set_write_log(&writes_);
    for (; done < n && runner.executed() < end; ++done) {
      const Cpu before = m_.cpu;
      std::uint8_t b[4] = {};
      m_.mem.read_bytes(before.pc, 4, b);
      const std::uint32_t word = Memory::from_guest<std::uint32_t>(b);
      writes_.clear();
      if (runner.run(1) != 1) break;  // a fault: the instruction did not complete
      line(runner.executed() - 1, before.pc, word, before);
      if (m_.stop.kind != StopKind::None && m_.stop.kind != StopKind::InsnLimit) {
        ++done;
        break;
      }
    }
    m_.mem.set_write_log(nullptr);
    if (runner.executed() < end) break;  // stopped inside the window
  }
  return done;
}

void Tracer::line(std::uint64_t index, std::uint32_t pc, std::uint32_t word, const Cpu& before) {
  const Cpu& c = m_.cpu;
  const bool json = options_.jsonl;
  std::string& s = text_;
  auto [it, fresh] = disassembly_.try_emplace(pc, word, std::string());
  if (fresh || it->second.first != word) it->second = {word, disassemble(word, pc)};
  const std::string& insn = it->second.second;
  if (json) {
    s += "{\"i\":";
    put_dec(s, index);
    s += ",\"pc\":";
    put_dec(s, pc);
    s += ",\"word\":";
    put_dec(s, word);
    s += ",\"asm\":\"";
    s += insn;  // mnemonics, registers and numbers only: nothing to escape
    s += "\",\"regs\":{";
  } else {
    put_dec(s, index);
    s += ' ';
    put_hex(s, pc, 8);
    s += ' ';
    for (int k = 7; k >= 0; --k) s.push_back(kDigits[(word >> (4 * k)) & 15]);
    s += "  ";
    s += insn;
    s += " |";
  }
  Changes ch(s, json);
  for (int k = 0; k < 32; ++k)
    if (c.r[k] != before.r[k]) ch.add("r", k, c.r[k], 8);
  if (std::memcmp(c.cr, before.cr, sizeof c.cr) != 0) ch.add("cr", -1, c.cr_word(), 8);
  if (c.xer() != before.xer()) ch.add("xer", -1, c.xer(), 8);
  if (c.lr != before.lr) ch.add("lr", -1, c.lr, 8);
  if (c.ctr != before.ctr) ch.add("ctr", -1, c.ctr, 8);
  for (int k = 0; k < 32; ++k)
    if (c.f[k] != before.f[k]) ch.add("f", k, c.f[k], 16);
  if (c.fpscr != before.fpscr) ch.add("fpscr", -1, c.fpscr, 8);
  if (json) s += "},\"mem\":[";
  bool first = true;
  for (const WriteRecord& w : writes_) {
    // The bytes as they are now, in address order (the target's).
    std::uint8_t bytes[64];
    const std::uint32_t shown = std::min<std::uint32_t>(w.size, sizeof bytes);
    m_.mem.read_bytes(w.address, shown, bytes);
    if (json) {
      s += first ? "{\"addr\":" : ",{\"addr\":";
      put_dec(s, w.address);
      s += ",\"size\":";
      put_dec(s, w.size);
      s += ",\"bytes\":\"";
    } else {
      s += " mem:";
      put_hex(s, w.address, 8);
      s += ':';
      put_dec(s, w.size);
      s += '=';
    }
    for (std::uint32_t k = 0; k < shown; ++k) {
      s.push_back(kDigits[bytes[k] >> 4]);
      s.push_back(kDigits[bytes[k] & 15]);
    }
    if (shown < w.size) s += "...";
    if (json) s += "\"}";
    first = false;
  }
  s += json ? "]}\n" : "\n";
  ++lines_;
  if (s.size() > (1 << 16) - 512) {
    std::fwrite(s.data(), 1, s.size(), out_);
    s.clear();
  }
}

}  // namespace ppcsim
