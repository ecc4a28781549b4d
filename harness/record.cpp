#include "record.h"

#include <algorithm>
#include <vector>

#include "code_size.h"
#include "sha256.h"

namespace harness {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::size_t listed_values = 16;

template <typename T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json field_json(const DecodedField& field) {
  const auto& values = field.values;
  if (values.size() == 1) return values[0];
  std::vector<std::uint8_t> bytes;
  const std::size_t width = scalar_size(field.type);
  bytes.reserve(values.size() * width);
  for (std::int64_t value : values)
    for (std::size_t i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  ordered_json summary{
      {"length", values.size()},
      {"first", values.empty() ? ordered_json(nullptr) : ordered_json(values.front())},
      {"last", values.empty() ? ordered_json(nullptr) : ordered_json(values.back())},
      {"nonzero", std::count_if(values.begin(), values.end(), [](std::int64_t v) { return v != 0; })},
      {"sha256_le", sha256_hex(bytes)},
  };
  if (values.size() <= listed_values) summary["values"] = values;
  return summary;
}

ordered_json size_json(const CodeSizeResult& result) {
  if (!result.size) return nullptr;
  return {{"text", result.size->text},
          {"rodata", result.size->rodata},
          {"data", result.size->data},
          {"bss", result.size->bss}};
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

ordered_json simulator_json(const Row& row, const Environment& environment) {
  if (row.outcome.runner == "ppcsim")
    return {{"name", "ppcsim"},
            {"version", optional_json(environment.ppcsim_version)},
            {"sha256", optional_json(environment.ppcsim_sha256)}};
  if (row.outcome.runner == "qemu")
    return {{"name", "qemu-ppc"}, {"version", optional_json(environment.qemu_version)}, {"sha256", nullptr}};
  return nullptr;
}

ordered_json exit_json(const RunOutcome& outcome) {
  ordered_json end{{"kind", run_end_name(outcome.end)},
                   {"status", outcome.end == RunEnd::exited ? ordered_json(outcome.status) : ordered_json(nullptr)},
                   {"signal", outcome.signal ? ordered_json(outcome.signal) : ordered_json(nullptr)},
                   {"description", describe_end(outcome)}};
  if (!outcome.message.empty()) end["message"] = outcome.message;
  return end;
}

std::string csv_field(const ordered_json& value) {
  std::string text;
  if (value.is_null())
    return "";
  else if (value.is_string())
    text = value.get<std::string>();
  else
    text = value.dump();
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The CSV columns: a name and where the value sits in the record.
struct Column {
  const char* name;
  const char* pointer;
};

const Column columns[] = {
    {"cell", "/cell"},
    {"program", "/program"},
    {"kernel", "/kernel"},
    {"target", "/target"},
    {"runner", "/runner"},
    {"compiler", "/build/compiler/id"},
    {"compiler_version", "/build/compiler/version"},
    {"opt_flags", "/build/opt_flags"},
    {"libc", "/build/libc"},
    {"simulator_version", "/simulator/version"},
    {"git_commit", "/source/commit"},
    {"git_dirty", "/source/dirty"},
    {"exit_status", "/exit/status"},
    {"verified", "/verified"},
    {"verdict", "/verdict"},
    {"instructions", "/instructions"},
    {"wall_time_s", "/wall_time_s/median"},
    {"repeat", "/wall_time_s/repeat"},
    {"exe_text", "/code_size/executable/text"},
    {"exe_rodata", "/code_size/executable/rodata"},
    {"exe_data", "/code_size/executable/data"},
    {"exe_bss", "/code_size/executable/bss"},
    {"kernel_text", "/code_size/kernel/text"},
    {"kernel_rodata", "/code_size/kernel/rodata"},
    {"kernel_data", "/code_size/kernel/data"},
    {"kernel_bss", "/code_size/kernel/bss"},
    {"figures", "/figures"},
};

}  // namespace

ordered_json global_json(const DecodedGlobal& global) {
  if (global.fields.size() == 1 && global.fields[0].name == global.name) return field_json(global.fields[0]);
  ordered_json fields = ordered_json::object();
  for (const auto& field : global.fields) fields[field.name] = field_json(field);
  return fields;
}

ordered_json result_record(const Row& row, const RecordContext& context) {
  const Environment& environment = context.environment;
  const ProgramBuildResult described = read_program_build(context.build_dir, row.deliverable);
  ordered_json build = nullptr;
  ordered_json inputs = ordered_json::array();
  ordered_json kernel_size = nullptr;
  if (described.build) {
    const ProgramBuild& b = *described.build;
    build = {{"compiler", {{"id", b.compiler_id}, {"version", b.compiler_version}, {"path", b.compiler_path}}},
             {"opt_flags", b.opt_flags},
             {"libc", b.libc == "glibc" ? "glibc " + environment.glibc_version : b.libc},
             {"compile_lines", b.compile_lines},
             {"link_line", b.link_line}};
    if (b.input)
      inputs.push_back({{"file", b.input->filename().string()},
                        {"path", b.input->string()},
                        {"sha256", optional_json(file_sha256_hex(*b.input))}});
    kernel_size = size_json(total_code_size(b.objects));
  }

  ordered_json checks = ordered_json::array();
  for (const auto& check : row.checks)
    checks.push_back({{"name", check.name}, {"passed", check.passed}, {"detail", check.detail}});
  ordered_json globals = ordered_json::object();
  if (row.globals)
    for (const auto& [name, global] : *row.globals) globals[name] = global_json(global);
  ordered_json figures = ordered_json::object();
  for (const auto& result : row.key_results) figures[result.name] = result.value;

  const auto executable = (context.bin_dir / row.deliverable.name).string();
  return {
      {"cell", context.cell.empty() ? ordered_json(nullptr) : ordered_json(context.cell)},
      {"program", row.deliverable.name},
      {"kernel", row.kernel ? row.kernel->name : ""},
      {"target", target_name(row.deliverable.target)},
      {"runner", row.outcome.runner},
      {"build", build},
      {"build_problem", described.build ? ordered_json(nullptr) : ordered_json(described.error)},
      {"simulator", simulator_json(row, environment)},
      {"source", {{"commit", optional_json(environment.git_commit)}, {"dirty", optional_json(environment.git_dirty)}}},
      {"inputs", inputs},
      {"exit", exit_json(row.outcome)},
      {"verified", row.verified()},
      {"verdict", row.verdict()},
      {"checks", checks},
      {"globals", globals},
      {"figures", figures},
      {"instructions", optional_json(row.outcome.instructions)},
      {"wall_time_s",
       {{"median", median(row.wall_times_s)}, {"repeat", row.wall_times_s.size()}, {"runs", row.wall_times_s}}},
      {"code_size", {{"executable", size_json(code_size(executable))}, {"kernel", kernel_size}}},
  };
}

std::string csv_header() {
  std::string line;
  for (const auto& column : columns) line += std::string(line.empty() ? "" : ",") + column.name;
  return line + '\n';
}

std::string csv_line(const ordered_json& record) {
  std::string line;
  bool first = true;
  for (const auto& column : columns) {
    const nlohmann::json::json_pointer pointer(column.pointer);
    if (!first) line += ',';
    first = false;
    if (record.contains(pointer)) line += csv_field(record.at(pointer));
  }
  return line + '\n';
}

}  // namespace harness
