/*
 * Implements reference-counted property-list objects that the driver and the pane exchange. Every
 * object starts with a count of one; Retain and Release adjust that count atomically, and the last
 * Release deletes the object. Equals first checks identity, then type, then dispatches to each
 * type's EqualContents, which recurses into elements for arrays and dictionaries. Containers
 * retain what they store and release it on removal, on replacement or when they are destroyed. A
 * process-wide counter records how many objects are alive, for leak tests.
 */
#include "platform/PropertyList.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace plist {

namespace {
// Every Object constructor adds one and every destructor subtracts one; relaxed ordering is enough
// because the value is only read as a tally.
std::atomic<long> g_live{0};
}

const char* TypeName(TypeId type) {
  switch (type) {
    case TypeId::String: return "string";
    case TypeId::Number: return "number";
    case TypeId::Boolean: return "boolean";
    case TypeId::Data: return "data";
    case TypeId::Array: return "array";
    case TypeId::Dictionary: return "dictionary";
  }
  return "unknown";
}

Object::Object(TypeId type) : type_(type) { g_live.fetch_add(1, std::memory_order_relaxed); }

Object::~Object() { g_live.fetch_sub(1, std::memory_order_relaxed); }

void Object::Retain() const { refs_.fetch_add(1, std::memory_order_relaxed); }

void Object::Release() const {
  // fetch_sub returns the count from before the decrement, so 1 means this was the last reference;
  // acq_rel makes writes by other holders happen-before the delete.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int Object::RetainCount() const { return refs_.load(std::memory_order_relaxed); }

bool Object::Equals(const Object& other) const {
  // The type is compared before EqualContents is called, which is what lets each override
  // static_cast other to its own class.
  return this == &other || (type_ == other.type_ && EqualContents(other));
}

long Object::LiveCount() { return g_live.load(std::memory_order_relaxed); }

bool Equal(const Object* a, const Object* b) {
  // Two nulls are equal; a null and an object are not.
  if (!a || !b) return a == b;
  return a->Equals(*b);
}

// String

String::String(std::string utf8) : Object(TypeId::String), text_(std::move(utf8)) {}

const String* String::Create(std::string utf8) { return new String(std::move(utf8)); }

bool String::EqualContents(const Object& other) const {
  return text_ == static_cast<const String&>(other).text_;
}

// Number

Number::Number(Kind kind, std::int64_t s, std::uint64_t u, double r)
    : Object(TypeId::Number), kind_(kind), signed_(s), unsigned_(u), real_(r) {}

const Number* Number::CreateInteger(std::int64_t value) {
  return new Number(Kind::Signed, value, 0, 0);
}

const Number* Number::CreateUnsigned(std::uint64_t value) {
  // Values up to INT64_MAX are stored as Signed, so the Unsigned kind only ever holds values above
  // the signed range; for example, CreateUnsigned(5) and CreateInteger(5) both produce a Signed 5
  // and compare equal.
  if (value <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return CreateInteger(std::int64_t(value));
  return new Number(Kind::Unsigned, 0, value, 0);
}

const Number* Number::CreateReal(double value) { return new Number(Kind::Real, 0, 0, value); }

double Number::AsReal() const {
  switch (kind_) {
    case Kind::Signed: return double(signed_);
    case Kind::Unsigned: return double(unsigned_);
    case Kind::Real: return real_;
  }
  return 0;
}

bool Number::ToInteger(std::int64_t min, std::int64_t max, std::int64_t& out) const {
  std::int64_t value = 0;
  switch (kind_) {
    case Kind::Signed: value = signed_; break;
    case Kind::Unsigned: return false;  // above every signed range
    case Kind::Real:
      // 2^63 is exact as a double; anything at or beyond it does not fit.
      if (!std::isfinite(real_) || std::trunc(real_) != real_ || real_ < -9223372036854775808.0 ||
          real_ >= 9223372036854775808.0)
        return false;
      // The range was checked above, so this conversion is defined; 3.0 gives 3, while 3.5 fails
      // the trunc test and 2^63 fails the bound.
      value = std::int64_t(real_);
      break;
  }
  // out is written only on success, so on any false return the caller's variable keeps its
  // previous value.
  if (value < min || value > max) return false;
  out = value;
  return true;
}

bool Number::ToUnsigned(std::uint64_t max, std::uint64_t& out) const {
  std::uint64_t value = 0;
  switch (kind_) {
    case Kind::Signed:
      if (signed_ < 0) return false;
      value = std::uint64_t(signed_);
      break;
    case Kind::Unsigned: value = unsigned_; break;
    case Kind::Real:
      // 2^64 is exact as a double; any real at or above it, any negative real, or any fraction
      // cannot become a uint64.
      if (!std::isfinite(real_) || std::trunc(real_) != real_ || real_ < 0 ||
          real_ >= 18446744073709551616.0)
        return false;
      value = std::uint64_t(real_);
      break;
  }
  if (value > max) return false;
  out = value;
  return true;
}

bool Number::EqualContents(const Object& other) const {
  const Number& o = static_cast<const Number&>(other);
  if (kind_ == Kind::Real || o.kind_ == Kind::Real) {
    // Two reals compare as doubles, so NaN is never equal to anything, not even itself.
    if (kind_ == o.kind_) return real_ == o.real_;
    // An integer equals a real only when the real is exactly that whole number.
    const Number& real = kind_ == Kind::Real ? *this : o;
    const Number& whole = kind_ == Kind::Real ? o : *this;
    // Mixed kinds convert the real to the integer's kind; for example, 48000.0 against the integer
    // 48000 yields 48000 and is equal, while 48000.5 fails the conversion and is unequal.
    if (whole.kind_ == Kind::Unsigned) {
      std::uint64_t u = 0;
      return real.ToUnsigned(std::numeric_limits<std::uint64_t>::max(), u) && u == whole.unsigned_;
    }
    std::int64_t s = 0;
    return real.ToInteger(std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max(), s) &&
           s == whole.signed_;
  }
  // Both sides are integers here; creation normalizes so that only one kind can hold a given
  // value, and the unused fields are zero, so field-by-field comparison is value comparison.
  return kind_ == o.kind_ && signed_ == o.signed_ && unsigned_ == o.unsigned_;
}

// Boolean

Boolean::Boolean(bool value) : Object(TypeId::Boolean), value_(value) {}

const Boolean* Boolean::Create(bool value) { return new Boolean(value); }

bool Boolean::EqualContents(const Object& other) const {
  return value_ == static_cast<const Boolean&>(other).value_;
}

// Data

Data::Data(std::vector<std::uint8_t> bytes) : Object(TypeId::Data), bytes_(std::move(bytes)) {}

const Data* Data::Create(const void* bytes, std::size_t length) {
  const auto* begin = static_cast<const std::uint8_t*>(bytes);
  // With a null bytes pointer the length is ignored and the data is empty.
  return new Data(std::vector<std::uint8_t>(begin, begin + (bytes ? length : 0)));
}

bool Data::EqualContents(const Object& other) const {
  return bytes_ == static_cast<const Data&>(other).bytes_;
}

// Array

const Array* Array::Create(const std::vector<const Object*>& elements) {
  // Building through MutableArray lets Append do the retaining; null entries are skipped, so Count
  // can be smaller than elements.size().
  MutableArray* array = MutableArray::Create();
  for (const Object* e : elements) array->Append(e);
  return array;
}

Array::~Array() {
  // This drops the reference that Append took for each element.
  for (const Object* e : elements_) e->Release();
}

const Object* Array::At(std::size_t index) const {
  return index < elements_.size() ? elements_[index] : nullptr;
}

bool Array::EqualContents(const Object& other) const {
  const Array& o = static_cast<const Array&>(other);
  if (elements_.size() != o.elements_.size()) return false;
  for (std::size_t i = 0; i < elements_.size(); ++i)
    if (!elements_[i]->Equals(*o.elements_[i])) return false;
  return true;
}

MutableArray* MutableArray::Create() { return new MutableArray(); }

void MutableArray::Append(const Object* obj) {
  if (!obj) return;
  obj->Retain();
  elements_.push_back(obj);
}

void MutableArray::Clear() {
  // The member vector is emptied before any element is released, so the array never points at an
  // object that one of these releases destroys.
  std::vector<const Object*> old;
  old.swap(elements_);
  for (const Object* e : old) e->Release();
}

// Dictionary

Dictionary::~Dictionary() {
  for (auto& entry : entries_) entry.second->Release();
}

const Object* Dictionary::Get(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

std::vector<std::string> Dictionary::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

bool Dictionary::EqualContents(const Object& other) const {
  const Dictionary& o = static_cast<const Dictionary&>(other);
  // std::map keeps its keys sorted, so two maps of equal size can be walked in step and compared
  // pair by pair.
  if (entries_.size() != o.entries_.size()) return false;
  auto a = entries_.begin();
  auto b = o.entries_.begin();
  for (; a != entries_.end(); ++a, ++b)
    if (a->first != b->first || !a->second->Equals(*b->second)) return false;
  return true;
}

MutableDictionary* MutableDictionary::Create() { return new MutableDictionary(); }

MutableDictionary* MutableDictionary::CreateCopy(const Dictionary* source) {
  MutableDictionary* copy = Create();
  // A null source gives an empty dictionary; Set retains each value, so the copy shares its
  // objects with the source.
  if (source)
    for (const std::string& key : source->Keys()) copy->Set(key, source->Get(key));
  return copy;
}

void MutableDictionary::Set(const std::string& key, const Object* value) {
  if (!value) {
    Remove(key);
    return;
  }
  // The new value is retained before the old one is released, so setting a key to the object it
  // already holds cannot destroy that object in between.
  value->Retain();
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(key, value);
  } else {
    const Object* old = it->second;
    it->second = value;
    old->Release();
  }
}

void MutableDictionary::Remove(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  const Object* old = it->second;
  // The entry is erased before the release, so the map never holds a pointer to a destroyed
  // object.
  entries_.erase(it);
  old->Release();
}

namespace {
// Puts a freshly created value and drops the creator's reference.
void SetAdopted(MutableDictionary& d, const std::string& key, const Object* value) {
  // Set lifts the new object's count from one to two; this Release brings it back to one, owned
  // only by the dictionary.
  d.Set(key, value);
  value->Release();
}
}  // namespace

void MutableDictionary::SetString(const std::string& key, std::string value) {
  SetAdopted(*this, key, String::Create(std::move(value)));
}
void MutableDictionary::SetInteger(const std::string& key, std::int64_t value) {
  SetAdopted(*this, key, Number::CreateInteger(value));
}
void MutableDictionary::SetReal(const std::string& key, double value) {
  SetAdopted(*this, key, Number::CreateReal(value));
}
void MutableDictionary::SetBoolean(const std::string& key, bool value) {
  SetAdopted(*this, key, Boolean::Create(value));
}
void MutableDictionary::SetData(const std::string& key, const void* bytes, std::size_t length) {
  SetAdopted(*this, key, Data::Create(bytes, length));
}

}  // namespace plist
