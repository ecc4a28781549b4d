#include "inject.hpp"

#include <algorithm>
#include <numeric>

#include "numbers.hpp"
#include "trace.hpp"

namespace ppcsim {
namespace {

[[noreturn]] void refuse(const std::string& why, const std::string& spec) {
  throw UsageError("--inject " + why + ": " + spec);
}

// "r0".."r31" / "f0".."f31": the number, or -1.
int register_number(const std::string& what, char prefix) {
  if (what.size() < 2 || what.size() > 3 || what[0] != prefix) return -1;
  const std::string_view digits = std::string_view(what).substr(1);
  if (digits.size() == 2 && digits[0] == '0') return -1;
  const auto n = parse_unsigned(digits);
  if (!n || *n > 31 || digits.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  return static_cast<int>(*n);
}

unsigned element_size(const std::string& name, const Symbol& s, const ElfImage& image, const ElementSizes& sizes) {
  if (auto it = sizes.find(name); it != sizes.end() && it->second) return it->second;
  if (name == "in_Data") return in_data_element_size(image);
  if (s.size == 1 || s.size == 2 || s.size == 4 || s.size == 8) return s.size;
  return 1;
}

void parse_target(Injection& inj, const std::string& what, const ElfImage& image, const ElementSizes& sizes) {
  static const std::pair<const char*, InjectTarget> named[] = {{"cr", InjectTarget::Cr},
                                                               {"xer", InjectTarget::Xer},
                                                               {"lr", InjectTarget::Lr},
                                                               {"ctr", InjectTarget::Ctr},
                                                               {"pc", InjectTarget::Pc}};
  for (const auto& [name, target] : named)
    if (what == name) {
      inj.target = target;
      return;
    }
  if (const int r = register_number(what, 'r'); r >= 0) {
    inj.target = InjectTarget::Gpr;
    inj.reg = static_cast<unsigned>(r);
    return;
  }
  if (const int f = register_number(what, 'f'); f >= 0) {
    inj.target = InjectTarget::Fpr;
    inj.reg = static_cast<unsigned>(f);
    return;
  }
  inj.target = InjectTarget::Memory;
  if (what.starts_with("mem:")) {
    const auto a = parse_unsigned(std::string_view(what).substr(4));
    if (!a || *a > 0xffffffffu) refuse("needs a 32-bit address after mem:", inj.spec);
    inj.address = static_cast<std::uint32_t>(*a);
    inj.size = 1;
    return;
  }
  const auto open = what.find('[');
  if (open == std::string::npos || what.back() != ']') refuse("names no register, mem:ADDR or SYMBOL[INDEX]", inj.spec);
  const std::string name = what.substr(0, open);
  const Symbol* s = image.symbol(name);
  if (!s) throw UsageError("unknown symbol: " + name);
  const auto index = parse_unsigned(std::string_view(what).substr(open + 1, what.size() - open - 2));
  if (!index) refuse("needs an element index in [ ]", inj.spec);
  inj.size = element_size(name, *s, image, sizes);
  const std::uint64_t count = s->size / inj.size;
  if (*index >= count)
    refuse("index past the " + std::to_string(count) + " elements of " + std::to_string(inj.size) + " bytes of " + name,
           inj.spec);
  inj.address = s->address + static_cast<std::uint32_t>(*index * inj.size);
}

unsigned target_bits(const Injection& inj) {
  switch (inj.target) {
    case InjectTarget::Fpr:
      return 64;
    case InjectTarget::Memory:
      return 8 * inj.size;
    default:
      return 32;
  }
}

std::uint64_t read_be(const std::uint8_t* p, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned k = 0; k < n; ++k) v = (v << 8) | p[k];
  return v;
}

}  // namespace

Injection parse_injection(const std::string& spec, const ElfImage& image, const ElementSizes& sizes) {
  Injection inj;
  inj.spec = spec;
  const auto at = spec.rfind('@');
  const auto caret = spec.rfind('^', at);
  if (at == std::string::npos || caret == std::string::npos || caret == 0) refuse("needs TARGET^MASK@N", spec);
  inj.what = spec.substr(0, caret);
  const auto mask = parse_unsigned(std::string_view(spec).substr(caret + 1, at - caret - 1));
  if (!mask) refuse("needs a decimal or 0x mask", spec);
  const auto when = parse_unsigned(std::string_view(spec).substr(at + 1));
  if (!when || spec.find_first_not_of("0123456789", at + 1) != std::string::npos)
    refuse("needs a decimal instruction count after @", spec);
  inj.mask = *mask;
  inj.when = *when;
  parse_target(inj, inj.what, image, sizes);
  const unsigned bits = target_bits(inj);
  if (bits < 64 && inj.mask >> bits) refuse("mask wider than " + std::to_string(bits) + " bits", spec);
  // The two low bits of the pc do not exist: instructions are words.
  if (inj.target == InjectTarget::Pc && (inj.mask & 3)) refuse("pc mask with bit 0 or 1 set", spec);
  return inj;
}

bool injection_mapped(const Machine& m, const Injection& inj) {
  return inj.target != InjectTarget::Memory || m.mem.check(inj.address, inj.size, false) == Access::Ok;
}

InjectionRecord apply_injection(Machine& m, Runner& runner, const Injection& inj) {
  InjectionRecord rec{inj, true, 0, 0};
  Cpu& c = m.cpu;
  auto flip32 = [&](std::uint32_t& reg) {
    rec.old_value = reg;
    reg ^= static_cast<std::uint32_t>(inj.mask);
    rec.new_value = reg;
  };
  switch (inj.target) {
    case InjectTarget::Gpr:
      flip32(c.r[inj.reg]);
      break;
    case InjectTarget::Fpr:
      rec.old_value = c.f[inj.reg];
      c.f[inj.reg] ^= inj.mask;
      rec.new_value = c.f[inj.reg];
      break;
    case InjectTarget::Cr:
      rec.old_value = c.cr_word();
      c.set_cr_word(c.cr_word() ^ static_cast<std::uint32_t>(inj.mask), 0xffffffffu);
      rec.new_value = c.cr_word();
      break;
    case InjectTarget::Xer:
      rec.old_value = c.xer();
      c.set_xer(c.xer() ^ static_cast<std::uint32_t>(inj.mask));
      rec.new_value = c.xer();
      break;
    case InjectTarget::Lr:
      flip32(c.lr);
      break;
    case InjectTarget::Ctr:
      flip32(c.ctr);
      break;
    case InjectTarget::Pc:
      flip32(c.pc);
      break;
    case InjectTarget::Memory: {
      // Like a debugger, an injection may change read-only memory (the code).
      if (!injection_mapped(m, inj)) return InjectionRecord{inj, false, 0, 0};
      std::uint8_t* p = m.mem.host(inj.address);
      rec.old_value = read_be(p, inj.size);
      for (unsigned k = 0; k < inj.size; ++k) p[k] ^= static_cast<std::uint8_t>(inj.mask >> (8 * (inj.size - 1 - k)));
      rec.new_value = read_be(p, inj.size);
      runner.code_written(inj.address, inj.size);
      break;
    }
  }
  return rec;
}

InjectedRun run_with_injections(Machine& m, std::uint64_t max_insns, const std::vector<Injection>& injections,
                                bool translate, bool count_mnemonics, Tracer* tracer, bool verify,
                                unsigned translate_after) {
  InjectedRun out;
  for (const Injection& inj : injections) out.records.push_back(InjectionRecord{inj, false, 0, 0});
  std::vector<std::size_t> order(injections.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return injections[a].when < injections[b].when; });

  Runner runner(m, translate, count_mnemonics, verify, translate_after);
  auto advance = [&](std::uint64_t n) { return tracer ? tracer->run(runner, n) : runner.run(n); };
  for (const std::size_t k : order) {
    const Injection& inj = injections[k];
    if (inj.when > max_insns) break;
    if (inj.when > runner.executed()) advance(inj.when - runner.executed());
    const bool running = m.stop.kind == StopKind::None || m.stop.kind == StopKind::InsnLimit;
    if (!running || runner.executed() != inj.when) break;
    out.records[k] = apply_injection(m, runner, inj);
  }
  advance(max_insns - runner.executed());
  out.run = RunResult{runner.executed(), runner.counts()};
  return out;
}

}  // namespace ppcsim
