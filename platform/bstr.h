// UTF-16 strings as they cross the automation surface and the engine.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qen {

// UTF-8 → UTF-16. Malformed sequences become U+FFFD; never throws on content.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 → UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace qen

// A BSTR: either null or a (possibly empty) UTF-16 text. Null reads as empty.
class BStr {
 public:
  BStr() = default;
  BStr(std::nullptr_t) {}
  BStr(std::u16string s) : s_(std::move(s)) {}
  BStr(const char16_t* s) {
    if (s) s_ = std::u16string(s);
  }
  static BStr FromUtf8(std::string_view utf8) { return BStr(qen::Utf8ToUtf16(utf8)); }

  bool IsNull() const { return !s_.has_value(); }
  bool IsEmpty() const { return !s_ || s_->empty(); }
  const std::u16string& Wide() const {
    static const std::u16string empty;
    return s_ ? *s_ : empty;
  }
  std::string Utf8() const { return s_ ? qen::Utf16ToUtf8(*s_) : std::string(); }
  size_t Length() const { return s_ ? s_->size() : 0; }
  void Free() { s_.reset(); }

  friend bool operator==(const BStr& a, const BStr& b) { return a.Wide() == b.Wide(); }

 private:
  std::optional<std::u16string> s_;
};
