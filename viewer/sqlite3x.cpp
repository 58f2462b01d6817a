/*
 * Wraps SQLite handles in objects that release them on destruction and turn failures into
 * exceptions. A connection is opened first, a command prepares SQL against it, and a reader steps
 * that command and fetches columns from its current row. Readers of one command share its single
 * statement and therefore its position; the command counts them and is reset when the last one
 * closes. A command must outlive its readers, and a connection its commands.
 */
#include "viewer/sqlite3x.h"

#include <sqlite3.h>

namespace sqlite3x {

database_error::database_error(const char* msg) : std::runtime_error(msg) {}

database_error::database_error(sqlite3_connection& con)
    : std::runtime_error(sqlite3_errmsg(con.db)) {}

sqlite3_connection::sqlite3_connection() : db(nullptr) {}

sqlite3_connection::~sqlite3_connection() {
  if (db != nullptr) sqlite3_close(db);
}

void sqlite3_connection::open(const char* path) {
  if (db != nullptr) {  // a second open replaces the first database
    sqlite3_close(db);
    db = nullptr;
  }
  // SQLite usually hands back a handle even when opening fails; it stays in db so that the
  // destructor or the next open() closes it.
  if (sqlite3_open(path, &db) != SQLITE_OK) {
    throw database_error("unable to open database");
  }
}

void sqlite3_connection::run_statement(const std::string& sql) {
  if (db == nullptr) throw database_error("database is not open");
  sqlite3_command cmd(*this, sql);
  cmd.run();
}

sqlite3_command::sqlite3_command(sqlite3_connection& c, const char* sql)
    : con(c), stmt(nullptr), readers(0), columns(0) {
  const char* tail = nullptr;
  // A failed prepare sets stmt to null, so nothing is left to finalize, although the destructor
  // does not run after a throwing constructor.
  if (sqlite3_prepare(con.db, sql, -1, &stmt, &tail) != SQLITE_OK) {
    throw database_error(con);
  }
  columns = sqlite3_column_count(stmt);
}

sqlite3_command::sqlite3_command(sqlite3_connection& c, const std::string& sql)
    : con(c), stmt(nullptr), readers(0), columns(0) {
  const char* tail = nullptr;
  if (sqlite3_prepare(con.db, sql.data(), static_cast<int>(sql.size()), &stmt,
                      &tail) != SQLITE_OK) {
    throw database_error(con);
  }
  columns = sqlite3_column_count(stmt);
}

sqlite3_command::~sqlite3_command() { sqlite3_finalize(stmt); }

sqlite3_reader sqlite3_command::open_reader() { return sqlite3_reader(*this); }

void sqlite3_command::run() {
  sqlite3_reader reader(*this);
  // If this throws, the reader's destructor still does the close.
  reader.read();
  reader.close();
}

sqlite3_reader::sqlite3_reader(sqlite3_command& c) : cmd(&c) { ++cmd->readers; }

// The open reader changes hands without touching the count; the emptied source then closes as a
// no-op.
sqlite3_reader::sqlite3_reader(sqlite3_reader&& other) noexcept : cmd(other.cmd) {
  other.cmd = nullptr;
}

sqlite3_reader::~sqlite3_reader() { close(); }

bool sqlite3_reader::read() {
  if (cmd == nullptr) throw database_error("reader is closed");
  switch (sqlite3_step(cmd->stmt)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      // The first-generation statement reports only a generic error from
      // the step; the reset that follows it sets SQLite's own message.
      sqlite3_reset(cmd->stmt);
      throw database_error(cmd->con);
  }
}

void sqlite3_reader::close() {
  if (cmd == nullptr) return;
  if (--cmd->readers == 0) sqlite3_reset(cmd->stmt);
  cmd = nullptr;
}

void sqlite3_reader::check(int index) const {
  if (cmd == nullptr) throw database_error("reader is closed");
  if (index < 0 || index > cmd->columns - 1) {
    throw std::out_of_range("index out of range");
  }
}

int sqlite3_reader::column_int(int index) {
  check(index);
  return sqlite3_column_int(cmd->stmt, index);
}

int64_t sqlite3_reader::column_int64(int index) {
  check(index);
  return sqlite3_column_int64(cmd->stmt, index);
}

std::string sqlite3_reader::column_text(int index) {
  check(index);
  const int bytes = sqlite3_column_bytes(cmd->stmt, index);
  // Covers NULL as well, for which sqlite3_column_text returns a null pointer that std::string
  // must not be given.
  if (bytes == 0) return std::string();
  return std::string(
      reinterpret_cast<const char*>(sqlite3_column_text(cmd->stmt, index)),
      static_cast<size_t>(bytes));
}

}  // namespace sqlite3x
