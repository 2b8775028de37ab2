// The file registry: tree edits, persistence, refusal of damaged files, locking.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;
using qen::ComponentRegistry;
using qen::RegistryKey;
using qen::RegistryTree;

// Each test gets its own directory from mkdtemp, and TearDown deletes the whole directory, so no
// test sees another test's registry file or leftover folders.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X characters in place, which is why the template is a writable
    // array rather than a string literal.
    char tmpl[] = "/tmp/qen-registry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The cfg/qensip folders do not exist yet, so the first Update must create them;
    // RoundTripThroughTheFile checks the mode they get.
    path_ = dir_ + "/cfg/qensip/registry.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Contents() const {
    // Reads the file byte for byte so tests can compare it before and after an edit that must not
    // touch it.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteRaw(const std::string& text) {
    // Plants exact text without going through the registry; the temporary ofstream closes at the
    // end of the statement, so the file is complete before anything reads it.
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(RegistryTest, RoundTripThroughTheFile) {
  ComponentRegistry reg(path_);
  ASSERT_EQ(reg.Update([](RegistryTree& t) {
              t.SetValue("CLSID/{A1}/InprocServer32", "", "/usr/lib/libqensip.so");
              // Leading, doubled and trailing slashes must resolve to the same key as the line
              // above, since the check below reads ThreadingModel under the plain path.
              t.SetValue("//CLSID//{A1}/InprocServer32/", "ThreadingModel", "Apartment");
              // The double quotes and the multibyte character need escaping and byte-exact UTF-8
              // to survive the round trip.
              t.SetValue("QenSip.Phone", "", "QEN SIP \"phone\" ☎");
              return S_OK;
            }),
            S_OK);

  // A second instance sees only what was stored.
  RegistryKey root;
  std::string error;
  // The streamed error only appears when the assertion fails, so a refused read shows its reason.
  ASSERT_TRUE(ComponentRegistry(path_).Read(&root, &error)) << error;
  RegistryTree t(root);
  EXPECT_EQ(t.GetValue("CLSID/{A1}/InprocServer32"), "/usr/lib/libqensip.so");
  EXPECT_EQ(t.GetValue("CLSID/{A1}/InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(t.GetValue("QenSip.Phone"), "QEN SIP \"phone\" ☎");
  EXPECT_EQ(t.GetValue("clsid/{A1}/InprocServer32"), std::nullopt);  // names compare exactly
  EXPECT_EQ(t.GetValue("CLSID/{A1}", "missing"), std::nullopt);
  // The empty path names the root; the expected list fixes both the names and their order.
  EXPECT_EQ(t.SubKeys(""), (std::vector<std::string>{"CLSID", "QenSip.Phone"}));
  EXPECT_TRUE(t.SubKeys("nowhere").empty());

  // Folders it had to create are private; no temporary file is left behind.
  struct stat st;
  ASSERT_EQ(stat(fs::path(path_).parent_path().c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits and leaves the permission bits, which must be
  // owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

// DeleteKey reports true only when the key existed; a missing key, a path through a missing key,
// or the root all give false and change nothing.
TEST_F(RegistryTest, DeleteKeyRemovesTheSubtreeOnly) {
  ComponentRegistry reg(path_);
  ASSERT_EQ(reg.Update([](RegistryTree& t) {
              t.SetValue("CLSID/{A1}/InprocServer32", "", "a");
              t.SetValue("CLSID/{A1}/ProgID", "", "b");
              t.SetValue("CLSID/{B2}", "", "other");
              return S_OK;
            }),
            S_OK);
  HRESULT hr = reg.Update([](RegistryTree& t) {
    EXPECT_TRUE(t.DeleteKey("CLSID/{A1}"));
    EXPECT_FALSE(t.DeleteKey("CLSID/{A1}"));
    EXPECT_FALSE(t.DeleteKey("CLSID/{none}/deeper"));
    EXPECT_FALSE(t.DeleteKey(""));
    return S_FALSE;  // a success code other than S_OK still commits
  });
  // Update hands back the callback's own success code rather than replacing it with S_OK.
  EXPECT_EQ(hr, S_FALSE);
  RegistryKey root;
  ASSERT_TRUE(reg.Read(&root));
  RegistryTree t(root);
  EXPECT_FALSE(t.KeyExists("CLSID/{A1}"));
  // The child key goes with its parent, while the sibling {B2} stays.
  EXPECT_FALSE(t.KeyExists("CLSID/{A1}/ProgID"));
  EXPECT_EQ(t.GetValue("CLSID/{B2}"), "other");
}

// An error code from the callback discards every edit made inside it, so the file bytes still
// match the snapshot taken after the first commit.
TEST_F(RegistryTest, FailedEditWritesNothing) {
  ComponentRegistry reg(path_);
  ASSERT_EQ(reg.Update([](RegistryTree& t) {
              t.SetValue("k", "v", "1");
              return S_OK;
            }),
            S_OK);
  const std::string before = Contents();
  EXPECT_EQ(reg.Update([](RegistryTree& t) {
              t.SetValue("k", "v", "2");
              return E_INVALIDARG;
            }),
            E_INVALIDARG);
  EXPECT_EQ(Contents(), before);
}

TEST_F(RegistryTest, DamagedFileIsRefusedAndLeftAlone) {
  // Each entry is the complete file text; the registry must reject it before running the edit
  // callback, leave the bytes as planted, and name the file in its error.
  const std::vector<std::string> damaged = {
      "{\"values\":{\"a\":\"1\"}",                  // truncated
      "[\"values\"]",                                // not an object
      "{\"values\":{\"a\":1}}",                      // a value that is not a string
      "{\"subkeys\":{\"k\":[]}}",                    // a key that is not an object
      "{\"subkeys\":{\"k\":{\"values\":\"x\"}}}",    // values that are not an object
  };
  for (const auto& text : damaged) {
    WriteRaw(text);
    bool called = false;
    EXPECT_EQ(ComponentRegistry(path_).Update([&](RegistryTree& t) {
                called = true;
                return S_OK;
              }),
              E_FAIL)
        << text;
    EXPECT_FALSE(called) << text;
    EXPECT_EQ(Contents(), text);
    std::string error;
    // Read accepts a null tree, which makes it a pure validity check here.
    EXPECT_FALSE(ComponentRegistry(path_).Read(nullptr, &error)) << text;
    EXPECT_NE(error.find(path_), std::string::npos) << error;
  }
  // A missing or blank file is simply an empty registry.
  WriteRaw("  \n");
  RegistryKey root;
  EXPECT_TRUE(ComponentRegistry(path_).Read(&root));
  // The same root object is reused; the next line confirms that the absent file left it with no
  // subkeys.
  EXPECT_TRUE(ComponentRegistry(dir_ + "/absent.json").Read(&root));
  EXPECT_TRUE(root.subkeys.empty());
}

TEST_F(RegistryTest, UnwritableLocationIsAccessDenied) {
  // A process running as root can write into a 0500 folder, so the expected refusal would not
  // happen.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  fs::create_directories(dir_ + "/ro");
  chmod((dir_ + "/ro").c_str(), 0500);
  // The registry must create ro/sub inside a folder without write permission, and that refusal is
  // expected to come back as E_ACCESSDENIED.
  EXPECT_EQ(ComponentRegistry(dir_ + "/ro/sub/registry.json").Update([](RegistryTree&) { return S_OK; }),
            E_ACCESSDENIED);
  // Restores write permission so TearDown can remove the folder's contents.
  chmod((dir_ + "/ro").c_str(), 0700);
}

TEST_F(RegistryTest, PathUnderAFileFails) {
  WriteRaw("{}");
  // The parent of inner.json is a regular file, so the folder cannot be created; this gives plain
  // E_FAIL, and the existing file stays as it was.
  EXPECT_EQ(ComponentRegistry(path_ + "/inner.json").Update([](RegistryTree&) { return S_OK; }), E_FAIL);
  EXPECT_EQ(Contents(), "{}");
}

// Read-modify-write of one counter from two processes, each also with two threads:
// the lock must serialise them so that no increment is lost.
TEST_F(RegistryTest, ConcurrentUpdatesKeepEveryEdit) {
  // Two processes with two threads each make 4 * 15 = 60 increments, and the final check expects
  // exactly that total.
  constexpr int kPerThread = 15;
  auto hammer = [this](const std::string& who) {
    bool ok = true;
    for (int i = 0; i < kPerThread; ++i) {
      // A new ComponentRegistry for each edit means serialisation cannot rest on one shared
      // object; it has to hold across instances and processes.
      HRESULT hr = ComponentRegistry(path_).Update([&](RegistryTree& t) {
        // A counter not yet written reads as "0", so the first edit stores "1".
        const int n = std::stoi(t.GetValue("Counter", "n").value_or("0"));
        t.SetValue("Counter", "n", std::to_string(n + 1));
        // One value per iteration under the writer's own key lets the final loop check that all 15
        // edits of each writer committed.
        t.SetValue("Writers/" + who, std::to_string(i), "x");
        return S_OK;
      });
      ok = ok && hr == S_OK;
    }
    return ok;
  };
  auto twoThreads = [&](const std::string& prefix) {
    bool a = false, b = false;
    std::thread ta([&] { a = hammer(prefix + "a"); });
    std::thread tb([&] { b = hammer(prefix + "b"); });
    ta.join();
    tb.join();
    return a && b;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves with _exit, so the forked copy of the test runner skips atexit handlers and
  // static destructors; its exit status carries whether all its updates succeeded.
  if (child == 0) _exit(twoThreads("child-") ? 0 : 1);
  EXPECT_TRUE(twoThreads("parent-"));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  RegistryKey root;
  ASSERT_TRUE(ComponentRegistry(path_).Read(&root));
  RegistryTree t(root);
  EXPECT_EQ(t.GetValue("Counter", "n"), std::to_string(4 * kPerThread));
  // operator[] inserts a missing key, so a writer with no committed edits shows up as size 0
  // rather than failing to look up.
  for (const char* who : {"child-a", "child-b", "parent-a", "parent-b"})
    EXPECT_EQ(root.subkeys["Writers"].subkeys[who].values.size(), static_cast<size_t>(kPerThread)) << who;
}

// The cases fix the order: a non-empty QENSIP_REGISTRY wins, an empty one is treated as unset, a
// relative XDG_CONFIG_HOME is skipped, and HOME/.config is the fallback.
TEST(RegistryDefaultPath, EnvironmentOrder) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  // The three variables are saved first and restored at the end, so later tests see the original
  // environment.
  for (const char* name : {"QENSIP_REGISTRY", "XDG_CONFIG_HOME", "HOME"}) {
    const char* v = getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  struct Case {
    const char* registry;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"/r/reg.json", "/x", "/h", "/r/reg.json"},
      {"", "/x", "/h", "/x/qensip/registry.json"},
      {nullptr, "relative", "/h", "/h/.config/qensip/registry.json"},
      {nullptr, nullptr, "/h", "/h/.config/qensip/registry.json"},
  };
  for (const auto& c : cases) {
    // A null entry unsets the variable, which is not the same as setting it to an empty string.
    auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    set("QENSIP_REGISTRY", c.registry);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(ComponentRegistry::DefaultPath(), c.expected);
    // The default constructor must resolve the same path as DefaultPath.
    EXPECT_EQ(ComponentRegistry().Path(), c.expected);
  }
  for (const auto& s : saved) s.value ? setenv(s.name, s.value->c_str(), 1) : unsetenv(s.name);
}

}  // namespace
