#include "gui/Tuserschatform.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

#include "foundation/Hashregmanager.h"
#include "foundation/Qvstring.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"
#include "gui/Prompter.h"
#include "gui/Tinfoform.h"
#include "gui/Tnewuserform.h"
#include "server/Servermanager.h"
#include "server/User.h"

using namespace UsersChatLogic;

// --- nicks -------------------------------------------------------------------

NickListModel::NickListModel(QObject *pParent) : QAbstractListModel(pParent) {}

int NickListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(nicks_.size()); }

QVariant NickListModel::data(const QModelIndex &index, const int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
    return FromHub(nicks_[size_t(index.row())]);
}

size_t NickListModel::LowerBound(const std::string &sNick) const {
    return size_t(std::lower_bound(nicks_.begin(), nicks_.end(), sNick,
                                   [](const std::string &a, const std::string &b) { return CompareNicks(a, b) < 0; }) -
                  nicks_.begin());
}

void NickListModel::Add(const std::string &sNick) {
    const size_t szAt = LowerBound(sNick);
    if (szAt < nicks_.size() && CompareNicks(nicks_[szAt], sNick) == 0) return;
    beginInsertRows(QModelIndex(), int(szAt), int(szAt));
    nicks_.insert(nicks_.begin() + long(szAt), sNick);
    endInsertRows();
}

void NickListModel::Remove(const std::string &sNick) {
    const size_t szAt = LowerBound(sNick);
    if (szAt >= nicks_.size() || CompareNicks(nicks_[szAt], sNick) != 0) return;
    beginRemoveRows(QModelIndex(), int(szAt), int(szAt));
    nicks_.erase(nicks_.begin() + long(szAt));
    endRemoveRows();
}

void NickListModel::Clear() { Reset({}); }

void NickListModel::Reset(std::vector<std::string> nicks) {
    beginResetModel();
    nicks_ = std::move(nicks);
    endResetModel();
}

// --- window ------------------------------------------------------------------

namespace {
constexpr int LIST_WIDTH = 200;
}

TUsersChatWindow::TUsersChatWindow(QWidget *pOwner) : QWidget(pOwner, Qt::Window) {
    UsersChatForm = this;

    AdminChatTxt = new QLabel(this);
    AdminChatTxt->setTextFormat(Qt::PlainText);
    ChatTraceBox = new QCheckBox(this);
    CmdTraceBox = new QCheckBox(this);
    UsersAutoUpdBox = new QCheckBox(this);
    UserListUpdate = new QPushButton(this);
    ButtonCls = new QPushButton(this);

    Model = new NickListModel(this);
    userList = new QListView(this);
    userList->setModel(Model);
    userList->setUniformItemSizes(true);
    userList->setSelectionMode(QAbstractItemView::SingleSelection);
    userList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    userList->setContextMenuPolicy(Qt::CustomContextMenu);
    userList->setFixedWidth(LIST_WIDTH);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setFocusPolicy(Qt::ClickFocus);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setMaximumBlockCount(int(TraceQueue::MAX_LINES));
    // At its end the memo follows new lines, also after a resize: a smaller window grows the
    // scroll range and would otherwise leave the view above the end.
    QScrollBar *pMemoBar = Memo1->verticalScrollBar();
    connect(pMemoBar, &QScrollBar::valueChanged, this, [this, pMemoBar](int iValue) {
        bMemoAtEnd = iValue == pMemoBar->maximum();
    });
    connect(pMemoBar, &QScrollBar::rangeChanged, this, [this, pMemoBar](int, int iMax) {
        if (bMemoAtEnd) pMemoBar->setValue(iMax);
    });
    Chat = new QLineEdit(this);

    UserPopup = new QMenu(this);
    Info = UserPopup->addAction(QString());
    Kick = UserPopup->addAction(QString());
    Banuser = UserPopup->addAction(QString());
    Opuser = UserPopup->addAction(QString());
    UserPopup->setDefaultAction(Info);
    for (QAction *a : {Info, Kick, Banuser, Opuser}) a->setEnabled(false);

    QHBoxLayout *pTop = new QHBoxLayout;
    pTop->addWidget(AdminChatTxt);
    pTop->addWidget(ChatTraceBox);
    pTop->addWidget(CmdTraceBox);
    pTop->addStretch(1);
    pTop->addWidget(ButtonCls);
    QWidget *pListHead = new QWidget(this);
    pListHead->setFixedWidth(LIST_WIDTH);
    QHBoxLayout *pListTop = new QHBoxLayout(pListHead);
    pListTop->setContentsMargins(0, 0, 0, 0);
    pListTop->addWidget(UsersAutoUpdBox);
    pListTop->addWidget(UserListUpdate);
    QGridLayout *pGrid = new QGridLayout(this);
    pGrid->addLayout(pTop, 0, 0);
    pGrid->addWidget(Memo1, 1, 0);
    pGrid->addWidget(Chat, 2, 0);
    pGrid->addWidget(pListHead, 0, 1);
    pGrid->addWidget(userList, 1, 1, 2, 1);
    pGrid->setRowStretch(1, 1);
    pGrid->setColumnStretch(0, 1);

    connect(UsersAutoUpdBox, &QCheckBox::toggled, this, [this](bool bOn) {
        if (bOn) UserListUpdateClick();  // OnUsersAutoUpdClick
    });
    connect(UserListUpdate, &QPushButton::clicked, this, &TUsersChatWindow::UserListUpdateClick);
    connect(ButtonCls, &QPushButton::clicked, this, &TUsersChatWindow::OnChatClsClick);
    connect(userList, &QListView::clicked, this, &TUsersChatWindow::userListClick);
    connect(userList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TUsersChatWindow::userListClick);
    connect(userList, &QListView::customContextMenuRequested, this, [this](const QPoint &pos) {
        UserPopupPopup();
        UserPopup->popup(userList->viewport()->mapToGlobal(pos));
    });
    connect(Info, &QAction::triggered, this, &TUsersChatWindow::OnUserInfoClick);
    connect(Kick, &QAction::triggered, this, &TUsersChatWindow::OnKickUserClick);
    connect(Banuser, &QAction::triggered, this, &TUsersChatWindow::OnBanUserClick);
    connect(Opuser, &QAction::triggered, this, &TUsersChatWindow::OnOPUserClick);
    connect(Chat, &QLineEdit::returnPressed, this, &TUsersChatWindow::OnChatKeyPress);
    // The separator of the protocol never enters the line, typed or pasted.
    connect(Chat, &QLineEdit::textChanged, this, [this](const QString &sText) {
        if (!sText.contains(QLatin1Char('|'))) return;
        const int iCursor = Chat->cursorPosition();
        const int iBefore = int(sText.left(iCursor).count(QLatin1Char('|')));
        QString sClean = sText;
        sClean.remove(QLatin1Char('|'));
        Chat->setText(sClean);
        Chat->setCursorPosition(iCursor - iBefore);
    });

    FlushTimer = new QTimer(this);
    FlushTimer->setInterval(100);
    connect(FlushTimer, &QTimer::timeout, this, [this] { FlushTrace(); });
    FlushTimer->start();

    setMinimumSize(612, 426);
    resize(612, 426);
    CenterOnOwner(this, pOwner);  // kept on the owner's screen
    UpdateLanguage();
}

TUsersChatWindow::~TUsersChatWindow() {
    if (UsersChatForm == this) UsersChatForm = nullptr;
}

void TUsersChatWindow::UpdateLanguage() {
    setWindowTitle(Lan(LAN_UsersChat));
    AdminChatTxt->setText(Lan(LAN_AdminChat));
    ChatTraceBox->setText(NoMnemonic(Lan(LAN_Chat)));
    CmdTraceBox->setText(NoMnemonic(Lan(LAN_CMDs)));
    UsersAutoUpdBox->setText(NoMnemonic(Lan(LAN_Auto)));
    UserListUpdate->setText(NoMnemonic(Lan(LAN_RefreshUserlist)));
    ButtonCls->setText(NoMnemonic(Lan(LAN_CLS)));
    // The list is as wide as its head needs for Auto and the refresh button's text.
    QWidget *pListHead = UserListUpdate->parentWidget();
    pListHead->setMinimumWidth(0);
    pListHead->setMaximumWidth(QWIDGETSIZE_MAX);
    const int iList = std::max(LIST_WIDTH, pListHead->sizeHint().width());
    pListHead->setFixedWidth(iList);
    userList->setFixedWidth(iList);
    Info->setText(NoMnemonic(Lan(LAN_UserInfo)));
    Kick->setText(NoMnemonic(Lan(LAN_KickUser)));
    Banuser->setText(NoMnemonic(Lan(LAN_BanUser)));
    Opuser->setText(NoMnemonic(Lan(LAN_OpUser)));
}

bool TUsersChatWindow::CmdTrace() const { return CmdTraceBox->isChecked(); }
bool TUsersChatWindow::ChatTrace() const { return ChatTraceBox->isChecked(); }
bool TUsersChatWindow::UsersAutoUpd() const { return UsersAutoUpdBox->isChecked(); }

void TUsersChatWindow::UserListAdd(const char *sNick) { Model->Add(sNick); }
void TUsersChatWindow::UserListRemove(const char *sNick) { Model->Remove(sNick); }
void TUsersChatWindow::UserListClear() { Model->Clear(); }

void TUsersChatWindow::Queue(const char *sText, const size_t szLen) {
    const std::string &sPrefix = Time.At(time(nullptr));
    std::string sLine;
    sLine.reserve(sPrefix.size() + szLen);
    sLine.append(sPrefix).append(sText, szLen);
    Pending.Push(std::move(sLine));
}

void TUsersChatWindow::Memo(const string &sText) { Queue(sText.c_str(), sText.size()); }

void TUsersChatWindow::ChatMemo(const char *sLine, const size_t szLen) { Queue(sLine, szLen); }

void TUsersChatWindow::OwnLine(const std::string &sText) {
    Queue(sText.data(), sText.size());
    FlushTrace();
}

void TUsersChatWindow::FlushTrace() {
    if (Pending.Empty()) return;
    // A full queue replaces the whole memo: set at once, not appended and trimmed line by line.
    const bool bReplace = Pending.Size() >= TraceQueue::MAX_LINES;
    const std::deque<std::string> lines = Pending.Take();
    size_t szChars = 0;
    for (const std::string &s : lines) szChars += s.size() + 1;
    QString sText;
    sText.reserve(qsizetype(szChars));
    for (size_t i = 0; i < lines.size(); i++) {
        if (i != 0) sText += QLatin1Char('\n');
        sText += FromHub(lines[i]);
    }
    if (bReplace) {
        Memo1->setPlainText(sText);
        Memo1->moveCursor(QTextCursor::End);
        Memo1->ensureCursorVisible();
    } else {
        // Room first: the oldest lines go in one removal, the new ones in one insert.
        QTextDocument *pDoc = Memo1->document();
        const int iExcess = pDoc->blockCount() + int(lines.size()) - int(TraceQueue::MAX_LINES);
        if (iExcess > 0) {
            QTextCursor cut(pDoc);
            cut.setPosition(0);
            cut.setPosition(pDoc->findBlockByNumber(iExcess).position(), QTextCursor::KeepAnchor);
            cut.removeSelectedText();
        }
        Memo1->appendPlainText(sText);
    }
}

std::optional<std::string> TUsersChatWindow::SelectedNick() const {
    const QModelIndexList rows = userList->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return Model->At(rows.first().row());
}

void TUsersChatWindow::Select(const std::string &sNick) {
    const std::vector<std::string> &nicks = Model->Nicks();
    for (size_t i = 0; i < nicks.size(); i++) {
        if (CompareNicks(nicks[i], sNick) == 0) {
            userList->setCurrentIndex(Model->index(int(i)));
            return;
        }
    }
}

void TUsersChatWindow::UserListUpdateClick() {
    Counts counts;
    if (bServing) {
        std::vector<std::string> nicks;
        counts = CountUsers(&nicks);
        Model->Reset(std::move(nicks));
    }
    OwnLine(CountsLine(counts));
}

void TUsersChatWindow::UserPopupPopup() {
    const std::optional<std::string> sNick = SelectedNick();
    Popup = PopupFor(sNick ? &*sNick : nullptr, Popup);
    Info->setEnabled(Popup.bInfo);
    Kick->setEnabled(Popup.bKick);
    Banuser->setEnabled(Popup.bBan);
    Opuser->setEnabled(Popup.bOp);
}

void TUsersChatWindow::userListClick() {
    TinfoWindow *pInfo = dynamic_cast<TinfoWindow *>(infoForm);
    if (pInfo == nullptr || !pInfo->isVisible()) return;
    const std::optional<std::string> sNick = SelectedNick();
    if (!sNick) return;
    if (User *u = OnlineUser(*sNick)) pInfo->ShowUserInfo(u);
}

void TUsersChatWindow::OnUserInfoClick() {
    TinfoWindow *pInfo = dynamic_cast<TinfoWindow *>(infoForm);
    if (pInfo != nullptr && pInfo->isVisible()) {
        pInfo->close();
        return;
    }
    const std::optional<std::string> sNick = SelectedNick();
    if (!sNick) return;
    User *u = OnlineUser(*sNick);
    if (u == nullptr) return;
    if (pInfo == nullptr) pInfo = CreateWindowOrDie("infoForm", [this] { return new TinfoWindow(this); });
    pInfo->ShowUserInfo(u);
    pInfo->show();
}

void TUsersChatWindow::KickOrBanSelected(const bool bBan) {
    const std::optional<std::string> sNick = SelectedNick();
    if (!sNick) {
        OwnLine(ToHubString(Lan(LAN_SelectUser) + QLatin1Char('!')));
        return;
    }
    if (OnlineUser(*sNick) == nullptr) return;
    QString sReason;
    if (!Prompt().InputBox(this, Lan(bBan ? LAN_Ban : LAN_Kick) + QLatin1Char(' ') + FromHub(*sNick),
                           Lan(LAN_Reason) + QLatin1Char(':'), sReason)) {
        return;
    }
    // The box ran the hub meanwhile: the user may have left.
    User *u = OnlineUser(*sNick);
    if (u == nullptr) return;
    KickOrBan(u, ToHubString(sReason), bBan);
}

void TUsersChatWindow::OnKickUserClick() { KickOrBanSelected(false); }

void TUsersChatWindow::OnBanUserClick() { KickOrBanSelected(true); }

void TUsersChatWindow::OnOPUserClick() {
    const std::optional<std::string> sNick = SelectedNick();
    if (!sNick) return;
    if (hashRegManager != nullptr && hashRegManager->Find(sNick->c_str(), sNick->size()) != nullptr) {
        ShowWarning(this, Lan(LAN_Note), Lan(LAN_UserIsAlredyReg));
        return;
    }
    RunNewUserForm(this, nullptr, FromHub(*sNick));
}

void TUsersChatWindow::OnChatClsClick() {
    Pending.Take();
    Memo1->clear();
}

void TUsersChatWindow::OnChatKeyPress() {
    const std::string sLine = AdminChat(ToHubString(Chat->text()));
    if (sLine.empty()) return;
    OwnLine(sLine);
    Chat->clear();
}

void OpenUsersChatForm(QWidget *pOwner) {
    OpenModeless(UsersChatForm, "UsersChatForm", [pOwner] { return new TUsersChatWindow(pOwner); });
}
