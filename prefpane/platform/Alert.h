// Modal alerts of the pane: a message, an informative text and an optional icon.
//
// By default an alert is a modal message box run on the calling (user-interface) thread.
// A presenter can be installed instead (tests record the alerts; a host may route them).
#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

class QWidget;

namespace platform {

struct AlertContent {
  QString message;
  QString informativeText;
  QPixmap icon;  // null: the standard information icon
};

using AlertPresenter = std::function<void(const AlertContent&)>;

// Shows the alert and returns when the user has dismissed it (or the presenter returned).
void RunModalAlert(const AlertContent& alert, QWidget* parent = nullptr);
// Replaces the presenter (an empty one restores the message box); returns the previous one.
AlertPresenter SetAlertPresenter(AlertPresenter presenter);

}  // namespace platform
