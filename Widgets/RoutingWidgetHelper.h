// Answers the pages' questions about routing: what feeds an output group of a converter
// module (nothing, a RAVENNA network session, or a physical input or output of another
// module), under which name, with which channel range and in which colour; which RAVENNA
// session sinks sit on a module; and the change records that remove them.
//
// Module records come from the caller; everything about sinks comes from a configuration
// snapshot the helper asks for itself through signalGetConfig (connected directly, so it
// is filled before the emit returns). Removal records leave through signalConfigure.
//
// Every member a record lacks, or holds in another type, is logged and read as absent:
// a missing count is 0, a missing text or array gives the "Unknown" answer.
#pragma once

#include "json/json.h"

#include <QObject>
#include <QString>

#include <boost/shared_ptr.hpp>

#include <string>

// One answer: the name of what feeds a group, its channel range (or empty) and colours.
class COutputMapColorAndName {
 public:
  COutputMapColorAndName(QString qsName, QString qsChannelName, QString qsTextRGBColor,
                         QString qsBackgroundRGBColor);
  // pColor: a pair of the palette, text colour first.
  COutputMapColorAndName(QString qsName, QString qsChannelName, const QString* pColor);
  COutputMapColorAndName(COutputMapColorAndName&& other) noexcept;
  COutputMapColorAndName(const COutputMapColorAndName& other) = default;
  COutputMapColorAndName& operator=(const COutputMapColorAndName& other) = default;
  COutputMapColorAndName& operator=(COutputMapColorAndName&& other) noexcept = default;

  void SetName(const QString& qsName) { m_qsName = qsName; }
  void SetChannelName(const QString& qsChannelName) { m_qsChannelName = qsChannelName; }
  void SetRGBColor(const QString* pColor);
  const QString& GetName() const { return m_qsName; }
  const QString& GetChannelName() const { return m_qsChannelName; }
  const QString& GetTextRGBColor() const { return m_qsTextRGBColor; }

 private:
  QString m_qsName;
  QString m_qsChannelName;
  QString m_qsTextRGBColor;
  QString m_qsBackgroundRGBColor;  // kept with the answer; nothing shows it yet
};

class CRoutingWidgetHelper : public QObject {
  Q_OBJECT

 public:
  // "No group": every bit set.
  static constexpr unsigned int kNoGroup = static_cast<unsigned int>(-1);
  // The prefix of a sink's "source" that names a RAVENNA session.
  static const char* const kRavennaSessionPrefix;

  // The process-wide palette: text colour first, background second.
  static QString s_aqsColor_Unknown[2];
  static QString s_aqsColor_Error[2];
  static QString s_aqsColor_Success[2];
  static QString s_aqsColor_SourceNotConnected[2];
  static QString s_aqsColor_None[2];
  static QString s_aqsColor_NoChannel[2];

  explicit CRoutingWidgetHelper(bool bOnBlack = false);
  ~CRoutingWidgetHelper() override;

  // true: coloured text on black; false: white text on coloured backgrounds.
  static void SetColorPalette(bool bOnBlack);

  // What feeds output group g of module (an element of modules, the device's module array).
  COutputMapColorAndName GetOutputMapColorAndName(const rapidjson::Value& modules,
                                                  const rapidjson::Value& module, unsigned int g,
                                                  bool bShortName, bool bOutputPrefix,
                                                  bool bSinkLookup) const;
  // The same for a group fed from the RAVENNA network.
  virtual COutputMapColorAndName GetOutputMapColorAndName_RAVENNASource(
      const rapidjson::Value& modules, const rapidjson::Value& module, unsigned int g,
      bool bShortName, bool bOutputPrefix, bool bSinkLookup) const;

  // Index of the first group whose input (output) channel range holds the channel, or kNoGroup.
  static unsigned int GetInputGroupIndex(const rapidjson::Value& module, unsigned int uiChannel);
  static unsigned int GetOutputGroupIndex(const rapidjson::Value& module, unsigned int uiChannel);
  // Whether output group g is fed from an output of another module.
  static bool IsOutputGroupMirroring(const rapidjson::Value& module, unsigned int g);
  // Whether any group of any module is fed from output group g of module uiModuleId.
  static bool IsOutputGroupMirrored(const rapidjson::Value& modules, unsigned int uiModuleId,
                                    unsigned int g);

  // Sinks, read from a fresh snapshot: the first sink on that io.
  bool GetSessionSinkInfo(unsigned int uiIOId, std::string& strSource, int& iStateCode) const;
  QString GetSessionSinkSourceName(unsigned int uiIOId) const;
  int GetSessionSinkId(unsigned int uiIOId) const;
  bool IsSessionSourceAlreadyUsedBySink(const std::string& strSessionName) const;

  // The display form of a session name: "_HP", "_2CH" and "_8CH" endings spelt out.
  QString ConvertSourceName(const QString& qsName, bool bShort) const;

  // One removal record per matching sink, in the snapshot's order.
  void DestroySessionSinksBySourceName(const std::string& strSessionName);
  void DestroySessionSinksByIOId(unsigned int uiIOId);

 Q_SIGNALS:
  void signalGetConfig(boost::shared_ptr<rapidjson::Document> ptrjsDocument) const;
  void signalConfigure(rapidjson::Value& jsValue);

 private:
  // The snapshot's sink array, or null (logged) when it has none.
  boost::shared_ptr<rapidjson::Document> GetSnapshot() const;
  static const rapidjson::Value* GetSinks(const rapidjson::Document& snapshot);
  // A sink's "io" as a module id: only plain unsigned decimal text that fits 32 bits.
  static bool ReadSinkIO(const rapidjson::Value& sink, unsigned int& uiIOId);
  static std::string SessionNameOf(const rapidjson::Value& sink);
  void EmitRemoval(unsigned int uiSinkId);
};
