/*
 * Converts QJsonValue trees into property-list objects and back, recursing through arrays and
 * objects. FromJson returns a reference the caller owns; when any nested value fails, it releases
 * the partly built container and passes null upward, with error set by the innermost failure.
 * ToJson writes data as a single-key "$data" object holding Base64 text, which FromJson reads back
 * as data.
 */
#include "platform/PropertyListJson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace plist {

namespace {
// Integers a double holds exactly.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53
}  // namespace

const Object* FromJson(const QJsonValue& value, std::string* error) {
  auto fail = [&](const std::string& why) -> const Object* {
    if (error) *error = why;
    return nullptr;
  };
  switch (value.type()) {
    case QJsonValue::Bool: return Boolean::Create(value.toBool());
    case QJsonValue::String: return String::Create(value.toString().toStdString());
    case QJsonValue::Double: {
      const double d = value.toDouble();
      // Whole numbers up to 2^53 in magnitude become integers, for example 48000.0 becomes the
      // integer 48000; 2.5 and 1e20 stay reals.
      if (std::trunc(d) == d && std::fabs(d) <= kExactIntegerLimit)
        return Number::CreateInteger(static_cast<std::int64_t>(d));
      return Number::CreateReal(d);
    }
    case QJsonValue::Array: {
      MutableArray* array = MutableArray::Create();
      for (const QJsonValue& element : value.toArray()) {
        const Object* obj = FromJson(element, error);
        if (!obj) {
          // Releasing the partial array also releases every element it retained; error was already
          // set by the nested call.
          array->Release();
          return nullptr;
        }
        array->Append(obj);
        // Append took its own reference, so the one returned by FromJson is dropped here.
        obj->Release();
      }
      return array;
    }
    case QJsonValue::Object: {
      const QJsonObject object = value.toObject();
      // Only an object whose single key is "$data" becomes data; if it has other keys it is an
      // ordinary dictionary, and its "$data" entry is converted like any other value.
      if (object.size() == 1 && object.contains(QStringLiteral("$data"))) {
        const QJsonValue text = object.value(QStringLiteral("$data"));
        if (!text.isString()) return fail("\"$data\" must hold Base64 text");
        const auto decoded = QByteArray::fromBase64Encoding(
            text.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // With AbortOnBase64DecodingErrors, malformed text yields a result that tests false.
        if (!decoded) return fail("\"$data\" holds invalid Base64 text");
        return Data::Create((*decoded).constData(), std::size_t((*decoded).size()));
      }
      MutableDictionary* dict = MutableDictionary::Create();
      for (auto it = object.begin(); it != object.end(); ++it) {
        const Object* obj = FromJson(it.value(), error);
        if (!obj) {
          dict->Release();
          return nullptr;
        }
        dict->Set(it.key().toStdString(), obj);
        // Set retained the value, leaving the dictionary as its only owner.
        obj->Release();
      }
      return dict;
    }
    case QJsonValue::Null: return fail("null has no property-list form");
    case QJsonValue::Undefined: return fail("missing value");
  }
  return fail("unknown JSON value");
}

QJsonValue ToJson(const Object* object) {
  if (!object) return QJsonValue();
  switch (object->Type()) {
    case TypeId::String: return QString::fromStdString(As<String>(object)->Utf8());
    case TypeId::Boolean: return As<Boolean>(object)->Value();
    // Integers and reals both leave as JSON doubles; FromJson turns whole ones back into integers.
    case TypeId::Number: return As<Number>(object)->AsReal();
    case TypeId::Data: {
      const auto& bytes = As<Data>(object)->Bytes();
      const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
      return QJsonObject{{QStringLiteral("$data"), QString::fromLatin1(raw.toBase64())}};
    }
    case TypeId::Array: {
      QJsonArray array;
      const Array* a = As<Array>(object);
      for (std::size_t i = 0; i < a->Count(); ++i) array.append(ToJson(a->At(i)));
      return array;
    }
    case TypeId::Dictionary: {
      QJsonObject dict;
      const Dictionary* d = As<Dictionary>(object);
      // Keys() returns the keys in sorted order, and the QJsonObject keeps its own ordering.
      for (const std::string& key : d->Keys()) dict.insert(QString::fromStdString(key), ToJson(d->Get(key)));
      return dict;
    }
  }
  return QJsonValue();
}

}  // namespace plist
