/*
 * Implements the string, dictionary and array holders over plist objects. Each holder keeps its
 * reference in a plist::Ref, which owns or borrows it as the constructor's willRelease says. Only
 * the default constructors of the dictionary and array also set a raw mutable_ pointer to the same
 * object, and the writers change nothing without it. The getters look a value up through GetCFType
 * and check its kind with As before writing the output, so a failed lookup leaves the caller's
 * variable unchanged.
 */
#include "platform/CACF.h"

#include <limits>

using plist::As;

// CACFString

CACFString CACFString::FromUtf8(std::string text) {
  // The holder owns the string Create returns, so no caller has to release it.
  return CACFString(plist::String::Create(std::move(text)), true);
}

CFStringRef CACFString::CopyCFString() const { return plist::Retained(ref_.get()); }

std::string CACFString::GetUtf8() const { return ref_ ? ref_->Utf8() : std::string(); }

bool CACFString::operator==(const CACFString& other) const {
  return plist::Equal(ref_.get(), other.ref_.get());
}

// CACFDictionary

CACFDictionary::CACFDictionary() {
  // ref_ takes ownership of the new dictionary and mutable_ is a non-owning alias to it. The
  // borrowing constructor leaves mutable_ null, which makes every writer return false.
  mutable_ = plist::MutableDictionary::Create();
  ref_ = plist::Ref<const plist::Dictionary>(mutable_, true);
}

CACFDictionary::CACFDictionary(CFDictionaryRef dictionary, bool willRelease)
    : ref_(dictionary, willRelease) {}

CFDictionaryRef CACFDictionary::CopyDict() const { return plist::Retained(ref_.get()); }

std::size_t CACFDictionary::Size() const { return ref_ ? ref_->Count() : 0; }

bool CACFDictionary::HasKey(const std::string& key) const { return ref_ && ref_->Get(key); }

bool CACFDictionary::GetCFType(const std::string& key, CFTypeRef& value) const {
  const plist::Object* obj = ref_ ? ref_->Get(key) : nullptr;
  if (!obj) return false;
  value = obj;
  return true;
}

bool CACFDictionary::GetBool(const std::string& key, bool& value) const {
  CFTypeRef obj = nullptr;
  if (!GetCFType(key, obj)) return false;
  if (const auto* b = As<plist::Boolean>(obj)) {
    value = b->Value();
    return true;
  }
  // A number counts as true when it is non-zero as a real: 0.5 gives true, 0 gives false.
  if (const auto* n = As<plist::Number>(obj)) {
    value = n->AsReal() != 0;
    return true;
  }
  return false;
}

namespace {
// Reads a number only when it fits T. For UInt32 the cap passed is 4294967295; for SInt32 the
// bounds are -2147483648 and 2147483647, so 3000000000 read as SInt32 fails. The result goes
// through a 64-bit local, so value is written only on success.
template <class T>
bool GetInteger(const CACFDictionary& d, const std::string& key, T& value) {
  CFTypeRef obj = nullptr;
  if (!d.GetCFType(key, obj)) return false;
  const auto* n = As<plist::Number>(obj);
  if (!n) return false;
  if (std::numeric_limits<T>::is_signed) {
    std::int64_t v = 0;
    if (!n->ToInteger(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v)) return false;
    value = T(v);
  } else {
    std::uint64_t v = 0;
    if (!n->ToUnsigned(std::numeric_limits<T>::max(), v)) return false;
    value = T(v);
  }
  return true;
}

// Returns a borrowed pointer typed as T. As yields null when the stored object is of another kind,
// and value is then left alone.
template <class T>
bool GetTyped(const CACFDictionary& d, const std::string& key, const T*& value) {
  CFTypeRef obj = nullptr;
  if (!d.GetCFType(key, obj)) return false;
  const T* typed = As<T>(obj);
  if (!typed) return false;
  value = typed;
  return true;
}
}  // namespace

bool CACFDictionary::GetUInt32(const std::string& key, UInt32& value) const {
  return GetInteger(*this, key, value);
}
bool CACFDictionary::GetSInt32(const std::string& key, SInt32& value) const {
  return GetInteger(*this, key, value);
}
bool CACFDictionary::GetUInt64(const std::string& key, UInt64& value) const {
  return GetInteger(*this, key, value);
}

// Any number is accepted and read through AsReal, with no range check.
bool CACFDictionary::GetFloat64(const std::string& key, Float64& value) const {
  CFTypeRef obj = nullptr;
  if (!GetCFType(key, obj)) return false;
  const auto* n = As<plist::Number>(obj);
  if (!n) return false;
  value = n->AsReal();
  return true;
}

bool CACFDictionary::GetString(const std::string& key, CFStringRef& value) const {
  return GetTyped(*this, key, value);
}
bool CACFDictionary::GetArray(const std::string& key, CFArrayRef& value) const {
  return GetTyped(*this, key, value);
}
bool CACFDictionary::GetDictionary(const std::string& key, CFDictionaryRef& value) const {
  return GetTyped(*this, key, value);
}
bool CACFDictionary::GetData(const std::string& key, CFDataRef& value) const {
  return GetTyped(*this, key, value);
}

// Fails without writing when the dictionary is borrowed or the value is null.
bool CACFDictionary::AddCFType(const std::string& key, CFTypeRef value) {
  if (!mutable_ || !value) return false;
  mutable_->Set(key, value);
  return true;
}

namespace {
// value is a freshly created reference held here. It is released after the add whether or not the
// add succeeded, so a refused add on a borrowed dictionary does not leak it.
bool AddAdopted(CACFDictionary& d, const std::string& key, CFTypeRef value) {
  const bool added = d.AddCFType(key, value);
  value->Release();
  return added;
}
}  // namespace

bool CACFDictionary::AddBool(const std::string& key, bool value) {
  return AddAdopted(*this, key, plist::Boolean::Create(value));
}
bool CACFDictionary::AddUInt32(const std::string& key, UInt32 value) {
  return AddAdopted(*this, key, plist::Number::CreateInteger(value));
}
bool CACFDictionary::AddUInt64(const std::string& key, UInt64 value) {
  return AddAdopted(*this, key, plist::Number::CreateUnsigned(value));
}
bool CACFDictionary::AddSInt32(const std::string& key, SInt32 value) {
  return AddAdopted(*this, key, plist::Number::CreateInteger(value));
}
bool CACFDictionary::AddFloat64(const std::string& key, Float64 value) {
  return AddAdopted(*this, key, plist::Number::CreateReal(value));
}
bool CACFDictionary::AddString(const std::string& key, const std::string& value) {
  return AddAdopted(*this, key, plist::String::Create(value));
}

// CACFArray

CACFArray::CACFArray() {
  mutable_ = plist::MutableArray::Create();
  ref_ = plist::Ref<const plist::Array>(mutable_, true);
}

CACFArray::CACFArray(CFArrayRef array, bool willRelease) : ref_(array, willRelease) {}

CFArrayRef CACFArray::CopyCFArray() const { return plist::Retained(ref_.get()); }

UInt32 CACFArray::GetNumberItems() const { return ref_ ? UInt32(ref_->Count()) : 0; }

// A null from At, as for an index out of range, becomes false and leaves value unchanged.
bool CACFArray::GetCFType(UInt32 index, CFTypeRef& value) const {
  const plist::Object* obj = ref_ ? ref_->At(index) : nullptr;
  if (!obj) return false;
  value = obj;
  return true;
}

bool CACFArray::GetDictionary(UInt32 index, CFDictionaryRef& value) const {
  CFTypeRef obj = nullptr;
  // The kind is checked before value is written, so a string at this index leaves value unchanged.
  if (!GetCFType(index, obj) || !As<plist::Dictionary>(obj)) return false;
  value = As<plist::Dictionary>(obj);
  return true;
}

bool CACFArray::GetString(UInt32 index, CFStringRef& value) const {
  CFTypeRef obj = nullptr;
  if (!GetCFType(index, obj) || !As<plist::String>(obj)) return false;
  value = As<plist::String>(obj);
  return true;
}

// Same rule as the dictionary writer: only a holder built by the default constructor can append,
// and null is refused.
bool CACFArray::AppendCFType(CFTypeRef value) {
  if (!mutable_ || !value) return false;
  mutable_->Append(value);
  return true;
}

bool CACFArray::Clear() {
  if (!mutable_) return false;
  mutable_->Clear();
  return true;
}
