// The result record: everything known about one run of one deliverable, in
// one JSON object that --json, --json-lines and --csv all come from and that
// harness/result-record.schema.json describes.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "provenance.h"
#include "suite_run.h"

namespace harness {

struct RecordContext {
  const Environment& environment;
  std::filesystem::path build_dir;  // where the build described the programs
  std::filesystem::path bin_dir;
  std::string cell;  // the matrix cell the run belongs to; empty outside a matrix
};

nlohmann::ordered_json result_record(const Row& row, const RecordContext& context);

// A decoded global as numbers: a scalar as an integer; an array as its
// length, first and last values, how many are non-zero (for the sieve, the
// primes listed) and the SHA-256 of its values as little-endian bytes of
// their width (the same on both targets), plus the values themselves when
// there are at most 16; a record as an object of such fields.
nlohmann::ordered_json global_json(const DecodedGlobal& global);

// The CSV header line and one line per record (RFC 4180 quoting).
std::string csv_header();
std::string csv_line(const nlohmann::ordered_json& record);

}  // namespace harness
