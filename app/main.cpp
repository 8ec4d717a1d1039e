// The TAVRO program: the main window on the user-interface event loop until it is closed.
//
// Command line: TAVRO [Qt options] [service-name display-name]. Two arguments open the panel
// on the device of that DNS-SD service name. Qt's own options (-style fusion, -platform ...)
// are taken first, as in any Qt program, except when the driver pane started the program on a
// device (it sets TAVRO_DEVICE_LAUNCH in the environment): then Qt is given none of the
// arguments, and the two are the device's names even when they begin with '-', since they
// come from the network (see programarguments.h).
//
// Its console lines are terminal-safe (see consolemessages.h).
#include "app/consolemessages.h"
#include "app/mainwindow.h"
#include "app/programarguments.h"

#include <QApplication>
#include <QEvent>
#include <QThreadPool>

int main(int argc, char* argv[]) {
  InstallConsoleMessageHandler();
  CProgramArguments arguments(argc, argv);
  QApplication application(arguments.QtArgc(), arguments.QtArgv());
  int result = 0;
  {
    MainWindow window(arguments.WindowArguments());
    window.show();
    result = application.exec();
  }
  // A device client whose start was still running when its panel went is released by that
  // start when it returns (bounded by the client's own time-outs); it is deleted here.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}
