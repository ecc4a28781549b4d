/*
 * Turns a campaign into JSON lines and back, and joins shard files into the whole campaign.
 * Writing goes through header_json and line_json; reading reverses them with identity_from and
 * line_from, so a key changed on one side must change on the other. While a line is read, problems
 * are thrown as BadLine, and read_campaign turns them into an error text with path and line
 * number. merge_shards relies on read_campaign having proved that each file holds exactly its
 * shard's injections, and can therefore place lines by index without checking them again.
 */
#include "campaign_record.h"

#include <charconv>
#include <fstream>
#include <map>
#include <ostream>

namespace campaign {

using nlohmann::ordered_json;

namespace {

// Writes lower-case digits without padding: 255 becomes "0xff". A 64-bit value needs at most 16
// digits, so the conversion cannot run out of room and its error code needs no test.
std::string hex(std::uint64_t value) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, 16);
  return "0x" + std::string(text, end);
}

// Accepts only "0x" and at least one digit, up to the end of the text. A value over 64 bits or a
// trailing character gives nothing: "0x1g" stops at the g, short of the end.
std::optional<std::uint64_t> parse_hex(const std::string& text) {
  if (text.size() < 3 || text.compare(0, 2, "0x") != 0) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes plain decimal digits only. Signs, spaces, trailing characters and values over 64 bits give
// nothing.
std::optional<std::uint64_t> parse_count(const std::string& text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Thrown while reading a line; the reader adds the file and line number.
struct BadLine {
  std::string what;
};

// The key is tested first because operator[] on a const object must not be given a missing key.
// The result refers into `object`, which has to outlive it.
const ordered_json& member(const ordered_json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) throw BadLine{std::string("no \"") + key + "\""};
  return object[key];
}

template <class T>
T get(const ordered_json& object, const char* key) {
  const ordered_json& value = member(object, key);
  // Library exceptions become BadLine here, so read_campaign needs just one handler and the
  // message names the key.
  try {
    return value.get<T>();
  } catch (const nlohmann::json::exception&) {
    throw BadLine{std::string("\"") + key + "\" has the wrong type"};
  }
}

FaultModel model_of(const std::string& name) {
  auto model = parse_model(name);
  if (!model) throw BadLine{"unknown model " + name};
  return *model;
}

CampaignIdentity identity_from(const ordered_json& header) {
  const ordered_json& c = member(header, "campaign");
  CampaignIdentity id;
  id.kernel = get<std::string>(c, "kernel");
  id.program = get<std::string>(c, "program");
  id.program_sha256 = get<std::string>(c, "program_sha256");
  for (const auto& name : get<std::vector<std::string>>(c, "models")) id.models.push_back(model_of(name));
  id.bits = get<unsigned>(c, "bits");
  id.seed = get<std::uint64_t>(c, "seed");
  id.faults = get<std::uint64_t>(c, "faults");
  id.golden_instructions = get<std::uint64_t>(c, "golden_instructions");
  id.golden_status = get<int>(c, "golden_status");
  id.budget = get<std::uint64_t>(c, "budget");
  id.globals = get<std::vector<std::string>>(c, "globals");
  if (id.models.empty() || id.faults == 0) throw BadLine{"a campaign header without models or faults"};
  return id;
}

InjectionLine line_from(const ordered_json& j) {
  InjectionLine line;
  line.index = get<std::uint64_t>(j, "index");
  line.model = model_of(get<std::string>(j, "model"));
  line.instruction = get<std::uint64_t>(j, "instruction");
  line.target = get<std::string>(j, "target");
  auto mask = parse_hex(get<std::string>(j, "mask"));
  if (!mask) throw BadLine{"\"mask\" is not 0x hexadecimal"};
  line.mask = *mask;
  auto outcome = parse_outcome(get<std::string>(j, "outcome"));
  if (!outcome) throw BadLine{"unknown outcome " + get<std::string>(j, "outcome")};
  line.outcome = *outcome;
  const std::string end = get<std::string>(j, "end");
  // "end" holds either the word "exit" or the fault's name. The status is read only for an exit,
  // because line_json writes null for the other runs and null does not convert to an int.
  line.end.exited = end == "exit";
  if (line.end.exited)
    line.end.status = get<int>(j, "status");
  else
    line.end.fault = end;
  line.differing = get<std::vector<std::string>>(j, "differing");
  line.instructions = get<std::uint64_t>(j, "instructions");
  line.command = get<std::string>(j, "command");
  return line;
}

}  // namespace

std::optional<Shard> parse_shard(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  // Splitting at the first slash makes "2/3/4" fail, as "3/4" is not a count. "0/4" and "5/4" fail
  // the range test, and an index of at least 1 also rules out a count of zero.
  auto index = parse_count(text.substr(0, slash)), count = parse_count(text.substr(slash + 1));
  if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
  return Shard{*index, *count};
}

// The ordered type keeps the keys in the order given here, so equal campaigns produce identical
// header text. first_difference also walks the keys in this order.
ordered_json header_json(const CampaignIdentity& id, const Shard& shard) {
  ordered_json models = ordered_json::array();
  for (FaultModel m : id.models) models.push_back(model_name(m));
  return {{"campaign",
           {{"kernel", id.kernel},
            {"program", id.program},
            {"program_sha256", id.program_sha256},
            {"models", models},
            {"bits", id.bits},
            {"seed", id.seed},
            {"faults", id.faults},
            {"golden_instructions", id.golden_instructions},
            {"golden_status", id.golden_status},
            {"budget", id.budget},
            {"globals", id.globals}}},
          {"shard", shard.name()}};
}

ordered_json line_json(const InjectionLine& line) {
  return {{"index", line.index},
          {"model", model_name(line.model)},
          {"instruction", line.instruction},
          {"target", line.target},
          {"mask", hex(line.mask)},
          {"outcome", outcome_name(line.outcome)},
          {"end", line.end.exited ? std::string("exit") : line.end.fault},
          {"status", line.end.exited ? ordered_json(line.end.status) : ordered_json(nullptr)},
          {"differing", line.differing},
          {"instructions", line.instructions},
          {"command", line.command}};
}

std::string json_line(const ordered_json& value) {
  // An indent of -1 puts the whole value on one line, and newlines inside strings are escaped, so
  // a record cannot spread over two lines. Invalid UTF-8 is replaced instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_campaign(std::ostream& out, const CampaignFile& file) {
  out << json_line(header_json(file.identity, file.shard)) << '\n';
  for (const auto& line : file.lines) out << json_line(line_json(line)) << '\n';
}

std::optional<CampaignFile> read_campaign(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  CampaignFile file;
  std::string text;
  std::uint64_t number = 0, expected_index = 0;
  try {
    while (std::getline(in, text)) {
      ++number;
      // getline reaches the end of the file while still returning text only if the final newline
      // is absent, as when writing was cut short. A file that ends properly fails the next getline
      // instead and leaves the loop.
      if (in.eof()) throw BadLine{"truncated: the last line has no end of line"};
      // With exceptions turned off, a syntax error yields a discarded value, which is tested next.
      const ordered_json j = ordered_json::parse(text, nullptr, false);
      if (j.is_discarded() || !j.is_object()) throw BadLine{"not a JSON object"};
      if (number == 1) {
        file.identity = identity_from(j);
        auto shard = parse_shard(get<std::string>(j, "shard"));
        if (!shard) throw BadLine{"bad shard " + get<std::string>(j, "shard")};
        file.shard = *shard;
        // Shard 2/4 starts at index 1 and steps by 4, giving 1, 5, 9 and so on. Demanding exactly
        // the expected index catches gaps, repeats and lines out of order.
        expected_index = file.shard.index - 1;
        continue;
      }
      InjectionLine line = line_from(j);
      if (line.index != expected_index)
        throw BadLine{"injection " + std::to_string(line.index) + " where " + std::to_string(expected_index) +
                      " belongs"};
      if (line.index >= file.identity.faults)
        throw BadLine{"injection " + std::to_string(line.index) + " past the campaign's " +
                      std::to_string(file.identity.faults)};
      expected_index += file.shard.count;
      file.lines.push_back(std::move(line));
    }
  } catch (const BadLine& bad) {
    error = path + ":" + std::to_string(number) + ": " + bad.what;
    return std::nullopt;
  }
  if (number == 0) {
    error = path + ": empty, not a campaign file";
    return std::nullopt;
  }
  // The loop cannot notice whole lines absent at the end, so the count is compared too. For 10
  // faults, shard 2/4 must hold 10 / 4 = 2 plus one for the remainder, the 3 injections 1, 5 and
  // 9.
  const std::uint64_t want = file.shard.size(file.identity.faults);
  if (file.lines.size() != want) {
    error = path + ":" + std::to_string(number) + ": truncated: ends after " + std::to_string(file.lines.size()) +
            " of the shard's " + std::to_string(want) + " injections";
    return std::nullopt;
  }
  return file;
}

namespace {

// The first field in which two campaigns differ, for the refusal.
std::string first_difference(const CampaignIdentity& a, const CampaignIdentity& b) {
  // Both sides get the same default shard and only the "campaign" part is kept, so the shard never
  // counts as a difference. Both objects have the same keys, which makes the lookup in `jb` valid.
  const ordered_json ja = header_json(a, Shard{})["campaign"], jb = header_json(b, Shard{})["campaign"];
  for (const auto& [key, value] : ja.items())
    if (value != jb[key]) return key + " " + value.dump() + " vs " + jb[key].dump();
  return "";
}

}  // namespace

std::optional<CampaignFile> merge_shards(const std::vector<std::string>& paths, std::string& error) {
  std::vector<CampaignFile> shards;
  std::map<std::uint64_t, std::string> seen;  // shard index -> file
  for (const auto& path : paths) {
    auto file = read_campaign(path, error);
    if (!file) return std::nullopt;
    if (!shards.empty()) {
      const CampaignFile& first = shards.front();
      // Equality covers every field of the identity, including the program's path as it was given,
      // not just its digest.
      if (file->identity != first.identity) {
        error = path + ": from a different campaign than " + paths.front() + " (" +
                first_difference(first.identity, file->identity) + ")";
        return std::nullopt;
      }
      if (file->shard.count != first.shard.count) {
        error = path + ": shard " + file->shard.name() + " of another split than " + first.shard.name() + " of " +
                paths.front();
        return std::nullopt;
      }
    }
    // emplace leaves an existing entry alone and returns it, so the message can name the file that
    // first supplied this shard.
    if (auto [it, fresh] = seen.emplace(file->shard.index, path); !fresh) {
      error = path + ": shard " + file->shard.name() + " also given as " + it->second;
      return std::nullopt;
    }
    shards.push_back(std::move(*file));
  }
  if (shards.empty()) {
    error = "no campaign file given";
    return std::nullopt;
  }
  const std::uint64_t count = shards.front().shard.count;
  // Duplicates were refused above, so once each index from 1 to `count` is present there are
  // exactly `count` shards.
  for (std::uint64_t i = 1; i <= count; ++i)
    if (!seen.count(i)) {
      error = "shard " + Shard{i, count}.name() + " is missing (" + std::to_string(shards.size()) + " of " +
              std::to_string(count) + " given)";
      return std::nullopt;
    }
  // The default shard is 1/1, the same as for a campaign that was never split, so the merged
  // header matches that of a whole run.
  CampaignFile whole{shards.front().identity, Shard{}, {}};
  // Each index belongs to exactly one shard and lies below `faults`, so every slot is filled once,
  // whatever the order of the paths.
  whole.lines.resize(whole.identity.faults);
  for (auto& shard : shards)
    for (auto& line : shard.lines) whole.lines[line.index] = std::move(line);
  return whole;
}

}  // namespace campaign
