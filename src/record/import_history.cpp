/*
 * Reads an installation's last batches out of the import record and lays them out as JSON for
 * showing. `import_history` runs through `ImportRecord::read`, which lends it the connection under
 * the record's lock: first the batch rows, then each batch's copied, left-out and skipped files
 * through `each_row`. Nothing is written: a batch whose owner is gone is only shown as cut short.
 * `to_json` starts from the batch's own JSON and adds the three lists to it.
 */
#include "record/import_history.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"
#include "core/translation.hpp"
#include "record/sqlite.hpp"

namespace veskari::record {

namespace {

// Compares against `batch_state_name`, so the names are spelled in one place. A text that matches
// none of them reads as cut short rather than as still running.
BatchState state_from_name(std::string_view name) {
  for (auto state : {BatchState::Running, BatchState::Finished, BatchState::Cancelled, BatchState::CutShort})
    if (batch_state_name(state) == name) return state;
  return BatchState::CutShort;
}

// Whether the program that began a batch may still be running it. This program's own pid
// counts as alive: its batches are ended as their imports end.
bool owner_alive(std::int64_t pid) {
  // `kill` takes 0 and negative numbers as process groups, so they must not reach it.
  if (pid <= 0) return false;
  if (pid == ::getpid()) return true;
  // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists but
  // belongs to another user, so it still counts as alive.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Reads the error the connection holds at this moment, so it has to be called right after the call
// that failed, before another one replaces the code and the message.
std::string failure(sqlite3* db) {
  const int rc = sqlite3_errcode(db);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
    return _("The import record is in use by another Veskari Desktop; try again in a moment.");
  return fill(_("The import history could not be read: {detail}."), {{"detail", sqlite3_errmsg(db)}});
}

// The rows of `sql`, bound to `batch` and the number named, read by `row`.
template <class Row>
std::expected<void, std::string> each_row(sqlite3* db, const char* sql, BatchId batch, Row&& row) {
  sqlite::Statement statement(db, sql);
  if (!statement) return std::unexpected(failure(db));
  // The first `?` of `sql` is the batch and the second its LIMIT, so each query passed in must
  // have exactly these two, in this order.
  statement.start().bind(batch).bind(static_cast<std::int64_t>(history_files_named));
  int rc;
  while ((rc = statement.step()) == SQLITE_ROW) row(statement);
  // The loop also ends on an error; only SQLITE_DONE means that all the rows were read.
  if (rc != SQLITE_DONE) return std::unexpected(failure(db));
  return {};
}

}  // namespace

OrderedJson to_json(const BatchHistory& history) {
  OrderedJson out = to_json(history.batch);
  OrderedJson added = OrderedJson::array();
  for (const auto& name : history.added) added.push_back(lossy_utf8(name));
  OrderedJson already = OrderedJson::array();
  for (const auto& item : history.already) already.push_back(lossy_utf8(item));
  OrderedJson skipped = OrderedJson::array();
  for (const auto& skip : history.skipped) skipped.push_back(to_json(skip));
  out["addedFiles"] = std::move(added);
  out["alreadyFiles"] = std::move(already);
  out["skippedFiles"] = std::move(skipped);
  return out;
}

std::expected<std::vector<BatchHistory>, std::string> import_history(ImportRecord& record,
                                                                     InstallationId installation,
                                                                     std::size_t limit) {
  std::vector<BatchHistory> out;
  auto read = record.read([&](sqlite3* db) -> std::expected<void, std::string> {
    // One read transaction, so the batches and their files come from one moment.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(failure(db));
    // Ends the transaction on every way out, the early error returns included. Left open, it would
    // make the next BEGIN on this shared connection fail.
    struct End {
      sqlite3* db;
      ~End() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end{db};
    sqlite::Statement batches(db,
                              "SELECT id, started, ended, source_kind, source_label, state, added, already, "
                              "skipped, owner_pid FROM batches WHERE installation = ? ORDER BY id DESC LIMIT ?");
    if (!batches) return std::unexpected(failure(db));
    batches.start().bind(installation).bind(static_cast<std::int64_t>(limit));
    int rc;
    while ((rc = batches.step()) == SQLITE_ROW) {
      BatchHistory history;
      Batch& batch = history.batch;
      batch.id = batches.integer(0);
      batch.started = batches.integer(1);
      if (!batches.is_null(2)) batch.ended = batches.integer(2);
      batch.source = {source_kind_from_name(batches.text(3)).value_or(SourceKind::Drop), batches.text(4)};
      batch.state = state_from_name(batches.text(5));
      batch.added = static_cast<std::size_t>(batches.integer(6));
      batch.already = static_cast<std::size_t>(batches.integer(7));
      batch.skipped = static_cast<std::size_t>(batches.integer(8));
      // Only the copy handed out changes; the row keeps its state until `ImportRecord::reconcile`
      // repairs it.
      if (batch.state == BatchState::Running && !owner_alive(batches.integer(9))) batch.state = BatchState::CutShort;
      out.push_back(std::move(history));
    }
    if (rc != SQLITE_DONE) return std::unexpected(failure(db));
    batches.done();
    // The lists are read once the batch rows are complete, with up to three queries a batch: 20
    // batches take at most 60.
    for (auto& history : out) {
      const BatchId id = history.batch.id;
      auto files = each_row(db, "SELECT name FROM files WHERE batch = ? ORDER BY id LIMIT ?", id,
                            [&](sqlite::Statement& s) { history.added.push_back(s.text(0)); });
      if (!files) return files;
      auto known = each_row(db, "SELECT item FROM batch_known WHERE batch = ? ORDER BY rowid LIMIT ?", id,
                            [&](sqlite::Statement& s) { history.already.push_back(s.text(0)); });
      if (!known) return known;
      auto skips = each_row(db, "SELECT item, reason FROM skips WHERE batch = ? ORDER BY rowid LIMIT ?", id,
                            [&](sqlite::Statement& s) { history.skipped.push_back({s.text(0), s.text(1)}); });
      if (!skips) return skips;
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace veskari::record
