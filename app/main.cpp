// The TAVRO program: the main window on the user-interface event loop until it is closed.
#include "app/mainwindow.h"

#include <QApplication>
#include <QEvent>
#include <QThreadPool>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  int result = 0;
  {
    MainWindow window;
    window.show();
    result = application.exec();
  }
  // A device client whose start was still running when its panel went is released by that
  // start when it returns (bounded by the client's own time-outs); it is deleted here.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}
