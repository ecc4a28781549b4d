#include "read_elements.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "embed_error.hpp"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string with_reason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

std::vector<unsigned char> read_all(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw EmbedError{with_reason("cannot open input", errno), path};
  std::vector<unsigned char> bytes;
  unsigned char chunk[1 << 16];
  for (;;) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  // A directory opens fine and fails here, with EISDIR.
  if (std::ferror(file.get())) throw EmbedError{with_reason("cannot read input", errno), path};
  return bytes;
}

}  // namespace

std::vector<std::int32_t> read_elements(const std::string& path, ElementType type, std::uint32_t count) {
  const std::vector<unsigned char> bytes = read_all(path);
  const unsigned width = element_bytes(type);
  if (bytes.size() % width != 0) {
    throw EmbedError{"size does not fit the element type " + std::string(element_type_name(type)) + " (" +
                         std::to_string(bytes.size()) + " bytes)",
                     path};
  }
  const std::size_t available = bytes.size() / width;
  if (available < count) {
    throw EmbedError{
        "input has " + std::to_string(available) + " elements, fewer than the " + std::to_string(count) + " asked for",
        path};
  }
  std::vector<std::int32_t> values(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (type == ElementType::u8) {
      values[i] = bytes[i];
    } else {
      // Little-endian in the file whatever the host's byte order.
      const auto raw = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      values[i] = static_cast<std::int16_t>(raw);
    }
  }
  return values;
}
