#include "sha.h"

#include "../verify_helpers.h"
#include "sha_reference.h"

namespace harness {

namespace {

sha::Digest digest_field(const DecodedGlobal& info) {
  sha::Digest digest{};
  const DecodedField* field = info.field("digest");
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint32_t>(field->values[i]);
  return digest;
}

// Bit counts read best in decimal: 2494592 is the 311824 bytes times eight.
Check check_count(const std::string& name, std::int64_t actual, std::uint32_t expected) {
  const bool equal = actual == expected;
  return Check{name, equal,
               std::to_string(actual) + (equal ? " as expected" : ", expected " + std::to_string(expected))};
}

Check check_block(const DecodedGlobal& info, const sha::Block& expected) {
  const DecodedField* field = info.field("block");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (field->values[i] != expected[i])
      return Check{"sha_info.block is the reference's last block", false,
                   "byte " + std::to_string(i) + " is " + std::to_string(field->values[i]) + ", expected " +
                       std::to_string(expected[i])};
  }
  return Check{"sha_info.block is the reference's last block", true, "64 bytes as expected"};
}

std::vector<Check> verify_sha(const VerifyContext& context) {
  std::vector<Check> checks;
  checks.push_back(check_exit_status(context.outcome, 0));

  const std::int64_t arr_size = scalar_of(context.globals, "ARR_SIZE");
  checks.push_back(check_value("ARR_SIZE", ScalarType::u32, arr_size, sha_input_bytes));

  const std::string digest_check = "sha_info.digest is the reference SHA-0";
  const auto path = context.inputs_dir / "text.txt";
  const auto text = read_input(path);
  if (!text) {
    checks.push_back(failed_check(digest_check, "cannot read " + path.string()));
    return checks;
  }
  if (static_cast<std::uint64_t>(arr_size) > text->size()) {
    checks.push_back(failed_check(digest_check, "ARR_SIZE " + std::to_string(arr_size) + " exceeds the " +
                                                    std::to_string(text->size()) + " bytes of " + path.string()));
    return checks;
  }
  const sha::Finished expected =
      sha::finish(std::span<const std::uint8_t>(text->data(), static_cast<std::size_t>(arr_size)));

  const DecodedGlobal& info = context.globals.at("sha_info");
  const std::string actual_text = sha::digest_text(digest_field(info));
  const std::string expected_text = sha::digest_text(expected.digest);
  const bool digest_equal = actual_text == expected_text;
  checks.push_back(
      Check{digest_check, digest_equal, actual_text + (digest_equal ? " as expected" : ", expected " + expected_text)});
  checks.push_back(check_count("sha_info.bit_count_lo", info.field("bit_count_lo")->values[0], expected.bit_count_lo));
  checks.push_back(check_count("sha_info.bit_count_hi", info.field("bit_count_hi")->values[0], expected.bit_count_hi));
  checks.push_back(check_block(info, expected.last_block));
  return checks;
}

// The digest as sha_print writes it (without the line feed), and the length.
std::vector<KeyResult> sha_key_results(const VerifyContext& context) {
  const DecodedGlobals& globals = context.globals;
  const DecodedGlobal& info = globals.at("sha_info");
  const std::string digest = sha::digest_text(digest_field(info));
  const std::int64_t bits = info.field("bit_count_lo")->values[0];
  return {
      {"digest", digest, digest},
      {"message_bits", bits, std::to_string(bits)},
  };
}

}  // namespace

GlobalLayout sha_info_layout() {
  return GlobalLayout{"sha_info",
                      {
                          {"digest", ScalarType::u32, 5, 0},
                          {"bit_count_lo", ScalarType::u32, 1, 20},
                          {"bit_count_hi", ScalarType::u32, 1, 24},
                          {"block", ScalarType::u8, 64, 28},
                      },
                      92};
}

const KernelEntry& sha_kernel() {
  static const KernelEntry entry{
      "sha",
      {{"sha-x86-64", Target::x86_64}},
      {
          sha_info_layout(),
          scalar_global("ARR_SIZE", ScalarType::u32),
      },
      verify_sha,
      sha_key_results,
  };
  return entry;
}

}  // namespace harness
