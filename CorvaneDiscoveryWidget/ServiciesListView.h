// The grid of discovered devices: icons with captions on a dark background, a spinning
// "Searching..." indicator while the list is empty, and the click rules.
#pragma once

#include <QListView>
#include <QString>

#include <functional>
#include <memory>

class QProgressIndicator;

class CServiciesListView : public QListView {
  Q_OBJECT

 public:
  // Shows the box that tells the user a device cannot be reached; tests replace it so that
  // nothing blocks on a modal dialog.
  using MessageBoxHandler = std::function<void(const QString& text, const QString& informativeText)>;

  // Whether a URL is one the model builds for a device: "http://", a dotted IPv4 address,
  // ":" and a decimal port, nothing else. Only such URLs are handed on to be opened.
  static bool IsDeviceURL(const QString& url);

  CServiciesListView(QAbstractItemModel* model, QWidget* parent);
  ~CServiciesListView() override;

  void CreateProgressIndicator();
  void DestroyProgressIndicator();
  void UpdateUI();

  // The indicator while one is shown, otherwise null.
  QProgressIndicator* ProgressIndicator() const { return m_ptrProgressIndicator.get(); }
  void SetMessageBoxHandler(MessageBoxHandler handler);

 Q_SIGNALS:
  void signalOpenHTTPServer(QString qsURL);
  void signalOpenTAVRO(QString qsServiceName, QString qsDisplayName);

 public Q_SLOTS:
  void slotOpenWebApp();
  void slotShowTip();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 protected Q_SLOTS:
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

 private:
  std::shared_ptr<QProgressIndicator> m_ptrProgressIndicator;
  MessageBoxHandler m_messageBox;
};
