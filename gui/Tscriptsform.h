// The Scripts window: the script list in table order (ticked = enabled) with the move, restart
// and refresh buttons, a plain-text editor with load, save and a syntax check, and the memo of
// the hub's messages about scripts.
//
// Modeless, at most one (ScriptsForm while it exists), freed when closed. Its texts are taken
// once, when it is created: it does not follow a later language change.
//  - Row i stands for table entry i; an action on a row whose entry is gone (or holds another
//    name) does nothing.
//  - A tick acts on the row whose box changed, which is then selected. Rows filled or ticked by
//    code (the port) never act.
//  - The file actions of a row act only on a plain file name of the scripts folder; the load and
//    save dialogs take whatever file the operator picks.
//  - Files go into the editor byte for byte through the windows-1252 converter, line ends
//    included, so a file loaded and saved unchanged keeps its bytes.
// Window thread only.
#pragma once

#include <QWidget>

#include <string>

#include "gui/Guiport.h"
#include "gui/Tscriptsformlogic.h"

class QAction;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;

class TScriptsWindow : public QWidget, public TScriptsForm {
    Q_OBJECT
public:
    explicit TScriptsWindow(QWidget *pOwner);
    ~TScriptsWindow() override;

    // The port.
    int ScriptFilesFind(const char *sName) const override;
    void ScriptFilesSetChecked(int iRow, bool bChecked) override;
    void ScriptFilesAdd(const char *sName, bool bChecked) override;
    void ScriptFilesClear() override;
    int ScriptFilesCount() const override;
    void ScriptFilesMove(int iRow, bool bUp) override;
    void SetRestartEnabled(bool bEnabled) override;
    void LuaErrMemo(const char *sText) override;
    void LuaErrClear() override;
    void UpdateMoveButtons() override;

    // The handlers.
    void ScriptFilesClickCheck(QListWidgetItem *pItem);
    void LUAmoveUp();
    void LUAmoveDown();
    void ScriptFilesDblClick();
    void LUAloadClick();
    void LUAsaveClick();
    void LUAcheckClick();
    void LUArstClick();
    void RefreshScripts();
    void OnScriptCls();
    void OnScriptErrCls();
    void ScriptFilesPopupPopup();  // sets the items' texts and states for the selection
    void OnMenuExLoadScript();
    void OnMenuLoadScript();
    void OnMenuSaveScript();
    void OnMenuDeleteScript();
    bool CheckScript(const Script *pScript, const std::string &sText);

    // The selected row (-1 none), the text of a row in hub bytes, the rows as (name, ticked).
    int Selected() const;
    std::string RowName(int iRow) const;
    bool RowTicked(int iRow) const;

    QWidget *Panel1, *Panel2;
    QListWidget *ScriptFiles;
    QPushButton *LUAup, *LUAdown, *LUAcheck, *LUArst, *LUAload, *LUAsave, *ButtonRefresh;
    QPlainTextEdit *LUAscript, *LUAerr;
    QSplitter *Splitter2;
    QPushButton *ButtonScriptCls, *ButtonLuaErrCls;
    QMenu *ScriptFilesPopupMenu;
    QAction *MenuScriptExLoad, *MenuScriptLoad, *MenuSaveScript, *MenuScriptDelete;

private:
    void FillFromTable();
    void Memo(const MemoLines &lines);
    void MoveSelected(bool bUp);
    // The plain file path of the selected row into sPath; false (nothing to do) otherwise.
    bool SelectedScriptPath(std::string &sPath) const;
    void LoadIntoEditor(const std::string &sPath, const std::string &sShownName);

public:
    // The editor's text as hub bytes, and a file's bytes put into it. The editor has one kind of
    // line end: a text unchanged since it was loaded gives back the loaded bytes; an edited one
    // gets the loaded file's line ends ("\r\n" when it had any, else "\n").
    std::string EditorBytes() const;
    void SetEditorBytes(const std::string &sData);

private:
    std::string sLoadedBytes;
    QString sLoadedShown;
    bool bLoadedCrLf = false;
};

// The main window's opener: focuses an open window, else creates and shows it.
void OpenScriptsForm(QWidget *pOwner);
