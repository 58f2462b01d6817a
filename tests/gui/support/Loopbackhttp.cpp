/*
 * Polls a condition while running the thread's events; the condition is tested before the clock,
 * so a late success counts.
 */
#include "tests/gui/support/Loopbackhttp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace guitest {

bool SpinUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace guitest
