// Tells a test where to click in tavro-settings: it shows a pane plug-in through the same host
// window, on the same display and on the simulated driver in the same scenario, waits for the
// device item that shows NAME, and prints its centre in window coordinates with the colour of
// the window there ("X Y #RRGGBB"). The real host's window looks the same once its grid is
// filled, which the test sees by that colour.
//
//   pane_item_locator PLUGIN SCENARIO NAME
#include "settings_host.h"
#include "sim_driver_hook.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: pane_item_locator PLUGIN SCENARIO NAME\n");
    return 2;
  }
  QString error;
  std::unique_ptr<prefpane::SimulatedDriverSession> driver =
      prefpane::startSimulatedDriver(args[2], &error);
  if (!driver) {
    std::fprintf(stderr, "pane_item_locator: %s\n", qPrintable(error));
    return 1;
  }
  int status = 1;
  {
    prefpane::SettingsHost host;
    if (!host.loadPane(args[1], &error)) {
      std::fprintf(stderr, "pane_item_locator: %s\n", qPrintable(error));
      return 1;
    }
    host.show();
    constexpr int kWaitMs = 30000;  // the grid fills at the pane's first refresh
    QElapsedTimer clock;
    clock.start();
    QWidget* box = nullptr;
    while (!box && clock.elapsed() < kWaitMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      for (QLabel* label : host.window()->findChildren<QLabel*>()) {
        QWidget* parent = label->parentWidget();
        if (label->text() == args[3] && parent && parent->inherits("DeviceViewBox") &&
            parent->isVisible()) {
          box = parent;
          break;
        }
      }
      if (!box) QThread::msleep(10);
    }
    if (box) {
      QCoreApplication::processEvents();
      const QPoint centre = box->mapTo(host.window(), box->rect().center());
      const QImage image = host.window()->grab().toImage();
      std::printf("%d %d %s\n", centre.x(), centre.y(),
                  qPrintable(QColor(image.pixel(centre)).name().toUpper()));
      status = 0;
    } else {
      std::fprintf(stderr, "pane_item_locator: no item shows %s\n", qPrintable(args[3]));
    }
    host.close();
  }
  driver.reset();
  return status;
}
