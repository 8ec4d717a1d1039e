// The panel page that chooses what feeds the DAC's main output (output group 0 of module
// 6): "None", a RAVENNA session the device offers, or an input of one of the device's
// physical modules (for a headphone or converter output, also a pair of another module's
// outputs). A tap on an entry writes the new routing, replaces the session sink that feeds
// the output when a session was chosen, and goes back to the previous page.
//
// The list is built once, when the page is initialised, from a configuration snapshot and
// the device's answer to the "sessions" query; later pushes do not rebuild it.
#pragma once

#include "Widgets/WidgetBase.h"

#include <QListView>
#include <QMap>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

class CRoutingWidgetHelper;
class Ui_SourceSelection;

// One row of the source list.
class CSourceInfo {
 public:
  enum ESourceEntryType : int32_t { eHeader = 0, eEntry = 1 };

  CSourceInfo(ESourceEntryType eType, QString qsDisplayName, uint32_t uiRouting_Value,
              bool bSelected, QString qsSourceName);

  ESourceEntryType GetType() const { return m_eType; }
  const QString& GetDisplayName() const { return m_qsDisplayName; }
  uint32_t GetRouting_Value() const { return m_uiRouting_Value; }
  const QString& GetSourceName() const { return m_qsSourceName; }
  bool IsSelectedSource() const { return m_bSelected; }

 private:
  ESourceEntryType m_eType;
  QString m_qsDisplayName;
  uint32_t m_uiRouting_Value;
  QString m_qsSourceName;  // the session name of a network source; empty otherwise
  bool m_bSelected;
};

// The output the page feeds: a module and the index of its output group.
class COutputModuleInfo {
 public:
  COutputModuleInfo(int iModuleId, int iGroupIndex) : m_iModuleId(iModuleId), m_iGroupIndex(iGroupIndex) {}
  int GetModuleId() const { return m_iModuleId; }
  int GetGroupIndex() const { return m_iGroupIndex; }

 private:
  int m_iModuleId;
  int m_iGroupIndex;
};

// What feeds that output now, from the output module's "routing" entry.
class CCurrentSourceInfo {
 public:
  // module: the output module (never null here); group: its output group index.
  CCurrentSourceInfo(const rapidjson::Value* module, int group, bool readFromInput);
  uint32_t GetModuleId() const { return m_uiModuleId; }
  int GetOffset() const { return m_iOffset; }
  bool IsFromInput() const { return m_bFromInput; }

 private:
  uint32_t m_uiModuleId = 0;
  int m_iOffset = 0;
  bool m_bFromInput = true;
};

// One row as the model holds it. Not editable; the roles below carry what the delegate
// paints and what a click sends.
class CSourceItem : public QStandardItem {
 public:
  enum ERole {
    eTypeRole = Qt::UserRole + 1,
    eIndentRole = Qt::UserRole + 2,
    eSeparatorColorRole = Qt::UserRole + 3,
    eRouting_ValueRole = Qt::UserRole + 4,
    eSourceNameRole = Qt::UserRole + 5,
  };
  static constexpr int kEntryHeight = 50;
  static constexpr int kHeaderHeight = 25;
  static constexpr int kIndent = 15;

  explicit CSourceItem(const CSourceInfo& info);
  QVariant data(int role = Qt::UserRole + 1) const override;
  const CSourceInfo& GetSourceInfo() const { return m_Info; }

 private:
  CSourceInfo m_Info;
};

class CSourceItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

class CSourcesModel : public QStandardItemModel {
  Q_OBJECT

 public:
  using QStandardItemModel::QStandardItemModel;
  // Clears the rows and the name map.
  void RemoveAll();

 private:
  QMap<QString, CSourceItem*> m_mapItems;  // kept for lookups by text; nothing fills it yet
};

class CSourcesListView : public QListView {
  Q_OBJECT

 public:
  CSourcesListView(CSourcesModel* model, QWidget* parent);

 Q_SIGNALS:
  void signalItemSelected(uint uiRouting_Value, QString SourceName);

 public Q_SLOTS:
  void slotItemSelected(const QModelIndex& index);

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

class CSourceSelectionWidget : public CWidgetBase {
  Q_OBJECT

 public:
  // The output the page feeds: the DAC's main output.
  static constexpr int kOutputModuleId = 6;
  static constexpr int kOutputGroupIndex = 0;
  // The attenuation written before the routing changes to another source (tenths of a dB).
  static constexpr int kSafetyAttenuation = -200;

  CSourceSelectionWidget(const CWidgetParameters& parameters, QWidget* parent);
  ~CSourceSelectionWidget() override;

  static CWidgetBase* CreateWidget(const CWidgetParameters& parameters, QWidget* parent);

  void Init() override;
  bool IsFullScreen() const override;
  std::string GetJsonPath() const override;
  void onSet(const rapidjson::Value& jsMessage) override;
  void onQuery(const rapidjson::Value& jsMessage) override;

  void FillSourcesCollection(int outputModuleId, int outputGroupIndex);
  void AddNoneItem(CSourcesModel* model, const COutputModuleInfo& output,
                   const CCurrentSourceInfo& current);
  void AddRAVENNAItem(CSourcesModel* model, const COutputModuleInfo& output,
                      const CCurrentSourceInfo& current);
  void AddIOItems(CSourcesModel* model, const COutputModuleInfo& output,
                  const CCurrentSourceInfo& current, const rapidjson::Value& jsModules);

  // The routing value of a list row. Each field is masked to its width.
  static uint32_t MakeRouting_Value(int outputModuleId, int outputGroupIndex, int sourceModuleId,
                                    bool fromInput, int sourceOffset);
  // Whether every field fits its width unchanged: a row whose value would name another
  // module, group or channel than the one it shows is not offered.
  static bool FitsRouting_Value(int64_t outputModuleId, int64_t outputGroupIndex,
                                int64_t sourceModuleId, int64_t sourceOffset);
  static bool IsRouting_FromValue(int iValue);
  static int GetOutputModuleId_FromValue(int iValue);
  static int GetOutputGroupIndex_FromValue(int iValue);
  static int GetOutputSourceModuleId_FromValue(int iValue);
  static int GetOutputSourceOffset_FromValue(int iValue);
  static int GetOutputSourceFromInput_FromValue(int iValue);

  // "$._modules[?(@.id==N)][0]" for module N.
  static std::string ModulePath(int iModuleId);

  // What tests and the panel look at.
  CSourcesModel* Model() const { return m_pModel; }
  CSourcesListView* ListView() const { return m_pListView; }
  const QStringList& SessionNames() const { return m_qslSessionNames; }
  int GetAttenuation() const { return m_iAttenuation; }

 public Q_SLOTS:
  void slotRoutingItemSelected(unsigned int uiRouting_Value, const QString& SourceName);
  void slotGetConfig(boost::shared_ptr<rapidjson::Document> ptrjsDocument);
  void slotConfigure(rapidjson::Value& jsValue);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  Ui_SourceSelection* m_pUi;
  boost::shared_ptr<CRoutingWidgetHelper> m_ptrRoutingHelper;
  CSourcesModel* m_pModel = nullptr;
  CSourcesListView* m_pListView = nullptr;
  QStringList m_qslSessionNames;
  int m_iAttenuation = 0;  // module 6's, tenths of a dB
};
