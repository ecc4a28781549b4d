/*
 * Maps fault models to their short names and back through one table, handles comma-separated lists
 * of them, and gives the number of bits each model can flip.
 */
#include "fault_model.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace campaign {

namespace {

constexpr std::array<std::pair<FaultModel, const char*>, 4> kNames{{
    {FaultModel::reg, "reg"},
    {FaultModel::fpr, "fpr"},
    {FaultModel::mem, "mem"},
    {FaultModel::insn, "insn"},
}};

}  // namespace

std::string model_name(FaultModel model) {
  for (const auto& [m, name] : kNames)
    if (m == model) return name;
  return "unknown";
}

std::optional<FaultModel> parse_model(const std::string& name) {
  for (const auto& [m, n] : kNames)
    if (name == n) return m;
  return std::nullopt;
}

std::optional<std::vector<FaultModel>> parse_model_list(const std::string& list, std::string& bad) {
  std::vector<FaultModel> models;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    auto model = parse_model(item);
    // An empty item matches no name, so "reg,,mem" stops here with `bad` empty.
    if (!model || std::find(models.begin(), models.end(), *model) != models.end()) {
      bad = item;
      return std::nullopt;
    }
    models.push_back(*model);
  }
  // getline yields nothing after a final comma, so "reg," gets through the loop and is caught
  // here. An empty list leaves `models` empty, which is tested first because back() needs a
  // non-empty string.
  if (models.empty() || list.back() == ',') {
    bad = list;
    return std::nullopt;
  }
  return models;
}

std::string model_list_name(const std::vector<FaultModel>& models) {
  std::string out;
  for (FaultModel m : models) {
    if (!out.empty()) out += ',';
    out += model_name(m);
  }
  return out;
}

unsigned model_width(FaultModel model) {
  switch (model) {
    case FaultModel::fpr:
      return 64;
    case FaultModel::mem:
      return 8;
    default:
      return 32;
  }
}

}  // namespace campaign
