// A spinner of twelve fading capsules with an optional caption below it, shown while
// something is being searched for.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QProgressIndicator : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
  Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
  Q_PROPERTY(QColor color READ color WRITE setColor)
  Q_PROPERTY(QString text READ text WRITE setText)
  Q_PROPERTY(QFont font READ font WRITE setFont)

 public:
  // What one paint of a widget of a given size draws; painting and tests share it.
  struct Geometry {
    int strip;            // height of the caption strip (height / 5)
    int side;             // side of the square the spinner fits in
    int outer;            // distance of a capsule's far end from the centre
    int inner;            // distance of a capsule's near end from the centre
    int capsuleWidth;
    int capsuleHeight;
    int radius;           // corner radius of a capsule
    int captionPixelSize; // pixel size of the caption font
    bool captionBold;
  };
  static Geometry ComputeGeometry(int width, int height, bool withText);

  explicit QProgressIndicator(QWidget* parent = nullptr);
  ~QProgressIndicator() override;

  int animationDelay() const { return m_iDelay; }
  bool isAnimated() const;
  bool isDisplayedWhenStopped() const;
  const QColor& color() const { return m_color; }
  QString text() const { return m_qsText; }
  QFont font() const { return m_font; }
  // Rotation of the leading capsule in degrees.
  int angle() const { return m_iAngle; }

  QSize sizeHint() const override;
  int heightForWidth(int w) const override;

 public Q_SLOTS:
  void startAnimation();
  void stopAnimation();
  void setAnimationDelay(int delay);
  void setDisplayedWhenStopped(bool state);
  void setColor(QColor color);
  void setText(QString text);
  void setFont(QFont font);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_iAngle = 0;
  int m_iTimerId = -1;
  int m_iDelay = 40;
  bool m_bDisplayedWhenStopped = false;
  QColor m_color = Qt::black;
  QString m_qsText;
  QFont m_font;
};
