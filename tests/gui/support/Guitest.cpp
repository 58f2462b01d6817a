/*
 * Answers the program's boxes and questions from queues that a test fills beforehand, and adds two
 * helpers, one for pictures and one for running events for a set time. A call first appends its
 * record and only then looks at a queue, so a question that found its queue empty still shows in
 * the record. Open and save dialogs draw from one shared queue, so a test must fill it in the
 * order in which the dialogs come.
 */
#include "Guitest.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace guitest {

bool ScriptedPrompter::InputBox(QWidget *, const QString &sCaption, const QString &sPrompt, QString &sText) {
    // Recorded before sText is overwritten below, so the record keeps the text the box started
    // with. On an empty queue sText stays as the caller passed it.
    asked.push_back({"input", sCaption, sPrompt, sText, Icon::Question});
    if (inputs.empty()) return false;
    sText = inputs.front();
    inputs.pop_front();
    return true;
}

bool ScriptedPrompter::YesNo(QWidget *, const QString &sCaption, const QString &sText) {
    asked.push_back({"yesno", sCaption, sText, QString(), Icon::Question});
    if (answers.empty()) return false;
    const bool b = answers.front();
    answers.pop_front();
    return b;
}

void ScriptedPrompter::Message(QWidget *, Icon icon, const QString &sCaption, const QString &sText) {
    asked.push_back({"message", sCaption, sText, QString(), icon});
}

void ScriptedPrompter::MessageNoWait(Icon icon, const QString &sCaption, const QString &sText) {
    asked.push_back({"nowait", sCaption, sText, QString(), icon});
}

QString ScriptedPrompter::OpenFileName(QWidget *, const QString &sTitle, const QString &, const QString &) {
    asked.push_back({"open", sTitle, QString(), QString(), Icon::Question});
    if (files.empty()) return QString();
    QString s = files.front();
    files.pop_front();
    return s;
}

QString ScriptedPrompter::SaveFileName(QWidget *, const QString &sTitle, const QString &, const QString &,
                                       const QString &) {
    asked.push_back({"save", sTitle, QString(), QString(), Icon::Question});
    if (files.empty()) return QString();
    QString s = files.front();
    files.pop_front();
    return s;
}

std::vector<std::string> ScriptedPrompter::Kinds() const {
    std::vector<std::string> v;
    for (const Asked &a : asked) v.push_back(a.kind);
    return v;
}

std::string SaveScreenshot(QWidget *pWidget, const char *sName) {
    const char *sBin = getenv("QUIVAN_BINARY_DIR");
    const QString sDir = QString::fromLocal8Bit(sBin != nullptr ? sBin : ".") + "/screenshots";
    QDir().mkpath(sDir);
    const QString sPath = sDir + "/" + QString::fromUtf8(sName) + ".png";
    pWidget->grab().save(sPath);
    return sPath.toStdString();
}

void RunEventsFor(int iMs) {
    // A loop of its own: the timer's quit ends this wait only and leaves the application's loop
    // alone.
    QEventLoop loop;
    QTimer::singleShot(iMs, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace guitest
