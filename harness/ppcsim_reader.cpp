#include "ppcsim_reader.h"

#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "temp_dir.h"

namespace harness {

namespace {

RunOutcome ppcsim_not_started(std::string message) { return not_started_outcome("ppcsim", std::move(message)); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex(const std::string& text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 2) return false;
  bytes.resize(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

RunOutcome parse_ppcsim_report(const std::string& json_text, const std::vector<std::string>& globals,
                               std::string_view dumped_bytes) {
  using nlohmann::json;
  json report = json::parse(json_text, nullptr, false);
  if (report.is_discarded() || !report.is_object()) return ppcsim_not_started("ppcsim wrote no valid JSON report");
  const json* end = report.contains("end") ? &report["end"] : nullptr;
  if (!end || !end->is_object() || !end->contains("kind") || !(*end)["kind"].is_string())
    return ppcsim_not_started("ppcsim report has no end of run");

  RunOutcome outcome;
  outcome.runner = "ppcsim";
  const std::string kind = (*end)["kind"];
  if (end->contains("status") && (*end)["status"].is_number_integer()) outcome.status = (*end)["status"];
  if (kind == "exit") {
    outcome.end = RunEnd::exited;
  } else if (kind == "fault") {
    outcome.end = RunEnd::guest_fault;
    std::string message = end->value("message", "");
    if (message.empty()) message = end->value("fault", "unknown fault");
    outcome.message = message;
  } else {
    return ppcsim_not_started("ppcsim report has an unknown end: " + kind);
  }

  if (report.contains("instructions") && report["instructions"].is_number_unsigned())
    outcome.instructions = report["instructions"].get<std::uint64_t>();

  const json empty = json::object();
  const json& dumps = report.contains("globals") && report["globals"].is_object() ? report["globals"] : empty;
  for (const auto& name : globals) {
    const json* dump = dumps.contains(name) && dumps[name].is_object() ? &dumps[name] : nullptr;
    const bool has_hex = dump && dump->contains("bytes") && (*dump)["bytes"].is_string();
    const bool has_offset = dump && dump->contains("offset") && (*dump)["offset"].is_number_unsigned();
    const bool has_size = dump && dump->contains("size") && (*dump)["size"].is_number_unsigned();
    if (!has_hex && !(has_offset && has_size)) return ppcsim_not_started("ppcsim report lacks global " + name);
    std::vector<std::uint8_t> bytes;
    if (has_hex) {
      if (!parse_hex((*dump)["bytes"].get<std::string>(), bytes))
        return ppcsim_not_started("ppcsim report has bad hex bytes for " + name);
      if (has_size && (*dump)["size"].get<std::size_t>() != bytes.size())
        return ppcsim_not_started("ppcsim report gives " + name + " a size that does not match its bytes");
    } else {
      // --dump-bytes: the bytes are in the file beside the report.
      const auto offset = (*dump)["offset"].get<std::uint64_t>(), size = (*dump)["size"].get<std::uint64_t>();
      if (offset > dumped_bytes.size() || size > dumped_bytes.size() - offset)
        return ppcsim_not_started("ppcsim report places " + name + " outside the dumped bytes");
      const auto* first = reinterpret_cast<const std::uint8_t*>(dumped_bytes.data()) + offset;
      bytes.assign(first, first + size);
    }
    outcome.globals[name] = std::move(bytes);
  }
  return outcome;
}

RunOutcome run_ppcsim(const std::string& ppcsim, const std::string& program, const std::vector<std::string>& globals,
                      std::chrono::milliseconds timeout, const std::vector<std::string>& options) {
  TempDir dir("suite-ppcsim");
  if (!dir.ok()) return ppcsim_not_started("cannot make a temporary directory");
  // Large globals (the sieve's 2 MB of results) come as raw bytes in a
  // file of their own rather than as hex in the JSON.
  const std::string bytes_file = (dir.path() / "globals.bin").string();
  std::vector<std::string> argv{ppcsim, "--json", "--dump-bytes", bytes_file};
  argv.insert(argv.end(), options.begin(), options.end());
  for (const auto& name : globals) {
    argv.push_back("--dump");
    argv.push_back(name);
  }
  argv.push_back(program);
  const std::string out = (dir.path() / "report.json").string();
  const std::string err = (dir.path() / "stderr.txt").string();
  std::string error;
  auto sim = ChildProcess::start(argv, out, err, error);
  if (!sim) return ppcsim_not_started(error);
  auto status = sim->wait_until(ChildProcess::Clock::now() + timeout);
  if (!status) {
    RunOutcome outcome = ppcsim_not_started("after " + std::to_string(timeout.count()) + " ms");
    outcome.end = RunEnd::timeout;
    return outcome;
  }
  if (WIFSIGNALED(*status)) {
    RunOutcome outcome = ppcsim_not_started("ppcsim itself died");
    outcome.end = RunEnd::crashed;
    outcome.signal = WTERMSIG(*status);
    return outcome;
  }
  RunOutcome outcome = parse_ppcsim_report(read_file_text(out), globals, read_file_text(bytes_file));
  if (outcome.end == RunEnd::not_started) {
    // ppcsim refused the program (or its arguments): its one-line error says why.
    std::string message = read_file_text(err);
    message = message.substr(0, message.find('\n'));
    if (!message.empty()) outcome.message = message;
  }
  return outcome;
}

}  // namespace harness
