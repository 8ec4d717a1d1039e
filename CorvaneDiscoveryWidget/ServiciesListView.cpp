/*
 * Shows the discovered services as an icon grid and turns a click into a request to open a device.
 * While the model is empty, a "Searching..." spinner sits in the middle. It is destroyed when rows
 * arrive and created again when every row is about to go. Resizes recompute the shared cell layout
 * and reset the view, and a click is checked for reachability, kind and URL form before any signal
 * goes out.
 */
#include "CorvaneDiscoveryWidget/ServiciesListView.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>

#include <algorithm>

#include "CorvaneDiscoveryWidget/QProgressIndicator.h"
#include "CorvaneDiscoveryWidget/ServiceItem.h"
#include "CorvaneDiscoveryWidget/ServiceItemDelegate.h"
#include "CorvaneDiscoveryWidget/TouchScrolling.h"
#include "CorvaneDiscoveryWidget/WebServerType.h"
#include "log/log.h"

namespace {

constexpr int kIndicatorDelayMs = 80;

void showNotReachableBox(const QString& text, const QString& informativeText) {
  QMessageBox box;
  box.setWindowFlags(Qt::Dialog);
  box.setText(text);
  box.setInformativeText(informativeText);
  box.exec();
}

}  // namespace

bool CServiciesListView::IsDeviceURL(const QString& url) {
  static const QRegularExpression kForm(
      QStringLiteral("^http://([0-9]{1,3}(?:\\.[0-9]{1,3}){3}):([0-9]{1,5})$"));
  const QRegularExpressionMatch match = kForm.match(url);
  if (!match.hasMatch()) return false;
  QHostAddress address;
  if (!address.setAddress(match.captured(1)) ||
      address.protocol() != QAbstractSocket::IPv4Protocol)
    return false;
  return match.captured(2).toInt() <= 65535;
}

CServiciesListView::CServiciesListView(QAbstractItemModel* model, QWidget* parent)
    : QListView(parent), m_messageBox(&showNotReachableBox) {
  setStyleSheet(QStringLiteral("background-color: #404040;"));
  setModel(model);
  setFocusPolicy(Qt::NoFocus);
  setViewMode(QListView::IconMode);
  setDragDropMode(QAbstractItemView::DropOnly);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setStyleSheet(QStringLiteral("QScrollBar:vertical {width: 1px;}"));

  setItemDelegate(new CServiceItemDelegate(this));

  GrabTouchScrolling(this, 0.5);

  connect(this, SIGNAL(clicked(const QModelIndex&)), this, SLOT(slotOpenWebApp()));

  CreateProgressIndicator();
  UpdateUI();
}

CServiciesListView::~CServiciesListView() { DestroyProgressIndicator(); }

void CServiciesListView::SetMessageBoxHandler(MessageBoxHandler handler) {
  m_messageBox = std::move(handler);
}

void CServiciesListView::CreateProgressIndicator() {
  // The spinner has the view as its Qt parent but is owned by the shared pointer, whose reset()
  // deletes it.
  m_ptrProgressIndicator = std::make_shared<QProgressIndicator>(this);
  m_ptrProgressIndicator->setColor(Qt::white);
  m_ptrProgressIndicator->setText(tr("Searching..."));
  m_ptrProgressIndicator->setAnimationDelay(kIndicatorDelayMs);
  m_ptrProgressIndicator->startAnimation();
  m_ptrProgressIndicator->show();
}

void CServiciesListView::DestroyProgressIndicator() { m_ptrProgressIndicator.reset(); }

void CServiciesListView::UpdateUI() {
  if (!m_ptrProgressIndicator) return;
  // Example: a 400 x 300 view gets a 150-pixel spinner placed at (125, 75).
  const int side = std::min(width(), height()) / 2;
  m_ptrProgressIndicator->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
}

void CServiciesListView::resizeEvent(QResizeEvent* /*event*/) {
  // The layout is recomputed before reset() so that the view asks the delegate for the new cell
  // size.
  CServiceItemDelegate::ComputeUI(size());
  reset();
  UpdateUI();
}

void CServiciesListView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QListView::rowsInserted(parent, start, end);
  // Later insertions find the spinner already gone, and resetting an empty pointer does nothing.
  DestroyProgressIndicator();
}

void CServiciesListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  QListView::rowsAboutToBeRemoved(parent, start, end);
  // Removing rows 0 to 4 of a five-row model covers every row (5 == 5), so the spinner comes back.
  if (model()->rowCount() == end - start + 1) {
    CreateProgressIndicator();
    UpdateUI();
  }
}

void CServiciesListView::slotOpenWebApp() {
  const QModelIndex index = currentIndex();
  if (!index.isValid()) return;
  const QVariant url = index.data(CServiceItem::URLRole);
  if (!url.isValid()) return;

  const QString displayName = index.data(Qt::DisplayRole).toString();
  // Reachability is checked first, so an unreachable device of any kind only gets the message.
  if (!index.data(CServiceItem::ReachableRole).toBool()) {
    m_messageBox(tr("Device not reachable!"),
                 tr("Unable to access to %1.\nIt's not on a reachable subnet.").arg(displayName));
    return;
  }
  // This kind is opened by service name and caption, not by URL.
  if (index.data(CServiceItem::KindRole).toInt() == eWebServerTAVRO) {
    Q_EMIT signalOpenTAVRO(index.data(CServiceItem::ServiceNameRole).toString(), displayName);
    return;
  }
  const QString qsURL = url.toString();
  if (!IsDeviceURL(qsURL)) {
    tavro::log::write(tavro::log::warning, nullptr, "CServiciesListView", __LINE__,
                      "not a device URL, not opened: %s\n", qPrintable(qsURL));
    return;
  }
  Q_EMIT signalOpenHTTPServer(qsURL);
}

void CServiciesListView::slotShowTip() {}
