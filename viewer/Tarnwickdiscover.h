// The viewer window: opens ./Settings/TarnwickDC.sqlite and
// ./Settings/TarnwickDC_log.sqlite when it is created (a failure throws
// sqlite3x::database_error out of the constructor) and shows three pages with
// grids: the duplicate files of the share (loaded at start), the upload and
// download statistics per user and hub (reloaded whenever their page is shown
// or the check box changes) and the client's log (loaded by the button).  The
// tool-bar button exports the active page's grid to a BIFF4 worksheet.
// Errors of the handlers are shown and the window stays open.
#ifndef QUIVAN_VIEWER_TARNWICKDISCOVER_H
#define QUIVAN_VIEWER_TARNWICKDISCOVER_H

#include <QMainWindow>
#include <QMessageBox>

#include <functional>

#include "viewer/memorytable.h"
#include "viewer/sqlite3x.h"

class QAction;
class QCheckBox;
class QComboBox;
class QPushButton;
class QTabWidget;
class QToolBar;
class TdxDBGrid;

// The dialogs and the shell, replaceable for tests.
struct ViewerHooks {
  std::function<void(QWidget*, const QString&)> showError;
  std::function<void(QWidget*, const QString&)> showWarning;
  std::function<QString(QWidget*)> askSaveFile;  // empty: cancelled
  std::function<QMessageBox::StandardButton(QWidget*, const QString&)> askOpen;
  std::function<void(const QString&)> openFile;
  std::function<bool(QWidget*, const QString&)> confirm;  // Yes/No, No by default
  static ViewerHooks Defaults();
};

class TTarnwickDiscover : public QMainWindow {
  Q_OBJECT
 public:
  explicit TTarnwickDiscover(ViewerHooks hooks = ViewerHooks::Defaults(),
                             QWidget* parent = nullptr);
  ~TTarnwickDiscover() override;

  TdxDBGrid* m_DupDBGrid;
  TdxDBGrid* m_twk_ratio_DBGrid;
  TdxDBGrid* m_LogsDBGrid;
  QTabWidget* m_MainPageControl;
  QWidget* m_dupTabSheet;
  QWidget* m_v_ratioTabSheet;
  QWidget* m_LogTabSheet;
  QCheckBox* m_ShowAllIP;
  QPushButton* m_SearchButton;
  QComboBox* m_LimitBox;
  QToolBar* m_ToolBar;
  QAction* m_ExportToolButton;

  MemoryTable m_DupMemoryData;
  MemoryTable m_RatioMemoryData;
  MemoryTable m_LogsData;

 public slots:
  void m_MainPageControlChange(int index);
  void m_ShowAllIPClick();
  void m_SearchButtonClick();
  void m_ExportToolButtonClick();

 private:
  void loadDuplicates();
  void loadStatistics();
  void loadLog();
  void detachGrids();
  void runHandler(const std::function<void()>& body);

  ViewerHooks hooks_;
  sqlite3x::sqlite3_connection m_MainDb;
  sqlite3x::sqlite3_connection m_LogDb;  // declared last: closed first
};

// Program body: creates and shows the window and runs the event loop.  A
// start-up failure is passed to `showError` and gives exit code 1.
int RunTarnwickDiscover(const std::function<void(const QString&)>& showError);

#endif
