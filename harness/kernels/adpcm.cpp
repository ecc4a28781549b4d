#include "adpcm.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "../verify_helpers.h"
#include "adpcm_expected.h"
#include "adpcm_reference.h"

namespace harness {

namespace {

using adpcm::code_chunk;
using adpcm::pcm_chunk;

// The reference's view of one ARR_SIZE: the globals the program must leave,
// and the signal-to-noise ratio of the whole code stream decoded.
struct Reference {
  adpcm::ProgramGlobals globals;
  double snr_db = 0.0;
};

std::optional<std::vector<std::int16_t>> read_recording(const std::filesystem::path& path) {
  auto bytes = read_input(path);
  if (!bytes) return std::nullopt;
  std::vector<std::int16_t> samples(bytes->size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>((*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8));
  return samples;
}

// Both targets' rows verify against the same recording and reference,
// possibly at the same time, and show its SNR: the recording is read once
// per file, the reference computed once per file and ARR_SIZE.
std::mutex reference_mutex;
std::map<std::filesystem::path, std::optional<std::vector<std::int16_t>>> recordings;
std::map<std::pair<std::filesystem::path, std::size_t>, Reference> references;

const std::optional<std::vector<std::int16_t>>& recording_at(const std::filesystem::path& path) {
  std::lock_guard lock(reference_mutex);
  auto found = recordings.find(path);
  if (found == recordings.end()) found = recordings.emplace(path, read_recording(path)).first;
  return found->second;
}

const Reference& reference_for(const std::filesystem::path& path, const std::vector<std::int16_t>& recording,
                               std::size_t arr_size) {
  std::lock_guard lock(reference_mutex);
  auto found = references.find({path, arr_size});
  if (found != references.end()) return found->second;
  Reference reference;
  reference.globals = adpcm::expected_globals(recording, arr_size);
  const std::span<const std::int16_t> coded(recording.data(), arr_size);
  adpcm::CodecState decoder;
  reference.snr_db = adpcm::snr_db(coded, adpcm::decode(reference.globals.stream, arr_size, decoder));
  return references.emplace(std::pair{path, arr_size}, std::move(reference)).first->second;
}

std::string range_name(const std::string& global, std::size_t first, std::size_t end) {
  return global + "[" + std::to_string(first) + ".." + std::to_string(end - 1) + "]";
}

// Compares values [first, end) of a decoded array with the expected ones.
template <typename T>
Check check_range(const std::string& name, const DecodedField& field, const std::vector<T>& expected, std::size_t first,
                  std::size_t end) {
  for (std::size_t i = first; i < end; ++i) {
    if (field.values[i] != expected[i])
      return Check{name, false,
                   field.name + "[" + std::to_string(i) + "] is " + format_value(field.type, field.values[i]) +
                       ", expected " + format_value(field.type, expected[i])};
  }
  return Check{name, true, std::to_string(end - first) + " values as expected"};
}

// The buffers hold the last chunk at the front and, after it, what the chunk
// before left there; each part is checked on its own so a failure says which.
void check_buffer(std::vector<Check>& checks, const std::string& global, const DecodedField& field,
                  const auto& expected, std::size_t front, const std::string& front_what,
                  const std::string& rest_what) {
  if (front > 0)
    checks.push_back(check_range(range_name(global, 0, front) + " " + front_what, field, expected, 0, front));
  if (front < expected.size())
    checks.push_back(check_range(range_name(global, front, expected.size()) + " " + rest_what, field, expected, front,
                                 expected.size()));
}

std::vector<Check> verify_adpcm(const VerifyContext& context) {
  std::vector<Check> checks;
  checks.push_back(check_exit_status(context.outcome, 0));

  const std::int64_t arr_size = scalar_of(context.globals, "ARR_SIZE");
  checks.push_back(check_value("ARR_SIZE", ScalarType::u32, arr_size, adpcm::recording_samples));

  const auto path = context.inputs_dir / "speech.pcm";
  const auto& recording = recording_at(path);
  const std::string reference_check = "coder_1_state is the reference's state after one call";
  if (!recording) {
    checks.push_back(failed_check(reference_check, "cannot read " + path.string()));
    return checks;
  }
  if (static_cast<std::uint64_t>(arr_size) > recording->size()) {
    checks.push_back(failed_check(reference_check, "ARR_SIZE " + std::to_string(arr_size) + " exceeds the " +
                                                       std::to_string(recording->size()) + " samples of " +
                                                       path.string()));
    return checks;
  }
  const std::size_t n = static_cast<std::size_t>(arr_size);
  const Reference& reference = reference_for(path, *recording, n);
  const adpcm::ProgramGlobals& expected = reference.globals;

  const DecodedGlobal& state = context.globals.at("coder_1_state");
  const std::int64_t valprev = state.field("valprev")->values[0];
  const std::int64_t index = state.field("index")->values[0];
  const bool state_equal = valprev == expected.coder_state.predictor && index == expected.coder_state.step_index;
  checks.push_back(Check{reference_check, state_equal,
                         "valprev " + std::to_string(valprev) + " index " + std::to_string(index) +
                             (state_equal ? " as expected"
                                          : ", expected valprev " + std::to_string(expected.coder_state.predictor) +
                                                " index " + std::to_string(expected.coder_state.step_index))});

  // The last call codes what is left after the full chunks, or a whole chunk.
  const std::size_t last_samples = n == 0 ? 0 : (n % pcm_chunk == 0 ? pcm_chunk : n % pcm_chunk);
  const std::size_t last_bytes = (last_samples + 1) / 2;
  // Past the last call's part, the buffers keep what the last full chunk
  // (counted from 1) left there, or their zeros when there was none.
  const std::string full_chunk = "chunk " + std::to_string(n / pcm_chunk);
  const bool any_full_chunk = n >= pcm_chunk;
  check_buffer(checks, "adpcmdata", context.globals.at("adpcmdata").fields[0], expected.adpcmdata, last_bytes,
               "the reference's last " + std::to_string(last_bytes) + " code bytes",
               any_full_chunk ? "the reference's codes of " + full_chunk : "zero, never written");
  check_buffer(checks, "pcmdata", context.globals.at("pcmdata").fields[0], expected.pcmdata, last_samples,
               "the recording's last " + std::to_string(last_samples) + " samples",
               any_full_chunk ? "the recording's samples of " + full_chunk : "zero, never written");

  char snr[64];
  std::snprintf(snr, sizeof snr, "%.2f dB over %zu samples", reference.snr_db, n);
  checks.push_back(Check{"reference decoding of the stream", n == 0 || reference.snr_db > 0.0, snr});
  return checks;
}

std::vector<KeyResult> adpcm_key_results(const VerifyContext& context) {
  const DecodedGlobal& state = context.globals.at("coder_1_state");
  const std::int64_t valprev = state.field("valprev")->values[0];
  const std::int64_t index = state.field("index")->values[0];
  std::vector<KeyResult> results = {
      {"valprev", valprev, std::to_string(valprev)},
      {"index", index, std::to_string(index)},
  };
  // The SNR of the reference's decoding of the same ARR_SIZE samples.
  const auto arr_size = static_cast<std::size_t>(scalar_of(context.globals, "ARR_SIZE"));
  const auto path = context.inputs_dir / "speech.pcm";
  const auto& recording = recording_at(path);
  if (recording && arr_size <= recording->size()) {
    const double snr_db = reference_for(path, *recording, arr_size).snr_db;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", snr_db);
    // No noise at all (nothing coded) has no finite ratio: JSON gets null.
    results.push_back({"snr_db", std::isfinite(snr_db) ? nlohmann::json(snr_db) : nlohmann::json(nullptr), text});
  }
  return results;
}

GlobalLayout coder_state_layout() {
  // adpcm_state: a 16-bit predictor, an 8-bit step index, padded to 4 bytes.
  return GlobalLayout{"coder_1_state", {{"valprev", ScalarType::i16, 1, 0}, {"index", ScalarType::i8, 1, 2}}, 4};
}

}  // namespace

const KernelEntry& adpcm_kernel() {
  static const KernelEntry entry{
      "adpcm",
      {{"adpcm-x86-64", Target::x86_64}, {"adpcm-ppc", Target::ppc}},
      {
          scalar_global("pcmdata", ScalarType::i16, pcm_chunk),
          scalar_global("adpcmdata", ScalarType::u8, code_chunk),
          coder_state_layout(),
          scalar_global("ARR_SIZE", ScalarType::u32),
      },
      verify_adpcm,
      adpcm_key_results,
  };
  return entry;
}

}  // namespace harness
