/*
 * Sets up Qt, then exits with RunTarnwickDiscover's result.
 */
#include <QApplication>
#include <QMessageBox>

#include "viewer/Tarnwickdiscover.h"

int main(int argc, char** argv) {
  // Must exist before any widget, the message box included.
  QApplication app(argc, argv);
  QApplication::setApplicationName("TarnwickDiscover");
  return RunTarnwickDiscover([](const QString& message) {
    QMessageBox::critical(nullptr, QApplication::applicationName(), message);
  });
}
