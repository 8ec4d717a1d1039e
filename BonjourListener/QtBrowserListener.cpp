/*
 * Turns the callbacks of a DNS-SD browse into Qt signals and ties each bridge's lifetime to a
 * shared pointer. Create() pairs the bridge with a deleter that destroys it on its own thread.
 * resolved(), removed() and browse_failed() convert the C strings from UTF-8 and stamp each event
 * with the kind fixed at construction.
 */
#include "BonjourListener/QtBrowserListener.h"

#include <QThread>

#include "log/log.h"

namespace {

// A QObject may only be deleted directly on its own thread, so a release from any other thread
// defers the delete to the owning thread's event loop.
struct ReleaseOnOwnThread {
  void operator()(CQtBrowserListener* listener) const {
    if (QThread::currentThread() == listener->thread())
      delete listener;
    else
      listener->deleteLater();
  }
};

}  // namespace

boost::shared_ptr<CQtBrowserListener> CQtBrowserListener::Create(EWebServerType type,
                                                                 QObject* parent) {
  return boost::shared_ptr<CQtBrowserListener>(new CQtBrowserListener(type, parent),
                                               ReleaseOnOwnThread());
}

CQtBrowserListener::CQtBrowserListener(EWebServerType type, QObject* parent)
    : QObject(parent), m_iWebServerType(type) {}

CQtBrowserListener::~CQtBrowserListener() {
  tavro::log::write(tavro::log::error, nullptr, "QtBrowserListener", __LINE__, "dtor\n");
}

void CQtBrowserListener::resolved(int ifindex, const char* name, const char* type,
                                  const char* host, const char* address, unsigned short port,
                                  const std::vector<std::string>& txt) {
  // Empty TXT entries are dropped, so the list can be shorter than txt.
  QStringList records;
  for (const std::string& entry : txt) {
    // Each string up to its first zero byte, as a C string.
    if (!entry.empty()) records.append(QString::fromUtf8(entry.c_str()));
  }
  // The port travels as decimal text: 8080 becomes "8080".
  Q_EMIT signalDiscovered(ifindex, m_iWebServerType, QString::fromUtf8(name),
                        QString::fromUtf8(type), QString::fromUtf8(host),
                        QString::fromUtf8(address), QString::number(port), records);
}

void CQtBrowserListener::browse_failed(int error) { Q_EMIT signalBrowseFailed(error); }

void CQtBrowserListener::removed(int ifindex, const char* name, const char* type) {
  Q_EMIT signalRemoved(ifindex, m_iWebServerType, QString::fromUtf8(name), QString::fromUtf8(type));
}
