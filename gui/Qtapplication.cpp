/*
 * Adapts QApplication to the hub and forwards the hub's operator calls to the windows. Exceptions
 * are caught around the delivery of each event, and error texts are converted from hub bytes
 * before they reach the prompter.
 */
#include "gui/Qtapplication.h"

#include <clocale>
#include <exception>

#include "gui/Cp1252.h"
#include "gui/Prompter.h"
#include "platform/Eventloop.h"

QuivanApplication::QuivanApplication(int &argc, char **argv) : QApplication(argc, argv) {
    setQuitOnLastWindowClosed(false);
    // Must follow the base constructor, which applies the user's locale; otherwise 1.5 could be
    // formatted as "1,5".
    UseHubNumberFormat();
}

void QuivanApplication::UseHubNumberFormat() { setlocale(LC_NUMERIC, "C"); }

bool QuivanApplication::notify(QObject *pReceiver, QEvent *pEvent) {
    try {
        return QApplication::notify(pReceiver, pEvent);
    } catch (const std::exception &e) {
        platform::ReportCallbackException(e.what());
    } catch (...) {
        platform::ReportCallbackException("unknown exception");
    }
    // The event counts as not handled, and the event loop carries on.
    return false;
}

void QtOperatorPort::ErrorBox(const char *sCaption, const char *sText) {
    Prompt().MessageNoWait(Prompter::Icon::Error, FromHub(sCaption), FromHub(sText));
}

void QtOperatorPort::Status(const char *) {}

void QtOperatorPort::OpenScriptsWindow() {
    if (hubForm != nullptr) hubForm->ButtonScriptsClick();
}
