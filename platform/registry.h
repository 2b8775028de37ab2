// The component registry: a Windows-registry-like tree of keys and named string
// values, kept in one JSON document. Every change is read-modify-write under an
// exclusive file lock and replaces the file atomically.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/com.h"

namespace qen {

// One key: named values ("" is the default value) and sub-keys.
struct RegistryKey {
  std::map<std::string, std::string> values;
  std::map<std::string, RegistryKey> subkeys;
};

// A view of the whole tree that edits address by paths like "CLSID/{...}/InprocServer32".
class RegistryTree {
 public:
  explicit RegistryTree(RegistryKey& root) : root_(root) {}
  void SetValue(const std::string& keyPath, const std::string& name, const std::string& value);
  std::optional<std::string> GetValue(const std::string& keyPath, const std::string& name = "") const;
  bool KeyExists(const std::string& keyPath) const;
  // Removes the key with its sub-keys; false when it was not there.
  bool DeleteKey(const std::string& keyPath);
  std::vector<std::string> SubKeys(const std::string& keyPath) const;

 private:
  RegistryKey& root_;
};

class ComponentRegistry {
 public:
  // An empty path means DefaultPath().
  explicit ComponentRegistry(std::string path = "");
  // $QENSIP_REGISTRY, else $XDG_CONFIG_HOME/qensip/registry.json, else ~/.config/qensip/registry.json.
  static std::string DefaultPath();
  const std::string& Path() const { return path_; }

  // Applies edit to the stored tree and writes it back when edit succeeds.
  // A missing file reads as an empty tree; an unreadable or corrupt file is an error
  // (nothing is overwritten). Errors come back as HRESULTs (E_ACCESSDENIED, E_FAIL).
  HRESULT Update(const std::function<HRESULT(RegistryTree&)>& edit);
  // Reads the stored tree; false with an error text when it cannot.
  bool Read(RegistryKey* out, std::string* error = nullptr) const;

 private:
  std::string path_;
};

}  // namespace qen
