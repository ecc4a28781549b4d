#include "program_writer.h"

#include <cstdio>

namespace sim_diff {
namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string record_address(std::size_t position) {
  return std::string("(") + kResultSymbol + "+" + std::to_string(position * kRecordSize) + ")";
}

void put_word(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<unsigned char>(v >> 24);
  out[at + 1] = static_cast<unsigned char>(v >> 16);
  out[at + 2] = static_cast<unsigned char>(v >> 8);
  out[at + 3] = static_cast<unsigned char>(v);
}

void write_prologue(std::string& out, std::size_t position) {
  const std::string rec = record_address(position);
  out += "\tlis r31, " + rec + "@ha\n";
  out += "\taddi r31, r31, " + rec + "@l\n";
  out += "\tlwz r0, " + std::to_string(kCrOffset) + "(r31)\n\tmtcrf 0xff, r0\n";
  out += "\tlwz r0, " + std::to_string(kXerOffset) + "(r31)\n\tmtxer r0\n";
  out += "\tlwz r0, " + std::to_string(kLrOffset) + "(r31)\n\tmtlr r0\n";
  out += "\tlwz r0, " + std::to_string(kCtrOffset) + "(r31)\n\tmtctr r0\n";
  out += "\tlfd f0, " + std::to_string(kFpscrOffset) + "(r31)\n\tmtfsf 0xff, f0\n";
  for (int f = 0; f < 32; ++f)
    out += "\tlfd f" + std::to_string(f) + ", " + std::to_string(kFprOffset + 8 * f) + "(r31)\n";
  for (int r = 0; r < 31; ++r) out += "\tlwz r" + std::to_string(r) + ", " + std::to_string(4 * r) + "(r31)\n";
}

void write_epilogue(std::string& out) {
  for (int r = 0; r < 31; ++r) out += "\tstw r" + std::to_string(r) + ", " + std::to_string(4 * r) + "(r31)\n";
  out += "\tmfcr r0\n\tstw r0, " + std::to_string(kCrOffset) + "(r31)\n";
  out += "\tmfxer r0\n\tstw r0, " + std::to_string(kXerOffset) + "(r31)\n";
  out += "\tmflr r0\n\tstw r0, " + std::to_string(kLrOffset) + "(r31)\n";
  out += "\tmfctr r0\n\tstw r0, " + std::to_string(kCtrOffset) + "(r31)\n";
  for (int f = 0; f < 32; ++f)
    out += "\tstfd f" + std::to_string(f) + ", " + std::to_string(kFprOffset + 8 * f) + "(r31)\n";
  out += "\tmffs f0\n\tstfd f0, " + std::to_string(kFpscrOffset) + "(r31)\n";
}

}  // namespace

std::vector<std::string> resolved_body(const Sequence& seq, std::size_t position) {
  std::vector<std::string> lines;
  const std::string labels = ".L" + std::to_string(position) + "_";
  for (const auto& line : seq.body)
    lines.push_back(replace_all(replace_all(line, "@REC", record_address(position)), "@L", labels));
  return lines;
}

std::vector<unsigned char> initial_record(const Sequence& seq) {
  std::vector<unsigned char> rec(kRecordSize, 0);
  const MachineState& s = seq.initial;
  for (int r = 0; r < 31; ++r) put_word(rec, kGprOffset + 4 * r, s.gpr[r]);
  put_word(rec, kCrOffset, s.cr);
  put_word(rec, kXerOffset, s.xer);
  put_word(rec, kLrOffset, s.lr);
  put_word(rec, kCtrOffset, s.ctr);
  for (std::size_t i = 0; i < kScratchSize; ++i) rec[kScratchOffset + i] = s.scratch[i];
  for (int f = 0; f < 32; ++f) {
    put_word(rec, kFprOffset + 8 * f, static_cast<std::uint32_t>(s.fpr[f] >> 32));
    put_word(rec, kFprOffset + 8 * f + 4, static_cast<std::uint32_t>(s.fpr[f]));
  }
  put_word(rec, kFpscrOffset + 4, s.fpscr);
  return rec;
}

MachineState read_record(const std::vector<unsigned char>& dump, std::size_t position) {
  const std::size_t base = position * kRecordSize;
  auto word = [&](std::size_t at) {
    const std::size_t i = base + at;
    return static_cast<std::uint32_t>(dump.at(i)) << 24 | static_cast<std::uint32_t>(dump.at(i + 1)) << 16 |
           static_cast<std::uint32_t>(dump.at(i + 2)) << 8 | dump.at(i + 3);
  };
  MachineState s;
  for (int r = 0; r < 31; ++r) s.gpr[r] = word(kGprOffset + 4 * r);
  s.cr = word(kCrOffset);
  s.xer = word(kXerOffset);
  s.lr = word(kLrOffset);
  s.ctr = word(kCtrOffset);
  for (std::size_t i = 0; i < kScratchSize; ++i) s.scratch[i] = dump.at(base + kScratchOffset + i);
  for (int f = 0; f < 32; ++f) s.fpr[f] = std::uint64_t{word(kFprOffset + 8 * f)} << 32 | word(kFprOffset + 8 * f + 4);
  s.fpscr = word(kFpscrOffset + 4);
  return s;
}

std::string write_program(const std::vector<Sequence>& batch) {
  std::string out;
  out += "\t.section .lowtext, \"ax\"\n\t.globl " + std::string(kLowReturnSymbol) + "\n";
  out += std::string(kLowReturnSymbol) + ":\n\tblr\n";
  out += "\t.text\n\t.globl _start\n\t.type _start, @function\n_start:\n";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    out += "# sequence seed " + std::to_string(batch[i].seed) + " index " + std::to_string(batch[i].index) + "\n";
    write_prologue(out, i);
    for (const auto& line : resolved_body(batch[i], i)) out += line + "\n";
    write_epilogue(out);
  }
  out += "\t.globl " + std::string(kExitSymbol) + "\n" + kExitSymbol + ":\n";
  out += "\tli r0, 1\n\tli r3, 0\n\tsc\n";
  out += "\t.size _start, . - _start\n";

  out += "\t.data\n\t.balign 32\n\t.globl " + std::string(kResultSymbol) + "\n";
  out += "\t.type " + std::string(kResultSymbol) + ", @object\n";
  out += "\t.size " + std::string(kResultSymbol) + ", " + std::to_string(batch.size() * kRecordSize) + "\n";
  out += std::string(kResultSymbol) + ":\n";
  char word[16];
  for (const auto& seq : batch) {
    const auto rec = initial_record(seq);
    for (std::size_t at = 0; at < rec.size(); at += 32) {
      out += "\t.long ";
      for (std::size_t w = at; w < at + 32 && w < rec.size(); w += 4) {
        std::snprintf(word, sizeof word, "0x%02x%02x%02x%02x", rec[w], rec[w + 1], rec[w + 2], rec[w + 3]);
        if (w != at) out += ",";
        out += word;
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace sim_diff
