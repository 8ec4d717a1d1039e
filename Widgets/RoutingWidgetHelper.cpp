// Before any Qt header: Qt's `emit` macro would otherwise rewrite tavro::log::emit.
#include "log/log.h"

#include "Widgets/RoutingWidgetHelper.h"

#include "Widgets/JsonRead.h"
#include "Widgets/ModuleRecord.h"
#include "client/vocabulary.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Both this file's own log lines and, through TAVRO_READ_SITE, the checked reads' warnings name
// this source.
const char* const kSource = "RoutingWidgetHelper";

using tavro::widgets::FindElement;
using tavro::widgets::FindMember;

using namespace module_record;


// Group g's count (nb_inputs or nb_outputs) of a module; 0 (logged) when the group or the
// count is missing.
unsigned int GroupCount(const rapidjson::Value& module, std::uint64_t g, const char* key) {
  // Each missing step logs through the checked reads and returns 0, which callers take as a group
  // with no channels.
  const rapidjson::Value* groups = tavro::widgets::ReadArray(module, kGroupInfo, TAVRO_READ_SITE);
  if (!groups) return 0;
  const rapidjson::Value* group =
      tavro::widgets::ReadElementObject(*groups, g, kGroupInfo, TAVRO_READ_SITE);
  if (!group) return 0;
  return tavro::widgets::ReadUint(*group, key, TAVRO_READ_SITE);
}

// First group whose [offset, offset + count) holds the channel. Sums are taken in 64 bits so
// a range near the top of the 32-bit span does not wrap around.
unsigned int GroupIndex(const rapidjson::Value& module, unsigned int uiChannel, const char* offsetKey,
                        const char* countKey) {
  // Unlike GroupCount, a group without a usable offset is skipped silently, so a later group can
  // still match.
  const rapidjson::Value* groups = FindMember(module, kGroupInfo);
  if (!groups || !groups->IsArray()) {
    tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__,
                      "module without a \"group_info\" array\n");
    return CRoutingWidgetHelper::kNoGroup;
  }
  // Groups {offset 0, count 8} and {offset 8, count 8}: channel 9 fails 9 < 8 in group 0 and
  // matches group 1, so 1 is returned.
  for (rapidjson::SizeType i = 0; i < groups->Size(); ++i) {
    const rapidjson::Value& group = (*groups)[i];
    const rapidjson::Value* offset = FindMember(group, offsetKey);
    if (!offset || !offset->IsUint()) continue;
    const std::uint64_t first = offset->GetUint();
    const std::uint64_t count = tavro::widgets::ReadUint(group, countKey, TAVRO_READ_SITE);
    // In 64 bits, offset 4294967290 with count 10 ends at 4294967300 instead of wrapping to 4, so
    // channel 4294967295 still matches.
    if (first <= uiChannel && uiChannel < first + count) return i;
  }
  return CRoutingWidgetHelper::kNoGroup;
}

// The routing entry g's "output_map", or null.
const rapidjson::Value* OutputMap(const rapidjson::Value& module, std::uint64_t g) {
  // Not logged, because a module may lack routing; callers treat null as unknown, or as not
  // mirroring.
  const rapidjson::Value* routing = FindMember(module, kRouting);
  if (!routing) return nullptr;
  const rapidjson::Value* entry = FindElement(*routing, g);
  if (!entry) return nullptr;
  return FindMember(*entry, kOutputMap);
}

std::string WithoutSessionPrefix(std::string source) {
  // Only a leading prefix is removed: "ravenna_session:Desk" becomes "Desk", and any other text is
  // returned unchanged.
  const std::size_t n = std::strlen(CRoutingWidgetHelper::kRavennaSessionPrefix);
  if (source.compare(0, n, CRoutingWidgetHelper::kRavennaSessionPrefix) == 0) source.erase(0, n);
  return source;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// COutputMapColorAndName

COutputMapColorAndName::COutputMapColorAndName(QString qsName, QString qsChannelName,
                                               QString qsTextRGBColor, QString qsBackgroundRGBColor)
    : m_qsName(std::move(qsName)),
      m_qsChannelName(std::move(qsChannelName)),
      m_qsTextRGBColor(std::move(qsTextRGBColor)),
      m_qsBackgroundRGBColor(std::move(qsBackgroundRGBColor)) {}

// pColor must point at two strings, text colour first and background second, as in the s_aqsColor_
// pairs.
COutputMapColorAndName::COutputMapColorAndName(QString qsName, QString qsChannelName,
                                               const QString* pColor)
    : m_qsName(std::move(qsName)), m_qsChannelName(std::move(qsChannelName)) {
  SetRGBColor(pColor);
}

COutputMapColorAndName::COutputMapColorAndName(COutputMapColorAndName&& other) noexcept = default;

void COutputMapColorAndName::SetRGBColor(const QString* pColor) {
  m_qsTextRGBColor = pColor[0];
  m_qsBackgroundRGBColor = pColor[1];
}

// ---------------------------------------------------------------------------------------
// CRoutingWidgetHelper

const char* const CRoutingWidgetHelper::kRavennaSessionPrefix = "ravenna_session:";

// Palettes are shared by all helpers: index 0 is the text colour and index 1 the background. Every
// construction overwrites them, so the most recent helper decides the palette for all.
QString CRoutingWidgetHelper::s_aqsColor_Unknown[2];
QString CRoutingWidgetHelper::s_aqsColor_Error[2];
QString CRoutingWidgetHelper::s_aqsColor_Success[2];
QString CRoutingWidgetHelper::s_aqsColor_SourceNotConnected[2];
QString CRoutingWidgetHelper::s_aqsColor_None[2];
QString CRoutingWidgetHelper::s_aqsColor_NoChannel[2];

CRoutingWidgetHelper::CRoutingWidgetHelper(bool bOnBlack) { SetColorPalette(bOnBlack); }

CRoutingWidgetHelper::~CRoutingWidgetHelper() = default;

void CRoutingWidgetHelper::SetColorPalette(bool bOnBlack) {
  auto set = [](QString* pair, const char* text, const char* background) {
    pair[0] = QLatin1String(text);
    pair[1] = QLatin1String(background);
  };
  // On black, every background is black and the states differ by text colour; otherwise the text
  // is white and the background carries the state.
  if (bOnBlack) {
    set(s_aqsColor_Error, "#FD0000", "#000000");
    set(s_aqsColor_Success, "#FFFFFF", "#000000");
    set(s_aqsColor_Unknown, "#FD0000", "#000000");
    set(s_aqsColor_SourceNotConnected, "#FD0000", "#000000");
    set(s_aqsColor_None, "#FFFFFF", "#000000");
    set(s_aqsColor_NoChannel, "#FFFFFF", "#000000");
  } else {
    set(s_aqsColor_Error, "#FFFFFF", "#550000");
    set(s_aqsColor_Success, "#FFFFFF", "#005500");
    set(s_aqsColor_Unknown, "#FFFFFF", "#FD0000");
    set(s_aqsColor_SourceNotConnected, "#FFFFFF", "#888888");
    set(s_aqsColor_None, "#FFFFFF", "#333333");
    set(s_aqsColor_NoChannel, "#FFFFFF", "#111111");
  }
}

// Answers in stages. No output map gives Unknown, and a group without outputs gives an empty name
// in the NoChannel colour. Source id 0 gives None, id 1 hands over to the RAVENNA path, and any
// other id is looked up in modules for a name and a channel range.
COutputMapColorAndName CRoutingWidgetHelper::GetOutputMapColorAndName(
    const rapidjson::Value& modules, const rapidjson::Value& module, unsigned int g,
    bool bShortName, bool bOutputPrefix, bool bSinkLookup) const {
  // Every early return that does not rename the answer shows Unknown in the Unknown colour.
  COutputMapColorAndName answer(tr("Unknown"), QString(), s_aqsColor_Unknown);

  const rapidjson::Value* outputMap = OutputMap(module, g);
  if (!outputMap) return answer;

  // Counted from this module's own group_info; it also caps the width of the range shown later.
  const unsigned int uiGroupOutputs = GroupCount(module, g, kNbOutputs);
  if (uiGroupOutputs == 0) {
    answer.SetName(QString());
    answer.SetRGBColor(s_aqsColor_NoChannel);
    return answer;
  }

  // A missing or mistyped module_id is logged, reads as 0 and so shows None.
  const unsigned int uiSourceId = tavro::widgets::ReadUint(*outputMap, kModuleId, TAVRO_READ_SITE);
  if (uiSourceId == 0) {
    answer.SetName(QStringLiteral("None"));
    answer.SetRGBColor(s_aqsColor_None);
    return answer;
  }
  if (uiSourceId == 1)
    return GetOutputMapColorAndName_RAVENNASource(modules, module, g, bShortName, bOutputPrefix,
                                                  bSinkLookup);

  // The first channel of the source; a whole number beyond the channels a module can
  // number (negative, or past 32 bits) matches no group.
  std::int64_t offset = 0;
  bool bOffsetIsChannel = true;
  if (const rapidjson::Value* jsOffset = FindMember(*outputMap, device::fields::offset)) {
    // A value that only uint64 can hold is kept away from ReadInt64, so it is not logged. An
    // absent offset means channel 0, and an offset of another type is logged and also reads as
    // channel 0.
    if (jsOffset->IsUint64() && !jsOffset->IsInt64())
      bOffsetIsChannel = false;  // past the signed 64-bit range
    else
      offset = tavro::widgets::ReadInt64(*outputMap, device::fields::offset, TAVRO_READ_SITE);
    // Offsets of -1 or 5000000000 clear bOffsetIsChannel, so no group lookup runs and the answer
    // is an error.
    if (offset < 0 || offset > std::int64_t{UINT_MAX}) bOffsetIsChannel = false;
  }
  bool bFromInput = true;
  // from_input defaults to true when it is absent; a present value that is neither boolean nor
  // number is logged and also gives true.
  if (FindMember(*outputMap, kFromInput))
    bFromInput = tavro::widgets::ReadBool(*outputMap, kFromInput, TAVRO_READ_SITE, true);

  const rapidjson::Value* source = nullptr;
  // The first module whose id equals the source id wins; if none matches, the answer stays
  // Unknown.
  if (modules.IsArray()) {
    for (const rapidjson::Value& candidate : modules.GetArray()) {
      const rapidjson::Value* id = FindMember(candidate, device::fields::id);
      if (id && id->IsUint() && id->GetUint() == uiSourceId) {
        source = &candidate;
        break;
      }
    }
  }
  if (!source) return answer;

  const rapidjson::Value* sourceName = tavro::widgets::ReadString(*source, device::fields::name, TAVRO_READ_SITE);
  // The device's name is passed through tr, so a translation entry can rename it.
  const QString qsSourceName = sourceName ? tr(sourceName->GetString()) : tr("Unknown");
  // The channel as the source module numbers it.
  const unsigned int uiChannel = static_cast<unsigned int>(offset);
  unsigned int G = kNoGroup;
  unsigned int M = 0;
  // With from_input false, the source's output channels are looked up and the name gets an "O: "
  // prefix when asked; otherwise the source's input groups are used.
  if (!bFromInput) {
    answer.SetName(bOutputPrefix ? QStringLiteral("O: ") + qsSourceName : qsSourceName);
    if (bOffsetIsChannel) G = GetOutputGroupIndex(*source, uiChannel);
    // M is the shown width, the smaller of the source group's count and this group's outputs: a
    // source group of 2 feeding an 8-output group gives M = 2.
    if (G != kNoGroup) M = std::min(GroupCount(*source, G, kNbOutputs), uiGroupOutputs);
  } else {
    answer.SetName(qsSourceName);
    if (bOffsetIsChannel) G = GetInputGroupIndex(*source, uiChannel);
    if (G != kNoGroup) M = std::min(GroupCount(*source, G, kNbInputs), uiGroupOutputs);
  }
  // No matching group, or an unusable offset, shows the error colour with the range (X-X).
  if (G == kNoGroup) {
    answer.SetRGBColor(s_aqsColor_Error);
    answer.SetChannelName(QStringLiteral("(X-X)"));
    return answer;
  }

  // The range shows what the routing asks for; what the device really routes (its state)
  // decides only between success and error.
  unsigned int N = M;
  // When state.routing is present, the routed count nb further caps N. A broken path inside it is
  // logged and counts as 0 routed channels, which gives an error.
  const rapidjson::Value* state = FindMember(module, device::fields::state);
  if (state && FindMember(*state, kRouting)) {
    unsigned int uiRouted = 0;
    const rapidjson::Value* stateRouting = tavro::widgets::ReadArray(*state, kRouting, TAVRO_READ_SITE);
    const rapidjson::Value* entry =
        stateRouting ? tavro::widgets::ReadElementObject(*stateRouting, g, "state.routing", TAVRO_READ_SITE)
                     : nullptr;
    const rapidjson::Value* map = entry ? tavro::widgets::ReadObject(*entry, kOutputMap, TAVRO_READ_SITE) : nullptr;
    if (map) uiRouted = tavro::widgets::ReadUint(*map, kNb, TAVRO_READ_SITE);
    N = std::min(N, uiRouted);
  }
  if (N == 0) {
    answer.SetChannelName(QStringLiteral("(X-X)"));
    answer.SetRGBColor(s_aqsColor_Error);
  } else {
    // Channels are shown counting from 1: offset 8 with M = 2 shows (9-10), even when N is smaller
    // than M.
    answer.SetChannelName(QStringLiteral("(%1-%2)").arg(offset + 1).arg(offset + M));
    answer.SetRGBColor(s_aqsColor_Success);
  }
  return answer;
}

// Without sink lookup, this names the source RAVENNA (RAV when short) in the success colour. With
// it, the sink whose io equals this module's id gives the session name, and that sink's state code
// picks the colour.
COutputMapColorAndName CRoutingWidgetHelper::GetOutputMapColorAndName_RAVENNASource(
    const rapidjson::Value& /*modules*/, const rapidjson::Value& module, unsigned int /*g*/,
    bool bShortName, bool /*bOutputPrefix*/, bool bSinkLookup) const {
  COutputMapColorAndName answer(tr("Unknown"), QString(), s_aqsColor_Unknown);
  if (!bSinkLookup) {
    answer.SetName(bShortName ? QStringLiteral("RAV") : QStringLiteral("RAVENNA"));
    answer.SetRGBColor(s_aqsColor_Success);
    return answer;
  }
  std::string strSource;
  int iStateCode = 0;
  // A missing id is logged and reads as 0, which is then looked up as io 0.
  const unsigned int uiId = tavro::widgets::ReadUint(module, device::fields::id, TAVRO_READ_SITE);
  // No sinks array, or no sink serving this io, shows None.
  if (!GetSessionSinkInfo(uiId, strSource, iStateCode)) {
    answer.SetName(tr("None"));
    answer.SetRGBColor(s_aqsColor_None);
    return answer;
  }
  // The name loses the session prefix and gets a readable suffix: Desk_HP becomes Desk_Headphone.
  answer.SetName(ConvertSourceName(QString::fromStdString(WithoutSessionPrefix(strSource)), true));
  // 3 gives success, 0 to 2 give not connected, and the listed negatives and -104 to -94 give
  // error. Any other code keeps the Unknown colour alongside the session name.
  switch (iStateCode) {
    case 3:
      answer.SetRGBColor(s_aqsColor_Success);
      break;
    case 0:
    case 1:
    case 2:
      answer.SetRGBColor(s_aqsColor_SourceNotConnected);
      break;
    case -30:
    case -22: case -21: case -20: case -19:
    case -10:
    case -1:
      answer.SetRGBColor(s_aqsColor_Error);
      break;
    default:
      if (iStateCode >= -104 && iStateCode <= -94) answer.SetRGBColor(s_aqsColor_Error);
      break;
  }
  return answer;
}

unsigned int CRoutingWidgetHelper::GetInputGroupIndex(const rapidjson::Value& module,
                                                      unsigned int uiChannel) {
  return GroupIndex(module, uiChannel, kFirstInputOffset, kNbInputs);
}

unsigned int CRoutingWidgetHelper::GetOutputGroupIndex(const rapidjson::Value& module,
                                                       unsigned int uiChannel) {
  return GroupIndex(module, uiChannel, kFirstOutputOffset, kNbOutputs);
}

// True only when group g's output map names a source other than 0 or 1 and has from_input false or
// zero; an absent from_input counts as not mirroring.
bool CRoutingWidgetHelper::IsOutputGroupMirroring(const rapidjson::Value& module, unsigned int g) {
  const rapidjson::Value* outputMap = OutputMap(module, g);
  if (!outputMap) return false;
  const rapidjson::Value* id = FindMember(*outputMap, kModuleId);
  if (id && id->IsUint() && (id->GetUint() == 0 || id->GetUint() == 1)) return false;
  const rapidjson::Value* fromInput = FindMember(*outputMap, kFromInput);
  if (!fromInput) return false;
  return !tavro::widgets::ReadBool(*outputMap, kFromInput, TAVRO_READ_SITE, true);
}

// Scans every routing entry of every module for an output map that takes module uiModuleId's
// outputs (from_input false) at an offset whose group of eight is g: offsets 8 to 15 match g = 1.
// Nothing here is logged.
bool CRoutingWidgetHelper::IsOutputGroupMirrored(const rapidjson::Value& modules,
                                                 unsigned int uiModuleId, unsigned int g) {
  if (!modules.IsArray()) return false;
  for (const rapidjson::Value& module : modules.GetArray()) {
    const rapidjson::Value* routing = FindMember(module, kRouting);
    if (!routing || !routing->IsArray()) continue;
    for (const rapidjson::Value& entry : routing->GetArray()) {
      const rapidjson::Value* outputMap = FindMember(entry, kOutputMap);
      if (!outputMap) continue;
      // A missing id or offset counts as all bits set; a missing from_input as true.
      const rapidjson::Value* id = FindMember(*outputMap, kModuleId);
      const unsigned int uiId = id && id->IsUint() ? id->GetUint() : kNoGroup;
      const rapidjson::Value* offset = FindMember(*outputMap, device::fields::offset);
      const unsigned int uiOffset =
          offset && offset->IsInt64() ? static_cast<unsigned int>(offset->GetInt64()) : kNoGroup;
      const rapidjson::Value* fromInput = FindMember(*outputMap, kFromInput);
      const bool bFromInput =
          !fromInput || !(fromInput->IsBool() || fromInput->IsNumber()) || fromInput->GetBool();
      if (uiId == uiModuleId && uiOffset / 8 == g && !bFromInput) return true;
    }
  }
  return false;
}

// Hands an empty document to whatever is connected to signalGetConfig and returns it after the
// emit, so it holds data only if a receiver filled it during a direct call.
boost::shared_ptr<rapidjson::Document> CRoutingWidgetHelper::GetSnapshot() const {
  auto snapshot = boost::make_shared<rapidjson::Document>();
  Q_EMIT signalGetConfig(snapshot);
  return snapshot;
}

// Answers the snapshot's sessions.sinks array, or null; on null, every caller answers as if no
// sink existed.
const rapidjson::Value* CRoutingWidgetHelper::GetSinks(const rapidjson::Document& snapshot) {
  const rapidjson::Value* sessions = FindMember(snapshot, device::fields::sessions);
  const rapidjson::Value* sinks = sessions ? FindMember(*sessions, device::fields::sinks) : nullptr;
  if (!sinks || !sinks->IsArray()) {
    // Before the first full state there is nothing to look at.
    tavro::log::write(tavro::log::debug, nullptr, kSource, __LINE__,
                      "no \"sessions\".\"sinks\" array in the configuration\n");
    return nullptr;
  }
  return sinks;
}

// Parses io by hand: "12" gives 12, while "+12", " 12", "1e3", "" and "4294967296" are rejected.
bool CRoutingWidgetHelper::ReadSinkIO(const rapidjson::Value& sink, unsigned int& uiIOId) {
  const rapidjson::Value* io = tavro::widgets::ReadString(sink, device::fields::io, TAVRO_READ_SITE);
  if (!io) return false;
  // Plain unsigned decimal only: no sign, no blanks, no junk, nothing beyond 32 bits.
  const char* text = io->GetString();
  const rapidjson::SizeType n = io->GetStringLength();
  std::uint64_t value = 0;
  // At most ten digits keeps the 64-bit accumulator from overflowing; the UINT_MAX test then
  // rejects 4294967296 to 9999999999.
  bool bValid = n > 0 && n <= 10;
  for (rapidjson::SizeType i = 0; bValid && i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') bValid = false;
    else value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (!bValid || value > UINT_MAX) {
    tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__,
                      "sink \"io\" \"%.*s\" is not a module id; the sink is skipped\n",
                      static_cast<int>(std::min<rapidjson::SizeType>(n, 64)), text);
    return false;
  }
  uiIOId = static_cast<unsigned int>(value);
  return true;
}

// A sink without a text source is logged and gives an empty name.
std::string CRoutingWidgetHelper::SessionNameOf(const rapidjson::Value& sink) {
  const rapidjson::Value* source = tavro::widgets::ReadString(sink, device::fields::source, TAVRO_READ_SITE);
  if (!source) return std::string();
  return WithoutSessionPrefix(std::string(source->GetString(), source->GetStringLength()));
}

// The first sink with a matching io answers. A missing source or state is logged and gives an
// empty source or code 0, which the RAVENNA path shows as not connected.
bool CRoutingWidgetHelper::GetSessionSinkInfo(unsigned int uiIOId, std::string& strSource,
                                              int& iStateCode) const {
  const auto snapshot = GetSnapshot();
  const rapidjson::Value* sinks = GetSinks(*snapshot);
  if (!sinks) return false;
  for (const rapidjson::Value& sink : sinks->GetArray()) {
    unsigned int uiIO = 0;
    if (!ReadSinkIO(sink, uiIO) || uiIO != uiIOId) continue;
    const rapidjson::Value* source = tavro::widgets::ReadString(sink, device::fields::source, TAVRO_READ_SITE);
    strSource = source ? std::string(source->GetString(), source->GetStringLength()) : std::string();
    const rapidjson::Value* state = tavro::widgets::ReadObject(sink, device::fields::state, TAVRO_READ_SITE);
    iStateCode = state ? tavro::widgets::ReadInt(*state, device::fields::code, TAVRO_READ_SITE) : 0;
    return true;
  }
  return false;
}

QString CRoutingWidgetHelper::GetSessionSinkSourceName(unsigned int uiIOId) const {
  std::string strSource;
  int iStateCode = 0;
  // Empty when no sink serves the io.
  if (!GetSessionSinkInfo(uiIOId, strSource, iStateCode)) return QString();
  return QString::fromStdString(WithoutSessionPrefix(strSource));
}

// Answers -1 when there are no sinks or none serves the io; a matching sink without a usable id is
// logged and answers 0.
int CRoutingWidgetHelper::GetSessionSinkId(unsigned int uiIOId) const {
  const auto snapshot = GetSnapshot();
  const rapidjson::Value* sinks = GetSinks(*snapshot);
  if (!sinks) return -1;
  for (const rapidjson::Value& sink : sinks->GetArray()) {
    unsigned int uiIO = 0;
    if (ReadSinkIO(sink, uiIO) && uiIO == uiIOId)
      return static_cast<int>(tavro::widgets::ReadUint(sink, device::fields::id, TAVRO_READ_SITE));
  }
  return -1;
}

// The comparison is against the prefix-stripped source, so the session name is expected without
// the prefix.
bool CRoutingWidgetHelper::IsSessionSourceAlreadyUsedBySink(const std::string& strSessionName) const {
  const auto snapshot = GetSnapshot();
  const rapidjson::Value* sinks = GetSinks(*snapshot);
  if (!sinks) return false;
  for (const rapidjson::Value& sink : sinks->GetArray())
    if (SessionNameOf(sink) == strSessionName) return true;
  return false;
}

// Only the first matching suffix is rewritten: Studio_8CH becomes Studio_8 Channels (Studio_8 CH
// when short), and Studio_2CH becomes Studio_Stereo.
QString CRoutingWidgetHelper::ConvertSourceName(const QString& qsName, bool bShort) const {
  // The underscore stays: Desk_HP reads Desk_Headphone.
  if (qsName.endsWith(QLatin1String("_HP"))) return qsName.left(qsName.size() - 2) + tr("Headphone");
  if (qsName.endsWith(QLatin1String("_2CH"))) return qsName.left(qsName.size() - 3) + tr("Stereo");
  if (qsName.endsWith(QLatin1String("_8CH")))
    return qsName.left(qsName.size() - 3) + (bShort ? tr("8 CH") : tr("8 Channels"));
  return qsName;
}

// Every sink whose session matches is removed, each by its own record; a sink without an id, or
// with id 0, is skipped with a warning.
void CRoutingWidgetHelper::DestroySessionSinksBySourceName(const std::string& strSessionName) {
  const auto snapshot = GetSnapshot();
  const rapidjson::Value* sinks = GetSinks(*snapshot);
  if (!sinks) return;
  for (const rapidjson::Value& sink : sinks->GetArray()) {
    if (SessionNameOf(sink) != strSessionName) continue;
    const rapidjson::Value* id = tavro::widgets::FindMember(sink, device::fields::id);
    if (!id || !id->IsUint() || id->GetUint() == 0) {
      // Id 0 is where sinks are created: a null there would remove nothing.
      tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__,
                        "sink of session \"%s\" has no usable \"id\"; not removed\n",
                        strSessionName.c_str());
      continue;
    }
    EmitRemoval(id->GetUint());
  }
}

// Selects sinks by io, parsed by ReadSinkIO, and otherwise removes them as
// DestroySessionSinksBySourceName does.
void CRoutingWidgetHelper::DestroySessionSinksByIOId(unsigned int uiIOId) {
  const auto snapshot = GetSnapshot();
  const rapidjson::Value* sinks = GetSinks(*snapshot);
  if (!sinks) return;
  for (const rapidjson::Value& sink : sinks->GetArray()) {
    unsigned int uiIO = 0;
    if (!ReadSinkIO(sink, uiIO) || uiIO != uiIOId) continue;
    const rapidjson::Value* id = tavro::widgets::FindMember(sink, device::fields::id);
    if (!id || !id->IsUint() || id->GetUint() == 0) {
      tavro::log::write(tavro::log::warning, nullptr, kSource, __LINE__,
                        "sink on io %u has no usable \"id\"; not removed\n", uiIOId);
      continue;
    }
    EmitRemoval(id->GetUint());
  }
}

// Builds a record whose path names the first sink with the given id and whose value is null, then
// emits it; for id 7 the path is $.sessions.sinks[?(@.id==7)][0]. The record is local, so it is
// valid only during the emit.
void CRoutingWidgetHelper::EmitRemoval(unsigned int uiSinkId) {
  rapidjson::Document record;
  record.SetObject();
  const std::string path = "$.sessions.sinks[?(@.id==" + std::to_string(uiSinkId) + ")][0]";
  rapidjson::Value jsPath(path.c_str(), static_cast<rapidjson::SizeType>(path.size()),
                          record.GetAllocator());
  record.AddMember(rapidjson::StringRef(device::fields::path), jsPath, record.GetAllocator());
  record.AddMember(rapidjson::StringRef(device::fields::value), rapidjson::Value(),
                   record.GetAllocator());
  Q_EMIT signalConfigure(record);
}
