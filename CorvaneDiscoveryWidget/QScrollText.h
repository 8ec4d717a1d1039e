// A one-line label: its text is centred when it fits, otherwise it runs from right to left
// as an endless ticker with a separator between the copies.
#pragma once

#include <QColor>
#include <QFont>
#include <QSize>
#include <QStaticText>
#include <QString>
#include <QTimer>
#include <QWidget>

class QScrollText : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)
  Q_PROPERTY(QString separator READ separator WRITE setSeparator)
  Q_PROPERTY(QColor color READ color WRITE setColor)
  Q_PROPERTY(QFont font READ font WRITE setFont)

 public:
  // Time between two ticker steps, and the pixels of one step.
  static constexpr int kStepIntervalMs = 50;
  static constexpr int kStepPixels = 2;
  // Scroll position a ticker starts from; negative positions stand still.
  static constexpr int kStartPosition = -64;

  // The scroll position after one step over a whole text (text + separator) of that width.
  static int NextScrollPosition(int position, int wholeTextWidth);
  // Whether a text of that width scrolls in a widget of that width with that left margin.
  // A text without width never scrolls: nothing could tile the line.
  static bool NeedsScrolling(int textWidth, int widgetWidth, int leftMargin);

  explicit QScrollText(QWidget* parent = nullptr);
  ~QScrollText() override;

  bool isScrolling() const { return m_bScrolling; }
  int scrollPosition() const { return m_iScrollPos; }
  int leftMargin() const { return m_iLeftMargin; }
  bool isTimerActive() const { return m_timer.isActive(); }
  QSize wholeTextSize() const { return m_wholeTextSize; }

 public Q_SLOTS:
  QString text() const;
  void setText(QString text);
  QString separator() const;
  void setSeparator(QString separator);
  QColor color() const;
  void setColor(QColor color);
  QFont font() const;
  void setFont(QFont font);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private Q_SLOTS:
  void timer_timeout();

 private:
  void updateText();

  QString m_qsText;
  QString m_qsSeparator = QStringLiteral("   ---   ");
  QColor m_color;
  QFont m_font;
  QStaticText m_staticText;
  int m_iTextWidth = 0;
  QSize m_wholeTextSize;
  int m_iLeftMargin;
  bool m_bScrolling = false;
  int m_iScrollPos = 0;
  QTimer m_timer;
};
