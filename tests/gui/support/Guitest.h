// Helpers of the window tests.
//
//  - ScriptedPrompter: installed for its lifetime (the Qt prompter comes back afterwards); records
//    every box and question in `asked`, answers input boxes from `inputs` (front first; an empty
//    queue is Cancel) and questions from `answers` (an empty queue is No, the default button);
//    file dialogs take `files` the same way (empty queue: cancelled).
//  - RecordingUrls: installed for its lifetime; keeps each opened URL in `opened`.
//  - SaveScreenshot: writes the widget's picture to <build>/screenshots/<name>.png for a person to
//    look at (never compared); returns the path.
//  - RunEventsFor: runs Qt's event loop (and so the hub's QtLoop timers) for a while.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <string>
#include <vector>

#include "gui/Prompter.h"

class QWidget;

namespace guitest {

struct Asked {
    std::string kind;     // "input", "yesno", "message", "nowait", "open", "save"
    QString caption;
    QString text;         // prompt or message
    QString initial;      // input box: the text it started with
    Prompter::Icon icon = Prompter::Icon::Information;
};

class ScriptedPrompter final : public Prompter {
public:
    ScriptedPrompter() { SetPrompter(this); }
    ~ScriptedPrompter() override { SetPrompter(nullptr); }

    std::vector<Asked> asked;
    std::deque<QString> inputs;
    std::deque<bool> answers;
    std::deque<QString> files;

    bool InputBox(QWidget *, const QString &sCaption, const QString &sPrompt, QString &sText) override;
    bool YesNo(QWidget *, const QString &sCaption, const QString &sText) override;
    void Message(QWidget *, Icon icon, const QString &sCaption, const QString &sText) override;
    void MessageNoWait(Icon icon, const QString &sCaption, const QString &sText) override;
    QString OpenFileName(QWidget *, const QString &sTitle, const QString &, const QString &) override;
    QString SaveFileName(QWidget *, const QString &sTitle, const QString &, const QString &, const QString &) override;

    // The kinds asked so far, in order.
    std::vector<std::string> Kinds() const;
};

class RecordingUrls final : public UrlOpener {
public:
    RecordingUrls() { SetUrlOpener(this); }
    ~RecordingUrls() override { SetUrlOpener(nullptr); }
    std::vector<QUrl> opened;
    void Open(const QUrl &url) override { opened.push_back(url); }
};

std::string SaveScreenshot(QWidget *pWidget, const char *sName);

void RunEventsFor(int iMs);

}  // namespace guitest
