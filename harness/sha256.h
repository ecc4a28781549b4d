// SHA-256 digests (OpenSSL's libcrypto), as lowercase hex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace harness {

std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The digest of a whole file, or nothing when it cannot be read.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace harness
