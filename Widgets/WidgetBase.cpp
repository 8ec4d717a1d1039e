// Before any Qt header: Qt's `emit` macro would otherwise rewrite tavro::log::emit.
#include "log/log.h"

#include "Widgets/WidgetBase.h"

#include "client/vocabulary.h"

#include <QPainter>
#include <QStyleOption>

#include <exception>

namespace {

// The log lines of the guarded slots carry these fixed places, so that they read the same
// whatever this file looks like.
const char* const kSource = "WidgetBase";
// Each guarded slot passes its own constant as the line of its log entry, so a failure in onSet,
// onQuery, onStatus or onVuMeter can be told apart.
constexpr int kLineSet = 77;
constexpr int kLineQuery = 93;
constexpr int kLineStatus = 109;
constexpr int kLineVuMeter = 125;

// Calls handler(message) and logs instead of letting anything escape into Qt's dispatch.
template <typename Handler>
void guarded(const boost::shared_ptr<const rapidjson::Document>& message, Handler handler,
             int line, const char* text) {
  // catch (...) also takes exceptions that are not std::exception, so nothing thrown by a page's
  // handler unwinds into Qt's signal dispatch.
  try {
    // A null document calls no handler and logs nothing.
    if (message) handler(static_cast<const rapidjson::Value&>(*message));
  } catch (...) {
    // The message goes through "%s", so any percent signs in it are printed rather than read as
    // format directives.
    tavro::log::write(tavro::log::error, nullptr, kSource, line, "%s", text);
  }
}

}  // namespace

CWidgetBase::CWidgetBase(const CWidgetParameters& parameters, QWidget* parent)
    : QWidget(parent), m_Parameters(parameters) {}

CWidgetBase::~CWidgetBase() = default;

// Pages with an empty path never emit signalUpdate, so they get no full state and must work
// without one.
void CWidgetBase::Init() {
  if (!GetJsonPath().empty()) Q_EMIT signalUpdate();
}

void CWidgetBase::GetNextWidgets(QVector<CWidgetInfo>&) {}

bool CWidgetBase::IsFullScreen() const { return false; }

void CWidgetBase::onSet(const rapidjson::Value&) {}
void CWidgetBase::onQuery(const rapidjson::Value&) {}
void CWidgetBase::onStatus(const rapidjson::Value&) {}
void CWidgetBase::onVuMeter(const rapidjson::Value&) {}

// The record is built with the caller's allocator, so that allocator must outlive the emit. The
// result is true whenever signalConfigure returns.
bool CWidgetBase::SetValue(rapidjson::Value& value, Allocator& allocator, bool enableOnSet) {
  rapidjson::Document record(&allocator);
  record.SetObject();
  record.AddMemberRef("path", GetJsonPath(), allocator);
  record.AddMemberRef("value", value, allocator);

  // Restored however the send ends: the gate filters only what arrives during the send.
  struct GateRestore {
    CWidgetBase* page;
    bool previous;
    ~GateRestore() { page->m_bOnSetEnabled = previous; }
  } restore{this, m_bOnSetEnabled};
  m_bOnSetEnabled = enableOnSet;
  Q_EMIT signalConfigure(record);
  return true;
}

template <>
bool CWidgetBase::SetValue<bool>(const char* key, bool value, bool enableOnSet) {
  // The holder owns every allocation of the record and is destroyed on return, so receivers of
  // signalConfigure must copy what they keep during the call.
  rapidjson::Document holder;
  rapidjson::Value object(rapidjson::kObjectType);
  object.AddMemberRef(key, value, holder.GetAllocator());
  return SetValue(object, holder.GetAllocator(), enableOnSet);
}

void CWidgetBase::slotSet(boost::shared_ptr<const rapidjson::Document> ptrjsDocument) {
  // Only slotSet and slotQuery honour the on-set gate; status and VU-meter messages always reach
  // the page.
  if (!m_bOnSetEnabled) return;
  guarded(ptrjsDocument, [this](const rapidjson::Value& v) { onSet(v); }, kLineSet,
          "CWidgetBase::slotSet: exception when calling onSet()");
}

void CWidgetBase::slotQuery(boost::shared_ptr<const rapidjson::Document> ptrjsDocument) {
  if (!m_bOnSetEnabled) return;
  guarded(ptrjsDocument, [this](const rapidjson::Value& v) { onQuery(v); }, kLineQuery,
          "CWidgetBase::slotQuery: exception when calling onQuery()");
}

void CWidgetBase::slotStatus(boost::shared_ptr<const rapidjson::Document> ptrjsDocument) {
  guarded(ptrjsDocument, [this](const rapidjson::Value& v) { onStatus(v); }, kLineStatus,
          "CWidgetBase::slotStatus: exception when calling onStatus()");
}

void CWidgetBase::slotVuMeter(boost::shared_ptr<const rapidjson::Document> ptrjsDocument) {
  guarded(ptrjsDocument, [this](const rapidjson::Value& v) { onVuMeter(v); }, kLineVuMeter,
          "CWidgetBase::slotVuMeter: exception when calling onVuMeter()");
}

void CWidgetBase::slotBack() { Q_EMIT signalBack(); }

void CWidgetBase::paintEvent(QPaintEvent*) {
  // Lets style sheets (backgrounds, borders) apply to pages.
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// On every false return qsName is left as it was.
bool FindIdentityName(const rapidjson::Value& jsMessage, QString& qsName) {
  if (!jsMessage.IsObject()) return false;
  const rapidjson::Value& path = jsMessage["path"];
  if (!path.IsString()) return false;
  const rapidjson::Value& value = jsMessage["value"];
  const rapidjson::Value* identity = rapidjson::getSubValue2(
      std::string(path.GetString(), path.GetStringLength()), value,
      std::string("$.") + device::fields::identity);
  if (!identity || !identity->IsObject()) return false;
  const rapidjson::Value& name = (*identity)["name"];
  if (!name.IsString()) return false;
  // The cast to int matches QString::fromUtf8's length parameter.
  qsName = QString::fromUtf8(name.GetString(), static_cast<int>(name.GetStringLength()));
  return true;
}
