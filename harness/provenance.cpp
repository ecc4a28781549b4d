#include "provenance.h"

#include <gnu/libc-version.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "child_process.h"
#include "sha256.h"
#include "temp_dir.h"

namespace harness {

namespace {

constexpr std::chrono::seconds tool_timeout{10};

std::filesystem::path programs_dir(const std::filesystem::path& build_dir, Target target) {
  return target == Target::ppc ? build_dir / "ppc" / "programs" : build_dir / "programs";
}

std::optional<std::vector<std::string>> read_arguments(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<std::string> arguments;
  for (std::string line; std::getline(in, line);) arguments.push_back(line);
  return arguments;
}

std::optional<std::string> first_line_of(const std::vector<std::string>& argv) {
  auto out = output_of(argv, tool_timeout);
  if (!out || out->empty()) return std::nullopt;
  return out->substr(0, out->find('\n'));
}

}  // namespace

std::string shell_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    const bool plain = !argument.empty() && argument.find_first_not_of(
                                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "_@%+=:,./-") == std::string::npos;
    if (plain) {
      line += argument;
      continue;
    }
    line += '\'';
    for (char c : argument) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

ProgramBuildResult read_program_build(const std::filesystem::path& build_dir, const Deliverable& deliverable) {
  const auto path = programs_dir(build_dir, deliverable.target) / (deliverable.name + ".build.json");
  std::ifstream in(path);
  if (!in) return {std::nullopt, "no build description " + path.string()};
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {std::nullopt, "not valid JSON: " + path.string()};
  try {
    ProgramBuild build;
    build.compiler_id = json.at("compiler").at("id");
    build.compiler_version = json.at("compiler").at("version");
    build.compiler_path = json.at("compiler").at("path");
    build.opt_flags = json.at("opt_flags");
    build.libc = json.at("libc");
    if (json.contains("input")) build.input = json["input"].at("path").get<std::string>();
    build.objects = json.at("objects").get<std::vector<std::string>>();
    const std::filesystem::path commands = json.at("commands_dir").get<std::string>();
    for (const auto& object : build.objects) {
      const auto file = commands / (std::filesystem::path(object).filename().string() + ".command");
      auto arguments = read_arguments(file);
      if (!arguments) return {std::nullopt, "no recorded command line " + file.string()};
      build.compile_lines.push_back(shell_line(*arguments));
    }
    const auto link_file = commands / (deliverable.name + ".command");
    auto link = read_arguments(link_file);
    if (!link) return {std::nullopt, "no recorded command line " + link_file.string()};
    build.link_line = shell_line(*link);
    return {std::move(build), ""};
  } catch (const nlohmann::json::exception& error) {
    return {std::nullopt, "bad build description " + path.string() + ": " + error.what()};
  }
}

Environment collect_environment(const std::filesystem::path& source_dir, const std::filesystem::path& ppcsim,
                                bool qemu_runs) {
  // Each of these starts a program; they run side by side.
  const std::string source = source_dir.string();
  // One git call for both facts: "# branch.oid" is the commit, and any entry
  // line is a tracked file that differs from it.
  auto status = std::async(std::launch::async, [&] {
    return output_of({"git", "-C", source, "status", "--porcelain=v2", "--branch", "--untracked-files=no"},
                     tool_timeout);
  });
  auto qemu = std::async(qemu_runs ? std::launch::async : std::launch::deferred, [] {
    return first_line_of({"qemu-ppc", "--version"});
  });
  Environment environment;
  std::error_code missing;
  if (!ppcsim.empty() && std::filesystem::exists(ppcsim, missing)) {
    environment.ppcsim_version = first_line_of({ppcsim.string(), "--version"});
    environment.ppcsim_sha256 = file_sha256_hex(ppcsim);
  }
  environment.glibc_version = gnu_get_libc_version();
  if (auto porcelain = status.get()) {
    std::istringstream lines(*porcelain);
    std::string commit;
    bool dirty = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("# branch.oid ", 0) == 0)
        commit = line.substr(13);
      else if (!line.empty() && line[0] != '#')
        dirty = true;
    }
    // "(initial)" before the first commit: no commit to name.
    if (commit.size() >= 40 && commit.find_first_not_of("0123456789abcdef") == std::string::npos) {
      environment.git_commit = commit;
      environment.git_dirty = dirty;
    }
  }
  if (qemu_runs) environment.qemu_version = qemu.get();
  return environment;
}

}  // namespace harness
