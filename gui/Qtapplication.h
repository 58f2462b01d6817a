// The window program's QApplication and its operator port.
//
// QuivanApplication reports an exception that escapes any Qt event handler through the main
// loop's exception reporter ("[ERR] ..." to logs/debug.log in the hub) and goes on, as the hub's
// own callbacks do; it does not quit when the last window closes (the hub ends by its close).
// QApplication takes the user's locale; the hub's formatting keeps the point as its decimal
// mark, so the constructor sets LC_NUMERIC back to "C" (UseHubNumberFormat).
// QtOperatorPort shows the hub's error boxes without waiting (no nested event loop, so a box
// raised inside a hub callback never stalls the service loop) and puts the status text on the
// main window, or nowhere while there is none. Install it with SetOperatorPort.
#pragma once

#include <QApplication>

#include "gui/Guiport.h"

class QuivanApplication final : public QApplication {
public:
    QuivanApplication(int &argc, char **argv);
    bool notify(QObject *pReceiver, QEvent *pEvent) override;
    static void UseHubNumberFormat();
};

class QtOperatorPort final : public OperatorPort {
public:
    void ErrorBox(const char *sCaption, const char *sText) override;
    void Status(const char *sText) override;
    void OpenScriptsWindow() override;  // through the main window, when there is one
};
