/*
 * Builds the settings dialog from tables and keeps its controls in step with a logic object that
 * holds the values. The constructor creates the controls, places them page by page from layout
 * strings and fills page 0; another page gets its texts and values when its tree node is first
 * chosen. Input goes from a control's signal through TakeInput to the logic, and values come back
 * through ShowValues, with bShowing raised so that they are not mistaken for input. Accept has the
 * logic apply the settings before closing, Discard just closes. The edit classes at the top send
 * typing and pasting through one filter function.
 */
#include "gui/Tsettingform.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <cstring>

#include "foundation/Settingmanager.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Prompter.h"
#include "gui/Tsettingformfilter.h"
#include "gui/Wraptexts.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Edits whose filter and typed-length limit hold for typing and for every way of pasting
// (shortcut, context menu, middle click, drop), while text set by code is taken whole.

// Inserts into a line edit what its filter and limit let through of sText.
void InsertFiltered(QLineEdit *pEdit, const SetFilter eFilter, const int iMaxLen, const QString &sText) {
    // insert() replaces the selection, so the filter is told how many characters are about to go:
    // of 9 characters with 4 selected, 5 remain.
    const QString sTaken = SettingFilterInsertion(eFilter, iMaxLen, pEdit->text(), static_cast<int>(pEdit->selectedText().size()), sText);
    // Inserting an empty string would still delete the selection, so a fully rejected text must
    // not reach insert().
    if (!sTaken.isEmpty()) {
        pEdit->insert(sTaken);
    }
}

// Handles a key press of a filtered line edit: a typed character or the paste shortcut.
// False when the key is none of those and takes its usual course.
bool FilteredKey(QLineEdit *pEdit, const SetFilter eFilter, const int iMaxLen, QKeyEvent *pEvent) {
    if (pEvent->matches(QKeySequence::Paste)) {
        if (!pEdit->isReadOnly()) {
            InsertFiltered(pEdit, eFilter, iMaxLen, QApplication::clipboard()->text(QClipboard::Clipboard));
        }
        // The shortcut counts as handled even on a read-only edit; passing it on would hand it to
        // Qt's own paste, which knows nothing of the filter.
        return true;
    }
    const QString sTyped = pEvent->text();
    // An empty text is not a sufficient test: Backspace can arrive with the text 0x08 and Delete
    // with 0x7F, and both have to reach the edit's own handler.
    if (sTyped.isEmpty() || sTyped.at(0).unicode() < 0x20 || sTyped.at(0).unicode() == 0x7F) {
        return false;   // Backspace, Delete, arrows, shortcuts
    }
    // Key combinations with Ctrl or Meta may carry a printable text and still be commands. Shift
    // and Alt are not in the mask, so a capital letter is filtered like a small one.
    if ((pEvent->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0) {
        return false;
    }
    InsertFiltered(pEdit, eFilter, iMaxLen, sTyped);
    return true;
}

// The edit's own menu, with Paste going through the filter.
void FilteredMenu(QLineEdit *pEdit, const SetFilter eFilter, const int iMaxLen, const QPoint &at) {
    // The caller owns the menu Qt returns here, hence the delete-on-close attribute set below.
    QMenu *pMenu = pEdit->createStandardContextMenu();
    for (QAction *pAction : pMenu->actions()) {
        // The menu's Paste is the action wired to the edit's paste().
        if (QObject::disconnect(pAction, SIGNAL(triggered()), pEdit, SLOT(paste()))) {
            // popup() returns at once and the action fires later, so the lambda copies its values.
            // Naming pEdit as the context ends the connection if the edit is destroyed first.
            QObject::connect(pAction, &QAction::triggered, pEdit, [=]() {
                InsertFiltered(pEdit, eFilter, iMaxLen, QApplication::clipboard()->text(QClipboard::Clipboard));
            });
        }
    }
    pMenu->setAttribute(Qt::WA_DeleteOnClose);
    pMenu->popup(at);
}

// Middle-click paste of the selection, filtered like any other.
class MiddlePasteFilter final : public QObject {
public:
    // The edit is the parent, so the filter object is freed with it and its pointer stays valid as
    // long as the edit exists.
    MiddlePasteFilter(QLineEdit *pEdit, const SetFilter eFilter, const int iMaxLen)
        : QObject(pEdit), pEdit(pEdit), eFilter(eFilter), iMaxLen(iMaxLen) {}

    bool eventFilter(QObject *, QEvent *pEvent) override {
        if (pEvent->type() != QEvent::MouseButtonRelease && pEvent->type() != QEvent::MouseButtonPress) {
            return false;
        }
        if (static_cast<QMouseEvent *>(pEvent)->button() != Qt::MiddleButton) {
            return false;
        }
        // The insertion waits for the release, and the press is swallowed too, so that the edit's
        // own middle-click handling sees neither half of the click. A read-only edit swallows both
        // without inserting.
        if (pEvent->type() == QEvent::MouseButtonRelease && !pEdit->isReadOnly()) {
            InsertFiltered(pEdit, eFilter, iMaxLen, QApplication::clipboard()->text(QClipboard::Selection));
        }
        return true;
    }

private:
    QLineEdit *pEdit;
    SetFilter eFilter;
    int iMaxLen;
};

class FilteredLineEdit final : public QLineEdit {
public:
    // The limit is kept here rather than given to setMaxLength, because QLineEdit would then also
    // cut texts set by code.
    FilteredLineEdit(const SetFilter eFilter, const int iMaxLen) : eFilter(eFilter), iMaxLen(iMaxLen) {
        // A drop would put text into the edit without passing the filter, so drops are refused.
        setAcceptDrops(false);
        installEventFilter(new MiddlePasteFilter(this, eFilter, iMaxLen));
    }

protected:
    // Keys that FilteredKey declines, such as the arrows and Backspace, must go to the base class
    // or the edit would stop reacting to them.
    void keyPressEvent(QKeyEvent *pEvent) override {
        if (!FilteredKey(this, eFilter, iMaxLen, pEvent)) {
            QLineEdit::keyPressEvent(pEvent);
        }
    }
    void contextMenuEvent(QContextMenuEvent *pEvent) override { FilteredMenu(this, eFilter, iMaxLen, pEvent->globalPos()); }

private:
    SetFilter eFilter;
    int iMaxLen;
};

// An up-down with its edit: digits only, within the edit's limit when typed; the arrows and
// code may show any number of the range (a 2-character edit shows 100 and 1000 whole).
class FilteredSpinBox final : public QSpinBox {
public:
    explicit FilteredSpinBox(const int iMaxLen) : iMaxLen(iMaxLen) {
        // Keeps 1000 as four plain digits, without a separator in the text.
        setGroupSeparatorShown(false);
        lineEdit()->setAcceptDrops(false);
        // Mouse clicks in the number land on the inner line edit, so the middle-click filter and
        // the drop setting belong there, while keys and the context menu are handled by the spin
        // box's own overrides.
        lineEdit()->installEventFilter(new MiddlePasteFilter(lineEdit(), SetFilter::NumberOnly, iMaxLen));
    }

protected:
    void keyPressEvent(QKeyEvent *pEvent) override {
        if (!FilteredKey(lineEdit(), SetFilter::NumberOnly, iMaxLen, pEvent)) {
            // The Up and Down keys carry no text, so they come through here and step the value
            // within the range, past the typed-length limit.
            QSpinBox::keyPressEvent(pEvent);
        }
    }
    void contextMenuEvent(QContextMenuEvent *pEvent) override {
        FilteredMenu(lineEdit(), SetFilter::NumberOnly, iMaxLen, pEvent->globalPos());
    }

private:
    int iMaxLen;
};

// The MOTD memo: "|" never reaches it, and it holds at most its limit of typed characters.
class FilteredMemo final : public QPlainTextEdit {
public:
    explicit FilteredMemo(const int iMaxLen) : iMaxLen(iMaxLen) { setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); }

protected:
    void keyPressEvent(QKeyEvent *pEvent) override {
        const QString sTyped = pEvent->text();
        // Applies the tests of FilteredKey, which can't be used here because it takes a QLineEdit.
        // The paste shortcut is let past on purpose.
        if (!pEvent->matches(QKeySequence::Paste) && !sTyped.isEmpty() && sTyped.at(0).unicode() >= 0x20 &&
            sTyped.at(0).unicode() != 0x7F && (pEvent->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) == 0) {
            const QString sTaken = Taken(sTyped);
            // When nothing is let through, the text and the selection stay as they are.
            if (!sTaken.isEmpty()) {
                textCursor().insertText(sTaken);
            }
            return;
        }
        // Return carries a control character as its text and so skips the branch above. It is
        // tried as one line break: if the limit leaves no room the key is swallowed, else the base
        // class inserts the break.
        if ((pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) && Taken(QStringLiteral("\n")).isEmpty()) {
            return;
        }
        QPlainTextEdit::keyPressEvent(pEvent);   // paste arrives in insertFromMimeData
    }
    // QPlainTextEdit brings pasted and dropped content here alike, so this one override filters
    // both. Just the plain text of the source is used.
    void insertFromMimeData(const QMimeData *pSource) override {
        const QString sTaken = Taken(pSource->text());
        if (!sTaken.isEmpty()) {
            textCursor().insertText(sTaken);
        }
    }

private:
    int iMaxLen;

    QString Taken(const QString &sInserted) const {
        const QTextCursor cursor = textCursor();
        // The selection marks a line break with one separator character where toPlainText has one
        // "\n", so both lengths count a break as one character and can be compared.
        return SettingFilterInsertion(SetFilter::NoPipe, iMaxLen, toPlainText(), static_cast<int>(cursor.selectedText().size()),
            sInserted, true);
    }
};

// ---------------------------------------------------------------------------------------------
// Placement of the controls on each page. A page is a list of rows, a row one or more group
// boxes side by side ("|") or plain controls; a column of a row may stack boxes one below the
// other ("&"); a box holds lines ("/") of controls, and a box inside a box is written
// Name{control control}. Every page but the flood pages fits the dialog without scrolling.

const char *const PageLayouts[SETTING_PAGES][10] = {
    { "HubNameBox: HubName | HubTopicBox: HubTopic", "HubDescriptionBox: HubDescription",
        "HubAddressBox: HubAddress / ResolveIPCheck / BindOnlyOnGivenAddrCheck",
        "TCPPortsBox: HubPorts | UDPPortBox: UdpPort", "AdminNickBox: Admin", "HublistRegBox: RegServer / AutoRegisterCheck",
        "AntiMoGloCheck" },
    { "MOTDBox: MOTD / MotdInPmCheck / DisableMOTDCheck" },
    { "HubBotBox: BotNickBox{HubBotNick} / BotDescriptionBox{HubBotDescription} / BotEmailBox{HubBotEmail} / RegBotCheck / "
      "HubBotIsHubSecCheck | "
        "OpChatBox: OpChatNickBox{OpChatNick} / OpChatDescriptionBox{OpChatDescription} / OpChatEmailBox{OpChatEmail} / "
        "RegOpChatBotCheck" },
    { "UserLimitBox: MaxNoClients | LanguageBox: ListBoxLanguageSelection | DefaultTempBanTimeBox: UpDownTempBanTime DefaultTempBanMinTxt",
        "TextFilesBox: TextFilesCheck / TextFilesInPmCheck | OwnerMailBox: HubOwnerEmail",
        "MainRedirectAddressBox: RedirectAddress / RedirectAllCheck / RedirectWhenFullCheck",
        "RegOnlyBox: RegisteredUserOnlyCheck / RegOnlyMessageBox{RegisteredOnlyMessage} / "
        "RegOnlyRedirBox{RegisteredOnlyRedirCheck RegisteredOnlyRedirAddr}" },
    { "BanMsgBox: ShowBanMsgIPCheck ShowBanMsgRangeCheck / ShowBanMsgNickCheck ShowBanMsgReasonCheck / ShowBanMsgByCheck / "
      "BanMsgAddMsgTxt / AddBanMsg",
        "TempBanRedirBox: TempBanRedirCheck TempBanRedirAddr", "PermBanRedirBox: BanRedirCheck BanRedirAddr" },
    { "StartupAndTrayBox: HubAutoStartCheck / LookForNewQuivanReleasesCheck / EnableSysTrayCheck / MinimizeOnStartupCheck & "
      "HubCommandsBox: Reply2HubCommandToPMCheck / CmdPrefix HubCommandsPrefixesTxt & "
      "KickOpMessPingerBox: FilterKicksCheck / FilteredKicks2OpsCheck | "
      "ScriptingBox: ScriptingCheck / StopScriptErrorCheck / PopupScriptWindowCheck / LogScriptErrorsCheck & "
      "StatusMessagesBox: SendStatusCheck / StatusInPmCheck & PingerBox: ReportPingersCheck / DisallowPingersCheck" },
    { "MyinfoProcessingBox: StripDescriptionCheck StripTagCheck / StripConnectionCheck StripEmailCheck / Mode2MyINFOCheck / "
      "Mode2DescrCheck / FullMyINFO2Option / DelayChangesForTxt UpDownMyinfoDelay",
        "TagRulesBox: SuspiciousTagReportCheck / AcceptUnknownTagCheck",
        "NoTagRuleBox: NoTagAction / NoTagMessTxt NoTagCheckMessage / NoTagRedirTxt NoTagRedirAddr" },
    { "ExpertBox: KeepSlowCheck / UseUserIPCheck / CheckIPCheck",
        "PasswordProtectionBox: Report3xBadPassCheck / AdvancedPassProtectionCheck / "
        "BruteForcePassActBox{BruteForcePassProtectAction BruteForcePassProtectTempBanTxt UpDownBfPassProtTime "
        "BruteForcePassProtectActHoursTxt}" },
    { "NickLimitsBox: NickMinLenTxt UpDownMinNickLen NickMaxLenTxt UpDownMaxNickLen / NickLimitMessTxt NickLimitsMessage / "
      "NickLimitsRedirCheck NickLimitsRedirAddr",
        "ShareLimitsBox: MinShareTxt UpDownShLimit ShareUnits / MaxShareTxt UpDownMaxShLimit MaxShareUnits / "
        "MinMaxShareMessTxt ShareLimitMessage / MinShareRedirCheck ShareLimitRedirAddr" },
    { "MaxHubsLimitBox: MaxHubsTxt UpDownMaxHubs / MaxHubsMessTxt HubCheckMessage / MaxHubsRedirCheck MaxHubsRedirAddr",
        "SlotLimitsBox: MinSlotsTxt UpDownMinSlots MaxSlotsTxt UpDownMaxSlots / MinMaxSlotsMessTxt MinSlotsCheckMessage / "
        "MinMaxSlotsRedirCheck MinMaxSlotsRedirAddr",
        "HubSlotRatioBox: HubsTxt UpDownHubsRatio SlotsTxt UpDownSlotsRatio / HubSltRatioMessTxt SlotRatioCheckMessage / "
        "HubSlotRatioRedirCheck HubSlotRatioRedirAddr" },
    { "DefloodReportCheck",
        "GlobalMainChatBox: GlobalMainChatAction / GlobalUpDownMainChatMess Label82 GlobalUpDownMainChatTime GlobalMainChatSecTxt1 "
        "GlobalMainChatForTxt GlobalUpDownMainChatStopTime GlobalMainChatSecTxt2",
        "MainChatBox: MainChatAction UpDownMainChatMess Label54 UpDownMainChatTime MainChatSecTxt / "
        "MainChatAction2 UpDownMainChatMess2 Label1 UpDownMainChatTime2 MainChatSecTxt2 / "
        "ChatIntervalTxt UpDownChatIntervalMess UpDownChatIntervalTime ChatIntervalSecTxt",
        "SameMainChatBox: SameMainChatAction UpDownSameMainChatMess Label66 UpDownSameMainChatTime SameMainChatSecTxt / "
        "SameMultiMainChatBox{SameMultiMainChatAction UpDownSameMultiMainChatMess SameMultiMainChatWithTxt "
        "UpDownSameMultiMainChatLines SameMultiMainChatLinesTxt}",
        "CTMBox: CTMAction UpDownCTMMess Label5 UpDownCTMTime CTMSecTxt / CTMAction2 UpDownCTMMess2 Label7 UpDownCTMTime2 CTMSecTxt2",
        "RCTMBox: RCTMAction UpDownRCTMMess Label6 UpDownRCTMTime RCTMSecTxt / "
        "RCTMAction2 UpDownRCTMMess2 Label9 UpDownRCTMTime2 RCTMSecTxt2",
        "MainChatLimitsBox: MainChatLimitsLenTxt UdChatMaxLen MainChatLimitsLinesTxt UdChatMaxLines | "
        "DefloodTempbanTimeBox: UpDownDefloodTempBanTime DefloodTempbanTimeMinutesTxt",
        "CTMLimitBox: CTMLimitMaxTxt UpDownCTMMaxLength | RCTMLimitBox: RCTMLimitMaxTxt UpDownRCTMMaxLength",
        "MaxUsersLoginsBox: UpDownMaxUsersLogins MaxUsersLogins10secTxt" },
    { "PMBox: PMAction UpDownPMMess Label60 UpDownPMTime PMSecTxt / PMAction2 UpDownPMMess2 Label2 UpDownPMTime2 PMSecTxt2 / "
      "PMIntervalTxt UpDownPMIntervalMess UpDownPMIntervalTime PMIntervalSecTxt",
        "SamePMBox: SamePMAction UpDownSamePMMess Label68 UpDownSamePMTime SamePMSecTxt / "
        "SameMultiPMBox{SameMultiPMAction UpDownSameMultiPMMess SameMultiPMWithTxt UpDownSameMultiPMLines SameMultiPMLinesTxt}",
        "PMToUserLimitBox: PMToUserLimitTxt UpDownMaxPmToUser", "PMLimitsBox: PMLimitsLenTxt UdPmMaxLen PMLimitsLinesTxt UdPmMaxLines",
        "MaxDownBox: MaxDownAction UpDownMaxDownkB Label10 UpDownMaxDownTime MaxDownSecTxt / "
        "MaxDownAction2 UpDownMaxDownkB2 Label13 UpDownMaxDownTime2 MaxDownSecTxt2",
        "DefloodWarnBox: WarnAction WarnAfterTxt UpDownWarningCount WarnWarningsTxt",
        "NewConnectionsBox: UpDownNewConnsCount UpDownNewConnsTime NewConnsSecTxt",
        "MaxConnectionsBox: UpDownMaxConnsCount | ReConnTimeBox: ReConnTimeMinTxt UpDownReConnTimeMin ReConnTimeSecTxt" },
    { "SearchBox: SearchAction UpDownSearchMess Label58 UpDownSearchTime SearchSecTxt / "
      "SearchAction2 UpDownSearchMess2 Label3 UpDownSearchTime2 SearchSecTxt2 / "
      "SearchIntervalTxt UpDownSearchIntervalMess UpDownSearchIntervalTime SearchIntervalSecTxt",
        "SameSearchBox: SameSearchsAction UpDownSameSearchsCount Label72 UpDownSameSearchsTime SameSearchSecTxt",
        "GetNickListBox: GetNickListAction UpDownGetNickListMess Label62 UpDownGetNickListTime GetNickListMinTxt",
        "MyINFOBox: MyINFOAction UpDownMyINFOMess Label56 UpDownMyINFOTime MyINFOSecTxt / "
        "MyINFOAction2 UpDownMyINFOMess2 Label4 UpDownMyINFOTime2 MyINFOSecTxt2",
        "SRBox: SRAction UpDownSRMess Label8 UpDownSRTime SRSecTxt / SRAction2 UpDownSRMess2 Label11 UpDownSRTime2 SRSecTxt2",
        "SearchLimitsBox: SearchLimitsMinTxt UpDownSearchMinLength SearchLimitsMaxTxt UpDownSearchMaxLength",
        "MyINFOLimitBox: MyINFOLimitMaxTxt UpDownMyINFOMaxLength | SRLimitBox: SRLimitMaxTxt UpDownSRMaxLength",
        "MaxPassRplBox: UpDownSrLimit" },
};

// Parts that are empty or blank are dropped and the others trimmed, so "A / B / " split at "/"
// gives A and B. Callers can therefore rely on each part holding at least one character.
QStringList Split(const QString &s, const QChar sep) {
    QStringList out;
    for (const QString &part : s.split(sep, Qt::SkipEmptyParts)) {
        const QString t = part.trimmed();
        if (!t.isEmpty()) {
            out << t;
        }
    }
    return out;
}

// Tight spacing and margins, because the dialog has a fixed size and most pages are meant to fit
// without scrolling.
void Compact(QLayout *pLayout) {
    pLayout->setSpacing(3);
    pLayout->setContentsMargins(4, 1, 4, 2);
}

const std::string sCrLf = "\r\n";

// The buttons and the page area are placed from this width too: the pages start at 164 + 2 = 166
// and get 612 - 164 - 2 = 446 pixels.
constexpr int TREE_WIDTH = 164;

// Labels long enough to need more lines where their line is narrow. The others are short and
// show whole beside their controls.
bool WrapsCaption(const char *sName) {
    static const char *const WRAPPED[] = { "HubCommandsPrefixesTxt", "DelayChangesForTxt", "PMToUserLimitTxt",
        "BruteForcePassProtectTempBanTxt", "BanMsgAddMsgTxt", "MaxUsersLogins10secTxt" };
    for (const char *sWrapped : WRAPPED) {
        // The comparison is exact, so a caption renamed in its table must be renamed here as well,
        // or BuildControls gives it a plain QLabel that doesn't wrap.
        if (strcmp(sWrapped, sName) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TSettingForm::TSettingForm(QWidget *pOwner, SetMan &store, SettingApplyPort *pPort)
    : QDialog(pOwner), logic(store, pPort), bShowing(false) {
    setObjectName(QStringLiteral("SettingForm"));
    setWindowTitle(QStringLiteral("Settings"));
    // The tree, buttons and page area below use fixed coordinates, which hold for this size alone.
    setFixedSize(612, 426);

    SettingTree = new QTreeWidget(this);
    SettingTree->setObjectName(QStringLiteral("SettingTree"));
    // Wide enough for the English node texts; longer ones wrap.
    SettingTree->setGeometry(1, 1, TREE_WIDTH, 361);
    SettingTree->setHeaderHidden(true);
    SettingTree->setWordWrap(true);
    // A wrapped node needs more height than a one-line node, so the tree must measure each row for
    // itself.
    SettingTree->setUniformRowHeights(false);
    // setItemDelegate doesn't take ownership; the parent given to the delegate is what frees it.
    SettingTree->setItemDelegate(new WrapItemDelegate(SettingTree));
    SettingTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SettingTree->setIndentation(19);
    SettingTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SettingTree->setRootIsDecorated(true);

    SettingAccept = new QPushButton(this);
    SettingAccept->setObjectName(QStringLiteral("SettingAccept"));
    // Centres the 120 pixel wide buttons under the tree: 1 + (164 - 120) / 2 = 23.
    const int iButtonLeft = 1 + (TREE_WIDTH - 120) / 2;
    SettingAccept->setGeometry(iButtonLeft, 367, 120, 25);
    SettingDiscard = new QPushButton(this);
    SettingDiscard->setObjectName(QStringLiteral("SettingDiscard"));
    SettingDiscard->setGeometry(iButtonLeft, 396, 120, 25);
    // Push buttons in a QDialog are auto-default, so Enter in an edit could press one of these and
    // close the dialog. Both flags are turned off to prevent that.
    for (QPushButton *p : { SettingAccept, SettingDiscard }) {
        p->setAutoDefault(false);
        p->setDefault(false);
    }

    SettingPanels = new QStackedWidget(this);
    SettingPanels->setGeometry(TREE_WIDTH + 2, 0, 612 - TREE_WIDTH - 2, 426);

    for (size_t i = 0; i < SETTING_CONTROLS; i++) {
        controls[i] = nullptr;
    }
    // Comes before the BuildPage calls, which look the widgets up by name and end the program when
    // one is missing.
    BuildControls();
    for (size_t p = 0; p < SETTING_PAGES; p++) {
        // The busiest pages hold more than the panel's height: they scroll.
        QWidget *pPanel = new QWidget();
        pPanel->setObjectName(QString::fromLatin1(SettingPages[p].sPanel));
        BuildPage(p, pPanel);
        // Panels share the name map with the controls and captions, so Control finds them as well.
        named[SettingPages[p].sPanel] = pPanel;
        auto *pScroll = new QScrollArea();
        pScroll->setFrameShape(QFrame::NoFrame);
        pScroll->setWidgetResizable(true);
        pScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        pScroll->setWidget(pPanel);
        SettingPanels->addWidget(pScroll);
        // A negative parent makes a top-level node. Otherwise nodes[iParent] must exist already,
        // so a parent has to stand before its children in the table. As nodes are later matched to
        // pages by counting in tree order, the children must also follow their parent directly.
        const int iParent = SettingPages[p].i8Parent;
        nodes[p] = iParent < 0 ? new QTreeWidgetItem(SettingTree) : new QTreeWidgetItem(nodes[iParent]);
    }

    // The logic knows controls by name alone and reports enabled states through this callback. A
    // name that Control doesn't find is ignored.
    logic.onEnabled = [this](const char *sName, const bool bEnabled) {
        if (QWidget *pWidget = Control(sName)) {
            pWidget->setEnabled(bEnabled);
        }
    };

    SettingAccept->setText(Lan(LAN_Accept));
    SettingDiscard->setText(Lan(LAN_Discard));
    for (size_t p = 0; p < SETTING_PAGES; p++) {
        nodes[p]->setText(0, Lan(static_cast<LanguageIds>(SettingPages[p].ui16Node)));
    }
    SettingTree->expandAll();
    // Connected before the first node is chosen, so that choice already runs SettingTreeChange.
    // For page 0 MakeReady returns at once, which is why the constructor fills that page itself.
    connect(SettingTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *pNode) { SettingTreeChange(pNode); });
    SettingTree->setCurrentItem(nodes[0]);

    // Page 0: its values were taken when the logic was made.
    LocalizePage(0);
    // Must follow LocalizePage: an index can be selected in a list only once its items are there.
    ShowValues(0);

    connect(SettingAccept, &QPushButton::clicked, this, [this]() { SettingAcceptClick(); });
    connect(SettingDiscard, &QPushButton::clicked, this, [this]() { SettingDiscardClick(); });
}

// The callback holds a pointer to this dialog and uses its name map, so it is removed before the
// members are destroyed.
TSettingForm::~TSettingForm() { logic.onEnabled = nullptr; }

// Null for an unknown name. BuildPage treats that as fatal, while the enabling callback skips it.
QWidget *TSettingForm::Control(const char *sName) const {
    auto it = named.find(sName);
    return it != named.end() ? it->second : nullptr;
}

void TSettingForm::BuildControls() {
    // The index i means the same row in SettingControls, in controls and in the logic, so a signal
    // handler needs to carry nothing else. The widgets have no parent yet; the layouts made in
    // BuildPage adopt them.
    for (size_t i = 0; i < SETTING_CONTROLS; i++) {
        const SettingControl &c = SettingControls[i];
        QWidget *pWidget = nullptr;
        switch (c.kind) {
            case SetCtl::Check: {
                auto *pCheck = new WrapCheckBox();
                // toggled also fires when code sets the box, so TakeInput has to sort those calls
                // out through bShowing.
                connect(pCheck, &QCheckBox::toggled, this, [this, i]() { TakeInput(i); });
                if (strcmp(c.sName, "CheckIPCheck") == 0) {
                    // clicked comes from the operator and not from setChecked, so showing a stored
                    // value asks no question. It follows toggled, which means the logic has
                    // already taken the new state when the question appears.
                    connect(pCheck, &QCheckBox::clicked, this, [this](bool bChecked) { CheckIPCheckClick(bChecked); });
                }
                pWidget = pCheck;
                break;
            }
            case SetCtl::Edit: {
                auto *pEdit = new FilteredLineEdit(c.filter, c.ui16MaxLen);
                // textEdited stays silent when setText is called, unlike the signals used for the
                // other kinds of control.
                connect(pEdit, &QLineEdit::textEdited, this, [this, i]() { TakeInput(i); });
                if (c.sFixedHint != nullptr) {
                    SetHint(pEdit, QString::fromLatin1(c.sFixedHint));
                }
                pWidget = pEdit;
                break;
            }
            case SetCtl::Memo: {
                auto *pMemo = new FilteredMemo(c.ui16MaxLen);
                connect(pMemo, &QPlainTextEdit::textChanged, this, [this, i]() { TakeInput(i); });
                pWidget = pMemo;
                break;
            }
            case SetCtl::Number: {
                auto *pSpin = new FilteredSpinBox(c.ui16MaxLen);
                // Set before the signal is connected: a minimum above 0 moves the initial value,
                // and that change must not count as input.
                pSpin->setRange(c.i16Min, c.i16Max);
                pSpin->setMinimumWidth(58);
                pSpin->setMaximumWidth(70);
                connect(pSpin, &QSpinBox::valueChanged, this, [this, i]() { TakeInput(i); });
                // The same spin box is entered under two names, this one and the row's own name
                // below, and Control finds it by either.
                named[c.sEdit] = pSpin;
                pWidget = pSpin;
                break;
            }
            case SetCtl::List:
            case SetCtl::Language: {
                auto *pList = new QComboBox();
                pList->setEditable(false);
                pList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
                // These units are the same in each language, so they are added once here, while
                // translated items are added by LocalizePage.
                if (c.items == SetItems::ShareUnits) {
                    for (const char *sUnit : SettingShareUnits) {
                        pList->addItem(QString::fromLatin1(sUnit));
                    }
                }
                // Connected after the units are in, because adding the first item moves the index
                // from -1 to 0 and emits this signal.
                connect(pList, &QComboBox::currentIndexChanged, this, [this, i]() { TakeInput(i); });
                pWidget = pList;
                break;
            }
        }
        pWidget->setObjectName(QString::fromLatin1(c.sName));
        if (c.kind == SetCtl::Edit) {
            // An edit gives way to the captions beside it, down to a few characters.
            const int iChars = std::min<int>(c.ui16MaxLen == 0 ? 8 : c.ui16MaxLen, 8);
            pWidget->setMinimumWidth(pWidget->fontMetrics().averageCharWidth() * iChars + 12);
        }
        controls[i] = pWidget;
        named[c.sName] = pWidget;
    }
    for (size_t i = 0; i < SettingCaptionCount; i++) {
        const SettingCaption &c = SettingCaptions[i];
        QWidget *pWidget = nullptr;
        // Long captions wrap onto more lines rather than being cut.
        if (c.kind == SetCaption::Group) {
            pWidget = new WrapGroupBox();
        } else {
            QLabel *pLabel = WrapsCaption(c.sName) ? new WrapLabel() : new QLabel();
            // Fixed texts are set here once; LocalizePage skips this kind and fills in the
            // translated captions.
            if (c.kind == SetCaption::Fixed) {
                pLabel->setText(QString::fromLatin1(c.sFixed));
            }
            pWidget = pLabel;
        }
        pWidget->setObjectName(QString::fromLatin1(c.sName));
        named[c.sName] = pWidget;
    }
}

// Takes each row string apart from the outside in: "|" separates parts, "&" stacks boxes within a
// part, ":" ends a box name, "/" separates lines and blanks separate names. "TCPPortsBox: HubPorts
// | UDPPortBox: UdpPort" thus becomes two boxes side by side with one control each. Widgets are
// looked up, not created, so BuildControls must have run.
void TSettingForm::BuildPage(const size_t szPage, QWidget *pPanel) {
    auto *pPage = new QVBoxLayout(pPanel);
    pPage->setSpacing(2);
    pPage->setContentsMargins(4, 3, 4, 3);

    auto widget = [this](const QString &sName) -> QWidget * {
        QWidget *pWidget = Control(sName.toLatin1().constData());
        if (pWidget == nullptr) {
            // qFatal ends the program, so a name misspelt in a layout string shows up as soon as
            // the dialog is built and the callers needn't test for null.
            qFatal("settings layout names no control %s", sName.toLatin1().constData());
        }
        return pWidget;
    };
    // What takes a line's spare room: edits, the memo, and a check box (for its caption's lines)
    // where no edit shares the line.
    auto stretches = [](QWidget *pWidget, const bool bEditInLine) {
        return qobject_cast<QLineEdit *>(pWidget) != nullptr || qobject_cast<QPlainTextEdit *>(pWidget) != nullptr ||
            (qobject_cast<QCheckBox *>(pWidget) != nullptr && !bEditInLine);
    };
    // A line of controls inside a box; Box{a b} is a box inside.
    auto fillLine = [&](QHBoxLayout *pLine, const QString &sLine) {
        // A first pass looks for an edit on the line, because whether a check box stretches
        // depends on controls that may come after it.
        bool bEditInLine = false;
        for (const QString &sName : Split(sLine, QLatin1Char(' '))) {
            // Splitting at blanks tears "Box{a b}" into "Box{a" and "b}", which are no control
            // names. They become null here, and qobject_cast passes null through.
            QWidget *pNamed = sName.contains(QLatin1Char('{')) || sName.contains(QLatin1Char('}')) ? nullptr : Control(sName.toLatin1().constData());
            bEditInLine = bEditInLine || qobject_cast<QLineEdit *>(pNamed) != nullptr;
        }
        QString s = sLine;
        while (!s.trimmed().isEmpty()) {
            s = s.trimmed();
            const int iSpace = static_cast<int>(s.indexOf(QLatin1Char(' ')));
            const int iBrace = static_cast<int>(s.indexOf(QLatin1Char('{')));
            // A brace ahead of the first blank means a box comes next. In "BotNickBox{HubBotNick}"
            // the brace is at 10 and there is no blank, so it is a box; in "a Box{b c}" the blank
            // at 1 precedes the brace at 5, so the plain name a is taken first.
            if (iBrace >= 0 && (iSpace < 0 || iBrace < iSpace)) {
                // The first closing brace ends the box, so a box in braces can't hold another one.
                const int iEnd = static_cast<int>(s.indexOf(QLatin1Char('}')));
                auto *pBox = static_cast<QGroupBox *>(widget(s.left(iBrace)));
                auto *pInner = new QHBoxLayout(pBox);
                Compact(pInner);
                bool bStretches = false;
                // For "Name{a b}" the braces are at 4 and 8, so mid(5, 3) yields "a b".
                for (const QString &sName : Split(s.mid(iBrace + 1, iEnd - iBrace - 1), QLatin1Char(' '))) {
                    QWidget *pInnerWidget = widget(sName);
                    // Passing true keeps a check box in an inner box at its natural width, whether
                    // or not an edit stands beside it.
                    const bool bStretch = stretches(pInnerWidget, true);
                    bStretches = bStretches || bStretch;
                    pInner->addWidget(pInnerWidget, bStretch ? 1 : 0);
                }
                // With nothing to stretch, the spare room goes behind the last control, so the
                // controls stay together at the left.
                if (!bStretches) {
                    pInner->addStretch(1);
                }
                pLine->addWidget(pBox);
                s = s.mid(iEnd + 1);
                continue;
            }
            const QString sName = iSpace < 0 ? s : s.left(iSpace);
            QWidget *pWidget = widget(sName);
            pLine->addWidget(pWidget, stretches(pWidget, bEditInLine) ? 1 : 0);
            // The rest starts with the blank, which the trim at the top of the loop removes. The
            // string gets shorter with each name or box, so the loop ends.
            s = iSpace < 0 ? QString() : s.mid(iSpace);
        }
    };

    // A group box and its lines.
    auto fillBox = [&](const QString &sPart, const int iColon) {
        auto *pBox = static_cast<QGroupBox *>(widget(sPart.left(iColon).trimmed()));
        auto *pLines = new QVBoxLayout(pBox);
        Compact(pLines);
        for (const QString &sLine : Split(sPart.mid(iColon + 1), QLatin1Char('/'))) {
            auto *pLine = new QHBoxLayout();
            pLine->setSpacing(4);
            fillLine(pLine, sLine);
            // There is a first item because Split returns no blank lines.
            QWidget *pFirst = pLine->itemAt(0)->widget();
            // A lone list or number would otherwise be free to spread over the box. The added
            // stretch has factor 0, so it leaves the spare room to an edit on the line that has
            // factor 1.
            if (pLine->count() > 1 || qobject_cast<QComboBox *>(pFirst) != nullptr || qobject_cast<QSpinBox *>(pFirst) != nullptr) {
                pLine->addStretch(0);
            }
            pLines->addLayout(pLine);
        }
        return pBox;
    };

    for (const char *sRow : PageLayouts[szPage]) {
        // Each page has room for 10 rows; the entries a page doesn't use are null and mark its
        // end.
        if (sRow == nullptr) {
            break;
        }
        auto *pRow = new QHBoxLayout();
        pRow->setSpacing(4);
        for (const QString &sPart : Split(QString::fromLatin1(sRow), QLatin1Char('|'))) {
            const int iColon = static_cast<int>(sPart.indexOf(QLatin1Char(':')));
            // Without a colon the part is no group box: its controls, such as "AntiMoGloCheck", go
            // straight into the row.
            if (iColon < 0) {
                fillLine(pRow, sPart);
                continue;
            }
            const QStringList boxes = Split(sPart, QLatin1Char('&'));
            if (boxes.size() == 1) {
                pRow->addWidget(fillBox(sPart, iColon), 1);
                continue;
            }
            // A column of boxes one below the other.
            auto *pColumn = new QVBoxLayout();
            pColumn->setSpacing(2);
            // iColon belongs to the first box of the part, so each stacked box looks for its own
            // colon.
            for (const QString &sBox : boxes) {
                pColumn->addWidget(fillBox(sBox, static_cast<int>(sBox.indexOf(QLatin1Char(':')))));
            }
            // Columns of a row can differ in height; this keeps the boxes of the shorter one at
            // the top.
            pColumn->addStretch(1);
            pRow->addLayout(pColumn, 1);
        }
        // Page 1 is the one with the MOTD memo, whose row takes the full height. On the other
        // pages the stretch added after the loop takes the spare height and keeps the rows at the
        // top.
        pPage->addLayout(pRow, szPage == 1 ? 1 : 0);
    }
    if (szPage != 1) {
        pPage->addStretch(1);
    }
}

// ---------------------------------------------------------------------------------------------

size_t TSettingForm::CurrentPage() const {
    // The position in tree order is the page number, as the nodes were made in page order. With no
    // current node the result is SETTING_PAGES, one past the last page, which SelectPage ignores.
    size_t szPage = 0;
    for (QTreeWidgetItemIterator it(SettingTree); *it != nullptr; ++it, ++szPage) {
        if (*it == SettingTree->currentItem()) {
            return szPage;
        }
    }
    return SETTING_PAGES;
}

void TSettingForm::SelectPage(const size_t szPage) {
    if (szPage < SETTING_PAGES) {
        // Changing the current node emits the signal that runs SettingTreeChange, so the page is
        // prepared and shown from there.
        SettingTree->setCurrentItem(nodes[szPage]);
    }
}

void TSettingForm::SettingTreeChange(QTreeWidgetItem *pNode) {
    size_t szPage = 0;
    for (QTreeWidgetItemIterator it(SettingTree); *it != nullptr; ++it, ++szPage) {
        // A null node matches nothing, so the shown page stays when the tree has no current item.
        if (*it == pNode) {
            // Comes before the switch, so that the page already has its texts and values when it
            // appears.
            MakeReady(szPage);
            SettingPanels->setCurrentIndex(static_cast<int>(szPage));
            return;
        }
    }
}

void TSettingForm::MakeReady(const size_t szPage) {
    // Page 0 was filled by the constructor. A page already loaded is left alone, since loading it
    // again would put other values over what the operator entered before leaving it.
    if (szPage == 0 || logic.IsLoaded(szPage)) {
        return;
    }
    // The lists need their items before TransferPage selects an index in them.
    LocalizePage(szPage);
    TransferPage(szPage, true);
}

void TSettingForm::LocalizePage(const size_t szPage) {
    for (size_t i = 0; i < SettingCaptionCount; i++) {
        const SettingCaption &c = SettingCaptions[i];
        if (c.ui8Page != szPage || c.kind == SetCaption::Fixed) {
            continue;
        }
        QWidget *pWidget = Control(c.sName);
        if (c.kind == SetCaption::Group) {
            // The casts here are unchecked: they hold because BuildControls chose the widget class
            // by the same kind field.
            static_cast<QGroupBox *>(pWidget)->setTitle(PaddedCaption(static_cast<LanguageIds>(c.ui16Text)));
        } else {
            static_cast<QLabel *>(pWidget)->setText(Lan(static_cast<LanguageIds>(c.ui16Text)));
        }
        if (c.ui16Hint != NO_TEXT) {
            SetHint(pWidget, Lan(static_cast<LanguageIds>(c.ui16Hint)));
        }
    }
    // Clearing and filling a list changes its index and emits the signal wired to TakeInput;
    // without the flag those passing indexes would be stored as the operator's choice.
    bShowing = true;
    for (size_t i = 0; i < SETTING_CONTROLS; i++) {
        const SettingControl &c = SettingControls[i];
        if (c.ui8Page != szPage) {
            continue;
        }
        if (c.kind == SetCtl::Check) {
            static_cast<QCheckBox *>(controls[i])->setText(Lan(static_cast<LanguageIds>(c.ui16Caption)));
        }
        size_t szItems = 0;
        // A null result means the control has no translated items, and its list is then left
        // untouched. The call also sets szItems.
        if (const uint16_t *pItems = SettingListItems(c.items, szItems)) {
            auto *pList = static_cast<QComboBox *>(controls[i]);
            // Cleared first, so that a second run replaces the items instead of doubling them.
            pList->clear();
            for (size_t j = 0; j < szItems; j++) {
                pList->addItem(Lan(static_cast<LanguageIds>(pItems[j])));
            }
        }
        if (c.ui16Hint != NO_TEXT) {
            SetHint(controls[i], Lan(static_cast<LanguageIds>(c.ui16Hint)));
        }
    }
    bShowing = false;
}

void TSettingForm::TransferPage(const size_t szPage, const bool bLoad) {
    if (!bLoad) {
        // Storing goes from the logic alone: TakeInput has passed each change on as it happened,
        // so the controls aren't read here.
        logic.StorePage(szPage);
        return;
    }
    logic.LoadPage(szPage);
    ShowValues(szPage);
}

// The controls of a page from the values; the enabled states are already set by the rules.
void TSettingForm::ShowValues(const size_t szPage) {
    // The setters below emit the same signals as the operator's input; the flag makes TakeInput
    // ignore them until the page is filled.
    bShowing = true;
    for (size_t i = 0; i < SETTING_CONTROLS; i++) {
        const SettingControl &c = SettingControls[i];
        if (c.ui8Page != szPage) {
            continue;
        }
        const SettingValue &v = logic.Value(i);
        switch (c.kind) {
            case SetCtl::Check:
                static_cast<QCheckBox *>(controls[i])->setChecked(v.bChecked);
                break;
            case SetCtl::Edit:
                static_cast<QLineEdit *>(controls[i])->setText(FromHub(v.sText));
                // setText leaves the cursor at the end, which would scroll a long text to its
                // tail; position 0 shows its start.
                static_cast<QLineEdit *>(controls[i])->setCursorPosition(0);
                break;
            case SetCtl::Memo:
                // Line ends typed later follow the ones the stored text has.
                sMotdLineEnd = v.sText.find(sCrLf) != std::string::npos ? sCrLf : std::string("\n");
                // The memo keeps a line break without its kind and gives "\n" back, so TakeInput
                // needs sMotdLineEnd to restore "\r\n".
                static_cast<QPlainTextEdit *>(controls[i])->setPlainText(FromHub(v.sText));
                break;
            case SetCtl::Number:
                // A value outside the spin box's range is shown as the nearest bound. The logic
                // keeps its own value, since the change signal is ignored here.
                static_cast<QSpinBox *>(controls[i])->setValue(v.i16Value);
                break;
            case SetCtl::List:
                static_cast<QComboBox *>(controls[i])->setCurrentIndex(v.i16Value);
                break;
            case SetCtl::Language: {
                auto *pList = static_cast<QComboBox *>(controls[i]);
                // These items come from the logic and not from the language texts, so they are
                // filled here, just before the index is selected.
                pList->clear();
                for (const std::string &sItem : logic.LanguageItems()) {
                    pList->addItem(FromHub(sItem));
                }
                pList->setCurrentIndex(v.i16Value);
                break;
            }
        }
    }
    bShowing = false;
}

// The operator changed a control: its value goes to the logic, which runs the control's rule.
void TSettingForm::TakeInput(const size_t szRow) {
    // Leaves out changes made by ShowValues and LocalizePage, which would otherwise run the rules
    // of controls nobody touched.
    if (bShowing) {
        return;
    }
    QWidget *pWidget = controls[szRow];
    switch (SettingControls[szRow].kind) {
        case SetCtl::Check:
            logic.SetChecked(szRow, static_cast<QCheckBox *>(pWidget)->isChecked());
            break;
        case SetCtl::Edit:
            logic.SetText(szRow, ToHubString(static_cast<QLineEdit *>(pWidget)->text()));
            break;
        case SetCtl::Memo: {
            const std::string sText = ToHubString(static_cast<QPlainTextEdit *>(pWidget)->toPlainText());
            std::string sOut;
            sOut.reserve(sText.size());
            for (const char ch : sText) {
                if (ch == '\n') {
                    // With "\r\n" remembered, the memo's "a\nb" is stored as "a\r\nb", 4 bytes
                    // instead of 3, so what is stored can be longer than what the memo counted.
                    sOut += sMotdLineEnd;
                } else {
                    sOut += ch;
                }
            }
            logic.SetText(szRow, sOut);
            break;
        }
        case SetCtl::Number: {
            auto *pSpin = static_cast<QSpinBox *>(pWidget);
            // The cast loses nothing, because BuildControls limited the range to two 16-bit
            // bounds.
            logic.SetNumber(szRow, static_cast<int16_t>(pSpin->value()));
            break;
        }
        case SetCtl::List:
        case SetCtl::Language:
            logic.SetListIndex(szRow, static_cast<QComboBox *>(pWidget)->currentIndex());
            break;
    }
}

// Unticking the check of IP addresses in commands asks first; No ticks it again.
void TSettingForm::CheckIPCheckClick(const bool bChecked) {
    // Ticking the box needs no confirmation.
    if (bChecked) {
        return;
    }
    if (!AskYesNo(this, Lan(LAN_AreYouSureDDOS))) {
        // setChecked emits toggled, so TakeInput returns the tick to the logic as well. It doesn't
        // emit clicked, so the question isn't asked a second time.
        static_cast<QCheckBox *>(Control("CheckIPCheck"))->setChecked(true);
    }
}

void TSettingForm::ApplySettings() { logic.ApplySettings(); }

void TSettingForm::SettingAcceptClick() {
    // Applied before accept(), so the settings are in force by the time the caller learns that the
    // dialog was accepted.
    ApplySettings();
    accept();
}

// Closes with the rejected result and without calling ApplySettings.
void TSettingForm::SettingDiscardClick() { reject(); }

// The node texts wrap in the tree's final width: their heights are measured again once the
// window shows.
void TSettingForm::showEvent(QShowEvent *pEvent) {
    QDialog::showEvent(pEvent);
    SettingTree->doItemsLayout();
}

// Neither button is the cancel button: Escape does not close the dialog.
void TSettingForm::keyPressEvent(QKeyEvent *pEvent) {
    if (pEvent->key() == Qt::Key_Escape) {
        // QDialog's own handler would turn Escape into reject(), so the key is accepted here and
        // not passed on.
        pEvent->accept();
        return;
    }
    // Enter gets here too, but presses neither button, since the constructor turned off their
    // default flags.
    QDialog::keyPressEvent(pEvent);
}
