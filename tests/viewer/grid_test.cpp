// The grid's own behaviour: header-click sorting, grouping and ungrouping,
// the preview rows, and deleting a record after the question.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include "viewer/dxgrid.h"

namespace {

class GridTest : public ::testing::Test {
 protected:
  GridTest()
      : t_({{"n", FieldType::Integer}, {"s", FieldType::String, 20}, {"g", FieldType::String, 5}}) {}

  void SetUp() override {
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
  int asked = 0;
  g_.confirmDelete = [&](const TdxDBGrid&) { return answers[asked++]; };
  g_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&g_));
  g_.activateWindow();
  g_.view()->setFocus();
  g_.view()->setCurrentIndex(g_.view()->model()->index(1, 0));
  QTest::keyClick(g_.view(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(t_.rowCount(), 3u);  // refused
  g_.view()->setCurrentIndex(g_.view()->model()->index(1, 0));
  QTest::keyClick(g_.view(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(t_.rowCount(), 2u);
  EXPECT_EQ(Column(1), (Texts{"beta", "gamma"}));
}

TEST_F(GridTest, FilterKeepsMatchingRowsForScreenAndSums) {
  GridColumn n("n", "N", 40);
  n.summaryFooterType = SummaryType::Sum;
  n.summaryFooterFormat = "0.00";
  g_.setColumns({n, GridColumn("s", "S", 80), GridColumn("g", "G", 30)});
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
