#pragma once

#include <string>
#include <string_view>

// Writes `contents` to `path` through a temporary file next to it that is
// renamed over `path` at the end, so a reader (or the build) never sees a
// half-written file. On failure the temporary is removed and EmbedError is
// thrown; an earlier file at `path` is left as it was. A file that already
// holds `contents` is not rewritten.
void write_atomically(const std::string& path, std::string_view contents);
