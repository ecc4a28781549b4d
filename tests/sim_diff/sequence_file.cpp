/*
 * Saves sequences as text and parses them back. The state comes first, as keyword lines in a fixed
 * order, and the body follows verbatim up to a line "end", so writer and reader must change
 * together. Reader wraps the input and counts its lines, which lets the parsing steps report a bad
 * line through fail() with path and number.
 */
#include "sequence_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "hex_text.hpp"

namespace sim_diff {
namespace {

// The width is fixed because Reader::word accepts exactly eight digits.
std::string hex_word(std::uint32_t v) { return suite_text::hex_digits(v, 8); }

class Reader {
 public:
  explicit Reader(const std::string& path) : path_(path), in_(path) {
    if (!in_) throw std::runtime_error("cannot read the sequence file: " + path);
  }

  // The count rises only when a line was read, so an error at the end of the file names the last
  // line.
  bool next_line(std::string& line) {
    if (!std::getline(in_, line)) return false;
    ++number_;
    return true;
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(what + ": " + path_ + ":" + std::to_string(number_));
  }

  // Takes the next word of the line and leaves the rest in `words`. Checking length and digits
  // first rejects signs and "0x", and keeps stoul from throwing its own exceptions.
  std::uint32_t word(std::istringstream& words) {
    std::string text;
    if (!(words >> text) || text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      fail("expected an 8-digit hex word");
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
  }

  // "keyword ..." with the expected keyword, the rest left in `words`.
  std::istringstream expect(const std::string& keyword) {
    std::string line;
    // Takes the very next line, so blank and '#' lines are not skipped among the state lines.
    if (!next_line(line)) fail("unexpected end of file, expected '" + keyword + "'");
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first != keyword) fail("expected '" + keyword + "'");
    return words;
  }

 private:
  std::string path_;
  std::ifstream in_;
  int number_ = 0;
};

}  // namespace

void write_sequence_text(std::ostream& out, const Sequence& seq) {
  const MachineState& s = seq.initial;
  out << "sequence seed " << seq.seed << " index " << seq.index << "\ngpr";
  // r31 is left out because it is the record pointer, not part of the tested state.
  for (int r = 0; r < 31; ++r) out << " " << hex_word(s.gpr[r]);
  out << "\ncr " << hex_word(s.cr) << " xer " << hex_word(s.xer) << " lr " << hex_word(s.lr) << " ctr "
      << hex_word(s.ctr) << "\nscratch ";
  for (auto b : s.scratch) out << suite_text::hex_digits(b, 2);
  out << "\n";
  // Leaving these lines out loses nothing: the reader starts from a zeroed state, so their absence
  // reads back as zeros.
  const bool floating = s.fpscr != 0 || std::any_of(s.fpr.begin(), s.fpr.end(), [](std::uint64_t f) { return f != 0; });
  if (floating) {  // files from before floating point have no such lines
    out << "fpr";
    for (std::uint64_t f : s.fpr)
      out << " " << hex_word(static_cast<std::uint32_t>(f >> 32)) << hex_word(static_cast<std::uint32_t>(f));
    out << "\nfpscr " << hex_word(s.fpscr) << "\n";
  }
  // A body line must not be exactly "end", which the reader takes as the end of the sequence.
  for (const auto& line : seq.body) out << line << "\n";
  out << "end\n";
}

std::vector<Sequence> read_sequence_file(const std::string& path) {
  Reader in(path);
  std::vector<Sequence> out;
  std::string line;
  while (in.next_line(line)) {
    // The first test must come first: it ensures a non-blank character exists, so the index in the
    // second is valid.
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
    std::istringstream head(line);
    std::string keyword, seed_word, index_word;
    Sequence seq;
    if (!(head >> keyword >> seed_word >> seq.seed >> index_word >> seq.index) || keyword != "sequence" ||
        seed_word != "seed" || index_word != "index")
      in.fail("expected 'sequence seed N index N'");
    auto gpr = in.expect("gpr");
    for (int r = 0; r < 31; ++r) seq.initial.gpr[r] = in.word(gpr);
    auto regs = in.expect("cr");
    seq.initial.cr = in.word(regs);
    // These three share the line with cr, so they continue on `regs` and must appear in this
    // order.
    for (auto [name, field] :
         {std::pair{"xer", &seq.initial.xer}, {"lr", &seq.initial.lr}, {"ctr", &seq.initial.ctr}}) {
      std::string got;
      if (!(regs >> got) || got != name) in.fail(std::string("expected '") + name + "'");
      *field = in.word(regs);
    }
    auto scratch = in.expect("scratch");
    std::string bytes;
    scratch >> bytes;
    // A missing word leaves `bytes` empty and fails here too. Past this check there are exactly
    // 256 hex digits, so the substr calls stay in range.
    if (bytes.size() != 2 * kScratchSize || bytes.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      in.fail("expected " + std::to_string(kScratchSize) + " bytes of hex scratch");
    for (std::size_t i = 0; i < kScratchSize; ++i)
      seq.initial.scratch[i] = static_cast<std::uint8_t>(std::stoul(bytes.substr(2 * i, 2), nullptr, 16));
    bool ended = false;
    while (in.next_line(line)) {
      if (line == "end") {
        ended = true;
        break;
      }
      // Recognised only before the first body line; later on, a line starting with "fpr " is kept
      // as body text.
      if (seq.body.empty() && line.rfind("fpr ", 0) == 0) {
        std::istringstream words(line.substr(4));
        for (auto& f : seq.initial.fpr) {
          std::string text;
          if (!(words >> text) || text.size() != 16 ||
              text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            in.fail("expected 32 16-digit hex doubles after 'fpr'");
          // Sixteen digits fill 64 bits exactly, so stoull cannot overflow.
          f = std::stoull(text, nullptr, 16);
        }
        continue;
      }
      if (seq.body.empty() && line.rfind("fpscr ", 0) == 0) {
        std::istringstream words(line.substr(6));
        seq.initial.fpscr = in.word(words);
        continue;
      }
      seq.body.push_back(line);
    }
    if (!ended) in.fail("unexpected end of file, expected 'end'");
    out.push_back(std::move(seq));
  }
  return out;
}

}  // namespace sim_diff
