// A gain control owned the way the volume page owns it (covering its owner, handed every
// event), in a shown window that drags reach through the window system, as a person's would.
#pragma once

#include "Widgets/GainControlWidget.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavro::test {

class Owner : public QWidget {
 public:
  Owner() {
    gain = new CGainControlWidget(this);  // events reach event() before this returns
    resize(470, 230);
    QObject::connect(gain, &CGainControlWidget::signalGainChanged,
                     [this](int g) { records.push_back("gain " + std::to_string(g)); });
    QObject::connect(gain, &CGainControlWidget::signalMuteChanged,
                     [this](bool m) { records.push_back(m ? "mute on" : "mute off"); });
  }
  bool event(QEvent* e) override {
    if (gain) gain->my_event(e);
    return QWidget::event(e);
  }
  void resizeEvent(QResizeEvent*) override { gain->setGeometry(geometry()); }

  CGainControlWidget* gain = nullptr;
  std::vector<std::string> records;
};

// Pixels that make a given distance on the screen: its physical size, not the dots per inch
// that fonts are laid out with.
inline int Pixels(double cm) {
  return static_cast<int>(std::lround(cm * QGuiApplication::primaryScreen()->physicalDotsPerInchX() / 2.54));
}

class GainDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    window = owner.windowHandle();
  }
  void TearDown() override {
    // No button may stay held into the next test.
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  }
  void Press(int x) { QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(x, 100)); }
  void MoveTo(int x) { QTest::mouseMove(window, QPoint(x, 100)); }
  void Release(int x) { QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(x, 100)); }

  Owner owner;
  QWindow* window = nullptr;
};

}  // namespace tavro::test
