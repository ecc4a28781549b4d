// Where a result comes from: how its program was built, read from the files
// the build writes next to it (never retyped), and the state of the sources
// and tools that ran it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kernel_entry.h"

namespace harness {

struct ProgramBuild {
  std::string compiler_id;  // CMake's name: "GNU", "Clang"
  std::string compiler_version;
  std::string compiler_path;
  std::string opt_flags;  // the kernel optimisation flags the build was given
  std::string libc;
  std::optional<std::filesystem::path> input;  // the file embedded as in_Data
  std::vector<std::string> objects;            // the program's own object files
  std::vector<std::string> compile_lines;      // as run, one per object, from the build directory
  std::string link_line;
};

struct ProgramBuildResult {
  std::optional<ProgramBuild> build;
  std::string error;  // one line, when there is no build description
};

// Reads what the build recorded for `deliverable`: programs/<name>.build.json
// and the command lines in programs/<name>.commands/ (under ppc/ for the
// PowerPC sub-build).
ProgramBuildResult read_program_build(const std::filesystem::path& build_dir, const Deliverable& deliverable);

// The same for every run of one suite-runner call.
struct Environment {
  std::optional<std::string> git_commit;  // of the source tree; nothing outside a git checkout
  std::optional<bool> git_dirty;          // tracked files differ from the commit
  std::optional<std::string> ppcsim_version;
  std::optional<std::string> ppcsim_sha256;  // the simulator binary itself
  std::optional<std::string> qemu_version;
  std::string glibc_version;
};

// Asks only for the simulator that runs the PowerPC programs: ppcsim's
// version and hash when `ppcsim` is given, qemu-ppc's version when `qemu`.
Environment collect_environment(const std::filesystem::path& source_dir, const std::filesystem::path& ppcsim,
                                bool qemu);

// One command line from its arguments, quoted for a POSIX shell where needed.
std::string shell_line(const std::vector<std::string>& arguments);

}  // namespace harness
