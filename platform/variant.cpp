/*
 * Names variant types and renders a variant's value as text.
 */
#include "platform/variant.h"

const char* VarTypeName(VarType t) {
  switch (t) {
    case VarType::Empty: return "EMPTY";
    case VarType::Bool: return "BOOL";
    case VarType::I2: return "I2";
    case VarType::I4: return "I4";
    case VarType::Bstr: return "BSTR";
  }
  // Reached for a value outside the enumerators.
  return "UNKNOWN";
}

std::string Variant::ToDisplayString() const {
  switch (type_) {
    case VarType::Empty: return std::string();
    // Any nonzero number counts as true, as AsBool does.
    case VarType::Bool: return num_ != 0 ? "true" : "false";
    case VarType::I2:
    case VarType::I4: return std::to_string(num_);
    case VarType::Bstr: return str_.Utf8();
  }
  return std::string();
}
