#pragma once
// The import history the monitor shows: an installation's last batches, newest first, each with
// the files it copied, those it left out as already in the archive or the queue, and those it
// skipped for another reason with the sentence why. Only read here; the record's own file
// (import_record.hpp) writes it as imports go.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "record/import_record.hpp"

namespace veskari::record {

// How many files of each kind a batch's history names; its counts say how many there were.
inline constexpr std::size_t history_files_named = 500;

struct BatchHistory {
  // Its state as the user should read it: a batch still marked running whose program is gone
  // (it crashed or was killed) is cut short, before a start's repair has marked it so.
  Batch batch;
  std::vector<std::string> added;    // the names its copies got in the Sink, in the order recorded
  std::vector<std::string> already;  // the files it left out since the archive or the queue had them
  std::vector<Skip> skipped;         // the items it left out for another reason, and why
};
// The batch's own {"id","started","ended","source","label","state","added","already","skipped"},
// then "addedFiles", "alreadyFiles" and "skippedFiles" ([{"item","reason"}]).
OrderedJson to_json(const BatchHistory& history);

// The installation's last `limit` batches, newest first; empty while the record is
// unavailable. Fails with the record's sentence.
std::expected<std::vector<BatchHistory>, std::string> import_history(ImportRecord& record,
                                                                     InstallationId installation,
                                                                     std::size_t limit = batches_kept);

}  // namespace veskari::record
