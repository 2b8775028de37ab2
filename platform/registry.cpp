/*
 * Stores a tree of keys and string values as one JSON document on disk. ComponentRegistry::Update
 * creates the folder and takes an exclusive flock on a separate ".lock" file. It then reads the
 * document into a RegistryKey, lets the caller's callback edit that same RegistryKey through a
 * RegistryTree, and writes the result to a temporary file that is renamed over the document. Read
 * parses the document without the lock and relies on that rename to see a whole old or new file.
 * RegistryTree addresses keys by slash-separated paths; empty segments are ignored.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace qen {
namespace {

using Json = nlohmann::json;

// Empty segments are dropped, so "CLSID//x/" gives {"CLSID", "x"} and both "" and "/" give no
// parts, which callers treat as the root.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The "<=" lets the text after the last slash be taken: with "a/b", the second pass starts at 2,
  // finds no slash, and takes "b".
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Only looks keys up and never creates them; an empty path answers the root itself, and a missing
// segment gives nullptr.
const RegistryKey* FindKey(const RegistryKey& root, const std::string& path) {
  const RegistryKey* k = &root;
  for (const auto& name : SplitPath(path)) {
    auto it = k->subkeys.find(name);
    if (it == k->subkeys.end()) return nullptr;
    k = &it->second;
  }
  return k;
}

// Closes on scope exit, whatever the edit callback does.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor back without closing it, so the caller can close it and see whether close
  // failed, which the destructor ignores.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Only permission-like failures become E_ACCESSDENIED; every other errno, including EINVAL for bad
// content, becomes E_FAIL.
HRESULT HrFromErrno(int err) {
  return (err == EACCES || err == EPERM || err == EROFS) ? E_ACCESSDENIED : E_FAIL;
}

// "a/b/c" gives "a/b", "/x" gives "/", and a bare "x" gives "", which MakeDirs and WriteTree read
// as the current directory.
std::string ParentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p with 0700 for the folders it creates; answers an errno or 0.
int MakeDirs(const std::string& dir) {
  if (dir.empty() || dir == "/") return 0;
  struct stat st;
  // An existing entry that is not a directory stops the walk with ENOTDIR instead of trying to
  // create under it.
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  // Creates the ancestors first, walking up until stat finds one that exists.
  if (int err = MakeDirs(ParentDir(dir))) return err;
  // EEXIST is accepted because another process may create the same folder between the stat and the
  // mkdir.
  if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) return errno;
  return 0;
}

bool KeyFromJson(const Json& j, RegistryKey* out, std::string* error, int depth) {
  // The limit keeps a deeply nested document from recursing without bound.
  if (depth > 64) {
    *error = "keys nested too deeply";
    return false;
  }
  if (!j.is_object()) {
    *error = "a key is not an object";
    return false;
  }
  // Both "values" and "subkeys" may be absent; only a present member of the wrong type is an
  // error.
  if (auto v = j.find("values"); v != j.end()) {
    if (!v->is_object()) {
      *error = "\"values\" is not an object";
      return false;
    }
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (!it.value().is_string()) {
        *error = "value \"" + it.key() + "\" is not a string";
        return false;
      }
      out->values[it.key()] = it.value().get<std::string>();
    }
  }
  if (auto s = j.find("subkeys"); s != j.end()) {
    if (!s->is_object()) {
      *error = "\"subkeys\" is not an object";
      return false;
    }
    for (auto it = s->begin(); it != s->end(); ++it) {
      // operator[] creates the sub-key before it is filled, so a failure can leave a partly built
      // tree; ReadTree clears it in that case.
      if (!KeyFromJson(it.value(), &out->subkeys[it.key()], error, depth + 1)) return false;
    }
  }
  return true;
}

Json KeyToJson(const RegistryKey& k) {
  Json values = Json::object();
  for (const auto& [name, value] : k.values) values[name] = value;
  Json subkeys = Json::object();
  for (const auto& [name, sub] : k.subkeys) subkeys[name] = KeyToJson(sub);
  // Both members are always written, even when empty, so a written key reads back with the same
  // shape.
  return Json{{"values", std::move(values)}, {"subkeys", std::move(subkeys)}};
}

// Reads and parses the file. 0 on success (a missing file is an empty tree), else an errno
// (EINVAL for content that is not a registry document).
int ReadTree(const std::string& path, RegistryKey* out, std::string* error) {
  *out = RegistryKey{};
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A registry that was never written is not an error: the cleared, empty tree stands.
    if (errno == ENOENT) return 0;
    // errno is copied before strerror and string building can change it.
    const int err = errno;
    *error = path + ": " + std::strerror(err);
    return err;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    // Reads until end of file, retrying reads cut short by a signal.
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      *error = path + ": " + std::strerror(err);
      return err;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // A file with nothing in it holds no keys; anything else must parse.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return 0;
  // Passing false makes a parse error return a discarded value instead of throwing.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    *error = path + ": not valid JSON";
    return EINVAL;
  }
  std::string why;
  if (!KeyFromJson(j, out, &why, 0)) {
    *out = RegistryKey{};
    *error = path + ": " + why;
    return EINVAL;
  }
  return 0;
}

// write may accept only part of the buffer, so the loop resumes at the offset until all is written
// or a real error comes.
int WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    off += static_cast<size_t>(n);
  }
  return 0;
}

// Writes beside the target and renames over it, so readers see the old or the new document, never half.
int WriteTree(const std::string& path, const RegistryKey& root) {
  // Indented by two, with non-ASCII text kept as is; invalid UTF-8 in a name or value is replaced
  // rather than throwing during the dump.
  const std::string text =
      KeyToJson(root).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  // The pid in the name keeps processes from sharing one temporary file.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno;
  int err = WriteAll(fd.get(), text);
  // The data is flushed to disk before the rename, so the new name never points at content that is
  // not yet stored.
  if (!err && ::fsync(fd.get()) < 0) err = errno;
  const int closeFd = fd.release();
  if (::close(closeFd) < 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) < 0) err = errno;
  // On any failure the temporary file is removed and the target is left as it was.
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable.
  const std::string dir = ParentDir(path);
  Fd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here is not reported, since the new document is already in place.
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return 0;
}

}  // namespace

void RegistryTree::SetValue(const std::string& keyPath, const std::string& name, const std::string& value) {
  RegistryKey* k = &root_;
  // Missing keys along the path are created; an empty path puts the value on the root.
  for (const auto& part : SplitPath(keyPath)) k = &k->subkeys[part];
  k->values[name] = value;
}

std::optional<std::string> RegistryTree::GetValue(const std::string& keyPath, const std::string& name) const {
  const RegistryKey* k = FindKey(root_, keyPath);
  if (!k) return std::nullopt;
  auto it = k->values.find(name);
  if (it == k->values.end()) return std::nullopt;
  return it->second;
}

bool RegistryTree::KeyExists(const std::string& keyPath) const { return FindKey(root_, keyPath) != nullptr; }

bool RegistryTree::DeleteKey(const std::string& keyPath) {
  std::vector<std::string> parts = SplitPath(keyPath);
  // parts holds the parents, and leaf is the name erased from the last parent.
  if (parts.empty()) return false;  // the root is not a key one can remove
  const std::string leaf = parts.back();
  parts.pop_back();
  RegistryKey* k = &root_;
  for (const auto& part : parts) {
    auto it = k->subkeys.find(part);
    if (it == k->subkeys.end()) return false;
    k = &it->second;
  }
  // Erasing the map entry drops the whole sub-tree below it.
  return k->subkeys.erase(leaf) != 0;
}

// Names come out in the map's sorted order, and a missing key gives an empty list.
std::vector<std::string> RegistryTree::SubKeys(const std::string& keyPath) const {
  std::vector<std::string> names;
  if (const RegistryKey* k = FindKey(root_, keyPath)) {
    for (const auto& [name, sub] : k->subkeys) names.push_back(name);
  }
  return names;
}

ComponentRegistry::ComponentRegistry(std::string path) : path_(path.empty() ? DefaultPath() : std::move(path)) {}

std::string ComponentRegistry::DefaultPath() {
  // A set but empty variable is ignored.
  if (const char* p = std::getenv("QENSIP_REGISTRY"); p && *p) return p;
  // The base directory rules say a relative XDG_CONFIG_HOME is to be ignored.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return std::string(x) + "/qensip/registry.json";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    struct passwd pw;
    struct passwd* res = nullptr;
    char buf[4096];
    // Used only when HOME is unset or empty; the user database entry supplies the home folder, and
    // "." is the last resort.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) home = res->pw_dir;
  }
  if (home.empty()) home = ".";
  return home + "/.config/qensip/registry.json";
}

HRESULT ComponentRegistry::Update(const std::function<HRESULT(RegistryTree&)>& edit) {
  if (int err = MakeDirs(ParentDir(path_))) return HrFromErrno(err);
  // The lock lives on a separate file because the rename in WriteTree replaces the document's
  // inode, and a lock held on the old inode would no longer exclude anyone.
  const std::string lockPath = path_ + ".lock";
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return HrFromErrno(errno);
  // flock blocks until other writers finish; a signal only restarts the wait.
  while (::flock(lock.get(), LOCK_EX) < 0) {
    if (errno != EINTR) return HrFromErrno(errno);
  }
  RegistryKey root;
  std::string error;
  // A corrupt or unreadable file ends the update here, so the callback never runs and nothing
  // overwrites it.
  if (int err = ReadTree(path_, &root, &error)) return err == EINVAL ? E_FAIL : HrFromErrno(err);
  // The tree refers to root, so the callback's edits land in what WriteTree writes.
  RegistryTree tree(root);
  // A null callback still rewrites the document, in the layout KeyToJson produces.
  const HRESULT hr = edit ? edit(tree) : S_OK;
  if (FAILED(hr)) return hr;
  // The callback's own success code is returned, not S_OK.
  if (int err = WriteTree(path_, root)) return HrFromErrno(err);
  return hr;  // the lock goes with the descriptor
}

// Takes no lock; out and error are optional and are touched only on success and failure
// respectively.
bool ComponentRegistry::Read(RegistryKey* out, std::string* error) const {
  RegistryKey root;
  std::string why;
  if (ReadTree(path_, &root, &why) != 0) {
    if (error) *error = why;
    return false;
  }
  if (out) *out = std::move(root);
  return true;
}

}  // namespace qen
