// How the call log writes arguments: numbers in decimal, strings quoted.
#pragma once
#include <string>
#include <type_traits>

#include "platform/bstr.h"
#include "platform/variant.h"
#include "rtc/rtc.h"

namespace qen::fake::render {

// A null BStr prints as bare null, which keeps it apart from an empty string that prints as two
// quotes.
inline std::string Arg(const BStr& s) { return s.IsNull() ? std::string("null") : "\"" + s.Utf8() + "\""; }
// Plain strings count as already rendered and are not quoted, so pre-rendered text passes through
// unchanged.
inline std::string Arg(const char* s) { return s; }
inline std::string Arg(const std::string& s) { return s; }
inline std::string Arg(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty: return "empty";
    case VarType::Bstr: return Arg(v.AsBstr());
    // Any variant type other than Empty and Bstr is printed as its AsI4 integer value.
    default: return std::to_string(v.AsI4());
  }
}
template <typename T>
  requires(std::is_integral_v<T> || std::is_enum_v<T>)
std::string Arg(T v) {
  // Enums print as their numeric value, widened to long long so that every underlying type
  // converts.
  if constexpr (std::is_enum_v<T>)
    return std::to_string(static_cast<long long>(v));
  else
    return std::to_string(v);
}

// "a, b, c"
template <typename... T>
std::string Args(const T&... v) {
  std::string out;
  ((out += (out.empty() ? "" : ", ") + Arg(v)), ...);
  return out;
}

}  // namespace qen::fake::render
