/*
 * Encodes a list of strings into a TXT record buffer owned by the object and decodes received
 * record bytes back into strings. The constructor runs encoder, which builds a fresh buffer and
 * replaces the old one only on success; parser is static and works on caller data.
 */
#include "zeroconf/dns_txt_records.h"

#include <cstdlib>
#include <cstring>

namespace zeroconf {

dns_txt_records::dns_txt_records(const std::vector<std::string>& entries) : length_(0), data_(nullptr) {
  encoder(entries);
}

dns_txt_records::~dns_txt_records() {
  if (data_) std::free(data_);
  data_ = nullptr;
  length_ = 0;
}

bool dns_txt_records::encoder(const std::vector<std::string>& entries) {
  std::size_t total = 0;
  for (const std::string& entry : entries) {
    if (entry.size() > max_string_length) return false;
    // Each non-empty string costs its length plus one length byte: "a=1" and "" give a total of 4.
    if (!entry.empty()) total += entry.size() + 1;
  }
  if (total > max_record_length) return false;
  // Allocating at least one byte means a null result signals only exhausted memory.
  auto* data = static_cast<unsigned char*>(std::malloc(total ? total : 1));
  if (!data) return false;
  unsigned char* out = data;
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    *out++ = static_cast<unsigned char>(entry.size());
    std::memcpy(out, entry.data(), entry.size());
    out += entry.size();
  }
  if (data_) std::free(data_);
  // An all-empty list leaves data_ null and length_ 0.
  if (total == 0) {
    std::free(data);
    data = nullptr;
  }
  data_ = data;
  length_ = static_cast<unsigned short>(total);
  return true;
}

bool dns_txt_records::parser(std::vector<std::string>& out, unsigned short length, const void* data) {
  out.clear();
  if (length == 0 || data == nullptr) return true;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t pos = 0;
  while (pos < length) {
    std::size_t n = bytes[pos++];
    // A truncated final string is dropped while earlier ones stay: bytes {3,'a','b','c',9} yield
    // just "abc".
    if (n > length - pos) break;  // claims more bytes than remain
    out.emplace_back(reinterpret_cast<const char*>(bytes + pos), n);
    pos += n;
  }
  return true;
}

}  // namespace zeroconf
