/*
 * Makes outside text printable in Python by scanning it once from left to right and copying only
 * well-formed UTF-8 sequences; the message variant then spells out NUL, which is valid UTF-8 and
 * so survives that scan.
 */
#include "client/utf8_text.h"

#include <cstddef>

namespace liborv::client {

std::string ValidUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b < 0x80) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      // The narrowed second byte shuts out overlong forms (after E0 and F0), surrogates (after ED)
      // and code points above U+10FFFF (after F4).
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    bool ok = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const unsigned char c = byte(i + k);
      ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    }
    if (ok) {
      out.append(text, i, length);
      i += length;
    } else {
      out += kReplacement;
      // Only one byte is skipped, so the next may start a sequence: C3 28 becomes U+FFFD followed
      // by "(".
      ++i;
    }
  }
  return out;
}

std::string ShownNul(std::string text) {
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 4)) {
    text.replace(at, 1, "\\x00");
  }
  return text;
}

std::string MessageUtf8(const std::string& text) { return ShownNul(ValidUtf8(text)); }

}  // namespace liborv::client
