// The grid's own behaviour: header-click sorting, grouping and ungrouping,
// the preview rows, deleting the selected records after the question and
// inserting an empty record.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTest>

#include "viewer/dxgrid.h"

namespace {

class GridTest : public ::testing::Test {
 protected:
  GridTest()
      : t_({{"n", FieldType::Integer}, {"s", FieldType::String, 20}, {"g", FieldType::String, 5}}) {}

  // Also called again within a test to start over with the three rows.
  void SetUp() override {
    t_.close();
    g_.setColumns({GridColumn("n", "N", 40), GridColumn("s", "S", 80), GridColumn("g", "G", 30)});
    g_.setTable(&t_);
    t_.open();
    ControlsDisabler quiet(t_);
    struct R { int n; const char *s, *g; };
    for (const R& r : {R{2, "beta", "x"}, R{1, "Alpha", "y"}, R{3, "gamma", "x"}}) {
      t_.append();
      t_.setInteger(0, r.n);
      t_.setString(1, r.s);
      t_.setString(2, r.g);
      t_.post();
    }
  }

  // The fixture's columns with a footer sum over n; with bGroupSums also a
  // sum in every group row.
  void UseSums(bool bGroupSums) {
    GridColumn n("n", "N", 40);
    n.summaryFooterType = SummaryType::Sum;
    n.summaryFooterFormat = "0.00";
    g_.setColumns({n, GridColumn("s", "S", 80), GridColumn("g", "G", 30)});
    if (bGroupSums) g_.setSummaryItems({{"n", SummaryType::Sum, "(SUM=0.00)"}}, ", ");
  }

  // Shows the grid with the keyboard focus in its view.
  void ShowFocused() {
    g_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g_));
    g_.activateWindow();
    g_.view()->setFocus();
  }

  // Display texts of column `abs` over the data nodes, in order.
  std::vector<std::string> Column(int abs) const {
    std::vector<std::string> out;
    std::function<void(const GridNode&)> walk = [&](const GridNode& n) {
      if (!n.HasChildren()) out.push_back(g_.GetNodeDisplayString(n, abs));
      for (const auto& c : n.children) walk(*c);
    };
    for (const auto& n : g_.topNodes()) walk(*n);
    return out;
  }

  MemoryTable t_;
  TdxDBGrid g_;
};

using Texts = std::vector<std::string>;

TEST_F(GridTest, HeaderClickSortsAndTurnsTheOrder) {
  EXPECT_EQ(Column(0), (Texts{"2", "1", "3"}));  // no sort key: table order
  g_.view()->horizontalHeader()->sectionClicked(1);
  EXPECT_EQ(Column(1), (Texts{"Alpha", "beta", "gamma"}));  // ignoring case
  g_.view()->horizontalHeader()->sectionClicked(1);
  EXPECT_EQ(Column(1), (Texts{"gamma", "beta", "Alpha"}));
  g_.view()->horizontalHeader()->sectionClicked(0);  // another column: the only key
  EXPECT_EQ(Column(0), (Texts{"1", "2", "3"}));
  EXPECT_TRUE(g_.column(0).sorted);
  EXPECT_FALSE(g_.column(1).sorted);
}

TEST_F(GridTest, GroupingAndUngrouping) {
  g_.groupByColumn(2);
  ASSERT_EQ(g_.GetGroupColumnsCount(), 1);
  EXPECT_EQ(g_.visibleColumns(), (std::vector<int>{0, 1}));  // the grouped column leaves the header
  ASSERT_EQ(g_.topNodes().size(), 2u);
  EXPECT_EQ(g_.topNodes()[0]->groupText, "x");
  EXPECT_EQ(g_.topNodes()[0]->children.size(), 2u);
  // Model: two group rows, three data rows (no summaries: empty row footers).
  const QAbstractItemModel* m = g_.view()->model();
  EXPECT_EQ(m->columnCount(), 3);  // indent column + two exported columns
  EXPECT_EQ(m->rowCount(), 2 + 3 + 2);
  g_.toggleExpanded(*g_.topNodes()[0]);
  EXPECT_EQ(m->rowCount(), 1 + 1 + 1 + 1);  // collapsed group shows its row only
  g_.ungroupColumn(2);
  EXPECT_EQ(g_.GetGroupColumnsCount(), 0);
  EXPECT_EQ(g_.topNodes().size(), 3u);
  EXPECT_EQ(g_.visibleColumns(), (std::vector<int>{0, 1, 2}));
}

TEST_F(GridTest, HeaderDroppedOnTheGroupPanelGroups) {
  QWidget* panel = g_.findChild<QWidget*>("groupPanel");
  ASSERT_NE(panel, nullptr);
  auto drop = [panel](QMimeData* mime) {
    const QPoint at(10, 5);
    QDragEnterEvent enter(at, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &enter);
    QDropEvent dropped(QPointF(at), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &dropped);
    delete mime;
    return enter.isAccepted();
  };
  TdxDBGrid other;
  other.setColumns({GridColumn("n", "N", 40), GridColumn("s", "S", 80), GridColumn("g", "G", 30)});
  EXPECT_FALSE(drop(other.columnDragData(2)));  // another grid's column is refused
  EXPECT_EQ(g_.GetGroupColumnsCount(), 0);
  EXPECT_TRUE(drop(g_.columnDragData(2)));
  ASSERT_EQ(g_.GetGroupColumnsCount(), 1);
  EXPECT_EQ(g_.GetGroupColumns(0), 2);
}

TEST_F(GridTest, PreviewUnderEachDataRow) {
  const int plain = g_.view()->rowHeight(0);
  g_.setPreview("s", 3);
  EXPECT_EQ(g_.view()->model()->rowCount(), 3);
  EXPECT_GE(g_.view()->rowHeight(0), plain + 3 * QFontMetrics(g_.Font).lineSpacing());
  EXPECT_EQ(g_.previewText(*g_.topNodes()[0]), "beta");
  // Painted in the grid colour under the first line, across the row.
  g_.Color = 0x00FFFF;  // yellow
  g_.resize(300, 200);
  const QImage shot = g_.view()->viewport()->grab().toImage();
  const int y = g_.view()->rowViewportPosition(0) + g_.view()->rowHeight(0) - 4;
  EXPECT_EQ(shot.pixelColor(250, y), QColor(0xFF, 0xFF, 0x00));
}

TEST_F(GridTest, CtrlDeleteAsksAndDeletesFromTheTable) {
  std::vector<bool> answers{false, true};
  std::vector<std::string> asked;
  g_.confirmDelete = [&](const TdxDBGrid&, const QString& q) {
    asked.push_back(q.toStdString());
    return answers[asked.size() - 1];
  };
  ShowFocused();
  g_.view()->setCurrentIndex(g_.view()->model()->index(1, 0));
  QTest::keyClick(g_.view(), Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_EQ(asked, Texts{"Удалить запись ?"});
  EXPECT_EQ(t_.rowCount(), 3u);  // refused
  g_.view()->setCurrentIndex(g_.view()->model()->index(1, 0));
  QTest::keyClick(g_.view(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked.size(), 2u);
  ASSERT_EQ(t_.rowCount(), 2u);
  EXPECT_EQ(Column(1), (Texts{"beta", "gamma"}));
}

// Rows picked by keyboard and Ctrl+click; "no" keeps everything, "yes"
// deletes exactly the picked records, wherever they are in the table.
TEST_F(GridTest, SeveralSelectedRowsAreDeletedAfterOneQuestion) {
  struct Case {
    const char* name;
    std::vector<int> rows;  // model rows picked: first by click, others by Ctrl+click
    bool shiftDown;         // then Shift+Down extends from the last one
    Texts left;             // column S afterwards, after a yes
    const char* question;
  };
  const char* several = "Удалить все выбранные записи ?";
  const Case cases[] = {
      {"range by Shift+Down", {0}, true, {"gamma"}, several},
      {"first and last by Ctrl+click", {0, 2}, false, {"Alpha"}, several},
      {"one row", {2}, false, {"beta", "Alpha"}, "Удалить запись ?"},
  };
  ShowFocused();
  for (const Case& c : cases) {
    for (bool yes : {false, true}) {
      SetUp();
      std::vector<std::string> asked;
      g_.confirmDelete = [&](const TdxDBGrid&, const QString& q) {
        asked.push_back(q.toStdString());
        return yes;
      };
      QTableView* v = g_.view();
      for (size_t k = 0; k < c.rows.size(); ++k) {
        const QRect cell = v->visualRect(v->model()->index(c.rows[k], 1));
        QTest::mouseClick(v->viewport(), Qt::LeftButton,
                          k == 0 ? Qt::NoModifier : Qt::ControlModifier, cell.center());
      }
      if (c.shiftDown) QTest::keyClick(v, Qt::Key_Down, Qt::ShiftModifier);
      QTest::keyClick(v, Qt::Key_Delete, Qt::ControlModifier);
      EXPECT_EQ(asked, Texts{c.question}) << c.name;
      EXPECT_EQ(Column(1), yes ? c.left : (Texts{"beta", "Alpha", "gamma"})) << c.name;
    }
  }
}

// In a grouped grid only data rows carry records: a selection over a group
// row deletes its data rows, and summaries follow the table.
TEST_F(GridTest, DeletingSelectedRowsOfGroupsKeepsSummariesRight) {
  UseSums(true);
  g_.groupByColumn(2);
  // Rows: group x, beta, gamma, footer x, group y, Alpha, footer y.
  ShowFocused();
  g_.confirmDelete = [](const TdxDBGrid&, const QString&) { return true; };
  QTableView* v = g_.view();
  v->setCurrentIndex(v->model()->index(2, 1));  // gamma
  v->selectionModel()->select(v->model()->index(4, 1),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(g_.selectedRecords(), (std::vector<int>{2}));  // the group row carries none
  v->selectionModel()->select(v->model()->index(1, 1),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(g_.selectedRecords(), (std::vector<int>{0, 2}));
  QTest::keyClick(v, Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_EQ(t_.rowCount(), 1u);
  EXPECT_EQ(Column(1), Texts{"Alpha"});
  EXPECT_EQ(g_.footerPanelText(0), "1.00");
  ASSERT_EQ(g_.topNodes().size(), 1u);
  EXPECT_EQ(g_.groupRowText(*g_.topNodes()[0]), "y (SUM=1.00)");
}

// Insert puts an empty record into the table before the current row's
// record (at the end without one); the grid shows it where its empty values
// sort and group, makes it current, and keeps the summaries right.
TEST_F(GridTest, InsertKeyAddsAnEmptyRecordToTheTable) {
  ShowFocused();
  QTableView* v = g_.view();
  v->setCurrentIndex(v->model()->index(1, 1));  // Alpha
  QTest::keyClick(v, Qt::Key_Insert);
  ASSERT_EQ(t_.rowCount(), 4u);
  for (int f = 0; f < 3; ++f) EXPECT_TRUE(std::holds_alternative<std::monostate>(t_.value(1, f)));
  EXPECT_EQ(Column(1), (Texts{"beta", "", "Alpha", "gamma"}));  // no sort key: table order
  EXPECT_EQ(v->currentIndex().row(), 1);
  EXPECT_EQ(g_.selectedRecords(), (std::vector<int>{1}));
  v->clearSelection();
  v->setCurrentIndex(QModelIndex());
  QTest::keyClick(v, Qt::Key_Insert);
  ASSERT_EQ(t_.rowCount(), 5u);
  EXPECT_EQ(Column(1), (Texts{"beta", "", "Alpha", "gamma", ""}));
  EXPECT_EQ(v->currentIndex().row(), 4);

  // Sorted and grouped with summaries: the empty record forms its own
  // group, first, and adds nothing to any sum.
  SetUp();
  UseSums(true);
  g_.sortByColumn(1);
  g_.groupByColumn(2);
  v->setCurrentIndex(v->model()->index(2, 1));  // gamma, last of group x
  QTest::keyClick(v, Qt::Key_Insert);
  ASSERT_EQ(t_.rowCount(), 4u);
  ASSERT_EQ(g_.topNodes().size(), 3u);
  EXPECT_EQ(g_.groupRowText(*g_.topNodes()[0]), " (SUM=0.00)");
  EXPECT_EQ(g_.groupRowText(*g_.topNodes()[1]), "x (SUM=5.00)");
  EXPECT_EQ(g_.footerPanelText(0), "6.00");
  const GridNode& added = *g_.topNodes()[0]->children[0];
  EXPECT_EQ(g_.GetFooterCellText(added, 0, 0), "(SUM=0.00)");
  EXPECT_EQ(v->currentIndex().row(), 1);  // group "", its data row, its footer, ...
  EXPECT_EQ(g_.selectedRecords(), (std::vector<int>{added.record}));
}

TEST_F(GridTest, FilterKeepsMatchingRowsForScreenAndSums) {
  UseSums(false);
  EXPECT_EQ(g_.filterValues(2), (Texts{"x", "y"}));
  g_.setFilter(2, std::string("X"));  // case matters unless switched off
  EXPECT_TRUE(g_.topNodes().empty());
  g_.setFilterCaseInsensitive(true);
  g_.setFilter(2, std::string("X"));
  EXPECT_EQ(Column(1), (Texts{"beta", "gamma"}));
  EXPECT_EQ(g_.footerPanelText(0), "5.00");
  g_.setFilter(1, std::string("GAMMA"));  // filters combine
  EXPECT_EQ(Column(1), (Texts{"gamma"}));
  g_.setFilter(2, std::nullopt);
  g_.setFilter(1, std::nullopt);
  EXPECT_EQ(Column(1).size(), 3u);
}

}  // namespace
