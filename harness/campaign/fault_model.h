// The fault models of a campaign: which piece of state one injection flips.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace campaign {

enum class FaultModel {
  reg,   // bits of one general-purpose register
  fpr,   // bits of one floating-point register
  mem,   // bits of one byte of writable data or of the live stack
  insn,  // bits of the instruction word about to execute (that fetch only)
};

std::string model_name(FaultModel model);
std::optional<FaultModel> parse_model(const std::string& name);
// "reg,mem": the models of a comma-separated list, in order, or nothing
// when one is unknown or repeated (`bad` then names it).
std::optional<std::vector<FaultModel>> parse_model_list(const std::string& list, std::string& bad);
std::string model_list_name(const std::vector<FaultModel>& models);

// Bits a model can flip in its target: 32, 64, 8 (one byte) or 32.
unsigned model_width(FaultModel model);

}  // namespace campaign
