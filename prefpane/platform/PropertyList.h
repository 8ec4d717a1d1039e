// Reference-counted property-list objects: the values that the driver and the pane hand
// each other (strings, numbers, booleans, data, arrays, dictionaries).
//
// Ownership is explicit, as in the driver's interface: a Create... call or a property read
// returns a reference with a count of one that the receiver owns and must release once. A
// container retains what is put into it and releases it when it goes. Objects are immutable
// once shared; the mutable forms are meant to be filled by one owner and then handed on.
// The counts are atomic, so an immutable object may be retained and released on any thread.
//
// Ref<T> is the RAII holder: constructed with ownership it releases on destruction;
// constructed without, it only borrows (and copies of a borrowing holder borrow too).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace plist {

enum class TypeId : int {
  String = 1,
  Number = 2,
  Boolean = 3,
  Data = 4,
  Array = 5,
  Dictionary = 6,
};

// Name of a type id ("string", "number", ...), for error messages.
const char* TypeName(TypeId type);

class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  TypeId Type() const { return type_; }
  void Retain() const;
  // Drops one reference; the object is destroyed with the last one.
  void Release() const;
  // The current count (for tests of ownership).
  int RetainCount() const;

  // Deep equality: same type and same contents (numbers compare by value, so the
  // integer 48000 equals the real 48000.0; dictionaries compare key by key).
  bool Equals(const Object& other) const;

  // Objects alive in the process (created and not yet destroyed), for leak tests.
  static long LiveCount();

 protected:
  explicit Object(TypeId type);
  virtual ~Object();
  virtual bool EqualContents(const Object& other) const = 0;

 private:
  const TypeId type_;
  mutable std::atomic<int> refs_{1};
};

// Deep equality of two possibly null references.
bool Equal(const Object* a, const Object* b);

// Retains obj (when not null) and returns it: for handing an owned reference on.
template <class T>
T* Retained(T* obj) {
  if (obj) obj->Retain();
  return obj;
}

// Releases obj when not null.
inline void Release(const Object* obj) {
  if (obj) obj->Release();
}

// The object as T when it is of T's type, else null (never a blind cast).
template <class T>
const T* As(const Object* obj) {
  return obj && obj->Type() == T::kType ? static_cast<const T*>(obj) : nullptr;
}

// RAII holder of one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  // With owns true the holder releases obj when it goes; with owns false it only borrows.
  Ref(T* obj, bool owns) : obj_(obj), owns_(owns) {}
  static Ref Adopt(T* obj) { return Ref(obj, true); }
  static Ref RetainOf(T* obj) { return Ref(Retained(obj), true); }

  Ref(const Ref& other) : obj_(other.obj_), owns_(other.owns_) {
    if (owns_ && obj_) obj_->Retain();
  }
  Ref(Ref&& other) noexcept : obj_(other.obj_), owns_(other.owns_) {
    other.obj_ = nullptr;
    other.owns_ = false;
  }
  template <class U>
  Ref(Ref<U>&& other) noexcept : obj_(other.get()), owns_(other.owns()) {  // NOLINT
    other.Forget();
  }
  Ref& operator=(Ref other) noexcept {
    std::swap(obj_, other.obj_);
    std::swap(owns_, other.owns_);
    return *this;
  }
  ~Ref() { Reset(); }

  void Reset() {
    if (owns_ && obj_) obj_->Release();
    obj_ = nullptr;
    owns_ = false;
  }
  T* get() const { return obj_; }
  T* operator->() const { return obj_; }
  T& operator*() const { return *obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  bool owns() const { return owns_; }

  // Hands an owned reference to the caller and empties the holder; a borrowed object is
  // retained first, so the caller always owns what it gets.
  T* Detach() {
    T* obj = obj_;
    if (obj && !owns_) obj->Retain();
    obj_ = nullptr;
    owns_ = false;
    return obj;
  }
  // Empties the holder without releasing (for moves between holder types).
  void Forget() {
    obj_ = nullptr;
    owns_ = false;
  }

 private:
  T* obj_ = nullptr;
  bool owns_ = false;
};

class String final : public Object {
 public:
  static constexpr TypeId kType = TypeId::String;
  static const String* Create(std::string utf8);
  const std::string& Utf8() const { return text_; }

 private:
  explicit String(std::string utf8);
  bool EqualContents(const Object& other) const override;
  const std::string text_;
};

// A number is either an integer (signed 64-bit or an unsigned 64-bit above the signed
// range) or a real.
class Number final : public Object {
 public:
  static constexpr TypeId kType = TypeId::Number;
  static const Number* CreateInteger(std::int64_t value);
  static const Number* CreateUnsigned(std::uint64_t value);
  static const Number* CreateReal(double value);

  bool IsReal() const { return kind_ == Kind::Real; }
  double AsReal() const;
  // The value as an integer of the given range: true only when it is a whole number
  // (an integral real counts) within [min, max]. A fraction, NaN or an out-of-range value
  // gives false and leaves out alone.
  bool ToInteger(std::int64_t min, std::int64_t max, std::int64_t& out) const;
  bool ToUnsigned(std::uint64_t max, std::uint64_t& out) const;

 private:
  enum class Kind { Signed, Unsigned, Real };
  Number(Kind kind, std::int64_t s, std::uint64_t u, double r);
  bool EqualContents(const Object& other) const override;
  const Kind kind_;
  const std::int64_t signed_;
  const std::uint64_t unsigned_;
  const double real_;
};

class Boolean final : public Object {
 public:
  static constexpr TypeId kType = TypeId::Boolean;
  static const Boolean* Create(bool value);
  bool Value() const { return value_; }

 private:
  explicit Boolean(bool value);
  bool EqualContents(const Object& other) const override;
  const bool value_;
};

class Data final : public Object {
 public:
  static constexpr TypeId kType = TypeId::Data;
  static const Data* Create(const void* bytes, std::size_t length);
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::size_t Length() const { return bytes_.size(); }

 private:
  explicit Data(std::vector<std::uint8_t> bytes);
  bool EqualContents(const Object& other) const override;
  const std::vector<std::uint8_t> bytes_;
};

class Array : public Object {
 public:
  static constexpr TypeId kType = TypeId::Array;
  // Retains every element.
  static const Array* Create(const std::vector<const Object*>& elements);
  std::size_t Count() const { return elements_.size(); }
  // Borrowed: valid while the array lives. Null when index is out of range.
  const Object* At(std::size_t index) const;

 protected:
  Array() : Object(TypeId::Array) {}
  ~Array() override;
  bool EqualContents(const Object& other) const override;
  std::vector<const Object*> elements_;
};

class MutableArray final : public Array {
 public:
  static MutableArray* Create();
  // Retains obj (a null obj is ignored).
  void Append(const Object* obj);
  void Clear();

 private:
  MutableArray() = default;
};

class Dictionary : public Object {
 public:
  static constexpr TypeId kType = TypeId::Dictionary;
  std::size_t Count() const { return entries_.size(); }
  // Borrowed: valid while the dictionary lives. Null when the key is missing.
  const Object* Get(const std::string& key) const;
  template <class T>
  const T* GetAs(const std::string& key) const {
    return As<T>(Get(key));
  }
  std::vector<std::string> Keys() const;

 protected:
  Dictionary() : Object(TypeId::Dictionary) {}
  ~Dictionary() override;
  bool EqualContents(const Object& other) const override;
  std::map<std::string, const Object*> entries_;
};

class MutableDictionary final : public Dictionary {
 public:
  static MutableDictionary* Create();
  // A copy whose entries are the same (retained) objects.
  static MutableDictionary* CreateCopy(const Dictionary* source);
  // Retains value and releases the one it replaces; a null value removes the key.
  void Set(const std::string& key, const Object* value);
  void Remove(const std::string& key);
  // Adopt forms: take the caller's reference to a freshly created value.
  void SetString(const std::string& key, std::string value);
  void SetInteger(const std::string& key, std::int64_t value);
  void SetReal(const std::string& key, double value);
  void SetBoolean(const std::string& key, bool value);
  void SetData(const std::string& key, const void* bytes, std::size_t length);

 private:
  MutableDictionary() = default;
};

}  // namespace plist
