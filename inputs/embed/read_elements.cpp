#include "read_elements.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "embed_error.hpp"

namespace {

std::string with_reason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<std::int32_t> read_elements(const std::string& path, ElementType type, std::uint32_t count) {
  // Non-blocking, so that a FIFO cannot hold the open; then only a regular
  // file is read, and only the bytes the elements need.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) throw EmbedError{with_reason("cannot open input", errno), path};
  struct stat st;
  if (::fstat(file.fd, &st) != 0) throw EmbedError{with_reason("cannot read input", errno), path};
  if (S_ISDIR(st.st_mode)) throw EmbedError{with_reason("cannot read input", EISDIR), path};
  if (!S_ISREG(st.st_mode)) throw EmbedError{"cannot read input (not a regular file)", path};
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const unsigned width = element_bytes(type);
  if (size % width != 0) {
    throw EmbedError{"size does not fit the element type " + std::string(element_type_name(type)) + " (" +
                         std::to_string(size) + " bytes)",
                     path};
  }
  const std::uint64_t available = size / width;
  if (available < count) {
    throw EmbedError{
        "input has " + std::to_string(available) + " elements, fewer than the " + std::to_string(count) + " asked for",
        path};
  }
  std::vector<unsigned char> bytes(std::size_t{count} * width);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t got = ::pread(file.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EmbedError{with_reason("cannot read input", errno), path};
    if (got == 0) throw EmbedError{"input shrank while being read", path};
    done += static_cast<std::size_t>(got);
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
