// The small automation variant: empty, BOOL, I2, I4 or BSTR.
#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include "platform/bstr.h"
#include "platform/com.h"

enum class VarType { Empty, Bool, I2, I4, Bstr };

const char* VarTypeName(VarType t);

class Variant {
 public:
  Variant() = default;
  // Stores VARIANT_TRUE or VARIANT_FALSE, while BoolRaw keeps the caller's value as given.
  static Variant Bool(bool b) { return Variant(Tagged{VarType::Bool, int32_t(b ? VARIANT_TRUE : VARIANT_FALSE)}); }
  static Variant BoolRaw(VARIANT_BOOL b) { return Variant(Tagged{VarType::Bool, int32_t(b)}); }
  static Variant I2(int16_t v) { return Variant(Tagged{VarType::I2, int32_t(v)}); }
  static Variant I4(int32_t v) { return Variant(Tagged{VarType::I4, v}); }
  static Variant Str(BStr s) {
    Variant v;
    v.type_ = VarType::Bstr;
    v.str_ = std::move(s);
    return v;
  }
  static Variant Str(std::string_view utf8) { return Str(BStr::FromUtf8(utf8)); }

  VarType Type() const { return type_; }
  // Automation booleans: any nonzero value counts as true.
  bool AsBool() const { return num_ != 0; }
  // Returns the stored raw value, so BoolRaw round-trips a nonstandard true.
  VARIANT_BOOL AsVariantBool() const { return static_cast<VARIANT_BOOL>(num_); }
  int16_t AsI2() const { return static_cast<int16_t>(num_); }
  int32_t AsI4() const { return num_; }
  const BStr& AsBstr() const { return str_; }
  std::string ToDisplayString() const;

  // Compares the raw number too, so BoolRaw with a nonzero value other than VARIANT_TRUE differs
  // from Bool(true) even though both answer true from AsBool.
  friend bool operator==(const Variant& a, const Variant& b) {
    return a.type_ == b.type_ && a.num_ == b.num_ && a.str_ == b.str_;
  }

 private:
  // Gives the private constructor a type that the public static makers can fill, so no caller can
  // pair a type with an arbitrary number.
  struct Tagged {
    VarType t;
    int32_t n;
  };
  explicit Variant(Tagged t) : type_(t.t), num_(t.n) {}
  VarType type_ = VarType::Empty;
  int32_t num_ = 0;
  BStr str_;
};
