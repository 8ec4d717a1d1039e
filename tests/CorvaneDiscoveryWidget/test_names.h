// Readable names for the cases of parameterised tests: ctest lists each case by name, and
// the default (an index, or raw bytes of the parameter) says nothing about what failed.
#pragma once

#include <cctype>
#include <string>

namespace test_names {

// Letters and digits as they are, a minus sign as "Minus", every other character as '_'.
inline std::string Sanitized(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      name += c;
    else if (c == '-')
      name += "Minus";
    else
      name += '_';
  }
  return name.empty() ? std::string("Empty") : name;
}

inline std::string Number(int value) { return Sanitized(std::to_string(value)); }

}  // namespace test_names
