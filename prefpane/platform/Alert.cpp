/*
 * Alerts go to an installed presenter when one is set, and otherwise to a modal message box with
 * an OK button. The presenter is shared process-wide and guarded by a mutex.
 */
#include "platform/Alert.h"

#include <QMessageBox>

#include <mutex>

namespace platform {

namespace {
std::mutex g_presenter_mutex;
AlertPresenter g_presenter;
}  // namespace

void RunModalAlert(const AlertContent& alert, QWidget* parent) {
  // The presenter is copied under the lock and called outside it, so a presenter that calls
  // SetAlertPresenter does not deadlock.
  AlertPresenter presenter;
  {
    std::lock_guard<std::mutex> lock(g_presenter_mutex);
    presenter = g_presenter;
  }
  if (presenter) {
    presenter(alert);
    return;
  }
  QMessageBox box(parent);
  box.setText(alert.message);
  box.setInformativeText(alert.informativeText);
  // A null icon gives the standard information icon; any other icon is scaled to fit 64 by 64,
  // keeping its aspect ratio.
  if (alert.icon.isNull())
    box.setIcon(QMessageBox::Information);
  else
    box.setIconPixmap(alert.icon.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

AlertPresenter SetAlertPresenter(AlertPresenter presenter) {
  std::lock_guard<std::mutex> lock(g_presenter_mutex);
  AlertPresenter previous = std::move(g_presenter);
  g_presenter = std::move(presenter);
  return previous;
}

}  // namespace platform
