// Wire form of a DNS TXT record: a sequence of strings, each preceded by its length byte.
#pragma once

#include <string>
#include <vector>

namespace zeroconf {

class dns_txt_records {
 public:
  // Longest string accepted by the encoder, and longest encoded record.
  static constexpr std::size_t max_string_length = 127;
  static constexpr std::size_t max_record_length = 32767;

  // Encodes entries; a list the encoder refuses leaves an empty record (see encoder()).
  explicit dns_txt_records(const std::vector<std::string>& entries);
  virtual ~dns_txt_records();
  dns_txt_records(const dns_txt_records&) = delete;
  dns_txt_records& operator=(const dns_txt_records&) = delete;

  // Encodes entries into this object, leaving out empty ones. False (and nothing encoded)
  // when an entry is longer than max_string_length, the record would be longer than
  // max_record_length, or memory runs out.
  bool encoder(const std::vector<std::string>& entries);

  unsigned short length() const { return length_; }
  const void* data() const { return data_; }

  // Decodes received record data into out (cleared first); never reads beyond length
  // bytes. Always true.
  static bool parser(std::vector<std::string>& out, unsigned short length, const void* data);

 private:
  unsigned short length_;
  unsigned char* data_;
};

}  // namespace zeroconf
