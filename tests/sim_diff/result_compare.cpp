/*
 * Compares two dumps of diff_results word by word and gives each difference a readable name.
 * Record i of both dumps belongs to sequence i of the batch; compare_batch walks the words, and
 * field_name turns a word's offset into its name. describe_field later picks its decoding by that
 * same name, so the spellings in the two functions must stay in step.
 */
#include "result_compare.h"

#include <cstdio>

#include "record_layout.h"

namespace sim_diff {
namespace {

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // The casts come before the shifts because a byte promotes to int, where moving 0x80 up by 24
  // would reach the sign bit.
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::string hex_offset(std::size_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02zx", v);
  return text;
}

// Names the word of a record at `offset`.
std::string field_name(std::size_t offset) {
  if (offset < kCrOffset) return std::string("r") + std::to_string(offset / 4);
  if (offset == kCrOffset) return "cr";
  if (offset == kXerOffset) return "xer";
  if (offset == kLrOffset) return "lr";
  if (offset == kCtrOffset) return "ctr";
  // This test must precede the kFprOffset one, which would also match and call the word f32.
  if (offset >= kFpscrOffset) return offset == kFpscrOffset + 4 ? "fpscr" : "fpscr high word";
  if (offset >= kFprOffset) {
    // The high word comes first: offset 300 is 12 bytes into the registers, so it is "f1 low".
    const std::size_t n = (offset - kFprOffset) / 8;
    return "f" + std::to_string(n) + ((offset - kFprOffset) % 8 ? " low" : " high");
  }
  if (offset < kScratchOffset) {
    const std::size_t slot = (offset - kUndefinedOffset) / kUndefinedSlotSize;
    const bool cr = (offset - kUndefinedOffset) % kUndefinedSlotSize != 0;
    return std::string(cr ? "undefined-case cr " : "undefined value ") + std::to_string(slot);
  }
  return "scratch+" + hex_offset(offset - kScratchOffset);
}

}  // namespace

std::vector<SequenceMismatch> compare_batch(const std::vector<Sequence>& batch,
                                            const std::vector<std::uint8_t>& expected,
                                            const std::vector<std::uint8_t>& actual, bool compare_undefined) {
  std::vector<SequenceMismatch> out;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const std::size_t base = i * kRecordSize;
    SequenceMismatch m;
    m.position = i;
    for (std::size_t off = 0; off < kRecordSize; off += 4) {
      // Words past the end of a dump count as zero, which also keeps word_at within bounds.
      const std::uint32_t e = base + off + 4 <= expected.size() ? word_at(expected, base + off) : 0;
      const std::uint32_t a = base + off + 4 <= actual.size() ? word_at(actual, base + off) : 0;
      // An FPSCR pair that differs only in FR counts as equal; with another bit different, both
      // full words are reported.
      if (e == a || (off == kFpscrOffset + 4 && ((e ^ a) & kFpscrCompared) == 0)) continue;
      const bool undefined = off >= kUndefinedOffset && off < kScratchOffset;
      (undefined && !compare_undefined ? m.undefined : m.defined).push_back({field_name(off), e, a});
    }
    if (!m.defined.empty() || !m.undefined.empty()) out.push_back(std::move(m));
  }
  return out;
}

std::string describe_field(const std::string& field, std::uint32_t value) {
  std::string text;
  if (field == "xer") {
    if (value & 0x80000000u) text += "SO ";
    if (value & 0x40000000u) text += "OV ";
    if (value & 0x20000000u) text += "CA ";
    text += "count=" + std::to_string(value & 0x7f);
    if (value & ~kXerDefinedMask) text += " reserved=" + hex_offset(value & ~kXerDefinedMask);
    return text;
  }
  // The prefix match covers the parked CR copies, whose names end in a slot number.
  if (field == "cr" || field.rfind("undefined-case cr", 0) == 0) {
    static const char* const bits[] = {"lt", "gt", "eq", "so"};
    for (int f = 0; f < 8; ++f) {
      // cr0 is the top nibble, so the shift runs from 28 down to 0.
      const unsigned nibble = (value >> (28 - 4 * f)) & 0xf;
      text += (f ? " cr" : "cr") + std::to_string(f) + "=";
      bool any = false;
      for (int b = 0; b < 4; ++b)
        if (nibble & (8u >> b)) {
          text += std::string(any ? "," : "") + bits[b];
          any = true;
        }
      if (!any) text += "-";
    }
    return text;
  }
  return "";
}

}  // namespace sim_diff
