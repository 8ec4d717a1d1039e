// Before any Qt header: Qt's `emit` macro would otherwise rewrite tavro::log::emit.
#include "log/log.h"

#include "Widgets/SourceSelectionWidget.h"

#include "Widgets/JsonRead.h"
#include "Widgets/ModuleRecord.h"
#include "Widgets/PageBar.h"
#include "Widgets/RoutingWidgetHelper.h"
#include "Widgets/SlotGuard.h"
#include "CorvaneDiscoveryWidget/TouchScrolling.h"
#include "client/vocabulary.h"
#include "ui_SourceSelection.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

#include <boost/make_shared.hpp>


namespace {

// The source name under which every log line of this file is written, including the ones
// RunSlotGuarded writes when a guarded body throws.
const char* const kSource = "SourceSelectionWidget";


using namespace module_record;

// Sent by AddRAVENNAItem through signalSendQuery; onQuery accepts only an answer carrying this
// query name, so answers to any other query leave the session list untouched.
const char* const kSessionsQuery = "sessions";

// The device's own RAVENNA module: the network, never listed as a physical source.
constexpr int64_t kRavennaModuleType = 9;
// Source module ids with a meaning of their own.
constexpr int kNoSourceModuleId = 0;
// A routing whose source module is 1 is fed from the network; which session row is current is then
// decided by the name of the session the sink on the output's io receives.
constexpr int kRavennaSourceModuleId = 1;
// Output modules that may also be fed from another module's outputs.
constexpr int kConverterModuleId = 14;
// Only outputs of these two modules get per-pair rows from other modules' outputs in AddIOItems;
// every other output is offered inputs only.
constexpr int kHeadphoneModuleId = 7;

// Field widths of a routing value.
constexpr int64_t kModuleIdMask = 0xFF;
// Module ids take 8 bits (0 to 255), the group index and the source offset 7 bits each (0 to 127);
// a value outside these ranges cannot be packed without losing bits.
constexpr int64_t kGroupMask = 0x7F;
constexpr int64_t kOffsetMask = 0x7F;

// Used both as the header background and as the separator colour, so separators match the headers.
const QColor kHeaderColor(68, 68, 68);

// Sends one change record {"path": path, "value": value} through the page.
void Publish(CSourceSelectionWidget& page, rapidjson::Document& record, const std::string& path,
             rapidjson::Value& value) {
  // The record is reset to an empty object; the path text is copied into its allocator, and value
  // is moved in by AddMember, leaving the caller's value null. Callers build value with the
  // record's allocator so its strings live as long as the record.
  auto& allocator = record.GetAllocator();
  record.SetObject();
  record.AddMember(rapidjson::StringRef(device::fields::path),
                   rapidjson::Value(path.c_str(), static_cast<rapidjson::SizeType>(path.size()), allocator),
                   allocator);
  record.AddMember(rapidjson::StringRef(device::fields::value), value, allocator);
  // slotConfigure re-emits signalConfigure, so the record is handed on before Publish returns and
  // may be destroyed right after.
  page.slotConfigure(record);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Row values

CSourceInfo::CSourceInfo(ESourceEntryType eType, QString qsDisplayName, uint32_t uiRouting_Value,
                         bool bSelected, QString qsSourceName)
    : m_eType(eType),
      m_qsDisplayName(std::move(qsDisplayName)),
      m_uiRouting_Value(uiRouting_Value),
      m_qsSourceName(std::move(qsSourceName)),
      m_bSelected(bSelected) {}

// Reads routing[group].outputMap of the module; each missing step returns early and leaves the
// members at their defaults.
CCurrentSourceInfo::CCurrentSourceInfo(const rapidjson::Value* module, int group, bool readFromInput) {
  // A null module or a negative group gives no entry, so nothing is read.
  const rapidjson::Value* routing = module ? tavro::widgets::FindMember(*module, kRouting) : nullptr;
  const rapidjson::Value* entry =
      routing && group >= 0 ? tavro::widgets::FindElement(*routing, static_cast<uint64_t>(group)) : nullptr;
  if (!entry) return;  // no such group: nothing feeds it (module id 0)
  const rapidjson::Value* outputMap = tavro::widgets::ReadObject(*entry, kOutputMap, TAVRO_READ_SITE);
  if (!outputMap) return;
  m_uiModuleId = tavro::widgets::ReadUint(*outputMap, kModuleId, TAVRO_READ_SITE);
  // An offset that is not a channel number (out of range, or not a number) marks no pair:
  // read as 0 it would mark the first pair as the current source.
  if (tavro::widgets::FindMember(*outputMap, device::fields::offset))
    m_iOffset = tavro::widgets::ReadInt(*outputMap, device::fields::offset, TAVRO_READ_SITE, -1);
  // The flag is read only when the caller asks for it; a present member that is not a boolean
  // reads as true.
  if (readFromInput && tavro::widgets::FindMember(*outputMap, kFromInput))
    m_bFromInput = tavro::widgets::ReadBool(*outputMap, kFromInput, TAVRO_READ_SITE, true);
}

// ---------------------------------------------------------------------------------------
// CSourceItem

CSourceItem::CSourceItem(const CSourceInfo& info) : m_Info(info) { setEditable(false); }

// Serves the standard roles for drawing plus the custom roles the delegate and the list view read
// back: type, indent, separator colour, routing value and session name.
QVariant CSourceItem::data(int role) const {
  const bool bHeader = m_Info.GetType() == CSourceInfo::eHeader;
  switch (role) {
    case Qt::DisplayRole:
      return m_Info.GetDisplayName();
    case Qt::FontRole: {
      QFont font(QStringLiteral("Arial"));
      font.setPixelSize(23);
      return font;
    }
    case Qt::BackgroundRole:
      return bHeader ? QBrush(kHeaderColor) : QBrush(QColor(QStringLiteral("transparent")));
    case Qt::ForegroundRole:
      // Yellow text marks the row that describes the output's current source.
      return QBrush(QColor(m_Info.IsSelectedSource() ? QStringLiteral("yellow") : QStringLiteral("white")));
    case Qt::SizeHintRole:
      // Width 0 leaves the width to the view; only the height differs between headers and entries.
      return QSize(0, bHeader ? kHeaderHeight : kEntryHeight);
    case eTypeRole:
      return static_cast<int>(m_Info.GetType());
    case eIndentRole:
      return kIndent;
    case eSeparatorColorRole:
      return QBrush(kHeaderColor);
    case eRouting_ValueRole:
      // Returned as unsigned so toUInt in slotItemSelected gets back all 32 bits, including the
      // top bit that marks a routing value.
      return static_cast<unsigned int>(m_Info.GetRouting_Value());
    case eSourceNameRole:
      return m_Info.GetSourceName();
    default:
      return QStandardItem::data(role);
  }
}

// ---------------------------------------------------------------------------------------
// Delegate, model, view

void CSourceItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  painter->save();
  // The whole row is filled first, so a header's dark band spans the full width while the text
  // starts after the indent.
  painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QBrush>());
  const QRect text = option.rect.adjusted(index.data(CSourceItem::eIndentRole).toInt(), 0, 0, 0);
  painter->setFont(index.data(Qt::FontRole).value<QFont>());
  painter->setPen(index.data(Qt::ForegroundRole).value<QBrush>().color());
  painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
  // A separator only between two entries: never above or below a header.
  if (index.data(CSourceItem::eTypeRole).toInt() == CSourceInfo::eEntry) {
    const QModelIndex next = index.sibling(index.row() + 1, index.column());
    if (next.isValid() && next.data(CSourceItem::eTypeRole).toInt() == CSourceInfo::eEntry) {
      painter->setPen(index.data(CSourceItem::eSeparatorColorRole).value<QBrush>().color());
      painter->drawLine(text.bottomLeft(), text.bottomRight());
    }
  }
  // Pairs with save, so the pen and font set here do not carry into the painting of other rows.
  painter->restore();
}

void CSourcesModel::RemoveAll() {
  // clear empties the rows; the item map is emptied with it so it never names rows that are gone.
  clear();
  m_mapItems.clear();
}

CSourcesListView::CSourcesListView(CSourcesModel* model, QWidget* parent) : QListView(parent) {
  setModel(model);
  setFocusPolicy(Qt::NoFocus);
  // Drops are accepted but nothing can be dragged out.
  setDragDropMode(QAbstractItemView::DropOnly);
  // The scroll bar is hidden and 1 pixel wide; scrolling is done by touch, set up below.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalScrollBar()->setStyleSheet(QStringLiteral("QScrollBar:vertical {width: 1px;}"));
  // The delegate is parented to the view and is deleted with it.
  setItemDelegate(new CSourceItemDelegate(this));

  GrabTouchScrolling(this, 0.1);

  // Every click arrives in slotItemSelected, which passes only entries on.
  connect(this, &QListView::clicked, this, &CSourcesListView::slotItemSelected);
}

void CSourcesListView::slotItemSelected(const QModelIndex& index) {
  if (!index.isValid()) return;
  // Headers are logged at debug priority and otherwise ignored.
  if (index.data(CSourceItem::eTypeRole).toInt() != CSourceInfo::eEntry) {
    const QByteArray text = index.data(Qt::DisplayRole).toString().toUtf8();
    tavro::log::write(tavro::log::debug, nullptr, kSource, __LINE__, "Click on Header -> %s\n", text.constData());
    return;
  }
  // Network rows carry their raw session name; None and physical rows carry an empty one.
  Q_EMIT signalItemSelected(index.data(CSourceItem::eRouting_ValueRole).toUInt(),
                            index.data(CSourceItem::eSourceNameRole).toString());
}

// reset drops the view's item layout, so the rows are laid out again for the new size.
void CSourcesListView::resizeEvent(QResizeEvent*) { reset(); }

// ---------------------------------------------------------------------------------------
// CSourceSelectionWidget

CSourceSelectionWidget::CSourceSelectionWidget(const CWidgetParameters& parameters, QWidget* parent)
    : CWidgetBase(parameters, parent), m_pUi(new Ui_SourceSelection) {
  m_pUi->setupUi(this);
  tavro::widgets::StylePageBar(m_pUi->label_Caption, m_pUi->pushButton_Back);

  // The helper asks for snapshots and sends removal records only through the two connections
  // below.
  m_ptrRoutingHelper = boost::make_shared<CRoutingWidgetHelper>();
  // The palette is static, so this switches it for every helper in the process, not only this
  // page's.
  CRoutingWidgetHelper::SetColorPalette(true);
  // Must be direct: the helper reads the snapshot right after its emit, and slotGetConfig relays
  // the request on through signalGetConfig.
  connect(m_ptrRoutingHelper.get(), &CRoutingWidgetHelper::signalGetConfig, this,
          &CSourceSelectionWidget::slotGetConfig, Qt::DirectConnection);
  connect(m_ptrRoutingHelper.get(), &CRoutingWidgetHelper::signalConfigure, this,
          &CSourceSelectionWidget::slotConfigure, Qt::DirectConnection);

  m_pModel = new CSourcesModel(this);
  // Placed at the top-left; its size is set in resizeEvent.
  m_pListView = new CSourcesListView(m_pModel, this);
  m_pListView->move(0, 0);
  connect(m_pListView, &CSourcesListView::signalItemSelected, this,
          &CSourceSelectionWidget::slotRoutingItemSelected, Qt::DirectConnection);
}

// The form object is not a QObject, so it is deleted here; the widgets it set up are children of
// the page.
CSourceSelectionWidget::~CSourceSelectionWidget() { delete m_pUi; }

CWidgetBase* CSourceSelectionWidget::CreateWidget(const CWidgetParameters& parameters, QWidget* parent) {
  return new CSourceSelectionWidget(parameters, parent);
}

void CSourceSelectionWidget::Init() {
  CWidgetBase::Init();
  // Called by the navigator, outside the page base's guarded slots: nothing may escape.
  RunSlotGuarded(kSource, "CSourceSelectionWidget::Init",
                 [this] { FillSourcesCollection(kOutputModuleId, kOutputGroupIndex); });
}

bool CSourceSelectionWidget::IsFullScreen() const { return true; }

// The page's path is the document root.
std::string CSourceSelectionWidget::GetJsonPath() const { return "$"; }

std::string CSourceSelectionWidget::ModulePath(int iModuleId) {
  // For id 14 this gives "$._modules[?(@.id==14)][0]": the first module whose id is 14.
  return "$._modules[?(@.id==" + std::to_string(iModuleId) + ")][0]";
}

// Takes a fresh snapshot through signalGetConfig, finds the output's module, then appends three
// sections in order: the None row, the network sessions and the physical sources. Rows are
// appended to what the model already holds.
void CSourceSelectionWidget::FillSourcesCollection(int outputModuleId, int outputGroupIndex) {
  auto snapshot = boost::make_shared<rapidjson::Document>();
  Q_EMIT signalGetConfig(snapshot);
  const rapidjson::Value* modules = tavro::widgets::FindMember(*snapshot, kModules);
  // Here not even the section headers are added.
  if (!modules) return;  // no full state yet: an empty list

  const std::string modulesPath = std::string("$.") + kModules;
  const rapidjson::Value* module = rapidjson::getSubValue2(
      modulesPath, *modules, modulesPath + "[?(@.id==" + std::to_string(outputModuleId) + ")]");
  const rapidjson::Value* routing = module ? tavro::widgets::FindMember(*module, kRouting) : nullptr;
  // Only the output's own fields are checked here; source module 0 and offset 0 always fit. A
  // group index of 128, masked to 0 in MakeRouting_Value, would make any row rewrite group 0.
  const bool bNameable = FitsRouting_Value(outputModuleId, outputGroupIndex, 0, 0);
  if (!routing || !routing->IsArray() || !bNameable) {
    // Without the output's module and its routing there is no current source to show, and
    // an output a routing value cannot name would have another output rewritten: nothing
    // is offered, the sections stay empty.
    tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__,
                      "module %d %s: no source can be offered\n", outputModuleId,
                      !bNameable ? "or its output group cannot be named by a routing"
                      : module   ? "has no \"routing\" array"
                                 : "is not in the configuration");
    // Only the two headers: no None row and no sources.
    m_pModel->appendRow(new CSourceItem(CSourceInfo(CSourceInfo::eHeader, tr("Network Sources"), 0, false, QString())));
    m_pModel->appendRow(new CSourceItem(CSourceInfo(CSourceInfo::eHeader, tr("Physical Sources"), 0, false, QString())));
    return;
  }

  const COutputModuleInfo output(outputModuleId, outputGroupIndex);
  // The from-input flag is read, since the physical rows tell input and output sources apart by
  // it.
  const CCurrentSourceInfo current(module, outputGroupIndex, true);
  AddNoneItem(m_pModel, output, current);
  AddRAVENNAItem(m_pModel, output, current);
  AddIOItems(m_pModel, output, current, *modules);
}

void CSourceSelectionWidget::AddNoneItem(CSourcesModel* model, const COutputModuleInfo& output,
                                         const CCurrentSourceInfo& current) {
  // Source module 0 with offset 0 and no input flag; the row is current when the routing names
  // module 0.
  const uint32_t value = MakeRouting_Value(output.GetModuleId(), output.GetGroupIndex(),
                                           kNoSourceModuleId, false, 0);
  model->appendRow(new CSourceItem(CSourceInfo(CSourceInfo::eEntry, tr("None"), value,
                                               current.GetModuleId() == kNoSourceModuleId, QString())));
}

void CSourceSelectionWidget::AddRAVENNAItem(CSourcesModel* model, const COutputModuleInfo& output,
                                            const CCurrentSourceInfo& current) {
  model->appendRow(new CSourceItem(CSourceInfo(CSourceInfo::eHeader, tr("Network Sources"), 0, false, QString())));
  // The answer reaches onQuery before the emit returns.
  Q_EMIT signalSendQuery(kSessionsQuery);
  // The session received by the first sink on the output's io; compared with each session name to
  // mark the current row.
  const QString qsFeeding = m_ptrRoutingHelper->GetSessionSinkSourceName(static_cast<unsigned int>(output.GetModuleId()));
  // Every session row shares this value; sessions are told apart by the raw name each row carries.
  const uint32_t value = MakeRouting_Value(output.GetModuleId(), output.GetGroupIndex(),
                                           kRavennaSourceModuleId, false, 0);
  for (const QString& name : m_qslSessionNames) {
    const bool bSelected = current.GetModuleId() == kRavennaSourceModuleId && qsFeeding == name;
    // Shown in ConvertSourceName's long form, while the raw name is kept for the sink record and
    // the comparison above.
    model->appendRow(new CSourceItem(CSourceInfo(CSourceInfo::eEntry,
                                                 m_ptrRoutingHelper->ConvertSourceName(name, false),
                                                 value, bSelected, name)));
  }
}

void CSourceSelectionWidget::AddIOItems(CSourcesModel* model, const COutputModuleInfo& output,
                                        const CCurrentSourceInfo& current, const rapidjson::Value& jsModules) {
  model->appendRow(new CSourceItem(CSourceInfo(CSourceInfo::eHeader, tr("Physical Sources"), 0, false, QString())));
  // A modules member that is not an array gives the header and no rows.
  if (!jsModules.IsArray()) return;
  const int O = output.GetModuleId();
  const int G = output.GetGroupIndex();
  for (const rapidjson::Value& module : jsModules.GetArray()) {
    const rapidjson::Value* groups = tavro::widgets::FindMember(module, kGroupInfo);
    if (!groups) continue;
    // The device's own network module is skipped: the network appears only under Network Sources.
    if (tavro::widgets::ReadInt64(module, kType, TAVRO_READ_SITE) == kRavennaModuleType) continue;
    const rapidjson::Value* name = tavro::widgets::ReadString(module, device::fields::name, TAVRO_READ_SITE);
    // The name is looked up as a translation key; a missing name gives an empty row title.
    const QString qsName = QObject::tr(name ? name->GetString() : "");
    const rapidjson::Value* id = tavro::widgets::FindMember(module, device::fields::id);
    // Only the first group of each module is offered.
    const rapidjson::Value* group = tavro::widgets::FindElement(*groups, 0);
    if (!group) continue;
    // A row whose value would name another module than the one it shows is not offered.
    if (!id || !id->IsInt64() || !FitsRouting_Value(O, G, id->GetInt64(), 0)) {
      tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__,
                        "module \"%s\" has no module id a routing can name; not offered\n",
                        qsName.toUtf8().constData());
      continue;
    }
    const int iId = static_cast<int>(id->GetInt64());

    // One input row per module whose first group has an input count, always with offset 0.
    if (tavro::widgets::FindMember(*group, kNbInputs)) {
      const bool bSelected = current.IsFromInput() && current.GetModuleId() == static_cast<uint32_t>(iId);
      model->appendRow(new CSourceItem(CSourceInfo(CSourceInfo::eEntry, qsName,
                                                   MakeRouting_Value(O, G, iId, true, 0), bSelected, QString())));
    }

    // Output pair rows only for converter or headphone outputs, never from the output module
    // itself, and never from a module whose first group is itself fed from another output, so one
    // mirror is not offered as the source of another.
    if ((O == kConverterModuleId || O == kHeadphoneModuleId) && tavro::widgets::FindMember(*group, kNbOutputs) &&
        iId != O && !CRoutingWidgetHelper::IsOutputGroupMirroring(module, 0)) {
      const unsigned int uiOutputs = tavro::widgets::ReadUint(*group, kNbOutputs, TAVRO_READ_SITE);
      // One row per channel pair: 8 outputs give rows (1-2), (3-4), (5-6), (7-8) with offsets 0,
      // 2, 4 and 6.
      for (unsigned int j = 0; j < uiOutputs; j += 2) {
        // Offsets up to 126 fit; at j = 128 the loop stops, so with 200 outputs the last row is
        // (127-128) and the log names channel 129.
        if (!FitsRouting_Value(O, G, iId, j)) {
          tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__,
                            "outputs of \"%s\" from channel %u on cannot be named by a routing\n",
                            qsName.toUtf8().constData(), j + 1);
          break;
        }
        // A current offset of -1 (unreadable) never matches any pair.
        const bool bSelected = !current.IsFromInput() && current.GetModuleId() == static_cast<uint32_t>(iId) &&
                               current.GetOffset() == static_cast<int>(j);
        model->appendRow(new CSourceItem(CSourceInfo(
            CSourceInfo::eEntry, qsName + QStringLiteral(" (%1-%2)").arg(j + 1).arg(j + 2),
            MakeRouting_Value(O, G, iId, false, static_cast<int>(j)), bSelected, QString())));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Routing values

uint32_t CSourceSelectionWidget::MakeRouting_Value(int outputModuleId, int outputGroupIndex,
                                                   int sourceModuleId, bool fromInput, int sourceOffset) {
  // Bit 31 marks a routing value, bits 23-30 hold the output module, 16-22 the group, 8-15 the
  // source module, 1-7 the offset, bit 0 the input flag. Example: output 14, group 0, source 1,
  // offset 0, not from input gives 0x87000100. Masks keep a field from spilling into its neighbour
  // but truncate it silently, hence FitsRouting_Value.
  return 0x80000000u | ((static_cast<uint32_t>(outputModuleId) & kModuleIdMask) << 23) |
         ((static_cast<uint32_t>(outputGroupIndex) & kGroupMask) << 16) |
         ((static_cast<uint32_t>(sourceModuleId) & kModuleIdMask) << 8) |
         ((static_cast<uint32_t>(sourceOffset) & kOffsetMask) << 1) | (fromInput ? 1u : 0u);
}

bool CSourceSelectionWidget::FitsRouting_Value(int64_t outputModuleId, int64_t outputGroupIndex,
                                               int64_t sourceModuleId, int64_t sourceOffset) {
  // Each field must be non-negative and no larger than its mask; a source module of 300 fails.
  auto fits = [](int64_t v, int64_t mask) { return v >= 0 && v <= mask; };
  return fits(outputModuleId, kModuleIdMask) && fits(outputGroupIndex, kGroupMask) &&
         fits(sourceModuleId, kModuleIdMask) && fits(sourceOffset, kOffsetMask);
}

// Bit 31 makes the int negative, so every packed value counts as a routing value and a header's
// value 0 does not.
bool CSourceSelectionWidget::IsRouting_FromValue(int iValue) { return iValue < 0; }
// The shift of a negative int copies the sign bit, which the mask drops: 0x87000100 gives 0x0E,
// module 14.
int CSourceSelectionWidget::GetOutputModuleId_FromValue(int iValue) { return (iValue >> 23) & 0xFF; }
int CSourceSelectionWidget::GetOutputGroupIndex_FromValue(int iValue) { return (iValue >> 16) & 0x7F; }
int CSourceSelectionWidget::GetOutputSourceModuleId_FromValue(int iValue) { return (iValue >> 8) & 0xFF; }
int CSourceSelectionWidget::GetOutputSourceOffset_FromValue(int iValue) { return (iValue >> 1) & 0x7F; }
int CSourceSelectionWidget::GetOutputSourceFromInput_FromValue(int iValue) { return iValue & 1; }

// ---------------------------------------------------------------------------------------
// Device messages

void CSourceSelectionWidget::onSet(const rapidjson::Value& jsMessage) {
  // Tracks the output module's attenuation from set messages, so a selection knows whether to send
  // the safety level first.
  const rapidjson::Value* path = tavro::widgets::ReadString(jsMessage, device::fields::path, TAVRO_READ_SITE);
  const rapidjson::Value* value = tavro::widgets::FindMember(jsMessage, device::fields::value);
  if (!path || !value) return;
  const rapidjson::Value* module = rapidjson::getSubValue2(
      std::string(path->GetString(), path->GetStringLength()), *value, ModulePath(kOutputModuleId));
  // A missing or unreadable attenuation keeps the previous value.
  if (module && module->IsObject() && tavro::widgets::FindMember(*module, kAttenuation))
    m_iAttenuation = tavro::widgets::ReadInt(*module, kAttenuation, TAVRO_READ_SITE, m_iAttenuation);
}

void CSourceSelectionWidget::onQuery(const rapidjson::Value& jsMessage) {
  const rapidjson::Value* query = tavro::widgets::FindMember(jsMessage, device::fields::query);
  if (!query || !query->IsString() || std::string(query->GetString(), query->GetStringLength()) != kSessionsQuery)
    return;
  const rapidjson::Value* result = tavro::widgets::FindMember(jsMessage, device::fields::result);
  if (!result || !result->IsArray()) return;
  // Replaced only after the query name and the result array are checked, so an unanswered or
  // malformed query keeps the previous names.
  m_qslSessionNames.clear();
  for (const rapidjson::Value& name : result->GetArray()) {
    if (name.IsString()) {
      m_qslSessionNames.append(QString::fromUtf8(name.GetString(), static_cast<int>(name.GetStringLength())));
    } else {
      tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__,
                        "a session name that is not a text is left out\n");
    }
  }
}

// ---------------------------------------------------------------------------------------
// Selection

void CSourceSelectionWidget::slotRoutingItemSelected(unsigned int uiRouting_Value, const QString& SourceName) {
  // Reinterpreted as int so the top bit reads as the sign that IsRouting_FromValue tests.
  const int iValue = static_cast<int>(uiRouting_Value);
  if (!IsRouting_FromValue(iValue)) return;
  const int O = GetOutputModuleId_FromValue(iValue);
  const int G = GetOutputGroupIndex_FromValue(iValue);
  const int S = GetOutputSourceModuleId_FromValue(iValue);
  const int iOffset = GetOutputSourceOffset_FromValue(iValue);
  const bool bFromInput = GetOutputSourceFromInput_FromValue(iValue) != 0;
  const std::string strSourceName = SourceName.toStdString();

  // A click reaches here straight from Qt's event dispatch: nothing may escape. A selection
  // that could not be written completely stays on the page.
  bool bWritten = false;
  RunSlotGuarded(kSource, "CSourceSelectionWidget::slotRoutingItemSelected", [&] {
    // The output is turned down before another source reaches it, unless it already is.
    if (O == kOutputModuleId &&
        (SourceName.isEmpty() ||
         SourceName != m_ptrRoutingHelper->GetSessionSinkSourceName(static_cast<unsigned int>(kOutputModuleId))) &&
        m_iAttenuation > kSafetyAttenuation) {
      rapidjson::Document record;
      rapidjson::Value value(rapidjson::kObjectType);
      value.AddMember(rapidjson::StringRef(kAttenuation), kSafetyAttenuation, record.GetAllocator());
      Publish(*this, record, ModulePath(O), value);
    }

    {
      // The routing record writes source module, offset and input flag exactly as decoded from the
      // row's value.
      rapidjson::Document record;
      auto& allocator = record.GetAllocator();
      rapidjson::Value value(rapidjson::kObjectType);
      value.AddMember(rapidjson::StringRef(kModuleId), S, allocator);
      value.AddMember(rapidjson::StringRef(device::fields::offset), iOffset, allocator);
      value.AddMember(rapidjson::StringRef(kFromInput), bFromInput, allocator);
      Publish(*this, record,
              ModulePath(O) + "." + kRouting + "[" + std::to_string(G) + "]." + kOutputMap, value);
    }

    // Every sink on this io is removed whatever the new source, so None or a physical source
    // leaves no network sink feeding the output.
    m_ptrRoutingHelper->DestroySessionSinksByIOId(static_cast<unsigned int>(O));

    if (S == kRavennaSourceModuleId && !SourceName.isEmpty()) {
      // Sinks receiving this session elsewhere are removed too, so after the new sink is created
      // the session is received only on this io.
      m_ptrRoutingHelper->DestroySessionSinksBySourceName(strSourceName);
      // A new sink (id 0 asks the device to create one) receiving the session on io O.
      rapidjson::Document record;
      auto& allocator = record.GetAllocator();
      const std::string io = std::to_string(O);
      rapidjson::Value sink(rapidjson::kObjectType);
      // Empty name, delay 0 and one stream with an empty map.
      sink.AddMember(rapidjson::StringRef(device::fields::name), rapidjson::Value("", 0, allocator), allocator);
      sink.AddMember(rapidjson::StringRef(device::fields::io),
                     rapidjson::Value(io.c_str(), static_cast<rapidjson::SizeType>(io.size()), allocator), allocator);
      sink.AddMember(rapidjson::StringRef(device::fields::source),
                     rapidjson::Value(strSourceName.c_str(), static_cast<rapidjson::SizeType>(strSourceName.size()),
                                      allocator),
                     allocator);
      sink.AddMember(rapidjson::StringRef(device::fields::delay), 0, allocator);
      rapidjson::Value stream(rapidjson::kObjectType);
      stream.AddMember(rapidjson::StringRef(device::fields::map), rapidjson::Value(rapidjson::kArrayType), allocator);
      rapidjson::Value streams(rapidjson::kArrayType);
      streams.PushBack(stream, allocator);
      sink.AddMember(rapidjson::StringRef(device::fields::streams), streams, allocator);
      Publish(*this, record, "$.sessions.sinks[?(@.id==0)][0]", sink);
    }
    // Reached only when every record above was sent without an exception.
    bWritten = true;
  });
  // The page is left only after a complete write; a failed one stays for another try.
  if (bWritten) Q_EMIT signalBack();
}

// Relays the helper's request outward; all links are direct, so the document is filled before the
// helper's emit returns.
void CSourceSelectionWidget::slotGetConfig(boost::shared_ptr<rapidjson::Document> ptrjsDocument) {
  Q_EMIT signalGetConfig(ptrjsDocument);
}

// Removal records from the helper go out unchanged.
void CSourceSelectionWidget::slotConfigure(rapidjson::Value& jsValue) { Q_EMIT signalConfigure(jsValue); }

void CSourceSelectionWidget::resizeEvent(QResizeEvent* event) {
  CWidgetBase::resizeEvent(event);
  // The list fills the page above the page bar.
  m_pListView->setGeometry(0, 0, width(), height() - tavro::widgets::kPageBarHeight);
  tavro::widgets::PlacePageBar(*this, m_pUi->label_Caption, m_pUi->pushButton_Back);
}
