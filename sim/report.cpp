/*
 * Turns a finished run into text: a one-line stop message, an exit status, an aligned table or one
 * JSON object. Both printers read the machine and the run through the pointers in Report, so these
 * must be set and outlive the call. They draw on the same helpers for the instruction at the stop,
 * the instruction counts and the register values, which keeps the two forms in agreement. Nothing
 * here changes the machine; the code at the stop pc is read back from guest memory when a message
 * needs it.
 */
#include "report.hpp"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "disasm.hpp"
#include "hex_text.hpp"
#include "isa.hpp"

namespace ppcsim {
namespace {

using suite_text::hex32;

// Two lower-case digits a byte, high half first, no separators: 0x0a, 0xff gives "0aff". Bytes
// past limit are dropped silently, so a caller that cuts must say so itself.
std::string hex_bytes(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const std::size_t n = std::min(bytes.size(), limit);
  s.reserve(2 * n);
  for (std::size_t k = 0; k < n; ++k) {
    s.push_back(digits[bytes[k] >> 4]);
    s.push_back(digits[bytes[k] & 15]);
  }
  return s;
}

// Instruction at the stop pc, if it can be read.
bool stop_insn(const Machine& m, std::string& text) {
  // On either false return text is left untouched, and callers leave the instruction out.
  if (!m.stop.has_insn) return false;
  std::uint8_t b[4];
  if (m.mem.read_bytes(m.stop.pc, 4, b) != Access::Ok) return false;
  // Guest instruction words are big-endian, so the first byte is the top one whatever the host's
  // order: 38 60 00 01 gives 0x38600001.
  const std::uint32_t w = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  text = disassemble(w, m.stop.pc);
  return true;
}

// A counter's index is id * kVariants + variant, so the quotient names the instruction and the
// remainder its variant. Counters at zero give no entry.
std::vector<std::pair<std::string, std::uint64_t>> mnemonic_counts(const RunResult& run) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (std::size_t k = 0; k < run.counts.size(); ++k)
    if (run.counts[k])
      out.emplace_back(variant_mnemonic(static_cast<InsnId>(k / kVariants), static_cast<int>(k % kVariants)),
                       run.counts[k]);
  // Highest count first; equal counts go by name, since std::sort alone would leave their order
  // open.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  return out;
}

// An injected value in hex digits of the target's width.
std::string hex_value(const Injection& inj, std::uint64_t v) {
  // An FPR takes 16 digits, memory two for each byte (size 2 gives 0x00ff for 255), any other
  // target the 8 of a 32-bit word.
  const int digits = inj.target == InjectTarget::Fpr ? 16 : inj.target == InjectTarget::Memory ? 2 * inj.size : 8;
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

std::string injection_text(const InjectionRecord& rec) {
  // The old and new values are shown only for an injection that took place.
  if (!rec.applied) return "not applied (instruction " + std::to_string(rec.injection.when) + " not reached)";
  return "at " + std::to_string(rec.injection.when) + ": " + hex_value(rec.injection, rec.old_value) + " -> " +
         hex_value(rec.injection, rec.new_value);
}

std::string hex64(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// "r0-r3": built by appending, as GCC 12 warns falsely (-Wrestrict) about
// inlined concatenations of temporaries.
std::string register_span(char prefix, unsigned first, unsigned last) {
  std::string s(1, prefix);
  s += std::to_string(first);
  s += '-';
  s += prefix;
  s += std::to_string(last);
  return s;
}

// The final registers as table rows: four GPRs or two FPRs a row.
void register_rows(const Cpu& c, std::vector<std::pair<std::string, std::string>>& rows) {
  for (unsigned k = 0; k < 32; k += 4) {
    std::string v;
    for (unsigned j = k; j < k + 4; ++j) {
      if (j > k) v += ' ';
      v += hex32(c.r[j]);
    }
    // With k = 4 the row is named "r4-r7" and holds four words parted by spaces.
    rows.emplace_back(register_span('r', k, k + 3), v);
  }
  for (const auto& [name, value] :
       {std::pair{"cr", c.cr_word()}, {"xer", c.xer()}, {"lr", c.lr}, {"ctr", c.ctr}, {"fpscr", c.fpscr}})
    rows.emplace_back(name, hex32(value));
  for (unsigned k = 0; k < 32; k += 2) {
    std::string v = hex64(c.f[k]);
    v += ' ';
    v += hex64(c.f[k + 1]);
    rows.emplace_back(register_span('f', k, k + 1), v);
  }
}

// Registers go out as JSON numbers, not hex text; the FPRs are unsigned 64-bit integers, so a
// reader that keeps numbers as doubles loses low bits.
nlohmann::ordered_json register_json(const Cpu& c) {
  nlohmann::ordered_json j;
  j["r"] = std::vector<std::uint32_t>(c.r, c.r + 32);
  j["cr"] = c.cr_word();
  j["xer"] = c.xer();
  j["lr"] = c.lr;
  j["ctr"] = c.ctr;
  j["f"] = std::vector<std::uint64_t>(c.f, c.f + 32);  // the bits of each double
  j["fpscr"] = c.fpscr;
  return j;
}

}  // namespace

std::string stop_message(const Machine& m) {
  const Stop& s = m.stop;
  std::string msg(stop_title(s.kind));
  if (!s.detail.empty()) msg += " (" + s.detail + ")";
  msg += ": pc " + hex32(s.pc);
  std::string insn;
  if (stop_insn(m, insn)) msg += " insn " + insn;
  if (s.has_address) msg += " address " + hex32(s.address);
  return msg;
}

// A normal exit passes the guest's own status on; the instruction limit has a code of its own, and
// every other stop shares the fault code.
int exit_status(const Stop& stop) {
  switch (stop.kind) {
    case StopKind::Exit:
      return stop.status;
    case StopKind::InsnLimit:
      return kExitLimit;
    default:
      return kExitFault;
  }
}

// The order and lengths here must match the offsets print_json counts up.
std::string dumped_bytes(const std::vector<DumpResult>& dumps) {
  std::string bytes;
  for (const DumpResult& d : dumps) bytes.append(d.bytes.begin(), d.bytes.end());
  return bytes;
}

void print_table(std::ostream& out, const Report& r) {
  const Machine& m = *r.machine;
  // Rows are collected before any is printed, because the key column's width depends on the
  // longest key.
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back("program", r.program);
  if (m.stop.kind == StopKind::Exit)
    rows.emplace_back("end", "exit " + std::to_string(m.stop.status));
  else
    rows.emplace_back("end", std::string(stop_name(m.stop.kind)) + " at pc " + hex32(m.stop.pc));
  rows.emplace_back("instructions", std::to_string(r.run->instructions));
  for (const DumpResult& d : r.dumps) {
    std::ostringstream v;
    v << hex32(d.request.address) << "  " << std::setw(7) << d.request.size << " B  ";
    constexpr std::size_t kShown = 16;
    if (d.request.type.empty()) {
      // Untyped dumps show up to 32 bytes: one of 40 prints 64 digits and then the dots.
      v << hex_bytes(d.bytes, 2 * kShown);
      if (d.bytes.size() > 2 * kShown) v << " ...";
    } else {
      v << d.request.type;
      for (std::size_t k = 0; k < d.values.size() && k < kShown; ++k) v << ' ' << d.values[k];
      if (d.values.size() > kShown) v << " ... (" << d.values.size() << " values)";
    }
    rows.emplace_back(d.request.symbol, v.str());
  }
  if (r.regs) register_rows(m.cpu, rows);
  for (const InjectionRecord& rec : r.injections)
    rows.emplace_back("inject " + rec.injection.spec, injection_text(rec));
  if (r.stats)
    for (const auto& [name, count] : mnemonic_counts(*r.run)) rows.emplace_back("  " + name, std::to_string(count));
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  // setw holds for the key only, so the value follows unpadded, two spaces after the longest key.
  for (const auto& [key, value] : rows)
    out << std::left << std::setw(static_cast<int>(width) + 2) << key << value << '\n';
}

void print_json(std::ostream& out, const Report& r) {
  using nlohmann::ordered_json;
  const Machine& m = *r.machine;
  ordered_json end;
  if (m.stop.kind == StopKind::Exit) {
    end["kind"] = "exit";
    end["status"] = m.stop.status;
    end["message"] = "exit " + std::to_string(m.stop.status);
    end["pc"] = m.stop.pc;
  } else {
    // Everything but a normal exit counts as a fault here, the instruction limit included; "fault"
    // tells the kinds apart.
    end["kind"] = "fault";
    end["fault"] = stop_name(m.stop.kind);
    end["message"] = stop_message(m);
    end["pc"] = m.stop.pc;
    if (m.stop.has_address) end["address"] = m.stop.address;
    std::string insn;
    if (stop_insn(m, insn)) end["instruction"] = insn;
  }
  ordered_json doc;
  doc["program"] = r.program;
  doc["end"] = end;
  doc["instructions"] = r.run->instructions;
  // Made an object at once, so that a run without dumps prints {} rather than null.
  ordered_json globals = ordered_json::object();
  std::size_t offset = 0;
  for (const DumpResult& d : r.dumps) {
    ordered_json g;
    g["address"] = d.request.address;
    g["size"] = d.request.size;
    if (r.bytes_in_file)
      g["offset"] = offset;
    else
      g["bytes"] = hex_bytes(d.bytes, d.bytes.size());
    // Advanced whether or not offsets are printed, and by the bytes held: dumps of 4 and 8 bytes
    // start at 0 and 4, and a third at 12.
    offset += d.bytes.size();
    if (!d.request.type.empty()) {
      g["type"] = d.request.type;
      g["values"] = d.values;
    }
    // Keyed by symbol, so a later dump of the same symbol replaces the earlier entry.
    globals[d.request.symbol] = std::move(g);
  }
  doc["globals"] = std::move(globals);
  if (!r.injections.empty()) {
    ordered_json list = ordered_json::array();
    for (const InjectionRecord& rec : r.injections) {
      ordered_json j;
      j["spec"] = rec.injection.spec;
      j["target"] = rec.injection.what;
      if (rec.injection.target == InjectTarget::Memory) {
        j["address"] = rec.injection.address;
        j["size"] = rec.injection.size;
      }
      j["mask"] = rec.injection.mask;
      j["at"] = rec.injection.when;
      j["applied"] = rec.applied;
      // Without "old" and "new" a reader can tell that the injection's instruction was never
      // reached.
      if (rec.applied) {
        j["old"] = rec.old_value;
        j["new"] = rec.new_value;
      }
      list.push_back(std::move(j));
    }
    doc["injections"] = std::move(list);
  }
  if (r.regs) doc["registers"] = register_json(m.cpu);
  if (r.stats) {
    ordered_json stats = ordered_json::object();
    // ordered_json keeps insertion order, so the counts stay sorted in the output.
    for (const auto& [name, count] : mnemonic_counts(*r.run)) stats[name] = count;
    doc["stats"] = std::move(stats);
  }
  // Names from the command line or the file need not be UTF-8: replace
  // such bytes rather than abort.
  out << doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace ppcsim
