#include "adpcm_expected.h"

#include <algorithm>
#include <stdexcept>

namespace harness::adpcm {
namespace {

// Lays the last full piece of `stream` into a buffer of `piece` elements, then
// the remainder over its front: what a buffer reused by every call holds.
template <typename T>
std::vector<T> last_pieces(std::span<const T> stream, std::size_t piece) {
  std::vector<T> buffer(piece, T{0});
  const std::size_t full = stream.size() / piece;
  if (full > 0) {
    const auto from = stream.begin() + static_cast<std::ptrdiff_t>((full - 1) * piece);
    std::copy(from, from + static_cast<std::ptrdiff_t>(piece), buffer.begin());
  }
  const auto rest = stream.subspan(full * piece);
  std::copy(rest.begin(), rest.end(), buffer.begin());
  return buffer;
}

}  // namespace

ProgramGlobals expected_globals(std::span<const std::int16_t> recording, std::size_t arr_size) {
  if (arr_size > recording.size()) throw std::invalid_argument("adpcm: ARR_SIZE beyond the recording");
  const auto coded = recording.first(arr_size);
  ProgramGlobals globals;
  globals.stream = encode(coded, globals.coder_state);
  globals.pcmdata = last_pieces(coded, pcm_chunk);
  globals.adpcmdata = last_pieces(std::span<const std::uint8_t>(globals.stream), code_chunk);
  return globals;
}

}  // namespace harness::adpcm
