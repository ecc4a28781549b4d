#include "mismatch_report.h"

#include <cstdio>
#include <ostream>

#include "hex_text.hpp"
#include "program_writer.h"

namespace sim_diff {
namespace {

using suite_text::hex32;

void print_differences(std::ostream& out, const char* title, const std::vector<FieldDifference>& diffs) {
  if (diffs.empty()) return;
  out << "  " << title << " (qemu = expected, ppcsim = actual):\n";
  for (const auto& d : diffs) {
    char line[128];
    std::snprintf(line, sizeof line, "    %-24s qemu %s  ppcsim %s", d.field.c_str(), hex32(d.expected).c_str(),
                  hex32(d.actual).c_str());
    out << line << "\n";
    const std::string e = describe_field(d.field, d.expected), a = describe_field(d.field, d.actual);
    if (!e.empty()) out << "      qemu:   " << e << "\n      ppcsim: " << a << "\n";
  }
}

}  // namespace

void print_sequence(std::ostream& out, const Sequence& seq, std::size_t position) {
  const MachineState& s = seq.initial;
  out << "  initial state:\n";
  for (int r = 0; r < 31; r += 8) {
    out << "   ";
    for (int q = r; q < r + 8 && q < 31; ++q) {
      char cell[24];
      std::snprintf(cell, sizeof cell, " r%-2d=%s", q, hex32(s.gpr[q]).c_str());
      out << cell;
    }
    out << "\n";
  }
  out << "    r31=address of this record  cr=" << hex32(s.cr) << " xer=" << hex32(s.xer) << " lr=" << hex32(s.lr)
      << " ctr=" << hex32(s.ctr) << "\n    scratch:";
  for (std::size_t i = 0; i < s.scratch.size(); ++i) {
    if (i % 32 == 0) out << "\n     ";
    out << suite_text::hex_digits(s.scratch[i], 2);
  }
  out << "\n    fpscr=" << hex32(s.fpscr);
  for (int f = 0; f < 32; ++f) {
    char cell[32];
    std::snprintf(cell, sizeof cell, " f%-2d=%016llx", f, static_cast<unsigned long long>(s.fpr[f]));
    out << (f % 4 == 0 ? "\n   " : "") << cell;
  }
  out << "\n  code:\n";
  for (const auto& line : resolved_body(seq, position)) out << "   " << line << "\n";
}

void print_mismatch(std::ostream& out, const Sequence& seq, std::size_t position, const SequenceMismatch& mismatch,
                    const std::string& rerun_command) {
  out << "MISMATCH seed " << seq.seed << " index " << seq.index << "\n";
  out << "  rerun alone: " << rerun_command << "\n";
  print_sequence(out, seq, position);
  print_differences(out, "differences", mismatch.defined);
  print_differences(out, "differences in undefined results, for information", mismatch.undefined);
}

}  // namespace sim_diff
