/*
 * Runs the scripts window: a ticked list of script files beside an editor and a message memo. List
 * row i stands for entry i of ScriptManager->ScriptTable, so both must change together, and the
 * handlers that tick, move or delete a script confirm the pair through EntryOfRow first.
 * ScriptsWindowLogic supplies the decisions and message texts, which this class carries between
 * the widgets and the manager. Methods that write rows block the list's signals, because
 * itemChanged is handled as a user's tick. The editor remembers the bytes it was loaded with, so
 * unedited text is saved back unchanged.
 */
#include "gui/Tscriptsform.h"

#include <QAction>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextDocument>
#include <QVBoxLayout>

#include <strings.h>

#include "foundation/Logs.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"
#include "gui/Prompter.h"
#include "scripting/Luascriptmanager.h"
#include "server/Servermanager.h"

namespace {

QString Path(const std::string &sBytes) { return FromHub(sBytes); }

}  // namespace

TScriptsWindow::TScriptsWindow(QWidget *pOwner) : QWidget(pOwner, Qt::Window) {
    ScriptsForm = this;
    setObjectName("ScriptsForm");

    Panel1 = new QWidget(this);
    ScriptFiles = new QListWidget(Panel1);
    LUAup = new QPushButton(Panel1);
    LUAdown = new QPushButton(Panel1);
    LUAcheck = new QPushButton(Panel1);
    LUArst = new QPushButton(Panel1);
    LUAload = new QPushButton(Panel1);
    LUAsave = new QPushButton(Panel1);
    ButtonRefresh = new QPushButton(Panel1);
    auto *pRight = new QGridLayout(Panel1);
    pRight->setContentsMargins(0, 0, 0, 0);
    pRight->addWidget(ScriptFiles, 0, 0, 1, 2);
    pRight->addWidget(LUAup, 1, 0);
    pRight->addWidget(LUAdown, 1, 1);
    pRight->addWidget(LUAcheck, 2, 0, 1, 2);
    pRight->addWidget(LUArst, 3, 0, 1, 2);
    pRight->addWidget(LUAload, 4, 0);
    pRight->addWidget(LUAsave, 4, 1);
    pRight->addWidget(ButtonRefresh, 5, 0, 1, 2);
    Panel1->setFixedWidth(220);

    Panel2 = new QWidget(this);
    Splitter2 = new QSplitter(Qt::Vertical, Panel2);
    auto *pEditorPart = new QWidget(Splitter2);
    LUAscript = new QPlainTextEdit(pEditorPart);
    QFont fixed("Courier New");
    fixed.setStyleHint(QFont::TypeWriter);
    LUAscript->setFont(fixed);
    LUAscript->setLineWrapMode(QPlainTextEdit::NoWrap);
    LUAscript->setTabChangesFocus(false);  // Tab is typed into the script
    LUAscript->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LUAscript->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ButtonScriptCls = new QPushButton(pEditorPart);
    auto *pEditorGrid = new QGridLayout(pEditorPart);
    pEditorGrid->setContentsMargins(0, 0, 0, 0);
    pEditorGrid->addWidget(LUAscript, 0, 0, 1, 2);
    pEditorGrid->addWidget(ButtonScriptCls, 1, 1);
    pEditorGrid->setColumnStretch(0, 1);
    auto *pMemoPart = new QWidget(Splitter2);
    LUAerr = new QPlainTextEdit(pMemoPart);
    LUAerr->setReadOnly(true);
    LUAerr->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LUAerr->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ButtonLuaErrCls = new QPushButton(pMemoPart);
    auto *pMemoGrid = new QGridLayout(pMemoPart);
    pMemoGrid->setContentsMargins(0, 0, 0, 0);
    pMemoGrid->addWidget(LUAerr, 0, 0, 1, 2);
    pMemoGrid->addWidget(ButtonLuaErrCls, 1, 1);
    pMemoGrid->setColumnStretch(0, 1);
    Splitter2->addWidget(pEditorPart);
    Splitter2->addWidget(pMemoPart);
    // Extra height is shared three to one between the editor and the memo.
    Splitter2->setStretchFactor(0, 3);
    Splitter2->setStretchFactor(1, 1);
    auto *pLeft = new QVBoxLayout(Panel2);
    pLeft->setContentsMargins(0, 0, 0, 0);
    pLeft->addWidget(Splitter2);

    auto *pMain = new QHBoxLayout(this);
    pMain->addWidget(Panel2, 1);
    pMain->addWidget(Panel1);

    ScriptFilesPopupMenu = new QMenu(this);
    MenuScriptExLoad = ScriptFilesPopupMenu->addAction(QString());
    MenuScriptLoad = ScriptFilesPopupMenu->addAction(QString());
    MenuSaveScript = ScriptFilesPopupMenu->addAction(QString());
    MenuScriptDelete = ScriptFilesPopupMenu->addAction(QString());
    ScriptFilesPopupMenu->setDefaultAction(MenuScriptExLoad);
    ScriptFiles->setContextMenuPolicy(Qt::CustomContextMenu);

    // The list emits itemChanged for changes made by code as well as by the user, so code that
    // sets a tick has to block signals first.
    connect(ScriptFiles, &QListWidget::itemChanged, this, &TScriptsWindow::ScriptFilesClickCheck);
    connect(ScriptFiles, &QListWidget::currentRowChanged, this, [this] { UpdateMoveButtons(); });
    // A click can also change whether the current row is selected while the row number stays the
    // same. Selected() depends on both, so currentRowChanged alone would miss that case.
    connect(ScriptFiles, &QListWidget::itemClicked, this, [this] { UpdateMoveButtons(); });
    connect(ScriptFiles, &QListWidget::itemDoubleClicked, this, [this] { ScriptFilesDblClick(); });
    connect(ScriptFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // Run before the menu opens, so that its texts and enabled items match the row selected
        // now.
        ScriptFilesPopupPopup();
        ScriptFilesPopupMenu->exec(ScriptFiles->viewport()->mapToGlobal(pos));
    });
    connect(LUAup, &QPushButton::clicked, this, &TScriptsWindow::LUAmoveUp);
    connect(LUAdown, &QPushButton::clicked, this, &TScriptsWindow::LUAmoveDown);
    connect(LUAcheck, &QPushButton::clicked, this, &TScriptsWindow::LUAcheckClick);
    connect(LUArst, &QPushButton::clicked, this, &TScriptsWindow::LUArstClick);
    connect(LUAload, &QPushButton::clicked, this, &TScriptsWindow::LUAloadClick);
    connect(LUAsave, &QPushButton::clicked, this, &TScriptsWindow::LUAsaveClick);
    connect(ButtonRefresh, &QPushButton::clicked, this, &TScriptsWindow::RefreshScripts);
    connect(ButtonScriptCls, &QPushButton::clicked, this, &TScriptsWindow::OnScriptCls);
    connect(ButtonLuaErrCls, &QPushButton::clicked, this, &TScriptsWindow::OnScriptErrCls);
    connect(MenuScriptExLoad, &QAction::triggered, this, &TScriptsWindow::OnMenuExLoadScript);
    connect(MenuScriptLoad, &QAction::triggered, this, &TScriptsWindow::OnMenuLoadScript);
    connect(MenuSaveScript, &QAction::triggered, this, &TScriptsWindow::OnMenuSaveScript);
    connect(MenuScriptDelete, &QAction::triggered, this, &TScriptsWindow::OnMenuDeleteScript);

    // Sets the state at opening; later changes come through SetRestartEnabled.
    LUArst->setEnabled(bServing);

    // The texts, once.
    setWindowTitle(Lan(LAN_Scripts));
    ButtonScriptCls->setText(NoMnemonic(Lan(LAN_CLS)));
    ButtonLuaErrCls->setText(NoMnemonic(Lan(LAN_CLS)));
    LUAup->setText(NoMnemonic(Lan(LAN_MoveUp)));
    SetHint(LUAup, Lan(LAN_LuaMoveUpHint));
    LUAdown->setText(NoMnemonic(Lan(LAN_MoveDown)));
    SetHint(LUAdown, Lan(LAN_LuaMoveDownHint));
    LUAcheck->setText(NoMnemonic(Lan(LAN_CheckSyntax)));
    SetHint(LUAcheck, Lan(LAN_CheckSyntaxHint));
    LUArst->setText(NoMnemonic(Lan(LAN_RestartScripts)));
    SetHint(LUArst, Lan(LAN_RestartScriptsHint));
    LUAload->setText(NoMnemonic(Lan(LAN_Load)));
    SetHint(LUAload, Lan(LAN_LuaLoadHint));
    LUAsave->setText(NoMnemonic(Lan(LAN_Save)));
    SetHint(LUAsave, Lan(LAN_LuaSaveHint));
    MenuScriptExLoad->setText(NoMnemonic(Lan(LAN_OpenExternalEditor) + "..."));
    MenuScriptDelete->setText(NoMnemonic(Lan(LAN_DeleteScript)));
    ButtonRefresh->setText(NoMnemonic(Lan(LAN_RefreshScripts)));
    // The load and save items get their first texts here, because those depend on the selected
    // row.
    ScriptFilesPopupPopup();

    resize(760, 520);

    // The table is brought up to date before it is copied into rows: missing files out, the folder
    // scanned, then the list filled.
    ScriptManager->PruneMissing();
    ScriptManager->ScanScriptFolder();
    FillFromTable();
    UpdateMoveButtons();
}

TScriptsWindow::~TScriptsWindow() {
    if (ScriptsForm == this) ScriptsForm = nullptr;
}

// --- the port ----------------------------------------------------------------

int TScriptsWindow::ScriptFilesFind(const char *sName) const {
    // Names are compared ignoring case, so "Bot.lua" finds the row "bot.lua".
    for (int i = 0; i < ScriptFiles->count(); i++) {
        if (strcasecmp(RowName(i).c_str(), sName) == 0) return i;
    }
    return -1;
}

void TScriptsWindow::ScriptFilesSetChecked(const int iRow, const bool bChecked) {
    // An out-of-range row gives null, so a -1 from ScriptFilesFind can be passed in without a
    // check.
    QListWidgetItem *pItem = ScriptFiles->item(iRow);
    if (pItem == nullptr) return;
    // Otherwise setCheckState would reach ScriptFilesClickCheck and be treated as a tick made by
    // the user.
    const QSignalBlocker block(ScriptFiles);
    pItem->setCheckState(bChecked ? Qt::Checked : Qt::Unchecked);
}

void TScriptsWindow::ScriptFilesAdd(const char *sName, const bool bChecked) {
    const QSignalBlocker block(ScriptFiles);
    auto *pItem = new QListWidgetItem(FromHub(sName));
    // Dragging is left out of the flags, since a row's position must match its table entry.
    pItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    pItem->setCheckState(bChecked ? Qt::Checked : Qt::Unchecked);
    ScriptFiles->addItem(pItem);
}

void TScriptsWindow::ScriptFilesClear() {
    {
        // The inner scope lifts the block before the buttons are updated. As clear() is silent
        // here, nothing else would disable them for the empty list.
        const QSignalBlocker block(ScriptFiles);
        ScriptFiles->clear();
    }
    UpdateMoveButtons();
}

int TScriptsWindow::ScriptFilesCount() const { return ScriptFiles->count(); }

// Moves just the row; the caller moves the table entry.
void TScriptsWindow::ScriptFilesMove(const int iRow, const bool bUp) {
    const int iTo = bUp ? iRow - 1 : iRow + 1;
    // Both ends must exist. With 3 rows, moving row 2 down gives target 3 and is refused, as is
    // moving row 0 up.
    if (iRow < 0 || iRow >= ScriptFiles->count() || iTo < 0 || iTo >= ScriptFiles->count()) return;
    const QSignalBlocker block(ScriptFiles);
    // Read before takeItem, which can shift the current row.
    const int iSelected = Selected();
    // takeItem gives up ownership of the item and insertItem hands it back to the list, so nothing
    // is deleted or copied.
    QListWidgetItem *pItem = ScriptFiles->takeItem(iRow);
    ScriptFiles->insertItem(iTo, pItem);
    // The selection stays on the script it was on.
    int iNow = iSelected;
    // The two rows trade places. Moving row 2 up targets row 1: a selection on 2 becomes 1, one on
    // 1 becomes 2, and one on 4 stays.
    if (iSelected == iRow) iNow = iTo;
    else if (iSelected == iTo) iNow = iRow;
    if (iNow >= 0) ScriptFiles->setCurrentRow(iNow);
    // currentRowChanged was blocked above, so the buttons have to be updated by hand.
    UpdateMoveButtons();
}

void TScriptsWindow::SetRestartEnabled(const bool bEnabled) { LUArst->setEnabled(bEnabled); }

void TScriptsWindow::LuaErrMemo(const char *sText) {
    const std::string sStamp = ScriptsWindowLogic::MemoStamp();
    // An empty stamp drops the message altogether.
    if (sStamp.empty()) return;
    LUAerr->appendPlainText(FromHub(sStamp + sText));
}

void TScriptsWindow::LuaErrClear() { LUAerr->clear(); }

void TScriptsWindow::UpdateMoveButtons() {
    // Depends on the selected row and the row count, so it must run again after either changes.
    const MoveButtons b = ScriptsWindowLogic::UpdateMoveButtons(Selected(), ScriptFiles->count());
    LUAup->setEnabled(b.bUp);
    LUAdown->setEnabled(b.bDown);
}

// --- rows --------------------------------------------------------------------

int TScriptsWindow::Selected() const {
    const int iRow = ScriptFiles->currentRow();
    QListWidgetItem *pItem = ScriptFiles->item(iRow);
    // Qt can keep a current row that is no longer selected. Such a row counts as no selection, and
    // -1 is returned.
    return pItem != nullptr && pItem->isSelected() ? iRow : -1;
}

std::string TScriptsWindow::RowName(const int iRow) const {
    QListWidgetItem *pItem = ScriptFiles->item(iRow);
    // A missing row gives an empty name, so callers can pass -1. The text is turned back into the
    // hub's bytes, the form in which names are compared and joined to paths.
    return pItem != nullptr ? ToHubString(pItem->text()) : std::string();
}

bool TScriptsWindow::RowTicked(const int iRow) const {
    QListWidgetItem *pItem = ScriptFiles->item(iRow);
    return pItem != nullptr && pItem->checkState() == Qt::Checked;
}

void TScriptsWindow::FillFromTable() {
    ScriptFilesClear();
    // Adds the rows in table order, which sets up the match between row number and table index
    // that the handlers rely on.
    for (uint8_t i = 0; i < ScriptManager->ui8ScriptCount; i++) {
        ScriptFilesAdd(ScriptManager->ScriptTable[i]->sName, ScriptManager->ScriptTable[i]->bEnabled);
    }
}

void TScriptsWindow::Memo(const MemoLines &lines) {
    // Each line passes through LuaErrMemo and so gets a stamp of its own.
    for (const std::string &s : lines) LuaErrMemo(s.c_str());
}

// --- handlers ----------------------------------------------------------------

void TScriptsWindow::ScriptFilesClickCheck(QListWidgetItem *pItem) {
    const int iRow = ScriptFiles->row(pItem);
    if (iRow < 0) return;
    // Makes the ticked row the current one, so the buttons and the menu act on the script just
    // clicked.
    ScriptFiles->setCurrentRow(iRow);
    // Without a matching table entry the tick has no effect on any script.
    Script *pScript = ScriptsWindowLogic::EntryOfRow(iRow, RowName(iRow));
    if (pScript == nullptr) return;
    MemoLines memo;
    // The wanted state is read before the call, and pItem must not be used afterwards, since a
    // refresh deletes the old items. The result may differ from what was asked for, so the row is
    // then set to bTicked.
    const bool bTicked = ScriptsWindowLogic::Tick(pScript, pItem->checkState() == Qt::Checked, memo);
    // The start or the check may have changed the list (a refresh by a script): find the row again.
    TickScriptRow(pScript->sName, bTicked);
    Memo(memo);
}

// Moves the table entry and then its row by one place. Both steps are needed: with one alone, the
// two affected rows would stand for each other's scripts.
void TScriptsWindow::MoveSelected(const bool bUp) {
    const int iRow = Selected();
    if (iRow < 0 || ScriptsWindowLogic::EntryOfRow(iRow, RowName(iRow)) == nullptr) return;
    const int iTo = bUp ? iRow - 1 : iRow + 1;
    // The target is checked against the table as well as the list, because MoveScript takes the
    // row number as a table index.
    if (iTo < 0 || iTo >= ScriptFiles->count() || iTo >= int(ScriptManager->ui8ScriptCount)) return;
    ScriptManager->MoveScript(uint8_t(iRow), bUp);
    ScriptFilesMove(iRow, bUp);
}

void TScriptsWindow::LUAmoveUp() { MoveSelected(true); }
void TScriptsWindow::LUAmoveDown() { MoveSelected(false); }

void TScriptsWindow::LoadIntoEditor(const std::string &sPath, const std::string &sShownName) {
    std::string sData;
    // If reading fails, the editor and its remembered bytes stay as they were. sShownName serves
    // the messages alone: a bare name after a double click, the full path from the menu or the
    // dialog.
    if (!ScriptsWindowLogic::ReadFile(sPath, sData)) {
        LuaErrMemo(ScriptsWindowLogic::FileNotExistLine(sShownName, "!").c_str());
        return;
    }
    SetEditorBytes(sData);
    LuaErrMemo(ScriptsWindowLogic::LoadedLine(sShownName).c_str());
}

namespace {

// The document's text with every paragraph end as "\n"; unlike toPlainText it keeps the
// no-break space.
QString DocumentText(const QPlainTextEdit *pEdit) {
    QString s = pEdit->document()->toRawText();
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    // Shift+Enter in the editor makes a line separator instead of a new paragraph; it too has to
    // become a plain line end in the file.
    s.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return s;
}

}  // namespace

// The shown text is read back from the editor after it is set, not taken from sData, because the
// editor turns line ends into paragraphs. EditorBytes can then compare like with like.
void TScriptsWindow::SetEditorBytes(const std::string &sData) {
    LUAscript->setPlainText(FromHub(sData));
    sLoadedBytes = sData;
    sLoadedShown = DocumentText(LUAscript);
    // A single CR LF anywhere marks the whole file, so edited text from a file with mixed line
    // ends is written with CR LF throughout.
    bLoadedCrLf = sData.find("\r\n") != std::string::npos;
}

std::string TScriptsWindow::EditorBytes() const {
    const QString sNow = DocumentText(LUAscript);
    // Unchanged text returns the original bytes, which keeps mixed line ends and anything the
    // conversion to and from QString would alter. A null sLoadedShown means that nothing is
    // loaded, and the comparison is skipped.
    if (!sLoadedShown.isNull() && sNow == sLoadedShown) return sLoadedBytes;
    std::string sData = ToHubString(sNow);
    if (!bLoadedCrLf) return sData;
    std::string sOut;
    // Room for one added CR per 16 bytes, so 1600 bytes reserve 1700. This is an estimate; the
    // string still grows if the lines are shorter.
    sOut.reserve(sData.size() + sData.size() / 16);
    for (size_t i = 0; i < sData.size(); i++) {
        // Puts a CR before each LF that lacks one: "a\nb" becomes "a\r\nb", while an existing
        // "\r\n" is left as it is.
        if (sData[i] == '\n' && (i == 0 || sData[i - 1] != '\r')) sOut += '\r';
        sOut += sData[i];
    }
    return sOut;
}

void TScriptsWindow::ScriptFilesDblClick() {
    const int iRow = Selected();
    if (iRow < 0) return;
    const std::string sName = RowName(iRow);
    // The name is about to be joined to the script folder, so a row whose name is not a plain
    // script name is ignored.
    if (!ScriptsWindowLogic::IsPlainScriptName(sName)) return;
    // Joined without a separator, so sScriptPath has to end with one.
    const std::string sPath = std::string(sScriptPath.c_str()) + sName;
    if (!IsExistingFile(sPath.c_str())) {
        LuaErrMemo(ScriptsWindowLogic::NotExistLine(sName).c_str());
        return;
    }
    LoadIntoEditor(sPath, sName);
}

void TScriptsWindow::LUAloadClick() {
    const QString sFile = Prompt().OpenFileName(this, QStringLiteral("Load script"), Path(sScriptPath.c_str()),
                                                QStringLiteral("Quivan Scripts (*.lua)"));
    // An empty name means that no file was chosen.
    if (sFile.isEmpty()) return;
    const std::string sPath = ToHubString(sFile);
    if (!IsExistingFile(sPath.c_str())) {
        LuaErrMemo(ScriptsWindowLogic::FileNotExistLine(sPath, "!").c_str());
        return;
    }
    LoadIntoEditor(sPath, sPath);
}

void TScriptsWindow::LUAsaveClick() {
    const QString sFile = Prompt().SaveFileName(this, QStringLiteral("Save script"), Path(sScriptPath.c_str()),
                                                QStringLiteral("Quivan Script (*.lua)"), QStringLiteral("lua"));
    if (sFile.isEmpty()) return;
    const std::string sPath = ToHubString(sFile);
    // Writes whatever EditorBytes yields and reports failure alone; the menu's save also confirms
    // success. The remembered bytes are not renewed, so later saves still compare with the text as
    // it was loaded.
    if (!ScriptsWindowLogic::WriteFile(sPath, EditorBytes())) {
        LuaErrMemo(ScriptsWindowLogic::SavingFailedLine(sPath).c_str());
    }
}

// Shows the check's messages in the memo and returns its verdict. pScript may be null, as it is
// when the editor's text is checked.
bool TScriptsWindow::CheckScript(const Script *pScript, const std::string &sText) {
    MemoLines memo;
    const bool bOk = ScriptsWindowLogic::CheckScript(pScript, sText, memo);
    Memo(memo);
    return bOk;
}

// The text in the editor is tied to no table entry, hence the null script.
void TScriptsWindow::LUAcheckClick() { CheckScript(nullptr, EditorBytes()); }

void TScriptsWindow::LUArstClick() { ScriptManager->RestartScripting(); }

void TScriptsWindow::RefreshScripts() {
    // The rows go first because they stand for table indexes that the next two calls may shift.
    // They return once the table is settled.
    ScriptFilesClear();
    ScriptManager->PruneMissing();
    ScriptManager->ScanScriptFolder();
    FillFromTable();
    UpdateMoveButtons();
}

void TScriptsWindow::OnScriptCls() {
    LUAscript->clear();
    // The remembered file is forgotten along with the text. Otherwise a new script typed into the
    // empty editor would take over the CR LF line ends of the last file.
    sLoadedBytes.clear();
    sLoadedShown = QString();
    bLoadedCrLf = false;
}
void TScriptsWindow::OnScriptErrCls() { LUAerr->clear(); }

void TScriptsWindow::ScriptFilesPopupPopup() {
    const int iRow = Selected();
    // With no selection iRow is -1 and the name is empty; PopupFor is told so through its first
    // argument.
    const ScriptsWindowLogic::Popup p = ScriptsWindowLogic::PopupFor(iRow >= 0, RowName(iRow));
    MenuScriptLoad->setText(NoMnemonic(FromHub(p.sLoad)));
    MenuSaveScript->setText(NoMnemonic(FromHub(p.sSave)));
    MenuScriptExLoad->setEnabled(p.bItemsEnabled);
    MenuScriptLoad->setEnabled(p.bItemsEnabled);
    MenuSaveScript->setEnabled(p.bItemsEnabled);
    // Delete stays enabled even without a selection; OnMenuDeleteScript checks the row itself and
    // returns.
    MenuScriptDelete->setEnabled(true);
}

// Builds the path of the selected script for the menu handlers. On false sPath is left untouched,
// so callers must test the result before using it.
bool TScriptsWindow::SelectedScriptPath(std::string &sPath) const {
    const int iRow = Selected();
    if (iRow < 0) return false;
    const std::string sName = RowName(iRow);
    if (!ScriptsWindowLogic::IsPlainScriptName(sName)) return false;
    sPath = std::string(sScriptPath.c_str()) + sName;
    return true;
}

void TScriptsWindow::OnMenuExLoadScript() {
    std::string sPath;
    if (!SelectedScriptPath(sPath)) return;
    // The row may outlive its file, as the list is compared with the folder just at opening and on
    // a refresh.
    if (!IsExistingFile(sPath.c_str())) {
        LuaErrMemo(ScriptsWindowLogic::FileNotExistLine(sPath, " !").c_str());
        return;
    }
    OpenLocalFile(FromHub(sPath));
}

void TScriptsWindow::OnMenuLoadScript() {
    std::string sPath;
    if (!SelectedScriptPath(sPath)) return;
    if (!IsExistingFile(sPath.c_str())) {
        LuaErrMemo(ScriptsWindowLogic::FileNotExistLine(sPath, " !").c_str());
        return;
    }
    LoadIntoEditor(sPath, sPath);
}

void TScriptsWindow::OnMenuSaveScript() {
    std::string sPath;
    if (!SelectedScriptPath(sPath)) return;
    // Saves the editor's text over the selected script, whichever file that text was loaded from.
    if (!ScriptsWindowLogic::WriteFile(sPath, EditorBytes())) {
        LuaErrMemo(ScriptsWindowLogic::SavingFailedLine(sPath).c_str());
        return;
    }
    LuaErrMemo(ScriptsWindowLogic::SavedLine(sPath).c_str());
}

void TScriptsWindow::OnMenuDeleteScript() {
    const int iRow = Selected();
    if (iRow < 0) return;
    const std::string sName = RowName(iRow);
    if (!ScriptsWindowLogic::IsPlainScriptName(sName)) return;
    // Tested before asking, so the user is not questioned about a row that has no script behind
    // it.
    if (ScriptsWindowLogic::EntryOfRow(iRow, sName) == nullptr) return;
    if (!AskYesNo(this, Lan(LAN_AreYouSure) + " ?")) return;
    // The question ran an event loop: take the row's entry again.
    const int iNow = ScriptFilesFind(sName.c_str());
    // The script is looked up by name because its number may have changed: if an earlier row went
    // while the question was open, row 3 is now row 2.
    if (iNow < 0 || ScriptsWindowLogic::EntryOfRow(iNow, RowName(iNow)) == nullptr) return;
    // The row number serves as the table index, which the EntryOfRow test just confirmed.
    ScriptManager->RemoveScriptFile(uint8_t(iNow));
    // A script whose call is in progress stays until it has stopped; so does its row.
    if (ScriptsWindowLogic::EntryOfRow(iNow, sName) != nullptr) return;
    const QSignalBlocker block(ScriptFiles);
    // The table entry has already gone, so the row follows to keep the later rows matched with
    // their entries. takeItem gives up ownership, hence the delete.
    delete ScriptFiles->takeItem(iNow);
    // The signal block also silenced currentRowChanged, so the buttons are set for the new
    // selection and count here.
    UpdateMoveButtons();
}

void OpenScriptsForm(QWidget *pOwner) {
    OpenModeless(ScriptsForm, "ScriptsForm", [pOwner] { return new TScriptsWindow(pOwner); });
}
