// One receive session (sink) of the device as the client keeps it: the device client does
// not merge pushed sink settings into its configuration document but applies them to one
// record per sink id, and rebuilds the document's "sessions"."sinks" array from the
// records when a page asks for a snapshot.
#pragma once

#include "rapidjson/document.h"

#include <cstdint>
#include <string>
#include <vector>

class CSinkInfo {
 public:
  typedef rapidjson::Document::AllocatorType Allocator;

  // What "delay" holds when the device sent null.
  static constexpr uint32_t no_delay = 4294967295u;

  explicit CSinkInfo(unsigned id);
  virtual ~CSinkInfo();

  // Applies a change record whose value sits at `path` (the sink's own path, or a path
  // inside it): each attribute the value holds is taken over, the others stay. Values of
  // the wrong kind leave their attribute as it was; nothing here throws on peer input.
  virtual void update(const std::string& path, const rapidjson::Value& value);
  // Appends the record's members to `object` in the shape of the device's sink objects.
  virtual void to_json(rapidjson::Value& object, Allocator& allocator);

  virtual void set_name(const std::string& name);
  virtual void set_io(const rapidjson::Value& value);
  virtual void set_source(const rapidjson::Value& value);
  virtual void set_delay(const rapidjson::Value& value);
  virtual void set_state_code(const rapidjson::Value& value);
  virtual void set_map(const rapidjson::Value& value);

  // The part of `value` (which sits at `path`) that `wanted` names, walking member steps
  // (".name") and index steps ("[3]"); null when not found.
  const rapidjson::Value* follow_path(const std::string& wanted, const rapidjson::Value& value,
                                      const std::string& path);
  void to_array(rapidjson::Value& array, Allocator& allocator, const std::vector<int>& numbers) const;
  // Takes the array's elements as numbers; a value that is not an array empties the
  // vector; an array holding anything but 32-bit signed integers leaves it unchanged.
  void to_vector(std::vector<int>& numbers, const rapidjson::Value& array) const;

  unsigned id() const { return m_uiId; }
  int state_code() const { return m_iStateCode; }
  const std::string& io() const { return m_strIo; }
  const std::string& name() const { return m_strName; }
  const std::string& source() const { return m_strSource; }
  uint32_t delay() const { return m_uiDelay; }
  const std::vector<int>& map() const { return m_vecMap; }

 private:
  const uint32_t m_uiId;
  int32_t m_iStateCode = 0;
  std::string m_strIo;
  std::string m_strName;
  std::string m_strSource;
  uint32_t m_uiDelay = no_delay;
  std::vector<int> m_vecMap;
};
