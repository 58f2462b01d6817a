// The viewer window over fixture databases made by the test: each page's
// rows, greying and summaries, the start-up and handler error paths, the
// export flow, and an offscreen screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "viewer/Tarnwickdiscover.h"
#include "viewer/codepage.h"
#include "viewer/dxgrid.h"
#include "viewer/sqlite3x.h"

namespace {

// Drives the whole viewer window against small SQLite databases built in a temporary folder that
// is made the current directory. A test calls MakeDatabases, then Open, then switches pages or
// presses keys and buttons, and compares the memory tables and grids with the inserted rows.
// Dialogs are replaced by hooks that record each message and answer from fixture fields, so
// nothing waits for a user. Grid texts are held as ANSI bytes, so expected Cyrillic texts from
// converted columns go through the helper here. Databases must exist before Open, because the
// duplicates page is read while the window is being constructed.
std::string A(const char* utf8) { return Utf8ToAnsi(std::string(utf8)); }

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/viewer_window_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = QDir::currentPath();
    // The databases are found by paths relative to the current directory, so each test moves into
    // its own folder. Without this the window would look for Settings wherever the test program
    // was started.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir_)));
    // The hooks capture the fixture and read saveAs_, answer_ and confirmAnswer_ when they are
    // called, so a test can change an answer after the window is open.
    hooks_.showError = [this](QWidget*, const QString& m) { errors_.push_back(m.toStdString()); };
    hooks_.showWarning = [this](QWidget*, const QString& m) { warnings_.push_back(m.toStdString()); };
    hooks_.askSaveFile = [this](QWidget*) { return saveAs_; };
    hooks_.askOpen = [this](QWidget*, const QString& q) {
      questions_.push_back(q.toStdString());
      return answer_;
    };
    hooks_.openFile = [this](const QString& f) { opened_.push_back(f.toStdString()); };
    hooks_.confirm = [this](QWidget*, const QString& q) {
      confirms_.push_back(q.toStdString());
      return confirmAnswer_;
    };
  }
  void TearDown() override {
    // Steps out of the folder before it is deleted, so the process is not left in a directory that
    // no longer exists.
    QDir::setCurrent(old_);
    QDir(QString::fromStdString(dir_)).removeRecursively();
  }

  static void Run(sqlite3x::sqlite3_connection& db, std::initializer_list<std::string> sql) {
    for (const std::string& s : sql) db.run_statement(s);
  }

  // Both databases with the views and the table; `withRatio` false leaves
  // the statistics view out.
  void MakeDatabases(bool withRatio = true, bool withLog = true) {
    // SQLite will not create this folder when it opens the files below.
    mkdir("Settings", 0755);
    sqlite3x::sqlite3_connection main;
    main.open("Settings/TarnwickDC.sqlite");
    // The window queries the views, while tests insert into the tables behind them. That also lets
    // a test leave out one view to make just that page fail.
    Run(main, {"create table files(tth_id integer, cnt_dup integer, path_1 text, path_2 text,"
               " name_max text, name_min text)",
               "create view v_twk_dup_file as select * from files",
               "create table ratio(id integer, upload integer, download integer, userip text,"
               " nick text, hub text)"});
    if (withRatio) Run(main, {"create view v_twk_ratio as select * from ratio"});
    // Both texts are longer than the grid fields they go to (4000 and 256), so that the cut can be
    // checked.
    const std::string longPath(4100, 'p');
    const std::string longName(300, 'n');
    // Rows 2 to 4 are DVD video files, which the duplicates page skips. Rows 1, 5 and 6 remain,
    // with counts 5, 2 and 3, inserted out of order so that sorting shows.
    Run(main, {"insert into files values(1, 5, '/share/a', '/share/b', 'Фильм.avi', 'фильм.avi')",
               "insert into files values(2, 2, '/dvd/x', '/dvd/y', 'VTS_01_1.VOB', 'VTS_01_1.VOB')",
               "insert into files values(3, 2, '/dvd/x', '/dvd/y', 'VIDEO_TS.IFO', 'VIDEO_TS.IFO')",
               "insert into files values(4, 2, '/dvd/x', '/dvd/y', 'VTS_01_0.BUP', 'VTS_01_0.BUP')",
               "insert into files values(5, 2, '" + longPath + "', '/q', '" + longName + "', 'z')",
               "insert into files values(6, 3, '/m/1', '/m/2', 'song.mp3', 'Song.mp3')"});
    // The values sit around the limits under test: user 1 has no traffic and is hidden by default,
    // user 2 has a single uploaded byte, user 3 a null download, and user 4 an upload too big for
    // 32 bits.
    Run(main, {"insert into ratio values(1, 0, 0, '10.0.0.1', 'idle', 'hubA')",
               "insert into ratio values(2, 1, 5, '10.0.0.2', 'one', 'hubA')",
               "insert into ratio values(3, 2, null, '10.0.0.3', 'Вася', 'hubB')",
               "insert into ratio values(4, 7000000000, 3, '10.0.0.4', 'big', 'hubA')"});
    if (!withLog) return;
    sqlite3x::sqlite3_connection log;
    log.open("Settings/TarnwickDC_log.sqlite");
    // The recursive query makes rows 1 to 150, more than the default limit of 100, so a limited
    // and an unlimited search give different counts.
    Run(log, {"create table twk_log(id integer, file text, sdate text, body text, nick text)",
              "with recursive n(i) as (select 1 union all select i + 1 from n where i < 150)"
              " insert into twk_log select i, 'file' || i, '2026-12-21 Пн', 'тело ' || i, 'Пётр'"
              " from n"});
  }

  // An exception from the constructor passes to the caller; the start-up failure test relies on
  // this.
  std::unique_ptr<TTarnwickDiscover> Open() { return std::make_unique<TTarnwickDiscover>(hooks_); }

  // Data nodes of a grid in display order.
  static std::vector<const GridNode*> Leaves(const TdxDBGrid& g) {
    // Group nodes have children and are only walked through. The pointers lead into the grid's own
    // tree, so collect them again after anything that reloads or changes the table.
    std::vector<const GridNode*> out;
    std::function<void(const GridNode&)> walk = [&](const GridNode& n) {
      if (!n.HasChildren()) out.push_back(&n);
      for (const auto& c : n.children) walk(*c);
    };
    for (const auto& n : g.topNodes()) walk(*n);
    return out;
  }
  // Looks the column up by field name, so tests don't depend on column order. The index counts all
  // columns, hidden or grouped ones too; -1 means there is no such field.
  static int Col(const TdxDBGrid& g, const char* field) {
    for (int i = 0; i < g.columnCount(); ++i) {
      if (g.column(i).fieldName == field) return i;
    }
    return -1;
  }

  std::string dir_;
  QString old_;
  ViewerHooks hooks_;
  std::vector<std::string> errors_, warnings_, questions_, opened_, confirms_;
  // Deletions are refused until a test sets this to true.
  bool confirmAnswer_ = false;
  QString saveAs_;
  QMessageBox::StandardButton answer_ = QMessageBox::Yes;
};

TEST_F(WindowTest, StartupLoadsDuplicatesOnly) {
  MakeDatabases();
  auto w = Open();
  EXPECT_EQ(w->windowTitle(), "TarnwickDC++ discover (r9) SQLite 3.6.7");
  EXPECT_EQ(w->m_MainPageControl->currentWidget(), w->m_dupTabSheet);
  const MemoryTable& t = w->m_DupMemoryData;
  ASSERT_EQ(t.rowCount(), 3u);  // the DVD video files are left out
  const TdxDBGrid& g = *w->m_DupDBGrid;
  const int cnt = Col(g, "cnt_dup"), path1 = Col(g, "path_1"), name1 = Col(g, "name_max");
  std::vector<std::string> counts;
  for (const GridNode* n : Leaves(g)) counts.push_back(g.GetNodeDisplayString(*n, cnt));
  EXPECT_EQ(counts, (std::vector<std::string>{"2", "3", "5"}));  // sorted by cnt_dup
  const GridNode& first = *Leaves(g)[0];
  // The first row is file 5, which has the lowest count, 2, and the overlong texts: 4100
  // characters become 4000, and 300 become 256 below.
  EXPECT_EQ(g.GetNodeDisplayString(first, path1).size(), 4000u);  // cut to the field size
  EXPECT_EQ(g.GetNodeDisplayString(first, name1).size(), 256u);
  EXPECT_EQ(g.GetNodeDisplayString(*Leaves(g)[2], name1), A("Фильм.avi"));
  EXPECT_EQ(g.GetColumnCaption(cnt), A("Кол-во дублей"));
  // Nothing else is read at start.
  EXPECT_EQ(w->m_RatioMemoryData.rowCount(), 0u);
  EXPECT_EQ(w->m_LogsData.rowCount(), 0u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(WindowTest, StatisticsRowsGreyingAndSummaries) {
  MakeDatabases();
  auto w = Open();
  // Switching to the page is what loads it; no button is pressed.
  w->m_MainPageControl->setCurrentWidget(w->m_v_ratioTabSheet);
  const TdxDBGrid& g = *w->m_twk_ratio_DBGrid;
  ASSERT_EQ(w->m_RatioMemoryData.rowCount(), 3u);  // users with traffic only
  ASSERT_EQ(g.topNodes().size(), 2u);              // grouped by hub
  EXPECT_EQ(g.topNodes()[0]->groupText, "hubA");
  const int nick = Col(g, "nick"), up = Col(g, "upload"), down = Col(g, "download");
  std::vector<std::string> nicks;
  for (const GridNode* n : Leaves(g)) nicks.push_back(g.GetNodeDisplayString(*n, nick));
  // The leaf numbers in the cases below rely on this order: 0 is big, 1 is one, 2 is the user of
  // hubB.
  EXPECT_EQ(nicks, (std::vector<std::string>{"big", "one", A("Вася")}));

  // Greyed: 0, 1 or null bytes; not greyed: 2 bytes or more.
  const auto leaves = Leaves(g);
  // The rows hold 7000000000 up and 3 down, 1 up and 5 down, 2 up and null down. Each cell is
  // judged by its own value: leaf 1 has a grey upload, while its download and nick stay plain.
  struct Case { size_t leaf; int column; bool grey; };
  for (const Case& c : {Case{0, up, false}, Case{0, down, false}, Case{1, up, true},
                        Case{1, down, false}, Case{2, up, false}, Case{2, down, true},
                        Case{1, nick, false}}) {
    EXPECT_EQ(g.cellColor(*leaves[c.leaf], c.column) == clBtnFace, c.grey)
        << "leaf " << c.leaf << " column " << c.column;
  }
  // 7000000000 + 1 + 2 for the upload; the download below is 3 + 5, with the null adding nothing.
  EXPECT_EQ(g.footerPanelText(up), A("Сумма: 7000000003.00"));
  EXPECT_EQ(g.footerPanelText(down), A("Сумма: 8.00"));
  EXPECT_EQ(g.footerPanelText(nick), "");
  // The download sum comes first: 3 + 5, then 7000000000 + 1 for the upload. The row of hubB is
  // not counted here.
  EXPECT_EQ(g.groupRowText(*g.topNodes()[0]), "hubA (SUM=8.00), (SUM=7000000001.00)");
  // A group footer belongs to the last data row of its group, so the node of "one" is asked for
  // it.
  const GridNode& lastA = *leaves[1];
  ASSERT_EQ(g.GetRowFooterCount(lastA), 1);
  EXPECT_EQ(g.GetFooterCellText(lastA, 0, up), "(SUM=7000000001.00)");

  // Re-read each time the page is shown, and on the check box.
  {
    // A second connection writes the row while the window is open; the window can see it only by
    // querying again.
    sqlite3x::sqlite3_connection db;
    db.open("Settings/TarnwickDC.sqlite");
    db.run_statement("insert into ratio values(5, 10, 10, '10.0.0.5', 'new', 'hubC')");
  }
  // The page has to be left first: setting the page that is already current changes nothing and
  // would not cause a reload.
  w->m_MainPageControl->setCurrentWidget(w->m_LogTabSheet);
  w->m_MainPageControl->setCurrentWidget(w->m_v_ratioTabSheet);
  EXPECT_EQ(w->m_RatioMemoryData.rowCount(), 4u);
  w->m_ShowAllIP->click();
  // All five users, now with the idle one. The second click clears the box and hides that user
  // again.
  EXPECT_EQ(w->m_RatioMemoryData.rowCount(), 5u);
  w->m_ShowAllIP->click();
  EXPECT_EQ(w->m_RatioMemoryData.rowCount(), 4u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(WindowTest, LogLimitsConversionAndEnter) {
  MakeDatabases();
  auto w = Open();
  w->m_MainPageControl->setCurrentWidget(w->m_LogTabSheet);
  EXPECT_EQ(w->m_LimitBox->currentText(), "100");
  w->m_SearchButton->click();
  ASSERT_EQ(w->m_LogsData.rowCount(), 100u);
  const MemoryTable& t = w->m_LogsData;
  // Compared with a plain UTF-8 literal, because this column is not converted, unlike the nick and
  // body below.
  EXPECT_EQ(t.displayText(0, 2), "2026-12-21 Пн");  // the date text is kept as stored
  EXPECT_EQ(t.displayText(0, 4), A("Пётр"));
  EXPECT_EQ(t.displayText(0, 3), A("тело 1"));
  const TdxDBGrid& g = *w->m_LogsDBGrid;
  EXPECT_EQ(g.GetColumnCaption(Col(g, "sdate")), "sdate");  // headers show field names

  w->m_LimitBox->setCurrentIndex(3);  // "Все"
  w->m_SearchButton->click();
  EXPECT_EQ(w->m_LogsData.rowCount(), 150u);

  // Enter on the page runs the query.
  w->m_LimitBox->setCurrentIndex(0);
  // The key test needs a shown, active window, since setFocus has no lasting effect in an inactive
  // one.
  w->show();
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  w->m_LimitBox->setFocus();
  QTest::keyClick(w->m_LimitBox, Qt::Key_Return);
  // Down from the 150 rows of the previous search, which shows that the query ran again with the
  // limit.
  EXPECT_EQ(w->m_LogsData.rowCount(), 100u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(WindowTest, StartupFailuresEndTheProgram) {
  // No Settings folder: the open fails.
  try {
    Open();
    ADD_FAILURE() << "window created";
  } catch (const sqlite3x::database_error& e) {
    EXPECT_STREQ(e.what(), "unable to open database");
  }
  std::vector<std::string> shown;
  // The program's entry function catches the same failure, passes its text to the callback and
  // returns 1 instead of throwing.
  EXPECT_EQ(RunTarnwickDiscover([&](const QString& m) { shown.push_back(m.toStdString()); }), 1);
  EXPECT_EQ(shown, std::vector<std::string>{"unable to open database"});

  // An empty main database: the duplicates query fails.
  mkdir("Settings", 0755);
  // With the folder in place SQLite creates an empty file, so the open now succeeds and the
  // failure moves on to the first query.
  try {
    Open();
    ADD_FAILURE() << "window created";
  } catch (const sqlite3x::database_error& e) {
    EXPECT_STREQ(e.what(), "no such table: v_twk_dup_file");
  }
}

TEST_F(WindowTest, HandlerFailuresAreShownAndTheWindowStays) {
  MakeDatabases(/*withRatio=*/false, /*withLog=*/false);
  auto w = Open();  // a missing log database is created empty
  w->m_MainPageControl->setCurrentWidget(w->m_v_ratioTabSheet);
  // The failure arrives through the showError hook and does not leave setCurrentWidget as an
  // exception.
  EXPECT_EQ(errors_, std::vector<std::string>{"no such table: v_twk_ratio"});
  EXPECT_EQ(w->m_RatioMemoryData.rowCount(), 0u);
  w->m_MainPageControl->setCurrentWidget(w->m_LogTabSheet);
  w->m_SearchButton->click();
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[1], "no such table: twk_log");
  // A null override cursor means that every cursor set was also taken back, even though the query
  // threw.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the wait cursor was restored
  // The failures on the other pages leave the loaded duplicates alone.
  EXPECT_EQ(w->m_DupMemoryData.rowCount(), 3u);
}

// Deleting several selected rows and inserting one change the table in
// memory and its sums; the database keeps its rows.
TEST_F(WindowTest, DeleteAndInsertActOnTheTableInMemoryOnly) {
  MakeDatabases();
  auto w = Open();
  w->m_MainPageControl->setCurrentWidget(w->m_v_ratioTabSheet);
  w->show();
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  const TdxDBGrid& g = *w->m_twk_ratio_DBGrid;
  const int up = Col(g, "upload"), down = Col(g, "download");
  QTableView* v = g.view();
  v->setFocus();
  // Rows: group hubA, big, one, footer, group hubB, Вася, footer.
  v->setCurrentIndex(v->model()->index(1, 1));
  // Extends the selection from big to one, so both rows of hubA are picked.
  QTest::keyClick(v, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(v, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(confirms_, std::vector<std::string>{"Удалить все выбранные записи ?"});
  EXPECT_EQ(w->m_RatioMemoryData.rowCount(), 3u);  // answered no
  confirmAnswer_ = true;
  // The refusal left the selection in place, so the same key asks about the same two rows again.
  QTest::keyClick(v, Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_EQ(w->m_RatioMemoryData.rowCount(), 1u);
  ASSERT_EQ(g.topNodes().size(), 1u);
  EXPECT_EQ(g.topNodes()[0]->groupText, "hubB");
  // Only the hubB user remains, with an upload of 2.
  EXPECT_EQ(g.footerPanelText(up), A("Сумма: 2.00"));

  // With hubA gone, row 0 is the hubB group and row 1 its data row.
  v->setCurrentIndex(v->model()->index(1, 1));
  QTest::keyClick(v, Qt::Key_Insert);
  ASSERT_EQ(w->m_RatioMemoryData.rowCount(), 2u);
  EXPECT_EQ(g.footerPanelText(up), A("Сумма: 2.00"));
  // The remaining user's download is null and the new record is empty, so there is nothing to add
  // up.
  EXPECT_EQ(g.footerPanelText(down), A("Сумма: 0.00"));
  ASSERT_EQ(g.topNodes().size(), 2u);
  // The insert rebuilt the groups, so the node is fetched only now.
  const GridNode& added = *g.topNodes()[0]->children.at(0);  // the empty hub sorts first
  EXPECT_EQ(g.GetNodeDisplayString(added, Col(g, "nick")), "");
  EXPECT_EQ(g.cellColor(added, up), clBtnFace);  // no traffic: greyed
  // Both questions came from the two delete attempts above.
  EXPECT_EQ(confirms_.size(), 2u);  // inserting asks nothing

  // Showing the page again reads the database, which kept its rows.
  w->m_MainPageControl->setCurrentWidget(w->m_dupTabSheet);
  w->m_MainPageControl->setCurrentWidget(w->m_v_ratioTabSheet);
  // The two deleted users are back and the inserted record is gone. The idle user stays hidden,
  // hence 3 and not 4.
  EXPECT_EQ(w->m_RatioMemoryData.rowCount(), 3u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(WindowTest, ExportWritesTheActiveGridAndOffersToOpenIt) {
  MakeDatabases();
  auto w = Open();
  const std::string file = dir_ + "/tarnwickdiscover_export.xls";
  // A null name from the save dialog stands for cancelling: no file is written and no question
  // follows.
  saveAs_ = QString();  // cancelled
  w->m_ExportToolButtonClick();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));
  EXPECT_TRUE(questions_.empty());

  // The duplicates page: a 4000-character path goes whole, length 0x0FA0.
  saveAs_ = QString::fromStdString(file);
  // The question comes after the file is written, so Cancel only prevents opening it; the content
  // is still checked below.
  answer_ = QMessageBox::Cancel;
  w->m_ExportToolButtonClick();
  {
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The length goes before the text with its low byte first, so 0x0FA0 is searched for as A0 0F.
    EXPECT_NE(bytes.find(std::string("\xA0\x0F", 2) + std::string(4000, 'p')), std::string::npos);
    EXPECT_NE(bytes.find(A("Кол-во дублей")), std::string::npos);
  }
  EXPECT_TRUE(opened_.empty());
  // Drops the question of the first export so that the next check sees only its own.
  questions_.clear();

  w->m_MainPageControl->setCurrentWidget(w->m_LogTabSheet);
  // The log page is not filled when shown; without a search the export would have no rows.
  w->m_SearchButton->click();
  answer_ = QMessageBox::No;
  w->m_ExportToolButtonClick();
  EXPECT_EQ(questions_, std::vector<std::string>{"Открыть сохраненый файл?"});
  EXPECT_TRUE(opened_.empty());
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The explicit length is needed because the fourth byte is NUL, where a plain literal would end.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x09\x04\x06\x00", 4));
  EXPECT_NE(bytes.find("sdate"), std::string::npos);  // the log grid's header
  // The last row that the default limit of 100 lets through.
  EXPECT_NE(bytes.find(A("тело 100")), std::string::npos);

  answer_ = QMessageBox::Yes;
  w->m_ExportToolButtonClick();
  EXPECT_EQ(opened_, std::vector<std::string>{file});

  // The folder does not exist, so the file cannot be created and the error hook gets the message.
  saveAs_ = QString::fromStdString(dir_ + "/missing/dir/x.xls");
  w->m_ExportToolButtonClick();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("Cannot create file"), std::string::npos);
  // One question from the export answered No and one from the export answered Yes.
  EXPECT_EQ(questions_.size(), 2u);  // not asked after a failure
}

TEST_F(WindowTest, ScreenshotOffscreen) {
  MakeDatabases();
  auto w = Open();
  w->m_MainPageControl->setCurrentWidget(w->m_v_ratioTabSheet);
  w->m_ShowAllIP->click();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QTableView* view = w->m_twk_ratio_DBGrid->view();
  // Makes a data row current so that the picture also shows a selected row.
  view->setCurrentIndex(view->model()->index(2, 1));
  // Lets pending layout and paint events run before the window is grabbed.
  QApplication::processEvents();
  const QImage shot = w->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // The window's fixed start size; changing the layout's dimensions means changing this too.
  EXPECT_EQ(shot.size(), QSize(782, 564));
  const QString path = QString(VIEWER_TEST_BINARY_DIR) + "/viewer_statistics.png";
  // The pictures go to the build folder for viewing by eye. The test checks that they can be
  // saved, not what they show.
  EXPECT_TRUE(shot.save(path));
  w->m_MainPageControl->setCurrentWidget(w->m_dupTabSheet);
  QApplication::processEvents();
  EXPECT_TRUE(w->grab().toImage().save(QString(VIEWER_TEST_BINARY_DIR) + "/viewer_duplicates.png"));
  w->m_MainPageControl->setCurrentWidget(w->m_LogTabSheet);
  // The log page needs a search first, or its picture would show an empty grid.
  w->m_SearchButton->click();
  QApplication::processEvents();
  EXPECT_TRUE(w->grab().toImage().save(QString(VIEWER_TEST_BINARY_DIR) + "/viewer_log.png"));
}

}  // namespace
