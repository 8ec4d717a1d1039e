// Holders of a string, a dictionary or an array reference with typed access.
//
// A holder constructed with willRelease true owns its reference and releases it when it goes;
// with false it only borrows. Copies of an owning holder retain. The typed getters return
// false, leaving the output alone, when the key or index is missing or its value is of
// another kind: a value is never cast blindly.
#pragma once

#include <cstddef>
#include <string>

#include "platform/PropertyList.h"
#include "platform/Types.h"

class CACFString {
 public:
  CACFString() = default;
  CACFString(CFStringRef string, bool willRelease = true) : ref_(string, willRelease) {}
  // A new string holding text (owned).
  static CACFString FromUtf8(std::string text);

  bool IsValid() const { return static_cast<bool>(ref_); }
  CFStringRef GetCFString() const { return ref_.get(); }
  // Hands the reference to the caller, who then owns it.
  CFStringRef CopyCFString() const;
  // The text, empty when the holder is empty.
  std::string GetUtf8() const;
  bool operator==(const CACFString& other) const;

 private:
  plist::Ref<const plist::String> ref_;
};

class CACFDictionary {
 public:
  // A new, empty, mutable dictionary (owned).
  CACFDictionary();
  CACFDictionary(CFDictionaryRef dictionary, bool willRelease);

  bool IsValid() const { return static_cast<bool>(ref_); }
  bool IsMutable() const { return mutable_ != nullptr; }
  CFDictionaryRef GetDict() const { return ref_.get(); }
  // Hands a reference to the caller, who then owns it.
  CFDictionaryRef CopyDict() const;
  std::size_t Size() const;
  bool HasKey(const std::string& key) const;

  // A boolean, or a number (non-zero is true).
  bool GetBool(const std::string& key, bool& value) const;
  // A number holding a whole value within the type's range.
  bool GetUInt32(const std::string& key, UInt32& value) const;
  bool GetSInt32(const std::string& key, SInt32& value) const;
  bool GetUInt64(const std::string& key, UInt64& value) const;
  bool GetFloat64(const std::string& key, Float64& value) const;
  // Borrowed references: valid while the dictionary lives.
  bool GetString(const std::string& key, CFStringRef& value) const;
  bool GetArray(const std::string& key, CFArrayRef& value) const;
  bool GetDictionary(const std::string& key, CFDictionaryRef& value) const;
  bool GetData(const std::string& key, CFDataRef& value) const;
  bool GetCFType(const std::string& key, CFTypeRef& value) const;

  // Writers; false when the dictionary is not mutable.
  bool AddBool(const std::string& key, bool value);
  bool AddUInt32(const std::string& key, UInt32 value);
  bool AddUInt64(const std::string& key, UInt64 value);
  bool AddSInt32(const std::string& key, SInt32 value);
  bool AddFloat64(const std::string& key, Float64 value);
  bool AddString(const std::string& key, const std::string& value);
  bool AddCFType(const std::string& key, CFTypeRef value);

 private:
  plist::Ref<const plist::Dictionary> ref_;
  plist::MutableDictionary* mutable_ = nullptr;
};

class CACFArray {
 public:
  // A new, empty, mutable array (owned).
  CACFArray();
  CACFArray(CFArrayRef array, bool willRelease);

  bool IsValid() const { return static_cast<bool>(ref_); }
  CFArrayRef GetCFArray() const { return ref_.get(); }
  // Hands a reference to the caller, who then owns it.
  CFArrayRef CopyCFArray() const;
  UInt32 GetNumberItems() const;
  // Borrowed references, false when the index is out of range or the kind differs.
  bool GetCFType(UInt32 index, CFTypeRef& value) const;
  bool GetDictionary(UInt32 index, CFDictionaryRef& value) const;
  bool GetString(UInt32 index, CFStringRef& value) const;
  // Writers; false when the array is not mutable.
  bool AppendCFType(CFTypeRef value);
  bool Clear();

 private:
  plist::Ref<const plist::Array> ref_;
  plist::MutableArray* mutable_ = nullptr;
};
