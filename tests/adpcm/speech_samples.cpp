#include "speech_samples.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

std::vector<std::int16_t> speech_samples() {
  const std::string path = std::string(SUITE_INPUTS_DIR) + "/speech.pcm";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}
