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

}  // namespace

void write_atomically(const std::string& path, std::string_view contents) {
    // The process id keeps two builds that share a tree from colliding.
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) throw EmbedError{std::string("cannot write output (") + std::strerror(errno) + ")", path};
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    const int write_error = errno;
    if (std::fclose(file) != 0 || !written) fail(temporary, path, written ? errno : write_error);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) fail(temporary, path, errno);
}
