/*
 * Converts text between UTF-8 and UTF-16 by hand: each sequence is decoded to a code point and
 * encoded again, with no locale or library converter involved. Bad input never stops a conversion.
 * Each malformed UTF-8 subpart and each unpaired surrogate becomes U+FFFD, so both functions
 * accept any byte or unit sequence.
 */
#include "platform/bstr.h"

#include <cstdint>

namespace qen {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  // One UTF-16 unit per input byte is an upper bound. A four-byte sequence yields two units, and
  // every other case yields at most one unit per byte.
  out.reserve(in.size());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out += static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte; the narrowed second-byte
    // ranges exclude overlongs, UTF-16 surrogates and values above U+10FFFF.
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes and the lead bytes C0, C1 and F5 to FF land here, since none of
      // them can start a valid sequence; each costs one replacement.
      out += kReplacement;
      ++i;
      continue;
    }
    // One replacement per maximal subpart: stop at the first byte that cannot
    // continue the sequence and resume decoding at that byte.
    size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < len; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const unsigned char b = static_cast<unsigned char>(in[j]);
      const bool inRange = k == 1 ? (b >= lo && b <= hi) : IsCont(b);
      if (!inRange) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      out += kReplacement;
      // For E0 80 the second byte is below A0, so j stops at it and one U+FFFD is written.
      // Decoding then restarts at 80, a stray continuation byte that yields a second U+FFFD. A
      // truncated E2 82 at the end of the input yields one U+FFFD and ends the loop.
      i = j;
      continue;
    }
    // Code points above the BMP are split into a surrogate pair; U+1F600 gives D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = in[i];
    // A high surrogate joins only with a low surrogate that follows it directly. Otherwise the
    // high surrogate, like any low surrogate met on its own, becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(in[i + 1]) - 0xDC00);
        AppendUtf8(out, cp);
        ++i;
      } else {
        AppendUtf8(out, kReplacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace qen
