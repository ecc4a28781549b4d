#pragma once

#include <string>

// A failure embed reports as one line, "embed: <what>: <subject>", where the
// subject is the file or value at fault.
struct EmbedError {
  std::string what;
  std::string subject;
};
