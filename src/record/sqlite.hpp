#pragma once
// Owning handles for SQLite and a statement wrapper that binds, steps and reads by position.
// Internal to src/record.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace veskari::record::sqlite {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// A prepared statement, reset and cleared of its bindings each time it is used again.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    rc_ = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    handle_.reset(raw);
  }
  explicit operator bool() const { return handle_ != nullptr; }
  int prepare_status() const { return rc_; }

  Statement& start() {
    sqlite3_reset(handle_.get());
    sqlite3_clear_bindings(handle_.get());
    index_ = 0;
    return *this;
  }
  Statement& bind(std::int64_t value) {
    sqlite3_bind_int64(handle_.get(), ++index_, value);
    return *this;
  }
  Statement& bind(std::string_view text) {
    sqlite3_bind_text(handle_.get(), ++index_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind_blob(std::span<const unsigned char> bytes) {
    sqlite3_bind_blob(handle_.get(), ++index_, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind_null() {
    sqlite3_bind_null(handle_.get(), ++index_);
    return *this;
  }
  // Ends the statement's use, so it holds no read snapshot open.
  void done() { sqlite3_reset(handle_.get()); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(handle_.get()); }

  std::int64_t integer(int column) const { return sqlite3_column_int64(handle_.get(), column); }
  bool is_null(int column) const { return sqlite3_column_type(handle_.get(), column) == SQLITE_NULL; }
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_blob(handle_.get(), column);
    const int length = sqlite3_column_bytes(handle_.get(), column);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length)) : std::string();
  }
  std::span<const unsigned char> blob(int column) const {
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(handle_.get(), column));
    const int length = sqlite3_column_bytes(handle_.get(), column);
    return bytes ? std::span(bytes, static_cast<std::size_t>(length)) : std::span<const unsigned char>();
  }

 private:
  StatementHandle handle_;
  int rc_ = SQLITE_OK;
  int index_ = 0;
};

// A statement lent for one use: reset when the lease ends, so a statement whose rows were not
// all read never keeps a read transaction (and an old snapshot) open.
class Lease {
 public:
  explicit Lease(Statement& statement) : statement_(&statement) {}
  Lease(Lease&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (statement_) statement_->done();
  }
  Statement& operator*() const { return *statement_; }
  Statement* operator->() const { return statement_; }

 private:
  Statement* statement_;
};

}  // namespace veskari::record::sqlite
