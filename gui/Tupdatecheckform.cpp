#include "gui/Tupdatecheckform.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "foundation/Xmlfile.h"
#include "gui/Cp1252.h"
#include "gui/Guitexts.h"
#include "gui/Openers.h"
#include "gui/Prompter.h"
#include "platform/Heap.h"

namespace {

const char *Text(LanguageIds id) {
    return LanguageManager != nullptr ? LanguageManager->sTexts[id] : LangEnglishTexts[id];
}

bool IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

namespace UpdateCheckNews {

bool ReadVersion(const char *sText, int32_t (&iVersion)[4]) {
    const char *p = sText;
    for (int i = 0; i < 4; ++i) {
        if (i != 0) {
            if (*p != '.') return false;
            ++p;
        }
        while (IsScanSpace(*p)) ++p;
        bool bNegative = false;
        if (*p == '+' || *p == '-') bNegative = *p++ == '-';
        if (*p < '0' || *p > '9') return false;
        int64_t v = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (v <= int64_t(INT32_MAX) + 1) v = v * 10 + (*p - '0');
        }
        if (bNegative) {
            iVersion[i] = v > int64_t(INT32_MAX) + 1 ? INT32_MIN : int32_t(-v);
        } else {
            iVersion[i] = v > INT32_MAX ? INT32_MAX : int32_t(v);
        }
    }
    return true;
}

Kind Read(const char *sDocument, Document &doc) {
    TiXmlDocument xml;
    if (!ParseXmlText(xml, sDocument)) return FAILURE;
    std::string *const sInto[3] = {&doc.sVersion, &doc.sReleased, &doc.sChanges};
    const char *const sNames[3] = {"Version", "Released", "Changes"};
    for (int i = 0; i < 3; ++i) {
        const TiXmlElement *e = xml.FirstChildElement(sNames[i]);
        if (e == nullptr || e->FirstChild() == nullptr) return FAILURE;
        *sInto[i] = e->FirstChild()->Value();
    }
    int32_t iOwn[4], iTheirs[4];
    if (!ReadVersion(UPDATE_CHECK_OWN_VERSION, iOwn) || !ReadVersion(doc.sVersion.c_str(), iTheirs)) {
        return FAILURE;
    }
    for (int i = 0; i < 4; ++i) {
        if (iTheirs[i] != iOwn[i]) return iTheirs[i] > iOwn[i] ? NEWER : NO_NEWS;
    }
    return NO_NEWS;
}

std::vector<std::string> ChangesLines(const std::string &s) {
    std::vector<std::string> lines;
    const size_t szLen = s.size();
    size_t szStart = 0, szFrom = 0;
    while (szFrom < szLen) {
        const size_t k = s.find('|', szFrom);
        if (k == std::string::npos) break;
        lines.push_back(s.substr(szStart, k - szStart));
        szStart = k + 2;  // the "|" and the character after it are dropped
        szFrom = k + 3;   // the new line's first character is not looked at
    }
    lines.push_back(szStart < szLen ? s.substr(szStart) : std::string());
    return lines;
}

Outcome Lines(const char *sDocument, bool bAutomatic) {
    Outcome out;
    Document doc;
    const Kind kind = Read(sDocument, doc);
    if (kind == FAILURE) {
        if (bAutomatic) {
            out.bClose = true;
        } else {
            out.lines.push_back(std::string(Text(LAN_UpdateCheckFailed)) + "!");
        }
        return out;
    }
    if (kind == NO_NEWS) {
        if (bAutomatic) {
            out.bClose = true;
        } else {
            out.lines.push_back(std::string(Text(LAN_SorryNoNewVersionAvailable)) + ".");
        }
        return out;
    }

    const size_t szSize = doc.sVersion.size() + doc.sReleased.size() + 1024;
    char *sMsg = static_cast<char *>(platform::hHubHeap.Alloc(szSize));
    if (sMsg == nullptr) {
        ReportAllocFailure((std::to_string(szSize) + " bytes of memory in TUpdateCheckForm::ParseXml").c_str(),
                           HubHeapValidation());
        out.lines.push_back("Sorry, update check fail (Out of memory ?).");
        return out;
    }
    const int n = std::snprintf(sMsg, szSize, "\r\n%s %s %s %s is available.\r\n\r\n%s:\r\n\r\n",
                                Text(LAN_NewVersion), doc.sVersion.c_str(), Text(LAN_ReleasedOn),
                                doc.sReleased.c_str(), Text(LAN_Changes));
    if (CheckFormatResult(n, szSize, "TUpdateCheckForm::ParseXml")) {
        out.lines.push_back(std::string(sMsg, size_t(n)));
        for (std::string &l : ChangesLines(doc.sChanges)) out.lines.push_back(std::move(l));
        out.bStays = true;
    }
    if (!platform::hHubHeap.Free(sMsg)) {
        ReportFreeFailure("MSG", "TUpdateCheckForm::ParseXml", errno, HubHeapValidation());
    }
    return out;
}

}  // namespace UpdateCheckNews

// ---- The window ---------------------------------------------------------------------------------

TUpdateCheckForm *UpdateCheckForm = nullptr;

TUpdateCheckForm::TUpdateCheckForm(QWidget *pOwner) : QWidget(pOwner, Qt::Window) {
    UpdateCheckForm = this;
    setMinimumSize(620, 460);
    resize(620, 460);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);  // plain text: the downloaded Changes are never taken as markup
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
    ButtonOpenHomePage = new QPushButton(this);
    connect(ButtonOpenHomePage, &QPushButton::clicked, this, [this] { ButtonOpenHomePageClick(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(Memo1, 1);
    layout->addWidget(ButtonOpenHomePage);

    bAutomatic = false;
    UpdateLanguage();

    if (pOwner != nullptr) {
        const QRect owner = pOwner->frameGeometry();
        move(owner.center() - QPoint(width() / 2, height() / 2));
    }
}

TUpdateCheckForm::~TUpdateCheckForm() {
    if (UpdateCheckForm == this) UpdateCheckForm = nullptr;
}

void TUpdateCheckForm::closeEvent(QCloseEvent *pEvent) {
    // Freed once the event loop runs again; from now on it is no longer the open window.
    QWidget::closeEvent(pEvent);
    if (pEvent->isAccepted() && UpdateCheckForm == this) UpdateCheckForm = nullptr;
}

void TUpdateCheckForm::UpdateLanguage() {
    setWindowTitle(Lan(LAN_UpdateCheck));
    ButtonOpenHomePage->setText(Lan(LAN_OpenQuivanHomepage));
}

void TUpdateCheckForm::AddLine(const char *sText) {
    QString s = FromHub(sText);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A closing line break ends the last line; it adds no empty one.
    if (s.endsWith(QLatin1Char('\n'))) s.chop(1);
    Memo1->appendPlainText(s);
}

void TUpdateCheckForm::ParseXml(const char *sDocument) {
    const UpdateCheckNews::Outcome o = UpdateCheckNews::Lines(sDocument, bAutomatic);
    for (const std::string &sLine : o.lines) AddLine(sLine);
    if (o.bStays) bAutomatic = false;  // a window that shows news stays open
    if (o.bClose) close();
}

void TUpdateCheckForm::ButtonOpenHomePageClick() { OpenUrl(QString::fromLatin1(QUIVAN_HOMEPAGE)); }

// ---- The main window's side -----------------------------------------------------------------------

namespace {

UpdChckThread::Options checkOptions;

class MainWindowReceiver final : public UpdChckReceiver {
public:
    void OnUpdateCheckText(const std::string &sText) override { ::OnUpdateCheckText(sText); }
    void OnUpdateCheckData(const std::string &sDocument) override { ::OnUpdateCheckData(sDocument); }
    void OnUpdateCheckDone() override { ::OnUpdateCheckDone(); }
};
MainWindowReceiver mainWindowReceiver;

void DeleteCheck() {
    if (UpdateCheckThread == nullptr) return;
    UpdChckThread *pCheck = UpdateCheckThread;
    UpdateCheckThread = nullptr;
    pCheck->Close();
    pCheck->WaitFor();
    delete pCheck;
}

}  // namespace

void SetUpdateCheckOptions(const UpdChckThread::Options &options) { checkOptions = options; }

void ShowUpdateCheck(QWidget *pMainWindow, bool bAutomatic) {
    if (UpdateCheckForm != nullptr) {
        // No new check while a window is open, manual or automatic.
        FocusWindow(UpdateCheckForm);
        return;
    }
    TUpdateCheckForm *pForm =
        CreateWindowOrDie("UpdateCheckForm", [pMainWindow] { return new TUpdateCheckForm(pMainWindow); });
    pForm->bAutomatic = bAutomatic;
    pForm->setAttribute(Qt::WA_DeleteOnClose);
    pForm->show();

    DeleteCheck();
    UpdateCheckThread = CreateWindowOrDie("UpdateCheckThread",
                                          [] { return new UpdChckThread(&mainWindowReceiver, checkOptions); });
    UpdateCheckThread->Start();
}

void ButtonUpdateCheckClick(QWidget *pMainWindow) { ShowUpdateCheck(pMainWindow, false); }

void OnAutoUpdateCheck(QWidget *pMainWindow) { ShowUpdateCheck(pMainWindow, true); }

void OnUpdateCheckText(const std::string &sText) {
    if (UpdateCheckForm != nullptr) UpdateCheckForm->AddLine(sText);
}

void OnUpdateCheckData(const std::string &sDocument) {
    if (UpdateCheckForm != nullptr) UpdateCheckForm->ParseXml(sDocument.c_str());
}

void OnUpdateCheckDone() {
    DeleteCheck();  // a second done of the same check finds none
    if (UpdateCheckForm != nullptr && UpdateCheckForm->bAutomatic) UpdateCheckForm->close();
}

void UpdateCheckAtShow(QWidget *pMainWindow, bool &bShownBefore) {
    if (bShownBefore) return;
    bShownBefore = true;
    if (SettingManager == nullptr || !SettingManager->bBools[SETBOOL_CheckNewReleases]) return;
    // Queued: the check starts once the event loop takes it, after the show.
    QMetaObject::invokeMethod(pMainWindow, [pMainWindow] { OnAutoUpdateCheck(pMainWindow); },
                              Qt::QueuedConnection);
}

void UpdateCheckShutdown() {
    DeleteCheck();
    delete UpdateCheckForm;  // clears the pointer
}
