// The users and chat window: the nicks of the logged-in users with a popup to show, kick, ban or
// register a user, the admin's main-chat line, and a trace memo of the window's own lines, the
// connection counts and, when ticked, every received command and every main-chat line.
//
// The nick list is a list model kept sorted ignoring case (binary insert and remove), shown in a
// list view of uniform rows. The trace is bounded: the port's Memo and ChatMemo only put the
// timed line into a queue of at most 10,000 lines; the memo takes the queue in one insert at most
// every 100 ms and keeps its newest 10,000 lines. Rules in gui/Tuserschatformlogic.h.
// UsersChatForm points at the window while it exists; it frees itself when closed.
// Window thread only.
#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "gui/Guiport.h"
#include "gui/Tuserschatformlogic.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The nicks, sorted ignoring case, each once.
class NickListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit NickListModel(QObject *pParent);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void Add(const std::string &sNick);     // unless there already
    void Remove(const std::string &sNick);  // the equal one, ignoring case
    void Clear();
    void Reset(std::vector<std::string> nicks);  // sorted and unique already
    const std::string &At(int iRow) const { return nicks_[size_t(iRow)]; }
    const std::vector<std::string> &Nicks() const { return nicks_; }

private:
    // The first row not ordered before sNick.
    size_t LowerBound(const std::string &sNick) const;

    std::vector<std::string> nicks_;
};

class TUsersChatWindow : public QWidget, public TUsersChatForm {
    Q_OBJECT
public:
    explicit TUsersChatWindow(QWidget *pOwner);
    ~TUsersChatWindow() override;

    // The port.
    bool CmdTrace() const override;
    bool ChatTrace() const override;
    bool UsersAutoUpd() const override;
    void UserListAdd(const char *sNick) override;
    void UserListRemove(const char *sNick) override;
    void UserListClear() override;
    void Memo(const string &sText) override;
    void ChatMemo(const char *sLine, size_t szLen) override;
    void UpdateLanguage() override;

    // Handlers.
    void UserListUpdateClick();
    void UserPopupPopup();
    void userListClick();
    void OnUserInfoClick();
    void OnKickUserClick();
    void OnBanUserClick();
    void OnOPUserClick();
    void OnChatClsClick();
    void OnChatKeyPress();  // Enter in the chat line

    // Moves the waiting trace lines into the memo (the 100 ms timer's work).
    virtual void FlushTrace();

    // The selected nick, if any; selecting a nick's row.
    std::optional<std::string> SelectedNick() const;
    void Select(const std::string &sNick);

    QLabel *AdminChatTxt;
    QCheckBox *ChatTraceBox, *CmdTraceBox, *UsersAutoUpdBox;
    QPushButton *UserListUpdate, *ButtonCls;
    QListView *userList;
    NickListModel *Model;
    QPlainTextEdit *Memo1;
    QLineEdit *Chat;
    QMenu *UserPopup;
    QAction *Info, *Kick, *Banuser, *Opuser;
    UsersChatLogic::TraceQueue Pending;

private:
    // A line of the window's own, shown at once.
    void OwnLine(const std::string &sText);
    void KickOrBanSelected(bool bBan);
    void Queue(const char *sText, size_t szLen);

    UsersChatLogic::TimePrefix Time;
    UsersChatLogic::PopupItems Popup;
    QTimer *FlushTimer;
    bool bMemoAtEnd = true;  // the memo shows its last line and follows new ones
};

// The main window's opener: focuses an open window, else creates and shows it.
void OpenUsersChatForm(QWidget *pOwner);
