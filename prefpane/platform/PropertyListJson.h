// Property lists to and from JSON, for scenario files and diagnostics.
//
// JSON strings, booleans, arrays and objects map to their property-list kinds; a number
// becomes an integer when it is a whole number that fits, a real otherwise; an object with
// the single key "$data" whose value is Base64 text becomes data. null has no property-list
// form and is refused.
#pragma once

#include <QJsonValue>

#include <string>

#include "platform/PropertyList.h"

namespace plist {

// The object for a JSON value (owned by the caller), or null with error set.
const Object* FromJson(const QJsonValue& value, std::string* error);
QJsonValue ToJson(const Object* object);

}  // namespace plist
