#include "crc32.h"

#include <zlib.h>

#include "../verify_helpers.h"

namespace harness {

namespace {

std::vector<Check> verify_crc32(const VerifyContext& context) {
  std::vector<Check> checks;
  checks.push_back(check_exit_status(context.outcome, 0));

  const std::int64_t arr_size = scalar_of(context.globals, "ARR_SIZE");
  // Shown in decimal: it is a count.
  checks.push_back(check_value("ARR_SIZE", ScalarType::i32, arr_size, crc32_input_bytes));

  // The independent reference: zlib over the same bytes of the input file.
  const auto path = context.inputs_dir / "speech.pcm";
  auto input = read_input(path);
  if (!input) {
    checks.push_back(failed_check("my_crc is zlib's CRC-32", "cannot read " + path.string()));
  } else if (static_cast<std::uint64_t>(arr_size) > input->size()) {
    checks.push_back(failed_check("my_crc is zlib's CRC-32", "ARR_SIZE " + std::to_string(arr_size) + " exceeds the " +
                                                                 std::to_string(input->size()) + " bytes of " +
                                                                 path.string()));
  } else {
    uLong reference = crc32(crc32(0L, Z_NULL, 0), input->data(), static_cast<uInt>(arr_size));
    checks.push_back(check_value("my_crc is zlib's CRC-32", ScalarType::u32, scalar_of(context.globals, "my_crc"),
                                 static_cast<std::int64_t>(reference)));
  }

  checks.push_back(
      check_value("my_charcnt is ARR_SIZE", ScalarType::i32, scalar_of(context.globals, "my_charcnt"), arr_size));
  return checks;
}

std::vector<KeyResult> crc32_key_results(const VerifyContext& context) {
  const DecodedGlobals& globals = context.globals;
  const std::int64_t crc = scalar_of(globals, "my_crc");
  const std::int64_t count = scalar_of(globals, "my_charcnt");
  return {
      {"my_crc", crc, format_value(ScalarType::u32, crc)},
      {"my_charcnt", count, format_value(ScalarType::i32, count)},
  };
}

}  // namespace

const KernelEntry& crc32_kernel() {
  static const KernelEntry entry{
      "crc32",
      {{"crc32-x86-64", Target::x86_64}, {"crc32-ppc", Target::ppc}},
      {
          scalar_global("my_crc", ScalarType::u32),
          scalar_global("my_charcnt", ScalarType::i32),
          scalar_global("ARR_SIZE", ScalarType::u32),
      },
      verify_crc32,
      crc32_key_results,
  };
  return entry;
}

}  // namespace harness
