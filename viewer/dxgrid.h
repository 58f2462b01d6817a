// The viewer's grid: a QTableView over an in-memory table with grouping
// (also by dragging a header onto the group panel), sort columns (also by a
// header click), a value filter per column (header context menu), group
// summaries shown in group rows and row footers, a footer panel of column
// summaries, a text preview under each row, rows selected one or several at
// a time, inserting an empty record (Insert) and deleting the selected
// records (Ctrl+Del, after a question) in the table only, and a custom
// cell-colour hook.
//
// Besides the widget it answers the questions the worksheet export asks:
// bands, header rows and positions, columns, group columns, nodes (group and
// data rows, depth first), row footers and the footer panel.  Texts are ANSI
// (1251) bytes throughout; they are decoded only to be painted.
#ifndef QUIVAN_VIEWER_DXGRID_H
#define QUIVAN_VIEWER_DXGRID_H

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/memorytable.h"

class QMimeData;
class QTableView;
class GridModel;
class GridFooterPanel;
class GridGroupPanel;
class GridView;

// A colour: 0x00BBGGRR, a system colour (0x80000000 | index) or clNone.
using TColor = uint32_t;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clWindowText = 0x80000008;
constexpr TColor clWindow = 0x80000005;
constexpr TColor clWindowFrame = 0x80000006;
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clBtnText = 0x80000012;
constexpr TColor clBtnShadow = 0x80000010;
// RGB value (0x00BBGGRR) of a colour; system colours come from the
// application's palette, clNone gives 0.
uint32_t ColorToRGB(TColor c);

enum class SummaryType { None, Sum, Min, Max, Count, Average };
enum class ColumnAlignment { Left, Right, Center };

struct GridColumn {
  GridColumn(std::string field = std::string(), std::string cap = std::string(), int w = 64)
      : fieldName(std::move(field)), caption(std::move(cap)), width(w) {}
  std::string fieldName;          // empty: bound to no field
  std::string caption;            // empty: the field's display label
  int width;                      // design width in pixels
  bool visible = true;
  bool sorted = false;            // sort key
  bool descending = false;        // of a sort key
  int groupIndex = -1;            // >= 0: rows are grouped by this column
  ColumnAlignment alignment = ColumnAlignment::Left;
  bool disableCaption = false;
  SummaryType summaryFooterType = SummaryType::None;
  std::string summaryFooterField; // empty: the column's own field
  std::string summaryFooterFormat;// mask such as "Sum: 0.00"
  std::optional<QFont> font;      // empty: the grid font
};

// A summary of the default summary group, shown in group rows and in the
// row footer cell of the column bound to its field.
struct SummaryItem {
  std::string fieldName;
  SummaryType type = SummaryType::Sum;
  std::string format;             // mask such as "(SUM=0.00)"
};

struct GridNode {
  int level = 0;
  int record = -1;                // table row of a data node
  std::string groupText;          // group value's display text (group node)
  GridNode* parent = nullptr;
  std::vector<std::unique_ptr<GridNode>> children;
  std::vector<int> footerLevels;  // groups ending at this node, innermost first
  std::vector<double> itemValues; // group node: one per summary item
  bool expanded = true;
  bool HasChildren() const { return !children.empty(); }
};

// Formats `value` with a mask: the first "0.00" becomes the value with two
// decimals; a mask without it gets the value appended.
std::string FormatSummary(const std::string& mask, double value);

class TdxDBGrid : public QWidget {
  Q_OBJECT
 public:
  explicit TdxDBGrid(QWidget* parent = nullptr);
  ~TdxDBGrid() override;

  // Set-up.  The grid follows every change of the table.
  void setTable(MemoryTable* table);
  MemoryTable* table() const { return table_; }
  void setColumns(std::vector<GridColumn> columns);
  void setSummaryItems(std::vector<SummaryItem> items, std::string separator);
  void setGroupPanelHint(const std::string& ansi);
  // Shows the text of `field` in up to `lines` lines under each data row.
  void setPreview(const std::string& field, int lines);
  std::string previewText(const GridNode& node) const;
  // Asks `question` before records are deleted (Ctrl+Del): "Удалить запись ?"
  // for one record, "Удалить все выбранные записи ?" for several; true
  // deletes.
  std::function<bool(const TdxDBGrid&, const QString& question)> confirmDelete;
  // Called for every data cell; may change `color`.
  std::function<void(const TdxDBGrid&, const GridNode&, int column, TColor& color)>
      onCustomDrawCell;

  // Appearance.
  bool ShowBands = false;
  bool ShowHeader = true;
  bool ShowGrid = true;
  bool ShowRowFooter = true;
  bool ShowFooter = true;
  QFont Font, HeaderFont, BandFont;
  TColor FontColor = clWindowText, Color = clWindow;
  TColor HeaderFontColor = clBtnText, HeaderColor = clBtnFace;
  TColor GroupNodeTextColor = clWindowText, GroupNodeColor = clBtnFace;
  TColor BandFontColor = clBtnText, BandColor = clBtnFace;
  TColor RowFooterTextColor = clWindowText, RowFooterColor = clBtnFace;
  TColor GridLineColor = clBtnShadow;

  // Questions of the export.
  int GetBandCount() const { return 1; }
  int GetHeaderRowCount(int band) const;
  int GetHeaderColCount(int band, int row) const;
  int GetHeaderAbsoluteIndex(int band, int row, int col) const;
  bool IsHeaderVisible(int absIndex) const;
  std::string GetBandText(int band) const;
  const GridColumn& column(int absIndex) const { return columns_.at(absIndex); }
  int columnCount() const { return static_cast<int>(columns_.size()); }
  QFont GetColumnFont(int absIndex) const;
  std::string GetColumnCaption(int absIndex) const;  // as the header shows it
  const FieldDef* columnField(int absIndex) const;    // null: no field
  int GetHeaderBoundsWidth(int absIndex) const;
  int GetGroupColumnsCount() const { return static_cast<int>(groupColumns_.size()); }
  int GetGroupColumns(int level) const { return groupColumns_.at(level); }
  const std::vector<std::unique_ptr<GridNode>>& topNodes() const { return roots_; }
  FieldValue GetNodeValue(const GridNode& node, int absIndex) const;
  std::string GetNodeDisplayString(const GridNode& node, int absIndex) const;
  int GetRowFooterCount(const GridNode& node) const;
  int GetNodeFooterLevel(const GridNode& node, int footer) const;
  bool IsExistRowFooterCell(const GridNode& node, int footer, int absIndex) const;
  std::string GetFooterCellText(const GridNode& node, int footer, int absIndex) const;
  bool GetFooterPanelVisible() const { return ShowFooter; }

  // What the screen shows.
  std::string groupRowText(const GridNode& group) const;   // value and summaries
  std::string footerPanelText(int absIndex) const;          // empty: no summary
  TColor cellColor(const GridNode& node, int absIndex) const;
  QTableView* view() const { return view_; }
  // Exported columns (header positions) in order, and their view sections.
  const std::vector<int>& visibleColumns() const { return visible_; }
  void toggleExpanded(const GridNode& group);
  // A header click: this column becomes the one sort key, ascending; a
  // second click on it turns the order round.
  void sortByColumn(int absIndex);
  // Grouping as the group panel does it: the column becomes the next (last)
  // group level, or stops grouping.
  void groupByColumn(int absIndex);
  void ungroupColumn(int absIndex);
  // What a drag of a header carries; the group panel takes only its own
  // grid's columns.
  QMimeData* columnDragData(int absIndex) const;
  // The filter: only rows whose display text of the column equals the value
  // are shown (and summed and exported); no value removes the column's filter.
  void setFilter(int absIndex, std::optional<std::string> value);
  void setFilterCaseInsensitive(bool on) { filterCaseInsensitive_ = on; }
  // Distinct display texts of a column over the table, sorted.
  std::vector<std::string> filterValues(int absIndex) const;
  // Table rows of the selected data rows in display order; the current data
  // row when none is selected.  Group and footer rows carry no record.
  std::vector<int> selectedRecords() const;
  // Deletes these table rows (no question asked); the grid rebuilds once.
  void deleteRecords(const std::vector<int>& records);
  // Inserts an empty record (every field null, the key field too: the
  // table's fields have no defaults) into the table before the current data
  // row's record, or at the end when no data row is current, and makes its
  // row the current one when the grid shows it.  Returns its table row.
  int insertRecord();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class GridModel;
  friend class GridFooterPanel;
  friend class GridGroupPanel;
  friend class GridView;
  void rebuild();
  void layoutColumns();
  void refreshView();
  void applyWidths();
  void fitWidths();  // automatic widths: design widths scaled to the view
  double summarize(const GridNode* under, int field, SummaryType type) const;
  int compareRows(size_t a, size_t b, int field) const;
  void askAndDeleteSelected();

  MemoryTable* table_ = nullptr;
  std::vector<GridColumn> columns_;
  std::vector<int> displayWidth_;
  std::vector<int> visible_;       // header positions: absolute indexes
  std::vector<int> groupColumns_;  // absolute index per level
  std::vector<SummaryItem> items_;
  std::string separator_ = ", ";
  std::vector<std::pair<int, std::string>> filters_;  // column, ANSI value
  bool filterCaseInsensitive_ = false;
  std::string groupHint_;
  QPoint dragStart_;
  int dragSection_ = -1;
  std::string previewField_;
  int previewLines_ = 0;
  std::vector<std::unique_ptr<GridNode>> roots_;
  bool refreshing_ = false;  // the view is being rebuilt: its sizes are ours

  GridGroupPanel* groupPanel_;
  QTableView* view_;
  GridModel* model_;
  GridFooterPanel* footer_;
};

#endif
