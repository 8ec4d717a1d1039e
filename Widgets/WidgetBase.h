// The base of every page of the remote-control panel. The navigator creates a page by its
// class name, connects it to the device client through itself, calls Init and later deletes
// it. Device messages reach the page through four guarded slots; changes leave it through
// SetValue, wrapped into a change record at the page's JSON path.
#pragma once

#include "Widgets/WidgetInfo.h"

#include "json/json.h"

#include <QVector>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <string>

class CWidgetBase : public QWidget {
  Q_OBJECT

 public:
  using Allocator = rapidjson::Document::AllocatorType;

  CWidgetBase(const CWidgetParameters& parameters, QWidget* parent);
  ~CWidgetBase() override;

  // Called by the navigator once the page is connected; asks for the device's full state
  // when the page has a path. The answer arrives in onSet before this returns.
  virtual void Init();
  // The pages the navigator offers as buttons, in order.
  virtual void GetNextWidgets(QVector<CWidgetInfo>& nextWidgets);
  // True when the page covers the navigator's bottom bar too.
  virtual bool IsFullScreen() const;
  // The page's path in the device configuration; empty when the page asks for nothing.
  virtual std::string GetJsonPath() const = 0;
  virtual void onSet(const rapidjson::Value& jsMessage);
  virtual void onQuery(const rapidjson::Value& jsMessage);
  virtual void onStatus(const rapidjson::Value& jsMessage);
  virtual void onVuMeter(const rapidjson::Value& jsMessage);

  // Sends {"path": GetJsonPath(), "value": value}; the value is moved into the record (left
  // null). While the record is sent the on-set gate holds enableOnSet.
  bool SetValue(rapidjson::Value& value, Allocator& allocator, bool enableOnSet);
  // Sends {"path": GetJsonPath(), "value": {key: value}}; the key is referenced, not copied.
  template <typename T>
  bool SetValue(const char* key, T value, bool enableOnSet);

  void Enable_onSet(bool enable) { m_bOnSetEnabled = enable; }
  bool IsOnSetEnabled() const { return m_bOnSetEnabled; }
  const CWidgetParameters& GetWidgetParameters() const { return m_Parameters; }

 Q_SIGNALS:
  void signalBack();
  void signalGotoWidget(CWidgetInfo NavigationInfo);
  void signalUpdate();
  void signalGetConfig(boost::shared_ptr<rapidjson::Document> ptrjsDocument);
  void signalConfigure(rapidjson::Value& jsValue);
  void signalSendCommand(std::string strCommand);
  void signalSendQuery(std::string strCommand);

 public Q_SLOTS:
  void slotSet(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void slotQuery(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void slotStatus(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void slotVuMeter(boost::shared_ptr<const rapidjson::Document> ptrjsDocument);
  void slotBack();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CWidgetParameters m_Parameters;
  bool m_bOnSetEnabled = true;
};

template <>
bool CWidgetBase::SetValue<bool>(const char* key, bool value, bool enableOnSet);

// The device's name from a settings message {"path", "value"}: the "name" of the identity
// record ($.identity) that the message's value holds relative to its path. False when the
// message holds no identity or its name is not a text.
bool FindIdentityName(const rapidjson::Value& jsMessage, QString& qsName);
