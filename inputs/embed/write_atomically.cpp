#include "write_atomically.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "embed_error.hpp"

namespace {

[[noreturn]] void fail(const std::string& temporary, const std::string& path, int error) {
  std::remove(temporary.c_str());
  throw EmbedError{std::string("cannot write output (") + std::strerror(error) + ")", path};
}

bool already_holds(const std::string& path, std::string_view contents) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::string existing(contents.size() + 1, '\0');  // one more to see a longer file
  const std::size_t got = std::fread(existing.data(), 1, existing.size(), file);
  const bool read_failed = std::ferror(file) != 0;  // a directory fails here
  std::fclose(file);
  return !read_failed && got == contents.size() && std::string_view(existing.data(), got) == contents;
}

}  // namespace

void write_atomically(const std::string& path, std::string_view contents) {
  // Leaving an identical file untouched keeps its time stamp, so the build
  // (Ninja re-checks outputs after custom commands) compiles nothing again
  // when only embed itself was rebuilt.
  if (already_holds(path, contents)) return;
  // The process id keeps two builds that share a tree from colliding.
  const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) throw EmbedError{std::string("cannot write output (") + std::strerror(errno) + ")", path};
  const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
  const int write_error = errno;
  if (std::fclose(file) != 0 || !written) fail(temporary, path, written ? errno : write_error);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) fail(temporary, path, errno);
}
