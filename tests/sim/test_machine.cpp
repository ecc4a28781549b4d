/*
 * Builds big-endian PowerPC ELF images in memory and runs them for the simulator's tests. A test
 * hands over instruction words, which become bytes, then segments, then an image that is parsed
 * and loaded into four separate machines. Those machines run the same program under different
 * engine settings, and the interpreted run is the reference for the other three. A disagreement
 * becomes an exception naming the state that differs, so a test only sees an outcome on which the
 * runs agree.
 */
#include "test_machine.hpp"

#include <elf.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace simtest {
namespace {

// Overwrites bytes already in v and never grows it, so the caller must size the buffer first. Bits
// of x above the low 16 are dropped.
void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  v[at] = static_cast<std::uint8_t>(x >> 8);
  v[at + 1] = static_cast<std::uint8_t>(x);
}
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  // The shifts go 24, 16, 8, 0, so 0x38600002 is stored as 38 60 00 02 whatever the host's byte
  // order.
  for (int k = 0; k < 4; ++k) v[at + k] = static_cast<std::uint8_t>(x >> (24 - 8 * k));
}

}  // namespace

// All headers are reserved up front and filled in by offset, while segment contents are appended
// behind them. align must be a nonzero power of two, because it is used as a mask.
std::vector<std::uint8_t> build_elf(std::uint32_t entry, const std::vector<SegmentSpec>& segments,
                                    std::uint32_t align) {
  const std::size_t ph_off = 52, ph_size = 32;
  std::size_t data_off = ph_off + ph_size * segments.size();
  std::vector<std::uint8_t> out(data_off, 0);
  const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', ELFCLASS32, ELFDATA2MSB, EV_CURRENT};
  std::copy(std::begin(ident), std::end(ident), out.begin());
  put16(out, 16, ET_EXEC);
  put16(out, 18, EM_PPC);
  put32(out, 20, EV_CURRENT);
  put32(out, 24, entry);
  put32(out, 28, static_cast<std::uint32_t>(ph_off));
  put16(out, 40, 52);
  put16(out, 42, static_cast<std::uint32_t>(ph_size));
  put16(out, 44, static_cast<std::uint32_t>(segments.size()));
  put16(out, 46, 40);
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const SegmentSpec& s = segments[k];
    const std::size_t ph = ph_off + ph_size * k;
    put32(out, ph + 0, s.type);
    // An entry that isn't PT_LOAD gets only a size, flags and an alignment of 16. Its offset,
    // addresses and file size stay zero, and its bytes are not written.
    if (s.type != PT_LOAD) {
      put32(out, ph + 20, s.memsz);
      put32(out, ph + 24, s.flags);
      put32(out, ph + 28, 16);
      continue;
    }
    // ELF wants a loadable segment's file offset and address to be equal modulo the alignment.
    // With two segments the headers end at 116, so align 0x1000 and vaddr 0x10010044 give 0x1000 +
    // 0x44 = 0x1044.
    data_off = ((out.size() + align - 1) & ~std::size_t{align - 1}) + (s.vaddr & (align - 1));
    put32(out, ph + 4, static_cast<std::uint32_t>(data_off));
    put32(out, ph + 8, s.vaddr);
    put32(out, ph + 12, s.vaddr);
    put32(out, ph + 16, static_cast<std::uint32_t>(s.bytes.size()));
    // memsz may exceed the bytes supplied: an empty segment with memsz 0x1000 takes no contents
    // from the file.
    put32(out, ph + 20, s.memsz);
    put32(out, ph + 24, s.flags);
    put32(out, ph + 28, align);
    out.resize(data_off, 0);
    out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  }
  return out;
}

std::vector<std::uint8_t> words_to_bytes(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> b(words.size() * 4);
  for (std::size_t k = 0; k < words.size(); ++k) put32(b, 4 * k, words[k]);
  return b;
}

// Nothing is appended here, unlike run_code, so the bytes must bring their own exit sequence.
std::vector<std::uint8_t> writable_code_elf(const std::vector<std::uint8_t>& bytes, std::uint32_t align) {
  return build_elf(kCode, {{kCode, bytes, static_cast<std::uint32_t>(bytes.size()), PF_R | PF_W | PF_X}}, align);
}

std::uint32_t Outcome::word(std::uint32_t address) const {
  std::uint8_t b[4] = {};
  machine->mem.read_bytes(address, 4, b);
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// Each difference adds a name with a leading space, and an empty string means that nothing
// compared differed.
std::string differences(const ppcsim::Machine& a, const ppcsim::RunResult& ra, const ppcsim::Machine& b,
                        const ppcsim::RunResult& rb) {
  std::ostringstream o;
  const ppcsim::Cpu &x = a.cpu, &y = b.cpu;
  for (int k = 0; k < 33; ++k)
    if (x.r[k] != y.r[k]) o << " r" << k;
  if (x.lr != y.lr) o << " lr";
  if (x.ctr != y.ctr) o << " ctr";
  if (x.pc != y.pc) o << " pc";
  if (std::memcmp(x.cr, y.cr, sizeof x.cr) != 0) o << " cr";
  if (x.xer() != y.xer()) o << " xer";
  if (std::memcmp(x.f, y.f, sizeof x.f) != 0) o << " f";
  if (x.fpscr != y.fpscr) o << " fpscr";
  if (x.reserved != y.reserved || x.reservation != y.reservation) o << " reservation";
  const ppcsim::Stop &s = a.stop, &t = b.stop;
  if (s.kind != t.kind || s.pc != t.pc || s.address != t.address || s.has_address != t.has_address ||
      s.has_insn != t.has_insn || s.status != t.status || s.detail != t.detail)
    o << " stop";
  if (ra.instructions != rb.instructions) o << " instructions";
  // The bounds come from a and the same addresses are read in b, so both machines need the same
  // layout.
  for (const ppcsim::Region& r : a.mem.regions()) {
    if (r.phi == r.plo) continue;  // an empty heap: nothing to compare (and memcmp wants a buffer)
    // In place: copies of a megabytes-long stack cost each case tens of ms.
    const auto at = static_cast<std::uint32_t>(r.plo);
    if (std::memcmp(const_cast<ppcsim::Memory&>(a.mem).host(at), const_cast<ppcsim::Memory&>(b.mem).host(at),
                    r.phi - r.plo) != 0)
      o << " memory of " << r.name;
  }
  return o.str();
}

// setup is called once per machine, so it must give the same registers each time and not build on
// its earlier calls.
Outcome run_image(const std::vector<std::uint8_t>& file, const std::function<void(ppcsim::Cpu&)>& setup,
                  std::uint64_t max_insns) {
  const ppcsim::ElfImage image = ppcsim::parse_elf(file);
  Outcome o, warming, verified, interpreted;
  for (Outcome* x : {&o, &warming, &verified, &interpreted}) {
    x->machine = std::make_unique<ppcsim::Machine>(image, ppcsim::LoadOptions{});
    if (setup) setup(x->machine->cpu);
    // warming: a block is interpreted at its first two runs, translated at its third.
    x->result = ppcsim::run(*x->machine, max_insns, false, x != &interpreted, x == &verified, x == &warming ? 3 : 1);
  }
  // Checked before the comparisons so that the verifier's own detail is reported, not just a
  // differing stop.
  if (verified.machine->stop.kind == ppcsim::StopKind::JitMismatch)
    throw std::runtime_error("--jit-verify: " + verified.machine->stop.detail);
  const std::string diff = differences(*o.machine, o.result, *interpreted.machine, interpreted.result);
  if (!diff.empty()) throw std::runtime_error("translated and interpreted runs differ in:" + diff);
  const std::string warming_diff =
      differences(*warming.machine, warming.result, *interpreted.machine, interpreted.result);
  if (!warming_diff.empty())
    throw std::runtime_error("runs translating blocks from their third run and interpreted runs differ in:" +
                             warming_diff);
  const std::string verified_diff =
      differences(*verified.machine, verified.result, *interpreted.machine, interpreted.result);
  if (!verified_diff.empty()) throw std::runtime_error("verified and interpreted runs differ in:" + verified_diff);
  return o;
}

// The exit sequence directly follows the code, so falling off the end or branching just past it
// ends the run. Those two instructions count towards max_insns, and r0 is 1 afterwards.
Outcome run_code(const std::vector<std::uint32_t>& code, const std::function<void(ppcsim::Cpu&)>& setup,
                 std::uint64_t max_insns) {
  std::vector<std::uint32_t> words = code;
  words.push_back(0x38000001);  // li r0,1
  words.push_back(0x44000002);  // sc
  const auto bytes = words_to_bytes(words);
  const auto file = build_elf(
      kCode, {{kCode, bytes, static_cast<std::uint32_t>(bytes.size()), PF_R | PF_X}, {kData, {}, 4096, PF_R | PF_W}});
  return run_image(file, setup, max_insns);
}

}  // namespace simtest
