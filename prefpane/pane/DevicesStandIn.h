// A plain list of device names standing in for the device grid and its record builder.
#pragma once
#include "platform/CACF.h"
#include <QLabel>
#include <QVariantMap>
#include <QVBoxLayout>
#include <vector>
// initDevicesCollection does nothing; getNewDevicesCollection makes one map per dictionary in the
// array.
class DevicesCollection {
 public:
  void initDevicesCollection() {}
  std::vector<QVariantMap> getNewDevicesCollection(CFArrayRef array) {
    CACFArray a(array, true);
    std::vector<QVariantMap> out;
    for (UInt32 i = 0; i < a.GetNumberItems(); ++i) {
      CFDictionaryRef d = nullptr;
      // Entries that are not dictionaries are skipped, so the result can be shorter than the
      // array.
      if (!a.GetDictionary(i, d)) continue;
      CACFDictionary dict(d, false);
      CFStringRef name = nullptr;
      QVariantMap r;
      // A dictionary without a "Name" string still gives a record, an empty map.
      if (dict.GetString("Name", name)) r["name"] = QString::fromStdString(CACFString(name, false).GetUtf8());
      out.push_back(r);
    }
    return out;
  }
};
class DevicesGrid : public QLabel {
 public:
  using QLabel::QLabel;
  // Names are joined one per line; a record without "name" gives an empty line.
  void setRecords(const std::vector<QVariantMap>& r) {
    QStringList names;
    for (auto& m : r) names << m.value("name").toString();
    setText(names.join("\n"));
  }
};
