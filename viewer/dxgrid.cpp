/*
 * Shows the rows of a MemoryTable as a grouped, sorted and filtered grid. rebuild() turns the
 * table rows into a tree of nodes, refreshView() flattens the expanded part of that tree into
 * model rows, and the view and the two panels paint from the result. Columns are addressed by
 * their absolute index in columns_; visible_ and groupColumns_ hold such indexes and displayWidth_
 * runs parallel to columns_. Model rows point into the node tree, so they must be dropped before
 * the nodes are. A change of the table arrives through its listener and rebuilds the tree, which
 * makes earlier node pointers invalid.
 */
#include "viewer/dxgrid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QDrag>
#include <QDropEvent>
#include <QEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>

#include "viewer/codepage.h"

namespace {

// The length is passed along, so a zero byte inside the text does not cut it short.
QString Decode(const std::string& ansi) {
  const std::u16string w = AnsiToWide(ansi);
  return QString::fromUtf16(w.data(), static_cast<qsizetype>(w.size()));
}

// Red sits in the lowest byte and blue in the third, so 0x000000FF is pure red.
QColor ToQColor(TColor c) {
  const uint32_t rgb = ColorToRGB(c);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// Numbers pass through and text is parsed by strtod, which reads a leading number and gives 0 when
// there is none: "12 kg" counts as 12. NULL and empty text set isNull, so that summaries can skip
// them instead of counting a zero.
double AsDouble(const FieldValue& v, bool* isNull) {
  *isNull = false;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (!s->empty()) return std::strtod(s->c_str(), nullptr);
  }
  *isNull = true;
  return 0.0;
}

// Walks depth first, so the leaves come in display order. The expanded flag is not looked at: rows
// in collapsed groups still count in summaries.
void CollectLeaves(const GridNode& n, std::vector<const GridNode*>& out) {
  if (!n.HasChildren()) {
    if (n.record >= 0) out.push_back(&n);
    return;
  }
  for (const auto& c : n.children) CollectLeaves(*c, out);
}

}  // namespace

// Resolves a colour to plain 0x00BBGGRR. clNone becomes black, and a value whose top byte is 0x80
// names a system colour, which is looked up in the application's current palette; unlisted ones
// fall back to the window background. For other values the top byte is masked off.
uint32_t ColorToRGB(TColor c) {
  if (c == clNone) return 0;
  if ((c & 0xFF000000u) == 0x80000000u) {
    QPalette pal = QApplication::palette();
    QPalette::ColorRole role;
    switch (c) {
      case clWindow: role = QPalette::Base; break;
      case clWindowText: role = QPalette::Text; break;
      case clWindowFrame: role = QPalette::Shadow; break;
      case clBtnFace: role = QPalette::Button; break;
      case clBtnText: role = QPalette::ButtonText; break;
      case clBtnShadow: role = QPalette::Dark; break;
      default: role = QPalette::Window; break;
    }
    const QColor q = pal.color(QPalette::Active, role);
    return static_cast<uint32_t>(q.red()) | (static_cast<uint32_t>(q.green()) << 8) |
           (static_cast<uint32_t>(q.blue()) << 16);
  }
  return c & 0x00FFFFFF;
}

// The first "0.00" in the mask is the place for the number and the text around it is kept: "Sum
// 0.00 kg" with 12.5 gives "Sum 12.50 kg". A mask without it is used as a prefix, so "n=" with 3
// gives "n=3.00".
std::string FormatSummary(const std::string& mask, double value) {
  char num[64];
  std::snprintf(num, sizeof num, "%.2f", value);
  const size_t pos = mask.find("0.00");
  if (pos == std::string::npos) return mask + num;
  return mask.substr(0, pos) + num + mask.substr(pos + 4);
}

// ---------------------------------------------------------------------------
// The table model: the visible nodes flattened into rows.  Sections 0..G-1
// are the indent columns of the grouping, G + i the i-th exported column.

class GridModel : public QAbstractTableModel {
 public:
  enum Kind { kData, kGroup, kFooter };
  // For a data or group row, node is the node itself. For a footer row it is the last data node
  // under the group, and level tells which of the enclosing groups the footer belongs to. The
  // pointers are borrowed from the grid's tree.
  struct Row {
    Kind kind;
    const GridNode* node;
    int level;  // footer: the group's level
  };

  explicit GridModel(TdxDBGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}

  // The reset makes the view forget its selection and current cell, so the marked row is cleared
  // with them. Call it after the tree or an expanded flag has changed.
  void rebuildRows() {
    beginResetModel();
    rows_.clear();
    current_ = -1;
    for (const auto& n : grid_->roots_) addNode(*n);
    endResetModel();
  }

  // Drops the rows before the nodes they point to go.
  void clearRows() {
    beginResetModel();
    rows_.clear();
    current_ = -1;
    endResetModel();
  }

  const Row& row(int r) const { return rows_.at(r); }
  // The model row of a table row's data node, or -1 when it is not shown.
  int rowOfRecord(int record) const {
    // Rows inside a collapsed group are not in rows_, and filtered records have no node, so both
    // end in -1.
    for (size_t r = 0; r < rows_.size(); ++r) {
      if (rows_[r].kind == kData && rows_[r].node->record == record) return static_cast<int>(r);
    }
    return -1;
  }
  // Repaints just the old and the new header cell, since the marker moves between these two. -1
  // means that no row is current.
  void setCurrent(int r) {
    const int old = current_;
    current_ = r;
    if (old >= 0 && old < rowCount()) headerDataChanged(Qt::Vertical, old, old);
    if (r >= 0 && r < rowCount()) headerDataChanged(Qt::Vertical, r, r);
  }
  int groupCount() const { return grid_->GetGroupColumnsCount(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : groupCount() + static_cast<int>(grid_->visible_.size());
  }

  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o == Qt::Vertical) {
      // The indicator column marks the current row.
      if (role != Qt::DisplayRole) return QVariant();
      return section == current_ ? QString(QChar(0x25B8)) : QString();
    }
    // Sections left of the exported columns give a negative i and must be answered before visible_
    // is indexed. With two group columns, section 3 is visible_[1].
    const int i = section - groupCount();
    if (i < 0) return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    const int abs = grid_->visible_[i];
    if (role == Qt::DisplayRole) return Decode(grid_->GetColumnCaption(abs));
    if (role == Qt::FontRole) {
      QFont f = grid_->HeaderFont;
      for (const auto& flt : grid_->filters_) {
        if (flt.first == abs) f.setUnderline(true);  // a filtered column
      }
      return f;
    }
    return QVariant();
  }

  // Answers by row kind. The column is first translated to an absolute index, with -1 standing for
  // an indent column, which has no field behind it.
  QVariant data(const QModelIndex& idx, int role) const override {
    if (!idx.isValid()) return QVariant();
    const Row& r = rows_.at(idx.row());
    const int g = groupCount();
    const int i = idx.column() - g;
    const int abs = i >= 0 ? grid_->visible_[i] : -1;
    switch (r.kind) {
      case kGroup:
        // The text goes into the cell at the group's own level, because refreshView() spans the
        // row from that cell to the right edge.
        if (role == Qt::DisplayRole && idx.column() == r.level) {
          return QString(r.node->expanded ? "- " : "+ ") +
                 Decode(grid_->groupRowText(*r.node));
        }
        if (role == Qt::BackgroundRole && idx.column() >= r.level) {
          return ToQColor(grid_->GroupNodeColor);
        }
        if (role == Qt::ForegroundRole) return ToQColor(grid_->GroupNodeTextColor);
        if (role == Qt::FontRole) return grid_->Font;
        return QVariant();
      case kFooter: {
        // The footer colour starts one column right of the group's level, so the indent column of
        // the group itself stays uncoloured beside its footer.
        if (role == Qt::BackgroundRole && idx.column() > r.level) {
          return ToQColor(grid_->RowFooterColor);
        }
        if (role == Qt::ForegroundRole) return ToQColor(grid_->RowFooterTextColor);
        if (role == Qt::DisplayRole && abs >= 0) {
          const GridNode* leaf = r.node;
          // One data node can end several groups and then carries several footers. The loop picks
          // the footer whose level matches this row: with levels {1, 0} on the node, the row for
          // level 0 uses k = 1.
          for (int k = 0; k < grid_->GetRowFooterCount(*leaf); ++k) {
            if (grid_->GetNodeFooterLevel(*leaf, k) == r.level &&
                grid_->IsExistRowFooterCell(*leaf, k, abs)) {
              return Decode(grid_->GetFooterCellText(*leaf, k, abs));
            }
          }
        }
        if (role == Qt::TextAlignmentRole && abs >= 0) return alignment(abs);
        return QVariant();
      }
      case kData:
        if (abs < 0) return QVariant();
        if (role == Qt::DisplayRole) return Decode(grid_->GetNodeDisplayString(*r.node, abs));
        if (role == Qt::BackgroundRole) return ToQColor(grid_->cellColor(*r.node, abs));
        if (role == Qt::ForegroundRole) return ToQColor(grid_->FontColor);
        if (role == Qt::FontRole) return grid_->GetColumnFont(abs);
        if (role == Qt::TextAlignmentRole) return alignment(abs);
        return QVariant();
    }
    return QVariant();
  }

 private:
  QVariant alignment(int abs) const {
    // With a preview the cell text stays on the row's first line.
    const int v = grid_->previewLines_ > 0 ? Qt::AlignTop : Qt::AlignVCenter;
    switch (grid_->column(abs).alignment) {
      case ColumnAlignment::Right: return int(Qt::AlignRight | v);
      case ColumnAlignment::Center: return int(Qt::AlignHCenter | v);
      default: return int(Qt::AlignLeft | v);
    }
  }

  // Recursive preorder walk: group row, its children, then its footer. A collapsed group returns
  // after its own row, so neither its children nor its footer are shown.
  void addNode(const GridNode& n) {
    if (!n.HasChildren()) {
      rows_.push_back({kData, &n, n.level});
      return;
    }
    rows_.push_back({kGroup, &n, n.level});
    if (!n.expanded) return;
    for (const auto& c : n.children) addNode(*c);
    if (grid_->ShowRowFooter) {
      // The footer row is drawn from the group's last data node.
      const GridNode* leaf = &n;
      while (leaf->HasChildren()) leaf = leaf->children.back().get();
      // Nested groups can share the same last leaf, so the level stored here is what tells their
      // footer rows apart.
      rows_.push_back({kFooter, leaf, n.level});
    }
  }

  TdxDBGrid* grid_;
  std::vector<Row> rows_;
  int current_ = -1;
};

// ---------------------------------------------------------------------------
// The table view; with a preview it paints the preview text across each
// data row under the row's first line.

class GridView : public QTableView {
 public:
  GridView(TdxDBGrid* grid, GridModel* model) : QTableView(grid), grid_(grid), model_(model) {}

 protected:
  // The base class paints the cells first; the preview is then drawn over them. firstLine repeats
  // the one-line height that setPreview() puts into the row height, so both must change together.
  void paintEvent(QPaintEvent* e) override {
    QTableView::paintEvent(e);
    if (grid_->previewLines_ <= 0 || model_->rowCount() == 0) return;
    QPainter p(viewport());
    p.setFont(grid_->Font);
    const QFontMetrics fm(grid_->Font);
    const int firstLine = fm.height() + 4;
    int first = rowAt(0), last = rowAt(viewport()->height() - 1);
    if (first < 0) return;
    // rowAt() gives -1 below the last row, which happens when the rows do not fill the viewport;
    // painting then runs to the end of the model. A -1 at the top means that there is nothing to
    // paint.
    if (last < 0) last = model_->rowCount() - 1;
    const int left = columnViewportPosition(grid_->GetGroupColumnsCount());
    for (int r = first; r <= last; ++r) {
      const GridModel::Row& row = model_->row(r);
      if (row.kind != GridModel::kData) continue;
      const int top = rowViewportPosition(r);
      // The preview starts at the first exported column, right of the indents, and takes the row
      // height left under the first line. One pixel is left free at the borders for the grid
      // lines.
      const QRect area(left + 1, top + firstLine, viewport()->width() - left - 2,
                       rowHeight(r) - firstLine - 1);
      p.fillRect(area, ToQColor(grid_->Color));
      p.setPen(QColor(Qt::blue));
      p.drawText(area.adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                 Decode(grid_->previewText(*row.node)));
    }
  }

 private:
  TdxDBGrid* grid_;
  GridModel* model_;
};

// ---------------------------------------------------------------------------
// The footer panel: one cell per exported column, under its header section.

class GridFooterPanel : public QWidget {
 public:
  explicit GridFooterPanel(TdxDBGrid* grid) : QWidget(grid), grid_(grid) {
    setFixedHeight(QFontMetrics(font()).height() + 6);
  }

 protected:
  // The cells have to line up with the columns above. Section positions are relative to the
  // header's viewport, so the view's frame and the row header width are added.
  // sectionViewportPosition() includes the horizontal scroll offset, which is why the panel is
  // repainted on scrolling and resizing.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(clBtnFace));
    QTableView* v = grid_->view_;
    const int x0 = v->frameWidth() + v->verticalHeader()->width();
    const int g = grid_->GetGroupColumnsCount();
    for (size_t i = 0; i < grid_->visible_.size(); ++i) {
      const int section = g + static_cast<int>(i);
      const int x = x0 + v->horizontalHeader()->sectionViewportPosition(section);
      const int w = v->horizontalHeader()->sectionSize(section);
      const std::string text = grid_->footerPanelText(grid_->visible_[i]);
      // A column without a summary has no text and gets no frame either.
      if (text.empty()) continue;
      const QRect cell(x + 1, 2, w - 2, height() - 4);
      p.setPen(ToQColor(clBtnShadow));
      p.drawRect(cell.adjusted(0, 0, -1, -1));
      p.setPen(ToQColor(clWindowText));
      p.drawText(cell.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft, Decode(text));
    }
  }

 private:
  TdxDBGrid* grid_;
};

// ---------------------------------------------------------------------------
// Column drags: a header dropped on the group panel groups by its column; a
// group button dragged off the panel ungroups it.

static const char kColumnMime[] = "application/x-quivan-grid-column";

// Starts a drag of column `abs` of `grid` from `source`; returns the action.
static Qt::DropAction DragColumn(QWidget* source, const TdxDBGrid* grid, int abs) {
  // exec() runs its own event loop and returns after the drop, so a drop handler of this grid may
  // already have regrouped the columns by then. Qt takes care of deleting the drag object, and the
  // drag owns its mime data.
  auto* drag = new QDrag(source);
  drag->setMimeData(grid->columnDragData(abs));
  return drag->exec(Qt::MoveAction);
}

// The column that a drag from `grid` carries, or -1.
static int DraggedColumn(const QMimeData* mime, const TdxDBGrid* grid) {
  // The payload is the grid's address and the column index, separated by a space. Comparing the
  // address refuses columns from another grid, whose indexes would mean something else here; the
  // index is checked against the column count as well.
  if (!mime->hasFormat(kColumnMime)) return -1;
  const QList<QByteArray> parts = mime->data(kColumnMime).split(' ');
  if (parts.size() != 2 || parts[0].toULongLong() != reinterpret_cast<quintptr>(grid)) return -1;
  bool ok = false;
  const int abs = parts[1].toInt(&ok);
  return ok && abs >= 0 && abs < grid->columnCount() ? abs : -1;
}

class GridGroupPanel : public QWidget {
 public:
  explicit GridGroupPanel(TdxDBGrid* grid) : QWidget(grid), grid_(grid) {
    setObjectName("groupPanel");
    setAcceptDrops(true);
    setFixedHeight(QFontMetrics(font()).height() + 12);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(clBtnShadow));
    if (grid_->GetGroupColumnsCount() == 0) {
      p.setPen(ToQColor(clWindowText));
      p.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                 Decode(grid_->groupHint_));
      return;
    }
    for (int level = 0; level < grid_->GetGroupColumnsCount(); ++level) {
      const QRect r = button(level);
      p.fillRect(r, ToQColor(clBtnFace));
      p.setPen(ToQColor(clWindowText));
      p.drawRect(r.adjusted(0, 0, -1, -1));
      p.drawText(r, Qt::AlignCenter, caption(level));
    }
  }
  // Dragging a button off the panel ungroups its column. dropEvent() runs inside DragColumn() and
  // sets dropped_ when the button came back to the panel, in which case the grouping stays. The
  // flag is cleared for the next drag, and the loop must end here because ungrouping changes the
  // list it walks.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    for (int level = 0; level < grid_->GetGroupColumnsCount(); ++level) {
      if (button(level).contains(e->pos())) {
        const int abs = grid_->GetGroupColumns(level);
        if (DragColumn(this, grid_, abs) != Qt::MoveAction || !dropped_) grid_->ungroupColumn(abs);
        dropped_ = false;
        return;
      }
    }
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (DraggedColumn(e->mimeData(), grid_) >= 0) e->acceptProposedAction();
  }
  // The same handler receives headers and group buttons. An ungrouped column is added as the
  // innermost group; for one that is already grouped, just the flag for mousePressEvent() is set.
  void dropEvent(QDropEvent* e) override {
    const int abs = DraggedColumn(e->mimeData(), grid_);
    if (abs < 0) return;
    e->acceptProposedAction();
    if (grid_->column(abs).groupIndex >= 0) {
      dropped_ = true;  // a group button dropped back on the panel stays
    } else {
      grid_->groupByColumn(abs);
    }
  }

 private:
  QString caption(int level) const {
    const int abs = grid_->GetGroupColumns(level);
    std::string text = grid_->column(abs).caption;
    if (text.empty()) {
      const FieldDef* f = grid_->columnField(abs);
      if (f != nullptr) text = f->label();
    }
    return Decode(text);
  }
  // Buttons follow one another with a gap of 12 pixels, each 24 wider than its caption. With
  // captions 40 and 30 pixels wide, the first starts at 6 and the second at 6 + 40 + 24 + 12 = 82.
  // Painting and hit testing share this, so they agree.
  QRect button(int level) const {
    const QFontMetrics fm(font());
    int x = 6;
    for (int l = 0; l < level; ++l) x += fm.horizontalAdvance(caption(l)) + 24 + 12;
    return QRect(x + level * 0, 4, fm.horizontalAdvance(caption(level)) + 24, height() - 8);
  }

  TdxDBGrid* grid_;
  bool dropped_ = false;
};

// ---------------------------------------------------------------------------

TdxDBGrid::TdxDBGrid(QWidget* parent) : QWidget(parent) {
  Font = font();
  HeaderFont = font();
  BandFont = font();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  groupPanel_ = new GridGroupPanel(this);
  model_ = new GridModel(this);
  view_ = new GridView(this, model_);
  view_->setModel(model_);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
  view_->verticalHeader()->setFixedWidth(12);
  view_->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  view_->horizontalHeader()->setHighlightSections(false);
  view_->horizontalHeader()->setMinimumSectionSize(8);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // eventFilter() needs both viewports: the view's for resizing, the header's for starting column
  // drags.
  view_->viewport()->installEventFilter(this);
  view_->horizontalHeader()->viewport()->installEventFilter(this);
  footer_ = new GridFooterPanel(this);
  layout->addWidget(groupPanel_);
  layout->addWidget(view_, 1);
  layout->addWidget(footer_);
  // toggleExpanded() rebuilds the model rows, so r is stale once it returns. The node stays valid,
  // because expanding leaves the tree itself alone.
  connect(view_, &QTableView::clicked, this, [this](const QModelIndex& idx) {
    const GridModel::Row& r = model_->row(idx.row());
    if (r.kind == GridModel::kGroup) toggleExpanded(*r.node);
  });
  connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this,
          [this](int section, int, int size) {
            // Width changes made by refreshView() and fitWidths() also arrive here; the flag keeps
            // them from being stored as if the user had dragged the edge.
            if (refreshing_) return;
            const int i = section - GetGroupColumnsCount();
            if (i >= 0 && i < static_cast<int>(visible_.size())) {
              displayWidth_[visible_[i]] = size;
            }
            footer_->update();
          });
  connect(view_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    const int i = section - GetGroupColumnsCount();
    if (i >= 0 && i < static_cast<int>(visible_.size())) sortByColumn(visible_[i]);
  });
  QHeaderView* header = view_->horizontalHeader();
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  // Offers the values of the clicked column as a filter. The first entry removes the filter, a
  // dismissed menu changes nothing, and clicks over the indent columns are ignored.
  connect(header, &QHeaderView::customContextMenuRequested, this, [this, header](const QPoint& pos) {
    const int i = header->logicalIndexAt(pos) - GetGroupColumnsCount();
    if (i < 0 || i >= static_cast<int>(visible_.size())) return;
    const int abs = visible_[i];
    QMenu menu(this);
    QAction* all = menu.addAction(QString::fromUtf8("(Все)"));
    // The raw ANSI value is kept beside its action, so the filter gets the table's own text rather
    // than the menu caption.
    std::vector<std::pair<QAction*, std::string>> choices;
    for (const std::string& v : filterValues(abs)) choices.emplace_back(menu.addAction(Decode(v)), v);
    QAction* chosen = menu.exec(header->mapToGlobal(pos));
    if (chosen == nullptr) return;
    if (chosen == all) {
      setFilter(abs, std::nullopt);
      return;
    }
    for (const auto& c : choices) {
      if (c.first == chosen) setFilter(abs, c.second);
    }
  });
  // setModel() installs a new selection model, so this connection has to come after it.
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& cur) { model_->setCurrent(cur.isValid() ? cur.row() : -1); });
  auto* del = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete), view_);
  // With this context the keys act while the view itself has the focus, not while some other
  // widget of the window has it.
  del->setContext(Qt::WidgetShortcut);
  connect(del, &QShortcut::activated, this, &TdxDBGrid::askAndDeleteSelected);
  auto* ins = new QShortcut(QKeySequence(Qt::Key_Insert), view_);
  ins->setContext(Qt::WidgetShortcut);
  connect(ins, &QShortcut::activated, this, [this] { insertRecord(); });
  connect(view_->horizontalScrollBar(), &QScrollBar::valueChanged, footer_,
          qOverload<>(&QWidget::update));
}

TdxDBGrid::~TdxDBGrid() {
  // The listener captures this grid, so it is removed before the grid goes. A table that is still
  // set must therefore be alive at this point.
  if (table_ != nullptr) table_->setChangeListener(nullptr);
  // The children use this grid's members: they go first.
  view_->viewport()->removeEventFilter(this);
  view_->horizontalHeader()->viewport()->removeEventFilter(this);
  // The view goes before the model it reads from, and the event filters are off by now, since
  // eventFilter() uses view_.
  delete view_;
  delete footer_;
  delete groupPanel_;
  delete model_;
}

// The previous table is detached first, or its changes would go on rebuilding this grid. The grid
// does not take ownership; pass null to show nothing and to detach before the table is destroyed.
void TdxDBGrid::setTable(MemoryTable* table) {
  if (table_ != nullptr) table_->setChangeListener(nullptr);
  table_ = table;
  if (table_ != nullptr) table_->setChangeListener([this] { rebuild(); });
  rebuild();
}

// The widths are refilled before anything is laid out, because applyWidths() indexes displayWidth_
// by absolute column. layoutColumns() must precede rebuild(), which reads the group list it
// produces.
void TdxDBGrid::setColumns(std::vector<GridColumn> columns) {
  columns_ = std::move(columns);
  displayWidth_.clear();
  for (const GridColumn& c : columns_) displayWidth_.push_back(c.width);
  layoutColumns();
  rebuild();
}

// Splits the columns into group columns and exported ones; a grouped column leaves the exported
// list even if it is marked visible. Hidden ungrouped columns land in neither list but can still
// take part in sorting.
void TdxDBGrid::layoutColumns() {
  visible_.clear();
  groupColumns_.clear();
  std::vector<std::pair<int, int>> groups;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].groupIndex >= 0) {
      groups.emplace_back(columns_[i].groupIndex, static_cast<int>(i));
    } else if (columns_[i].visible) {
      visible_.push_back(static_cast<int>(i));
    }
  }
  // Orders the groups by their requested index, with ties going to the lower column, and renumbers
  // them without gaps: indexes 0, 2, 5 become 0, 1, 2. A group index thus equals its level, also
  // after a group has been removed from the middle.
  std::stable_sort(groups.begin(), groups.end());
  for (size_t level = 0; level < groups.size(); ++level) {
    columns_[groups[level].second].groupIndex = static_cast<int>(level);
    groupColumns_.push_back(groups[level].second);
  }
  groupPanel_->update();
}

// The new group takes the next free level, so it becomes the innermost one. Widths are fitted
// last, when the column has left the exported list and the indent has been added.
void TdxDBGrid::groupByColumn(int absIndex) {
  GridColumn& c = columns_.at(absIndex);
  if (c.groupIndex >= 0) return;
  c.groupIndex = GetGroupColumnsCount();
  c.sorted = true;  // groups are kept in order
  layoutColumns();
  rebuild();
  fitWidths();
}

// The sorted flag stays set, so the column goes on sorting the rows after its group is gone. Does
// nothing for a column that is not grouped.
void TdxDBGrid::ungroupColumn(int absIndex) {
  GridColumn& c = columns_.at(absIndex);
  if (c.groupIndex < 0) return;
  c.groupIndex = -1;
  layoutColumns();
  rebuild();
  fitWidths();
}

void TdxDBGrid::setSummaryItems(std::vector<SummaryItem> items, std::string separator) {
  items_ = std::move(items);
  separator_ = std::move(separator);
  // The group nodes store one value per summary item, so new items need new nodes.
  rebuild();
}

void TdxDBGrid::setGroupPanelHint(const std::string& ansi) {
  groupHint_ = ansi;
  groupPanel_->update();
}

// Three-way comparison of one field in two table rows. NULL equals NULL and comes before other
// values; two texts compare without regard to case, and numbers compare as doubles. rebuild() also
// uses it to find where a group ends, so values it calls equal share a group.
int TdxDBGrid::compareRows(size_t a, size_t b, int field) const {
  const FieldValue& va = table_->value(a, field);
  const FieldValue& vb = table_->value(b, field);
  const bool na = std::holds_alternative<std::monostate>(va);
  const bool nb = std::holds_alternative<std::monostate>(vb);
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  if (const auto* sa = std::get_if<std::string>(&va)) {
    const auto* sb = std::get_if<std::string>(&vb);
    if (sb == nullptr) return 0;
    return Decode(*sa).compare(Decode(*sb), Qt::CaseInsensitive);
  }
  bool dummy;
  const double da = AsDouble(va, &dummy), db = AsDouble(vb, &dummy);
  return da < db ? -1 : (da > db ? 1 : 0);
}

// Builds the whole tree anew from the table: filter, sort, then cut the sorted rows into groups.
// The model rows are cleared first because they point to the nodes freed on the next line.
// Expansion changed by the user is lost, as it was stored in the old nodes. Without an active
// table or columns the grid ends up empty.
void TdxDBGrid::rebuild() {
  view_->clearSpans();
  model_->clearRows();
  roots_.clear();
  if (table_ != nullptr && table_->active() && !columns_.empty()) {
    const size_t n = table_->rowCount();
    // Sort keys: the group columns by level, then the sorted columns.
    std::vector<std::pair<int, bool>> keys;  // field, descending
    for (int abs : groupColumns_) {
      keys.emplace_back(table_->fieldIndex(columns_[abs].fieldName), columns_[abs].descending);
    }
    // Group columns are skipped here because their keys are already in front. They must lead, or
    // equal group values would not end up next to each other.
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].sorted && columns_[i].groupIndex < 0) {
        keys.emplace_back(table_->fieldIndex(columns_[i].fieldName), columns_[i].descending);
      }
    }
    // A column whose field the table does not have gives index -1 and cannot sort.
    keys.erase(std::remove_if(keys.begin(), keys.end(), [](const auto& k) { return k.first < 0; }),
               keys.end());
    std::vector<size_t> order;
    order.reserve(n);
    std::vector<std::pair<int, QString>> filters;  // field, value
    for (const auto& f : filters_) {
      const int field = table_->fieldIndex(columns_[f.first].fieldName);
      if (field >= 0) filters.emplace_back(field, Decode(f.second));
    }
    const Qt::CaseSensitivity cs = filterCaseInsensitive_ ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // A row has to match each active filter. The comparison uses the display text, the same text
    // that filterValues() offers in the menu.
    for (size_t r = 0; r < n; ++r) {
      bool keep = true;
      for (const auto& f : filters) {
        if (Decode(table_->displayText(r, f.first)).compare(f.second, cs) != 0) {
          keep = false;
          break;
        }
      }
      if (keep) order.push_back(r);
    }
    const size_t shown = order.size();
    // Texts are decoded once per key, not per comparison.
    std::vector<std::vector<QString>> texts(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      if (table_->fields()[keys[k].first].type != FieldType::String) continue;
      // Indexed by table row rather than by position in order, since the sort compares row
      // numbers. Filtered rows are therefore decoded too.
      texts[k].reserve(n);
      for (size_t r = 0; r < n; ++r) {
        const auto* sv = std::get_if<std::string>(&table_->value(r, keys[k].first));
        texts[k].push_back(sv != nullptr ? Decode(*sv) : QString());
      }
    }
    // The first key that differs decides, and a descending key reverses its result. Being stable,
    // the sort leaves rows with equal keys in table order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      for (size_t k = 0; k < keys.size(); ++k) {
        // An empty list marks a key that is not a text field; such keys compare their values
        // directly.
        const int c = texts[k].empty()
                          ? compareRows(a, b, keys[k].first)
                          : texts[k][a].compare(texts[k][b], Qt::CaseInsensitive);
        if (c != 0) return keys[k].second ? c > 0 : c < 0;
      }
      return false;
    });

    const int levels = GetGroupColumnsCount();
    // Builds the nodes of order[begin, end) at `level` under `parent`.
    std::function<void(size_t, size_t, int, GridNode*, std::vector<std::unique_ptr<GridNode>>&)>
        build = [&](size_t begin, size_t end, int level, GridNode* parent,
                    std::vector<std::unique_ptr<GridNode>>& out) {
          // Below the last group level the rows become data nodes, whose level equals the number
          // of groups. Without grouping these are the roots.
          if (level == levels) {
            for (size_t k = begin; k < end; ++k) {
              auto node = std::make_unique<GridNode>();
              node->level = level;
              node->record = static_cast<int>(order[k]);
              node->parent = parent;
              out.push_back(std::move(node));
            }
            return;
          }
          const int field = table_->fieldIndex(columns_[groupColumns_[level]].fieldName);
          // Each pass takes one group: e runs on while the rows equal the first one. For sorted
          // values A, A, B this gives the ranges [0, 2) and [2, 3).
          size_t k = begin;
          while (k < end) {
            size_t e = k + 1;
            while (e < end && field >= 0 && compareRows(order[k], order[e], field) == 0) ++e;
            // With an unknown field there is nothing to split by, so the whole range forms one
            // group with empty text.
            if (field < 0) e = end;
            auto node = std::make_unique<GridNode>();
            node->level = level;
            node->parent = parent;
            // The caption comes from the group's first row. Texts that differ just in case share a
            // group, so "abc" and "ABC" appear under whichever came first.
            node->groupText = field >= 0 ? table_->displayText(order[k], field) : std::string();
            build(k, e, level + 1, node.get(), node->children);
            // This group's footer hangs under its last data node; inner
            // groups were finished first, so their levels come first.
            GridNode* leaf = node.get();
            while (leaf->HasChildren()) leaf = leaf->children.back().get();
            leaf->footerLevels.push_back(level);
            for (const SummaryItem& item : items_) {
              // Needs the finished children, since summarize() collects the leaves below this
              // node. The values are stored in the order of items_, and readers rely on that.
              node->itemValues.push_back(
                  summarize(node.get(), table_->fieldIndex(item.fieldName), item.type));
            }
            out.push_back(std::move(node));
            k = e;
          }
        };
    if (shown > 0) build(0, shown, 0, nullptr, roots_);
  }
  refreshView();
}

// Redraws from the existing tree, without sorting or filtering again. The order matters: the model
// reset gives the view its sections, then the widths are set, then the spans, which depend on the
// new row and column counts. refreshing_ covers all of this.
void TdxDBGrid::refreshView() {
  refreshing_ = true;
  view_->setShowGrid(ShowGrid);
  model_->rebuildRows();
  applyWidths();
  // Group rows span the row from their level's indent column on.
  view_->clearSpans();
  const int cols = model_->columnCount();
  for (int r = 0; r < model_->rowCount(); ++r) {
    // With two groups and three exported columns there are five sections, so a group row at level
    // 1 spans four cells from section 1.
    const GridModel::Row& row = model_->row(r);
    if (row.kind == GridModel::kGroup && cols - row.level > 1) {
      view_->setSpan(r, row.level, 1, cols - row.level);
    }
  }
  // The sort indicator shows the first sorted exported column.
  QHeaderView* header = view_->horizontalHeader();
  // Switched off first, so that no arrow remains when none of the exported columns is sorted.
  header->setSortIndicatorShown(false);
  for (size_t i = 0; i < visible_.size(); ++i) {
    const GridColumn& c = columns_[visible_[i]];
    if (c.sorted) {
      header->setSortIndicatorShown(true);
      header->setSortIndicator(GetGroupColumnsCount() + static_cast<int>(i),
                               c.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
      break;
    }
  }
  refreshing_ = false;
  footer_->update();
}

// Callers set refreshing_ around this, because setting a width triggers the sectionResized
// handler.
void TdxDBGrid::applyWidths() {
  const int g = GetGroupColumnsCount();
  for (int s = 0; s < g; ++s) view_->setColumnWidth(s, 20);
  for (size_t i = 0; i < visible_.size(); ++i) {
    view_->setColumnWidth(g + static_cast<int>(i), displayWidth_[visible_[i]]);
  }
}

// Watches without taking over: presses and releases go on to the header, so clicking to sort and
// dragging an edge still work. Just the move that starts a column drag is swallowed.
bool TdxDBGrid::eventFilter(QObject* watched, QEvent* e) {
  if (watched == view_->viewport() && e->type() == QEvent::Resize) fitWidths();
  QHeaderView* header = view_->horizontalHeader();
  const QEvent::Type type = e->type();
  if (watched == header->viewport() &&
      (type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
       type == QEvent::MouseButtonRelease)) {
    auto* me = static_cast<QMouseEvent*>(e);
    if (type == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
      dragStart_ = me->pos();
      dragSection_ = header->logicalIndexAt(me->pos());
      if (dragSection_ >= 0) {
        // A press near a section edge resizes the column: no drag then.
        const int x = me->pos().x() + header->offset();
        const int start = header->sectionPosition(dragSection_);
        if (x - start < 5 || start + header->sectionSize(dragSection_) - x < 5) dragSection_ = -1;
      }
    } else if (type == QEvent::MouseMove && (me->buttons() & Qt::LeftButton) &&
               dragSection_ >= 0 &&
               (me->pos() - dragStart_).manhattanLength() >= QApplication::startDragDistance()) {
      const int i = dragSection_ - GetGroupColumnsCount();
      // Cleared before the drag starts, since the drag runs an event loop and further moves must
      // not start a second one.
      dragSection_ = -1;
      if (i >= 0 && i < static_cast<int>(visible_.size())) {
        // The result is not needed: if the header lands on the group panel, the panel's drop
        // handler does the grouping.
        DragColumn(header, this, visible_[i]);
        return true;
      }
    } else if (type == QEvent::MouseButtonRelease) {
      dragSection_ = -1;
    }
  }
  return QWidget::eventFilter(watched, e);
}

// Starts from the design widths, not the current ones, so repeated resizing does not add up
// rounding errors; widths set by hand are overwritten. The 20 per group is the indent width used
// in applyWidths().
void TdxDBGrid::fitWidths() {
  if (visible_.empty()) return;
  // Automatic widths: the design widths scaled to fill the visible area.
  const int avail = view_->viewport()->width() - 20 * GetGroupColumnsCount();
  int design = 0;
  for (int abs : visible_) design += columns_[abs].width;
  if (avail <= 0 || design <= 0) return;
  int used = 0;
  for (size_t i = 0; i < visible_.size(); ++i) {
    const int abs = visible_[i];
    // Rounded down, with the last column taking the remainder: design widths 100, 50, 50 in 301
    // pixels give 150, 75 and 76. The product is formed in long long so that it does not overflow.
    // Results under 8 are raised to 8, the header's minimum section size.
    int w = static_cast<int>(static_cast<long long>(columns_[abs].width) * avail / design);
    if (i + 1 == visible_.size()) w = avail - used;
    displayWidth_[abs] = std::max(w, 8);
    used += w;
  }
  refreshing_ = true;
  applyWidths();
  refreshing_ = false;
}

// Summarizes one field over the data nodes below a group, or over the whole tree when under is
// null. Filtered rows have no node and so do not count. An unknown field or SummaryType::None
// gives 0.
double TdxDBGrid::summarize(const GridNode* under, int field, SummaryType type) const {
  if (table_ == nullptr || field < 0 || type == SummaryType::None) return 0.0;
  std::vector<const GridNode*> leaves;
  if (under != nullptr) {
    CollectLeaves(*under, leaves);
  } else {
    for (const auto& r : roots_) CollectLeaves(*r, leaves);
  }
  double sum = 0.0, mn = std::numeric_limits<double>::max(), mx = -mn;
  long count = 0;
  for (const GridNode* leaf : leaves) {
    bool isNull;
    const double v = AsDouble(table_->value(leaf->record, field), &isNull);
    // NULL and empty values are left out of the count as well, so an average divides by the number
    // of real values: 4, NULL and 8 average to 6. If none is left, the result is 0.
    if (isNull) continue;
    ++count;
    sum += v;
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  }
  switch (type) {
    case SummaryType::Sum: return sum;
    case SummaryType::Min: return count ? mn : 0.0;
    case SummaryType::Max: return count ? mx : 0.0;
    case SummaryType::Count: return static_cast<double>(count);
    case SummaryType::Average: return count ? sum / count : 0.0;
    default: return 0.0;
  }
}

int TdxDBGrid::GetHeaderRowCount(int) const { return 1; }

int TdxDBGrid::GetHeaderColCount(int, int) const { return static_cast<int>(visible_.size()); }

// Translates a position among the exported columns into the absolute index that the other column
// methods expect. A position out of range throws.
int TdxDBGrid::GetHeaderAbsoluteIndex(int, int, int col) const { return visible_.at(col); }

// The same condition by which layoutColumns() fills visible_.
bool TdxDBGrid::IsHeaderVisible(int absIndex) const {
  const GridColumn& c = columns_.at(absIndex);
  return c.visible && c.groupIndex < 0;
}

std::string TdxDBGrid::GetBandText(int) const { return std::string(); }

QFont TdxDBGrid::GetColumnFont(int absIndex) const {
  const GridColumn& c = columns_.at(absIndex);
  return c.font ? *c.font : Font;
}

// Returns null without a table or when the column names a field the table does not have. The
// pointer leads into the table's field list and is not owned by the caller.
const FieldDef* TdxDBGrid::columnField(int absIndex) const {
  if (table_ == nullptr) return nullptr;
  const int f = table_->fieldIndex(columns_.at(absIndex).fieldName);
  return f >= 0 ? &table_->fields()[f] : nullptr;
}

// An explicitly disabled caption wins over the column's own caption, and that one over the label
// of the field.
std::string TdxDBGrid::GetColumnCaption(int absIndex) const {
  const GridColumn& c = columns_.at(absIndex);
  if (c.disableCaption) return std::string();
  if (!c.caption.empty()) return c.caption;
  const FieldDef* f = columnField(absIndex);
  return f != nullptr ? f->label() : std::string();
}

int TdxDBGrid::GetHeaderBoundsWidth(int absIndex) const { return displayWidth_.at(absIndex); }

// Group nodes and unknown fields give a default-constructed value, so callers need not check for
// them first.
FieldValue TdxDBGrid::GetNodeValue(const GridNode& node, int absIndex) const {
  const FieldDef* f = columnField(absIndex);
  if (f == nullptr || node.record < 0) return FieldValue();
  return table_->value(node.record, table_->fieldIndex(f->name));
}

std::string TdxDBGrid::GetNodeDisplayString(const GridNode& node, int absIndex) const {
  if (node.HasChildren() || node.record < 0) {
    // A group row shows its value for the group column of its level.
    if (node.level < GetGroupColumnsCount() && groupColumns_[node.level] == absIndex) {
      return node.groupText;
    }
    return std::string();
  }
  const FieldDef* f = columnField(absIndex);
  if (f == nullptr) return std::string();
  return table_->displayText(node.record, table_->fieldIndex(f->name));
}

// Footers hang on the last data node of a group, so for most other nodes this is 0. A node that
// ends two nested groups has two, with the inner one first.
int TdxDBGrid::GetRowFooterCount(const GridNode& node) const {
  return ShowRowFooter ? static_cast<int>(node.footerLevels.size()) : 0;
}

int TdxDBGrid::GetNodeFooterLevel(const GridNode& node, int footer) const {
  return node.footerLevels.at(footer);
}

// Depends on the column alone: a footer cell exists where at least one summary item uses the
// column's field, whatever the node or level.
bool TdxDBGrid::IsExistRowFooterCell(const GridNode&, int, int absIndex) const {
  const std::string& field = columns_.at(absIndex).fieldName;
  if (field.empty()) return false;
  for (const SummaryItem& item : items_) {
    if (item.fieldName == field) return true;
  }
  return false;
}

// Climbs from the data node to the group at the footer's level and shows the value stored there.
// For a node with footer levels {1, 0}, footer 1 leads to the outer group at level 0. If several
// items use the same field, the first one is shown.
std::string TdxDBGrid::GetFooterCellText(const GridNode& node, int footer, int absIndex) const {
  const int level = GetNodeFooterLevel(node, footer);
  const GridNode* group = node.parent;
  while (group != nullptr && group->level != level) group = group->parent;
  if (group == nullptr) return std::string();
  const std::string& field = columns_.at(absIndex).fieldName;
  for (size_t k = 0; k < items_.size() && k < group->itemValues.size(); ++k) {
    if (items_[k].fieldName == field) return FormatSummary(items_[k].format, group->itemValues[k]);
  }
  return std::string();
}

// The group's value, a space, then the summaries: "North" with items "Qty 0.00" and "Sum 0.00" and
// separator ", " gives "North Qty 5.00, Sum 12.50".
std::string TdxDBGrid::groupRowText(const GridNode& group) const {
  std::string text = group.groupText;
  if (!items_.empty()) {
    text += ' ';
    for (size_t k = 0; k < items_.size() && k < group.itemValues.size(); ++k) {
      if (k > 0) text += separator_;
      text += FormatSummary(items_[k].format, group.itemValues[k]);
    }
  }
  return text;
}

// Computed afresh on each call over all shown records, including those in collapsed groups. The
// summary may use a different field from the one the column displays; without such a field the
// column's own is taken.
std::string TdxDBGrid::footerPanelText(int absIndex) const {
  const GridColumn& c = columns_.at(absIndex);
  if (!ShowFooter || c.summaryFooterType == SummaryType::None || table_ == nullptr) {
    return std::string();
  }
  const std::string& name = c.summaryFooterField.empty() ? c.fieldName : c.summaryFooterField;
  return FormatSummary(c.summaryFooterFormat,
                       summarize(nullptr, table_->fieldIndex(name), c.summaryFooterType));
}

// The handler gets the default colour by reference and may replace it. It runs whenever the view
// asks for a cell's background, so it should be quick.
TColor TdxDBGrid::cellColor(const GridNode& node, int absIndex) const {
  TColor color = Color;
  if (onCustomDrawCell) onCustomDrawCell(*this, node, absIndex, color);
  return color;
}

void TdxDBGrid::toggleExpanded(const GridNode& group) {
  // The view hands out const nodes although the grid owns them as mutable ones. Only the flag
  // changes, so refreshing the rows is enough and the tree stays.
  const_cast<GridNode&>(group).expanded = !group.expanded;
  refreshView();
}

// The row height is one text line plus 4, and with a preview its lines plus 2 more. With a height
// and line spacing of 16, two preview lines give 20 + 34 = 54. Zero lines turns the preview off.
void TdxDBGrid::setPreview(const std::string& field, int lines) {
  previewField_ = field;
  previewLines_ = lines;
  const QFontMetrics fm(Font);
  view_->verticalHeader()->setDefaultSectionSize(fm.height() + 4 +
                                                 (lines > 0 ? lines * fm.lineSpacing() + 2 : 0));
  refreshView();
}

std::string TdxDBGrid::previewText(const GridNode& node) const {
  if (table_ == nullptr || node.record < 0) return std::string();
  const int f = table_->fieldIndex(previewField_);
  return f >= 0 ? table_->displayText(node.record, f) : std::string();
}

// The first click sorts ascending and further clicks on the same column reverse it. Other
// ungrouped columns lose their sorting, while group columns keep theirs because the groups depend
// on it.
void TdxDBGrid::sortByColumn(int absIndex) {
  GridColumn& target = columns_.at(absIndex);
  if (target.groupIndex >= 0) return;
  const bool toggle = target.sorted;
  for (GridColumn& c : columns_) {
    if (c.groupIndex < 0 && &c != &target) c.sorted = false;
  }
  target.descending = toggle ? !target.descending : false;
  target.sorted = true;
  rebuild();
}

// The selection lists one index per cell, so the rows are made unique. If nothing is selected the
// current row is used. Group and footer rows are dropped, and the result is in display order,
// which need not be ascending by record.
std::vector<int> TdxDBGrid::selectedRecords() const {
  std::vector<int> rows;
  for (const QModelIndex& idx : view_->selectionModel()->selectedIndexes()) rows.push_back(idx.row());
  if (rows.empty() && view_->currentIndex().isValid()) rows.push_back(view_->currentIndex().row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<int> records;
  for (int r : rows) {
    if (r >= model_->rowCount()) continue;
    const GridModel::Row& row = model_->row(r);
    if (row.kind == GridModel::kData && row.node->record >= 0) records.push_back(row.node->record);
  }
  return records;
}

void TdxDBGrid::askAndDeleteSelected() {
  // Table rows, not nodes, are kept over the question: nodes go with a rebuild.
  const std::vector<int> records = selectedRecords();
  if (records.empty()) return;
  const QString question = QString::fromUtf8(records.size() > 1 ? "Удалить все выбранные записи ?"
                                                                 : "Удалить запись ?");
  // Without a handler the records are deleted without a question.
  if (confirmDelete && !confirmDelete(*this, question)) return;
  deleteRecords(records);
}

// Takes table row numbers, which must still be current: a change of the table in between shifts
// them. Negative numbers are skipped.
void TdxDBGrid::deleteRecords(const std::vector<int>& records) {
  if (table_ == nullptr || records.empty()) return;
  std::vector<size_t> rows;
  for (int r : records) {
    if (r >= 0) rows.push_back(static_cast<size_t>(r));
  }
  table_->remove(std::move(rows));  // rebuilds the nodes
}

// Inserts before the current data row, or at the end of the table if a group, a footer or nothing
// is current. Returns the table row of the new record, or -1 without an active table.
int TdxDBGrid::insertRecord() {
  if (table_ == nullptr || !table_->active()) return -1;
  size_t at = table_->rowCount();
  const QModelIndex cur = view_->currentIndex();
  if (cur.isValid() && cur.row() < model_->rowCount()) {
    const GridModel::Row& row = model_->row(cur.row());
    if (row.kind == GridModel::kData && row.node->record >= 0) {
      at = static_cast<size_t>(row.node->record);
    }
  }
  table_->insert(at);
  table_->post();  // rebuilds the nodes
  const int record = static_cast<int>(std::min(at, table_->rowCount() - 1));
  // The row must be looked up again, since sorting may place the record elsewhere. If a filter or
  // a collapsed group hides it, the current cell is left alone, but the record number is still
  // returned.
  const int r = model_->rowOfRecord(record);
  if (r >= 0) {
    const QModelIndex idx = model_->index(r, GetGroupColumnsCount());
    view_->setCurrentIndex(idx);
    view_->scrollTo(idx);
  }
  return record;
}

// A column has at most one filter, so the old one is removed first; nullopt just removes it.
// Filters on different columns add up.
void TdxDBGrid::setFilter(int absIndex, std::optional<std::string> value) {
  filters_.erase(std::remove_if(filters_.begin(), filters_.end(),
                                [absIndex](const auto& f) { return f.first == absIndex; }),
                 filters_.end());
  if (value) filters_.emplace_back(absIndex, std::move(*value));
  rebuild();
}

// Reads the whole table, not just the shown rows, so the menu still offers the other values while
// a filter is active. The order is by bytes of the ANSI text.
std::vector<std::string> TdxDBGrid::filterValues(int absIndex) const {
  std::vector<std::string> values;
  if (table_ == nullptr) return values;
  const int field = table_->fieldIndex(columns_.at(absIndex).fieldName);
  if (field < 0) return values;
  for (size_t r = 0; r < table_->rowCount(); ++r) values.push_back(table_->displayText(r, field));
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

QMimeData* TdxDBGrid::columnDragData(int absIndex) const {
  auto* mime = new QMimeData;
  // The address identifies this grid as the source and is compared as a number in DraggedColumn(),
  // which must be kept in step with this format.
  mime->setData(kColumnMime, QByteArray::number(reinterpret_cast<quintptr>(this)) + ' ' +
                                 QByteArray::number(absIndex));
  return mime;
}
