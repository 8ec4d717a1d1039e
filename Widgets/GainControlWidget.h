// The volume page's gesture surface: an invisible widget over the whole page that turns
// horizontal drags into a gain of -99 dB to 0 dB (in tenths of a dB) and a mute state.
// Distances are physical centimetres, so the same hand movement gives the same change on
// every display. The gain is laid out on a scale of two straight segments:
//   0 cm: -99 dB,  10 cm: -30 dB,  30 cm: 0 dB
// Dragging below the start of the scale mutes, dragging back onto it unmutes. User changes
// are announced through the two signals; values from the device come in through the two
// slots, which announce nothing, so a pushed value never travels back as a new change.
#pragma once

#include <QPointer>
#include <QWidget>

class QEvent;
class QScreen;

class CGainControlWidget : public QWidget {
  Q_OBJECT

 public:
  // Ends of the gain range in whole dB, and the scale's corner points in centimetres.
  static constexpr int kMinGain_dB = -99;
  static constexpr int kKneeGain_dB = -30;
  static constexpr int kMaxGain_dB = 0;
  static constexpr double kKnee_cm = 10.0;
  static constexpr double kTop_cm = 30.0;
  // Positions are held to this span before they become a gain: it reaches well past both
  // ends of the scale (so every answer stays the same) and keeps the gain inside an int.
  static constexpr double kLowestPosition_cm = -100.0;
  static constexpr double kHighestPosition_cm = 100.0;

  explicit CGainControlWidget(QWidget* parent);

  // The owner hands every event it does not consume itself to this; always answers false.
  bool my_event(QEvent* e);

  static double GainToPosition_cm(int dB);
  // Truncates toward zero to a whole dB; not clamped to the gain range.
  static int Position_cmToGain(double cm);
  // Conversions with an explicit dots-per-inch figure; a figure that is 0, negative or not
  // finite gives 0 (no usable screen).
  static double PixelToCm(int px, double dotsPerInch);
  static int CmToPixel(double cm, double dotsPerInch);
  // The same with the primary screen's figures (physical for distances measured, logical
  // for distances drawn); 0 without a screen.
  double PixelToCm(int px) const;
  int CmToPixel(double cm) const;

  // Applies a drag to horizontal position x, measured from the press.
  void ComputeGain(int x);

  int GetGain() const { return m_iGain; }
  bool IsMuted() const { return m_bMuted; }
  // A user's choice: stored, then announced.
  void SetGain(int iGain);
  void SetMute(bool bMute);

 public Q_SLOTS:
  // The device's values: stored, never announced.
  void slotGainChanged(int iGain);
  void slotMuteChanged(bool bMute);

 Q_SIGNALS:
  void signalGainChanged(int iGain);
  void signalMuteChanged(bool bMute);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QScreen> m_pScreen;  // the primary screen at construction; null once it is gone
  int m_iGain = 0;              // tenths of a dB
  bool m_bMuted = false;
  bool m_bPressed = false;
  int m_iPressX = 0;
  double m_dPressPosition_cm = 0.0;
};
