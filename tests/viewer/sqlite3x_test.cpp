// The SQLite access classes and the UTF-8 to ANSI conversion.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "viewer/codepage.h"
#include "viewer/sqlite3x.h"

using namespace sqlite3x;

namespace {

// Runs the sqlite3x wrapper against a real database file in a fresh temporary folder for each
// test, and checks the UTF-8 to code page 1251 conversion from a table of cases that needs no
// fixture. A database test opens and fills the file through Make, prepares a command, opens a
// reader on it and steps with read before fetching columns. Expected failures go through ErrorOf,
// which turns a database_error into its text, so one comparison checks both that it was thrown and
// what it says.
class Sqlite3xTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/viewer_sqlite3x_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/t.sqlite";
  }
  void TearDown() override {
    // The file has to go first: rmdir removes only an empty folder. If a test made no file, the
    // failed remove is ignored.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Opens the test database and runs the statements given.
  void Make(sqlite3_connection& con, std::initializer_list<const char*> sql) {
    con.open(path_.c_str());
    for (const char* s : sql) con.run_statement(s);
  }
  // Catches database_error only; another exception type passes through and fails the test. The
  // marker text tells "nothing thrown" from an error with an empty message.
  template <typename F>
  static std::string ErrorOf(F f) {
    try {
      f();
    } catch (const database_error& e) {
      return e.what();
    }
    return "<no error>";
  }
  std::string dir_, path_;
};

TEST_F(Sqlite3xTest, ReadsRowsAndTypedColumns) {
  sqlite3_connection con;
  // 8589934592 is 2^33, whose low 32 bits are zero, so a 64-bit read that went through an int
  // would give 0. The blob x'610062' is the three bytes a, NUL, b.
  Make(con, {"create table t(i integer, s text, b integer)",
             "insert into t values(7, 'seven', 8589934592)",
             "insert into t values(null, '', null)",
             "insert into t values(42, cast(x'610062' as text), -1)"});
  sqlite3_command cmd(con, "select i, s, b from t order by rowid");
  sqlite3_reader r = cmd.open_reader();
  ASSERT_TRUE(r.read());
  EXPECT_EQ(r.column_int(0), 7);
  EXPECT_EQ(r.column_text(1), "seven");
  EXPECT_EQ(r.column_int64(2), int64_t{8589934592});
  EXPECT_EQ(r.column_text(0), "7");  // a number column reads as its digits
  ASSERT_TRUE(r.read());
  EXPECT_EQ(r.column_int(0), 0);  // NULL reads as 0 and as the empty text
  EXPECT_EQ(r.column_int64(2), 0);
  EXPECT_EQ(r.column_text(0), "");
  EXPECT_EQ(r.column_text(1), "");
  ASSERT_TRUE(r.read());
  EXPECT_EQ(r.column_text(1), std::string("a\0b", 3));  // embedded NUL kept
  EXPECT_FALSE(r.read());
}

TEST_F(Sqlite3xTest, EmptyResultAndColumnIndexChecks) {
  sqlite3_connection con;
  Make(con, {"create table t(a, b)", "insert into t values(1, 2)"});
  {
    sqlite3_command none(con, "select a from t where a > 5");
    sqlite3_reader r = none.open_reader();
    EXPECT_FALSE(r.read());
  }
  sqlite3_command cmd(con, "select a, b from t");
  sqlite3_reader r = cmd.open_reader();
  ASSERT_TRUE(r.read());
  EXPECT_EQ(r.column_int(1), 2);  // the last column
  // With two columns, 2 is the first index past the end; -1 checks the lower bound.
  for (int bad : {2, 3, -1}) {
    try {
      r.column_int(bad);
      ADD_FAILURE() << "index " << bad << " accepted";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "index out of range");
    }
    EXPECT_THROW(r.column_text(bad), std::out_of_range);
    EXPECT_THROW(r.column_int64(bad), std::out_of_range);
  }
  r.close();
  r.close();  // closing twice is harmless
  EXPECT_EQ(ErrorOf([&] { r.read(); }), "reader is closed");
  // Index 0 would be valid on an open reader, so the error can only come from the closed state.
  EXPECT_EQ(ErrorOf([&] { r.column_int(0); }), "reader is closed");
  EXPECT_EQ(ErrorOf([&] { r.column_text(0); }), "reader is closed");
}

TEST_F(Sqlite3xTest, StatementIsResetWhenTheLastReaderCloses) {
  sqlite3_connection con;
  Make(con, {"create table t(a)", "insert into t values(1)", "insert into t values(2)",
             "insert into t values(3)"});
  sqlite3_command cmd(con, "select a from t order by a");
  sqlite3_reader first = cmd.open_reader();
  ASSERT_TRUE(first.read());
  EXPECT_EQ(first.column_int(0), 1);
  // Both readers step the one statement of cmd, so this one goes on after the row that first has
  // read and gets 2.
  sqlite3_reader second = cmd.open_reader();
  first.close();  // another reader is open: no reset
  ASSERT_TRUE(second.read());
  EXPECT_EQ(second.column_int(0), 2);
  second.close();  // the last one: reset
  sqlite3_reader third = cmd.open_reader();
  ASSERT_TRUE(third.read());
  // Without the reset this read would go on to 3.
  EXPECT_EQ(third.column_int(0), 1);
}

TEST_F(Sqlite3xTest, FailuresCarrySqliteMessages) {
  sqlite3_connection closed;
  EXPECT_EQ(ErrorOf([&] { closed.run_statement("select 1"); }), "database is not open");

  sqlite3_connection con;
  Make(con, {"create table t(a primary key)", "insert into t values(1)"});
  // The constructor already fails, since the statement is prepared there; no reader is needed.
  EXPECT_EQ(ErrorOf([&] { sqlite3_command c(con, "select a from missing_view"); }),
            "no such table: missing_view");
  EXPECT_EQ(ErrorOf([&] { sqlite3_command c(con, std::string("selec 1")); }),
            "near \"selec\": syntax error");
  EXPECT_EQ(ErrorOf([&] { con.run_statement("insert into t values(1)"); }),
            "UNIQUE constraint failed: t.a");
  // Only the first statement of a text runs.
  con.run_statement("insert into t values(2); insert into t values(3)");
  sqlite3_command count(con, "select count(*) from t");
  sqlite3_reader r = count.open_reader();
  ASSERT_TRUE(r.read());
  // Rows 1 and 2: the duplicate insert added nothing, and the insert of 3 after the semicolon did
  // not run.
  EXPECT_EQ(r.column_int(0), 2);
}

TEST_F(Sqlite3xTest, OpeningMissingFolderFailsAndMissingFileIsCreated) {
  sqlite3_connection none;
  // SQLite creates a missing file but not missing folders.
  const std::string bad = dir_ + "/no/such/folder/x.sqlite";
  EXPECT_EQ(ErrorOf([&] { none.open(bad.c_str()); }), "unable to open database");

  sqlite3_connection fresh;
  fresh.open(path_.c_str());  // created empty
  EXPECT_EQ(ErrorOf([&] { sqlite3_command c(fresh, "select * from v_twk_dup_file"); }),
            "no such table: v_twk_dup_file");
}

struct Conversion {
  const char* utf8;
  const char* ansi;
};

TEST(TextConversion, Utf8ToAnsiGives1251Bytes) {
  // The literal "\xB9" "5" is split because a hex escape takes every hex digit that follows, so
  // the 5 would become part of it. In the malformed case each of the two bad bytes gives its own
  // question mark.
  const Conversion cases[] = {
      {"", ""},
      {"plain ASCII 123", "plain ASCII 123"},
      {"Привет, Ёжик №5", "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6\xE8\xEA \xB9" "5"},
      {"яЯ€", "\xFF\xDF\x88"},
      {"日本", "??"},            // not in the code page: default character
      {"a\xF0\x9F\x98\x80z", "a?z"},  // one character outside the BMP
      {"bad\xFF\xC3", "bad??"},  // malformed UTF-8
  };
  for (const Conversion& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(std::string(c.utf8)), std::string(c.ansi)) << c.utf8;
  }
  std::string out;
  // The two-argument form fills the caller's string and returns a reference to that same object.
  EXPECT_EQ(&Utf8ToAnsi(std::string("Ж"), out), &out);
  EXPECT_EQ(out, "\xC6");
  // Back for the screen.
  EXPECT_EQ(AnsiToWide("\xCF\xF0\xE8"), u"При");
}

}  // namespace
