// Small access classes over SQLite 3: a connection, a prepared command, a
// forward-only reader over a command, and the exception they all throw.
// Failures are reported by throwing database_error (message text only); a
// column index past the last column throws std::out_of_range.
// Single-threaded; nothing is cached or shared between connections.
#ifndef QUIVAN_VIEWER_SQLITE3X_H
#define QUIVAN_VIEWER_SQLITE3X_H

#include <cstdint>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite3x {

class sqlite3_connection;

class database_error : public std::runtime_error {
 public:
  explicit database_error(const char* msg);
  // Message of the connection's last SQLite error.
  explicit database_error(sqlite3_connection& con);
};

class sqlite3_connection {
 public:
  sqlite3_connection();
  ~sqlite3_connection();
  sqlite3_connection(const sqlite3_connection&) = delete;
  sqlite3_connection& operator=(const sqlite3_connection&) = delete;

  // Opens (read/write, created when missing) the database at `path`.
  void open(const char* path);
  // Runs one statement whose rows are not wanted.
  void run_statement(const std::string& sql);

 private:
  friend class sqlite3_command;
  friend class database_error;
  ::sqlite3* db;
};

class sqlite3_reader;

class sqlite3_command {
 public:
  // Prepares the first statement of `sql`; text after it is ignored.
  sqlite3_command(sqlite3_connection& con, const char* sql);
  sqlite3_command(sqlite3_connection& con, const std::string& sql);
  ~sqlite3_command();
  sqlite3_command(const sqlite3_command&) = delete;
  sqlite3_command& operator=(const sqlite3_command&) = delete;

  sqlite3_reader open_reader();
  // One step of the statement (its failure throws), then reset.
  void run();

 private:
  friend class sqlite3_reader;
  sqlite3_connection& con;
  ::sqlite3_stmt* stmt;
  int32_t readers;
  int32_t columns;
};

// Open from construction to close(); the command is reset when its last
// open reader closes.
class sqlite3_reader {
 public:
  explicit sqlite3_reader(sqlite3_command& cmd);
  ~sqlite3_reader();
  sqlite3_reader(sqlite3_reader&& other) noexcept;
  sqlite3_reader(const sqlite3_reader&) = delete;
  sqlite3_reader& operator=(const sqlite3_reader&) = delete;

  // Steps once: true on a row, false at the end.
  bool read();
  void close();

  int column_int(int index);
  int64_t column_int64(int index);
  // The column's bytes as SQLite returns them (UTF-8), NUL bytes included;
  // NULL gives an empty string.
  std::string column_text(int index);

 private:
  void check(int index) const;
  sqlite3_command* cmd;
};

}  // namespace sqlite3x

#endif
