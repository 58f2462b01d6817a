// The operator windows as the core sees them.
//
// Each window exists at most once; its instance pointer is null while it is closed, and every
// caller tests the pointer before it touches the window (a modeless window frees itself when
// closed and clears its pointer). The headless hub opens no window, so all pointers stay null.
// The classes hold exactly what the core calls; the window program's forms implement them
// (gui/Frmhub.h for the main window), each setting its pointer in its constructor and clearing it
// in its destructor.
//
// What the operator is shown without a window (message boxes, the status text) goes through the
// OperatorPort, which always exists: headless it writes to stderr (message boxes also to
// logs/system.log); the Qt program installs its own; tests install a recorder.
// Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>

class string;
struct User;
struct ProfileItem;
struct RegUser;

// The main window.
class ThubForm {
public:
    virtual ~ThubForm() = default;
    virtual void SetStatusText(const char *sText) = 0;          // StatusValue
    virtual void SetStartButtonCaption(const char *sText) = 0;  // ButtonStart
    virtual void SetStartButtonEnabled(bool bEnabled) = 0;
    virtual void SetStatisticsVisible(bool bVisible) = 0;       // the fourteen statistic labels
    virtual void GuiTimerProc() = 0;                            // every second while serving
    virtual void UpdateTrayIcon() = 0;
    virtual void UpdateTitle() = 0;
    virtual void UpdateLanguage() = 0;
    virtual void MinimizeApp() = 0;                             // WM_MINIMIZE_APP
    virtual void ButtonScriptsClick() = 0;                      // opens or focuses the Scripts window
};

// The users and chat window.
class TUsersChatForm {
public:
    virtual ~TUsersChatForm() = default;
    virtual bool CmdTrace() const = 0;      // trace received commands
    virtual bool ChatTrace() const = 0;     // trace main chat
    virtual bool UsersAutoUpd() const = 0;  // keep userList up to date
    // userList: add unless there already; remove the first equal item; clear.
    virtual void UserListAdd(const char *sNick) = 0;
    virtual void UserListRemove(const char *sNick) = 0;
    virtual void UserListClear() = 0;
    // Appends "[hh:mm] " + text as a new line of the command trace.
    virtual void Memo(const string &sText) = 0;
    // Appends a received main-chat line to the chat trace.
    virtual void ChatMemo(const char *sLine, size_t szLen) = 0;
    virtual void UpdateLanguage() = 0;
};

// The scripts window.
class TScriptsForm {
public:
    virtual ~TScriptsForm() = default;
    // ScriptFiles: one row per script file; find by text, tick/untick, append.
    virtual int ScriptFilesFind(const char *sName) const = 0;  // -1 when absent
    virtual void ScriptFilesSetChecked(int iRow, bool bChecked) = 0;
    virtual void ScriptFilesAdd(const char *sName, bool bChecked) = 0;
    virtual void ScriptFilesClear() = 0;
    virtual int ScriptFilesCount() const = 0;
    // Moves a row one place up or down; the selection stays on the script it was on.
    virtual void ScriptFilesMove(int iRow, bool bUp) = 0;
    // Enables the move buttons for the selected row (none selected: both off).
    virtual void UpdateMoveButtons() = 0;
    virtual void SetRestartEnabled(bool bEnabled) = 0;  // LUArst
    virtual void LuaErrMemo(const char *sText) = 0;
    virtual void LuaErrClear() = 0;
};

// The script-memory window.
class TScriptMemoryForm {
public:
    virtual ~TScriptMemoryForm() = default;
    // Row iRow shows the script and its kilobytes; a row beyond the last is appended.
    virtual void SetRow(int iRow, const char *sScriptName, int32_t i32KB) = 0;
    virtual void RemoveRow(const char *sScriptName) = 0;  // the row of that caption
    virtual void Clear() = 0;
    virtual void UpdateLanguage() = 0;
};

// The registered-users window.
class TRegsForm {
public:
    virtual ~TRegsForm() = default;
    // RegList: one row per registration (caption the nick, data the registration).
    virtual void RegListAdd(RegUser *pReg) = 0;
    // The registration's nick, password or profile changed (the window never gets a password).
    virtual void RegListChanged(RegUser *pReg) = 0;
    virtual void RegListRemove(const char *sNick) = 0;  // caption compared ignoring case
    virtual void UpdateLanguage() = 0;
};

// The profile window.
class TProfileManForm {
public:
    virtual ~TProfileManForm() = default;
    virtual void AddProfileItem(ProfileItem *pProfile) = 0;
    virtual void RemoveProfileItem(uint16_t ui16Profile) = 0;
    virtual void SetPermissionCheck(uint16_t ui16Profile, uint16_t ui16Right, bool bValue) = 0;
    virtual void RenameProfile(uint16_t ui16Profile, const char *sName) = 0;  // ProfList row
    // The store swapped profiles a and b, the one selected at a now being at b.
    virtual void MoveProfileItem(uint16_t ui16From, uint16_t ui16To) = 0;
    virtual void UpdateLanguage() = 0;
};

// Windows the core only tells about a language change.
class TLanguageForm {
public:
    virtual ~TLanguageForm() = default;
    virtual void UpdateLanguage() = 0;
};

// The user info window, docked at the right edge of its owner.
class TinfoForm : public TLanguageForm {
public:
    virtual void AlignToOwner() = 0;  // docks it again (its owner moved)
};

inline ThubForm *hubForm = nullptr;
inline TUsersChatForm *UsersChatForm = nullptr;
inline TScriptsForm *ScriptsForm = nullptr;
inline TScriptMemoryForm *ScriptMemoryForm = nullptr;
inline TRegsForm *RegsForm = nullptr;
inline TProfileManForm *ProfileManForm = nullptr;
inline TLanguageForm *BansForm = nullptr;
inline TinfoForm *infoForm = nullptr;
inline TLanguageForm *newUserForm = nullptr;
inline TLanguageForm *RangeBansForm = nullptr;

// Ticks or unticks the Scripts window's row of that script, when the window is open and has it.
inline void TickScriptRow(const char *sName, const bool bTicked) {
    if (ScriptsForm == nullptr) return;
    const int iRow = ScriptsForm->ScriptFilesFind(sName);
    if (iRow >= 0) ScriptsForm->ScriptFilesSetChecked(iRow, bTicked);
}

// What the operator sees without a window. Never null.
class OperatorPort {
public:
    virtual ~OperatorPort() = default;
    // A message box with the error icon.
    virtual void ErrorBox(const char *sCaption, const char *sText) = 0;
    // The main window's status text, when there is no main window.
    virtual void Status(const char *sText) = 0;
    // Opens the Scripts window, or focuses it when open (the main window's Scripts button).
    // Headless there is no window: nothing happens.
    virtual void OpenScriptsWindow() {}
};

OperatorPort &Operator();
// Installs a port (tests, the Qt program); null restores the headless one.
void SetOperatorPort(OperatorPort *pPort);

// The main window's status text: on the window when open, else on the operator port.
void SetStatusText(const char *sText);
// Opens or focuses the Scripts window through the operator port.
void OpenScriptsWindow();

// What the start button does: stop while serving, else start (a failed start shows "Ready.").
void StartButtonClick();
// The main window's close after the operator confirmed it (a signal closes without asking):
// while serving, the close follows the stop; otherwise the program closes at once.
void MainWindowClose();
