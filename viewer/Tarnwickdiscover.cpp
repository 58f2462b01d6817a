/*
 * Shows the contents of two SQLite databases in three grids, with an in-memory table between each
 * query and its grid. The constructor builds the widgets, ties the grids to the tables, opens the
 * databases and loads the duplicates; statistics and log are read later by slots. A loader copies
 * its rows into its table by position and converts most texts from UTF-8 to ANSI. The grids point
 * at tables that are members of the window, so they must be detached before those members are
 * destroyed.
 */
#include "viewer/Tarnwickdiscover.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>

#include "viewer/TdxDBGridExportExcel.h"
#include "viewer/codepage.h"
#include "viewer/dxgrid.h"

using sqlite3x::database_error;
using sqlite3x::sqlite3_command;
using sqlite3x::sqlite3_reader;

namespace {

const char kMainDbPath[] = "./Settings/TarnwickDC.sqlite";
const char kLogDbPath[] = "./Settings/TarnwickDC_log.sqlite";
const char kPageSize[] = "PRAGMA page_size=4096;";
const char kTempStore[] = "PRAGMA temp_store=MEMORY;";

// The column order is a contract with loadDuplicates, which copies column n into field n of
// m_DupMemoryData. The newline inside the text separates the first two conditions.
const char kDupQuery[] =
    "SELECT tth_id,cnt_dup,path_1,path_2,name_max,name_min from v_twk_dup_file where "
    "name_max not like 'V%_%.VOB'\n"
    "and name_max not like 'V%_%.IFO' and name_max not like 'V%_%.BUP'";
const char kRatioQuery[] = "select id,upload,download,userip,nick,hub from v_twk_ratio";
const char kRatioTraffic[] = " where download > 0 or upload > 0";
const char kLogQuery[] = "select id,file,sdate,body,nick from twk_log ";

// Rows of the log page's limit box; 0 is "all".
const int kLimits[] = {100, 1000, 10000, 0};

// Russian texts are kept in UTF-8 here; grids hold them as ANSI.
std::string A(const char* utf8) { return Utf8ToAnsi(std::string(utf8)); }

// Hour-glass cursor for the lifetime of the object.
class TWait {
 public:
  // Qt keeps override cursors on a stack, so this call must be matched by one restore. The
  // destructor does that, also when a load leaves by an exception.
  TWait() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWait() { QApplication::restoreOverrideCursor(); }
  TWait(const TWait&) = delete;
  TWait& operator=(const TWait&) = delete;
};

// The field name must match a field of the grid's table. The caption is converted to ANSI, so
// callers write it in UTF-8.
GridColumn Col(const char* field, const char* caption, int width,
               ColumnAlignment align = ColumnAlignment::Left) {
  GridColumn c;
  c.fieldName = field;
  c.caption = A(caption);
  c.width = width;
  c.alignment = align;
  return c;
}

}  // namespace

// The window calls the hooks without testing them, so a replacement set must fill every one it can
// reach: an empty std::function throws std::bad_function_call.
ViewerHooks ViewerHooks::Defaults() {
  ViewerHooks h;
  h.showError = [](QWidget* parent, const QString& msg) {
    QMessageBox::critical(parent, QApplication::applicationName(), msg);
  };
  h.showWarning = [](QWidget* parent, const QString& msg) {
    QMessageBox::warning(parent, QApplication::applicationName(), msg);
  };
  h.askSaveFile = [](QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("xls");
    dialog.setNameFilter("Microsoft Excel (*.xls)");
    dialog.selectFile("tarnwickdiscover_export.xls");
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };
  h.askOpen = [](QWidget* parent, const QString& question) {
    return QMessageBox::question(parent, QApplication::applicationName(), question,
                                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  };
  h.openFile = [](const QString& file) {
    // Opened by the program registered for the file type; the name goes as
    // one argument, no shell is involved.
    QProcess::startDetached("xdg-open", QStringList{file});
  };
  h.confirm = [](QWidget* parent, const QString& question) {
    // No is the default button, and closing the box does not count as Yes, so a deletion needs a
    // deliberate choice.
    return QMessageBox::question(parent, QApplication::applicationName(), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
  return h;
}

// Works in a fixed order: tables, widgets, signals, then the databases. A failure to open or load
// is thrown on after the grids have been detached. The field order given here is the index order
// the loaders use in their set calls.
TTarnwickDiscover::TTarnwickDiscover(ViewerHooks hooks, QWidget* parent)
    : QMainWindow(parent),
      m_DupMemoryData({{"tth_id", FieldType::Integer},
                       {"cnt_dup", FieldType::Integer},
                       {"path_1", FieldType::String, 4000},
                       {"path_2", FieldType::String, 4000},
                       {"name_max", FieldType::String, 256},
                       {"name_min", FieldType::String, 256}}),
      m_RatioMemoryData({{"ID", FieldType::Integer, 0, "id"},
                         {"upload", FieldType::Float},
                         {"download", FieldType::Float},
                         {"userip", FieldType::String, 16},
                         {"nick", FieldType::String, 100},
                         {"hub", FieldType::String, 100}}),
      m_LogsData({{"ID", FieldType::Integer},
                  {"file", FieldType::String, 256},
                  {"sdate", FieldType::String, 40},
                  {"body", FieldType::String, 1000},
                  {"nick", FieldType::String, 50}}),
      hooks_(std::move(hooks)) {
  setWindowTitle("TarnwickDC++ discover (r9) SQLite 3.6.7");
  resize(782, 564);

  m_ToolBar = addToolBar(QString());
  m_ToolBar->setMovable(false);
  m_ToolBar->setFixedHeight(29);
  m_ToolBar->setIconSize(QSize(16, 16));
  m_ToolBar->addSeparator();
  m_ExportToolButton = m_ToolBar->addAction(
      style()->standardIcon(QStyle::SP_DialogSaveButton), QString());
  m_ExportToolButton->setToolTip(QString::fromUtf8("Экспорт в MS Excel"));
  connect(m_ExportToolButton, &QAction::triggered, this,
          &TTarnwickDiscover::m_ExportToolButtonClick);

  m_MainPageControl = new QTabWidget(this);
  setCentralWidget(m_MainPageControl);
  const std::string groupHint = A("Перетащите на заголовок колонку для группировки");

  // Duplicates page.
  m_dupTabSheet = new QWidget;
  {
    auto* l = new QVBoxLayout(m_dupTabSheet);
    l->setContentsMargins(0, 0, 0, 0);
    m_DupDBGrid = new TdxDBGrid(m_dupTabSheet);
    l->addWidget(m_DupDBGrid);
    GridColumn cnt = Col("cnt_dup", "Кол-во дублей", 63, ColumnAlignment::Right);
    cnt.sorted = true;
    m_DupDBGrid->setColumns({cnt, Col("path_1", "Путь1", 149), Col("path_2", "Путь2", 167),
                             Col("name_max", "Имя1", 185), Col("name_min", "Имя2", 188)});
    m_DupDBGrid->setGroupPanelHint(groupHint);
    // The grid gets the address of a member of this window, which is why detachGrids must undo the
    // link.
    m_DupDBGrid->setTable(&m_DupMemoryData);
  }
  m_MainPageControl->addTab(m_dupTabSheet, QString::fromUtf8("Дубли в шаре"));

  // Statistics page.
  m_v_ratioTabSheet = new QWidget;
  {
    auto* l = new QVBoxLayout(m_v_ratioTabSheet);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto* filter = new QWidget(m_v_ratioTabSheet);
    filter->setFixedHeight(25);
    auto* fl = new QHBoxLayout(filter);
    fl->setContentsMargins(8, 0, 8, 0);
    m_ShowAllIP = new QCheckBox(QString::fromUtf8("Показать все подключения"), filter);
    fl->addWidget(m_ShowAllIP);
    fl->addStretch();
    connect(m_ShowAllIP, &QCheckBox::clicked, this, &TTarnwickDiscover::m_ShowAllIPClick);
    l->addWidget(filter);
    m_twk_ratio_DBGrid = new TdxDBGrid(m_v_ratioTabSheet);
    l->addWidget(m_twk_ratio_DBGrid);
    GridColumn id = Col("ID", "", 64, ColumnAlignment::Right);
    id.visible = false;
    GridColumn nick = Col("nick", "Ник", 141);
    nick.sorted = true;
    GridColumn up = Col("upload", "Отдано", 221, ColumnAlignment::Right);
    up.summaryFooterType = SummaryType::Sum;
    up.summaryFooterFormat = A("Сумма: 0.00");
    GridColumn down = Col("download", "Принято", 220, ColumnAlignment::Right);
    down.summaryFooterType = SummaryType::Sum;
    down.summaryFooterFormat = A("Сумма: 0.00");
    GridColumn hub = Col("hub", "Хаб", 64);
    hub.visible = false;
    hub.sorted = true;
    hub.groupIndex = 0;
    m_twk_ratio_DBGrid->setColumns({id, nick, Col("userip", "IP адрес", 154), up, down, hub});
    m_twk_ratio_DBGrid->setSummaryItems(
        {{"download", SummaryType::Sum, "(SUM=0.00)"}, {"upload", SummaryType::Sum, "(SUM=0.00)"}},
        ", ");
    m_twk_ratio_DBGrid->setGroupPanelHint(groupHint);
    m_twk_ratio_DBGrid->setTable(&m_RatioMemoryData);
    // Cells of users without traffic in a direction are greyed.
    m_twk_ratio_DBGrid->onCustomDrawCell = [](const TdxDBGrid& grid, const GridNode& node,
                                              int column, TColor& color) {
      const std::string& field = grid.column(column).fieldName;
      if (field != "upload" && field != "download") return;
      const FieldValue v = grid.GetNodeValue(node, column);
      double d = 0.0;
      bool empty = true;
      if (const auto* p = std::get_if<double>(&v)) { d = *p; empty = false; }
      else if (const auto* q = std::get_if<int64_t>(&v)) { d = static_cast<double>(*q); empty = false; }
      // Written as a negation so that NaN is greyed too. Values up to and including 1 count as no
      // traffic: 0 and 1 are greyed, 2 is not.
      if (empty || !(d > 1)) color = clBtnFace;
    };
  }
  m_MainPageControl->addTab(m_v_ratioTabSheet,
                            QString::fromUtf8("Статистика upload/download"));

  // Log page.
  m_LogTabSheet = new QWidget;
  {
    auto* l = new QVBoxLayout(m_LogTabSheet);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto* filter = new QFrame(m_LogTabSheet);
    filter->setFrameShape(QFrame::Panel);
    filter->setFrameShadow(QFrame::Sunken);
    filter->setFixedHeight(39);
    auto* fl = new QHBoxLayout(filter);
    fl->setContentsMargins(8, 4, 8, 4);
    m_SearchButton = new QPushButton(QString::fromUtf8("Открыть"), filter);
    m_SearchButton->setDefault(true);
    fl->addWidget(m_SearchButton);
    fl->addSpacing(12);
    fl->addWidget(new QLabel(QString::fromUtf8("Кол-во записей"), filter));
    m_LimitBox = new QComboBox(filter);
    // Item n belongs to kLimits[n], which loadLog looks up by the current index, so both lists
    // must change together.
    m_LimitBox->addItems({"100", "1000", "10000", QString::fromUtf8("Все")});
    m_LimitBox->setEditable(false);
    fl->addWidget(m_LimitBox);
    fl->addStretch();
    connect(m_SearchButton, &QPushButton::clicked, this, &TTarnwickDiscover::m_SearchButtonClick);
    // Enter on the page presses the search button.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
      // Return and the keypad's Enter are two different keys in Qt. The context set below limits
      // them to focus inside the log page.
      auto* sc = new QShortcut(QKeySequence(key), m_LogTabSheet);
      sc->setContext(Qt::WidgetWithChildrenShortcut);
      connect(sc, &QShortcut::activated, m_SearchButton, &QPushButton::click);
    }
    l->addWidget(filter);
    m_LogsDBGrid = new TdxDBGrid(m_LogTabSheet);
    l->addWidget(m_LogsDBGrid);
    GridColumn id = Col("ID", "", 44, ColumnAlignment::Right);
    id.visible = false;
    GridColumn file = Col("file", "", 1067);
    file.visible = false;
    m_LogsDBGrid->setColumns({Col("sdate", "", 164), Col("nick", "", 95), id, file,
                              Col("body", "", 493)});
    m_LogsDBGrid->setGroupPanelHint(groupHint);
    m_LogsDBGrid->setTable(&m_LogsData);
  }
  m_MainPageControl->addTab(m_LogTabSheet, QString::fromUtf8("Логи"));

  m_LogsDBGrid->setPreview("body", 3);
  m_DupDBGrid->setFilterCaseInsensitive(true);
  m_LogsDBGrid->setFilterCaseInsensitive(true);
  // Inserting and deleting act on the tables in memory only; the grid's
  // question before deleting goes to the confirmation dialog.
  for (TdxDBGrid* grid : {m_DupDBGrid, m_twk_ratio_DBGrid, m_LogsDBGrid}) {
    grid->confirmDelete = [this](const TdxDBGrid& g, const QString& question) {
      return hooks_.confirm(const_cast<TdxDBGrid*>(&g), question);
    };
  }

  m_LimitBox->setCurrentIndex(0);
  m_MainPageControl->setCurrentWidget(m_dupTabSheet);
  // Connected after the tabs have been added and the first page chosen, so none of those changes
  // reaches the handler, which could query a database that is not open yet.
  connect(m_MainPageControl, &QTabWidget::currentChanged, this,
          &TTarnwickDiscover::m_MainPageControlChange);

  try {
    m_MainDb.open(kMainDbPath);
    m_MainDb.run_statement(kPageSize);
    m_MainDb.run_statement(kTempStore);
    m_LogDb.open(kLogDbPath);
    m_LogDb.run_statement(kPageSize);
    m_LogDb.run_statement(kTempStore);

    // This table is opened once, here; the other two are closed and reopened by their own loaders.
    m_DupMemoryData.open();
    TWait wait;
    // Declared after wait and so destroyed before it: whatever the end of the keeper sets off
    // still runs under the hour-glass.
    ControlsDisabler keeper(m_DupMemoryData);
    loadDuplicates();
  } catch (...) {
    detachGrids();  // the destructor does not run for a failed construction
    throw;
  }
}

TTarnwickDiscover::~TTarnwickDiscover() { detachGrids(); }

// The MemoryTable members are destroyed before the QMainWindow base deletes its child widgets, so
// without this call the grids would point at dead tables in between. All three grids must have
// been created.
void TTarnwickDiscover::detachGrids() {
  // The grids go with the window's children, after the tables.
  m_DupDBGrid->setTable(nullptr);
  m_twk_ratio_DBGrid->setTable(nullptr);
  m_LogsDBGrid->setTable(nullptr);
}

// Wraps the body of a slot, since Qt does not support exceptions that leave a slot through the
// event loop. Rows posted before the failure stay in the table, as nothing here takes them back.
void TTarnwickDiscover::runHandler(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    hooks_.showError(this, QString::fromUtf8(e.what()));
  }
}

// Expects m_DupMemoryData to be open and its controls disabled, which the constructor sees to.
// Errors go up to the constructor and stop the start.
void TTarnwickDiscover::loadDuplicates() {
  std::unique_ptr<sqlite3_command> cmd(new sqlite3_command(m_MainDb, kDupQuery));
  sqlite3_reader reader = cmd->open_reader();
  MemoryTable& t = m_DupMemoryData;
  while (reader.read()) {
    t.append();
    t.setInteger(0, reader.column_int(0));
    t.setInteger(1, reader.column_int(1));
    for (int c = 2; c <= 5; ++c) t.setString(c, Utf8ToAnsi(reader.column_text(c)));
    t.post();
  }
  reader.close();
}

// Queries the database anew on each call. Closing and reopening the table comes first, so that the
// rows of an earlier call are not kept beside the new ones.
void TTarnwickDiscover::loadStatistics() {
  TWait wait;
  m_RatioMemoryData.close();
  m_RatioMemoryData.open();
  ControlsDisabler keeper(m_RatioMemoryData);
  std::string sql = kRatioQuery;
  // With the box unchecked the query ends in "where download > 0 or upload > 0": a row with 0 and
  // 0 is left out, one with 0 and 5 stays.
  if (!m_ShowAllIP->isChecked()) sql += kRatioTraffic;
  std::unique_ptr<sqlite3_command> cmd(new sqlite3_command(m_MainDb, sql));
  sqlite3_reader reader = cmd->open_reader();
  MemoryTable& t = m_RatioMemoryData;
  while (reader.read()) {
    t.append();
    t.setInteger(0, reader.column_int(0));
    // Read as 64 bits, since a signed 32-bit value would end at about 2.1 billion. A double holds
    // whole numbers exactly up to 2^53.
    t.setFloat(1, static_cast<double>(reader.column_int64(1)));
    t.setFloat(2, static_cast<double>(reader.column_int64(2)));
    for (int c = 3; c <= 5; ++c) t.setString(c, Utf8ToAnsi(reader.column_text(c)));
    t.post();
  }
  reader.close();
}

void TTarnwickDiscover::loadLog() {
  m_LogsData.close();
  m_LogsData.open();
  ControlsDisabler keeper(m_LogsData);
  std::string sql = kLogQuery;
  const int index = m_LimitBox->currentIndex();
  // currentIndex is -1 when nothing is selected; the first limit, 100, then applies. The 4 is the
  // length of kLimits.
  const int limit = index >= 0 && index < 4 ? kLimits[index] : kLimits[0];
  // Index 1 appends "limit 1000"; index 3 gives 0 and appends nothing, so the whole table is read.
  if (limit != 0) sql += " limit " + std::to_string(limit);
  std::unique_ptr<sqlite3_command> cmd(new sqlite3_command(m_LogDb, sql));
  sqlite3_reader reader = cmd->open_reader();
  MemoryTable& t = m_LogsData;
  while (reader.read()) {
    t.append();
    t.setInteger(0, reader.column_int(0));
    t.setString(1, Utf8ToAnsi(reader.column_text(1)));
    t.setString(2, reader.column_text(2));  // the date text as stored
    t.setString(3, Utf8ToAnsi(reader.column_text(3)));
    t.setString(4, Utf8ToAnsi(reader.column_text(4)));
    t.post();
  }
  reader.close();
}

// Compares the page itself and not its index, so the order of the tabs can change. Entering the
// statistics page takes the same path as clicking the check box.
void TTarnwickDiscover::m_MainPageControlChange(int) {
  if (m_MainPageControl->currentWidget() == m_v_ratioTabSheet) m_ShowAllIPClick();
}

// Bound to clicked, which setChecked in code does not emit, so a change made by code needs its own
// call of this slot.
void TTarnwickDiscover::m_ShowAllIPClick() {
  runHandler([this] { loadStatistics(); });
}

void TTarnwickDiscover::m_SearchButtonClick() {
  runHandler([this] { loadLog(); });
}

// Exports the grid of the current page, with the duplicates grid as the fallback. A failed export
// ends after its message; one cut at the row limit gives a warning and still goes on to the
// question about opening.
void TTarnwickDiscover::m_ExportToolButtonClick() {
  const QString file = hooks_.askSaveFile(this);
  if (file.isEmpty()) return;
  const TdxDBGrid* grid = m_DupDBGrid;
  if (m_MainPageControl->currentWidget() == m_v_ratioTabSheet) grid = m_twk_ratio_DBGrid;
  else if (m_MainPageControl->currentWidget() == m_LogTabSheet) grid = m_LogsDBGrid;
  bool complete = true;
  try {
    complete = SaveToXLS(*grid, QFile::encodeName(file).toStdString(), true);
  } catch (const std::exception& e) {
    // The message can contain the file name, which encodeName turned into local bytes for
    // std::ofstream, hence the local decoding here where runHandler uses UTF-8.
    hooks_.showError(this, QString::fromLocal8Bit(e.what()));
    return;
  }
  if (!complete) {
    hooks_.showWarning(
        this, QString::fromUtf8("Лист Excel вмещает не более %1 строк: остальные строки "
                                "не записаны.")
                  .arg(TdxDBGridExportExcel::kMaxRows));
  }
  if (hooks_.askOpen(this, QString::fromUtf8("Открыть сохраненый файл?")) == QMessageBox::Yes) {
    hooks_.openFile(file);
  }
}

// Needs an existing QApplication, as widgets cannot be created without one. The window lives until
// the event loop has ended, and its databases are closed after that.
int RunTarnwickDiscover(const std::function<void(const QString&)>& showError) {
  std::unique_ptr<TTarnwickDiscover> window;
  try {
    window = std::make_unique<TTarnwickDiscover>();
  } catch (const std::exception& e) {
    showError(QString::fromUtf8(e.what()));
    return 1;
  }
  window->show();
  return QApplication::exec();
}
