// Every question and message box a window asks or shows, behind one replaceable object, so that
// tests answer them instead of a person.
//
// Prompt() is never null: the Qt prompter by default, a test's after SetPrompter (null restores
// the Qt one). The waiting calls (InputBox, YesNo, Message, the file dialogs) run a nested event
// loop, under which the hub's timers keep running; MessageNoWait shows its box and returns at
// once, for anything raised inside a hub callback (which must never stall the service loop).
// Such boxes come up one at a time: one raised while another is shown waits until that one is
// closed.
// Texts are QString: convert hub bytes with gui/Cp1252.h. Window thread only.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

// The caption of the hub's own questions and notes.
inline const QString QUIVAN_CAPTION = QStringLiteral("Quivan");

class Prompter {
public:
    enum class Icon { Information, Warning, Error, Question };

    virtual ~Prompter() = default;

    // An input box with one line of text: false on Cancel (sText unchanged), else true with
    // sText set to what was entered (possibly empty).
    virtual bool InputBox(QWidget *pParent, const QString &sCaption, const QString &sPrompt, QString &sText) = 0;
    // A question with Yes and No, the question icon and No as the default button; true for Yes.
    virtual bool YesNo(QWidget *pParent, const QString &sCaption, const QString &sText) = 0;
    // A box with one OK button; returns when it is closed.
    virtual void Message(QWidget *pParent, Icon icon, const QString &sCaption, const QString &sText) = 0;
    // The same box without waiting: shown (or queued behind the one shown), then the call
    // returns; it frees itself when closed.
    virtual void MessageNoWait(Icon icon, const QString &sCaption, const QString &sText) = 0;
    // File dialogs; the empty text when cancelled. sFilter is Qt's form ("Quivan Scripts (*.lua)").
    // The save dialog adds sDefaultSuffix to a name without one and asks before overwriting.
    virtual QString OpenFileName(QWidget *pParent, const QString &sTitle, const QString &sDir,
                                 const QString &sFilter) = 0;
    virtual QString SaveFileName(QWidget *pParent, const QString &sTitle, const QString &sDir,
                                 const QString &sFilter, const QString &sDefaultSuffix) = 0;
};

Prompter &Prompt();
void SetPrompter(Prompter *pPrompter);

// The common forms: "Quivan" questions and notes.
inline bool AskYesNo(QWidget *pParent, const QString &sText) { return Prompt().YesNo(pParent, QUIVAN_CAPTION, sText); }
inline void ShowInformation(QWidget *pParent, const QString &sText) {
    Prompt().Message(pParent, Prompter::Icon::Information, QUIVAN_CAPTION, sText);
}
inline void ShowError(QWidget *pParent, const QString &sCaption, const QString &sText) {
    Prompt().Message(pParent, Prompter::Icon::Error, sCaption, sText);
}
inline void ShowWarning(QWidget *pParent, const QString &sCaption, const QString &sText) {
    Prompt().Message(pParent, Prompter::Icon::Warning, sCaption, sText);
}

// Web pages and files opened in the desktop's default program (QDesktopServices by default).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void Open(const QUrl &url) = 0;
};

UrlOpener &Urls();
void SetUrlOpener(UrlOpener *pOpener);
inline void OpenUrl(const QString &sUrl) { Urls().Open(QUrl(sUrl)); }
// The hub's homepage, the one address the About and update check windows show and open: a
// placeholder until the project has one.
inline constexpr const char *QUIVAN_HOMEPAGE = "http://www.quivan.invalid/";
inline void OpenLocalFile(const QString &sPath) { Urls().Open(QUrl::fromLocalFile(sPath)); }
