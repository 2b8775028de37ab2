// Self-registration and creating the control through the registry.
#include "control/registration.h"

#include "platform/com_loader.h"
#include "test_support.h"

namespace qen::test {
namespace {

// Each test gets its own temporary directory with a fresh registry file inside it, so
// registrations written by one test are never seen by another.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir();
    registry = std::make_unique<ComponentRegistry>((dir / "registry.json").string());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Reads the registry file back into a tree. A failed read is recorded by EXPECT_TRUE, but the
  // possibly empty root is still returned, so the caller's lookups then fail on their own.
  RegistryKey Tree() {
    RegistryKey root;
    EXPECT_TRUE(registry->Read(&root));
    return root;
  }
  std::filesystem::path dir;
  std::unique_ptr<ComponentRegistry> registry;
};

// The control's class id as text, taken from the type library description, so tests build
// "CLSID/<id>" paths from the same value the registrar writes.
std::string Clsid() { return std::string(TypeLibrary().clsid); }

// One registration writes several things: the control class with its in-process server path and
// Apartment threading, and the ProgID in both directions. It also writes the property page class,
// the type library entry and both component categories with their "409" descriptions, and lists
// the class under Implemented Categories for each of them.
TEST_F(RegistrationTest, RegistersTheClassProgIdTypeLibraryAndBothCategories) {
  Registrar reg(*registry, "/opt/qen/libqensip.so");
  ASSERT_EQ(reg.RegisterServer(), S_OK);
  RegistryKey root = Tree();
  RegistryTree t(root);
  std::string c = "CLSID/" + Clsid();
  EXPECT_EQ(t.GetValue(c), "QENSIPOCX Control");
  EXPECT_EQ(t.GetValue(c + "/InprocServer32"), "/opt/qen/libqensip.so");
  EXPECT_EQ(t.GetValue(c + "/InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(t.GetValue(c + "/ProgID"), "QENSIPOCX.QENSIPOCXCtrl.1");
  EXPECT_EQ(t.GetValue(c + "/MiscStatus/1"), "131473");  // 0x20191
  EXPECT_EQ(t.GetValue(c + "/ToolboxBitmap32"), "/opt/qen/libqensip.so, 204");
  EXPECT_TRUE(t.KeyExists(c + "/Insertable"));
  EXPECT_EQ(t.GetValue(c + "/TypeLib"), std::string(TypeLibrary().libid));
  EXPECT_EQ(t.GetValue(c + "/Version"), "1.0");
  EXPECT_EQ(t.GetValue("QENSIPOCX.QENSIPOCXCtrl.1/CLSID"), Clsid());
  std::string pp = "CLSID/" + std::string(TypeLibrary().propPageClsid);
  EXPECT_EQ(t.GetValue(pp), "QENSIPOCX Property Page");
  // The property page class gets no ThreadingModel value, unlike the control's own InprocServer32
  // key, and it has no ProgID of its own.
  EXPECT_FALSE(t.GetValue(pp + "/InprocServer32", "ThreadingModel"));
  EXPECT_FALSE(t.KeyExists("QENSIPOCX.QENSIPOCXPropPage.1")) << "no ProgID key for the property page";
  EXPECT_EQ(t.GetValue("TypeLib/" + std::string(TypeLibrary().libid) + "/1.0"), "QEN SIP OCX ActiveX Control module");
  EXPECT_EQ(t.GetValue(std::string("Component Categories/") + kCatidSafeForInitializing, "409"),
            "Controls safely initializable from persistent data!");
  EXPECT_EQ(t.GetValue(std::string("Component Categories/") + kCatidSafeForScripting, "409"),
            "Controls safely  scriptable!");
  EXPECT_TRUE(t.KeyExists(c + "/Implemented Categories/" + kCatidSafeForInitializing));
  EXPECT_TRUE(t.KeyExists(c + "/Implemented Categories/" + kCatidSafeForScripting));
}

TEST_F(RegistrationTest, UnregisteringLeavesTheCategoriesButTheClassInNeither) {
  Registrar reg(*registry, "/opt/qen/libqensip.so");
  ASSERT_EQ(reg.RegisterServer(), S_OK);
  ASSERT_EQ(reg.UnregisterServer(), S_OK);
  RegistryKey root = Tree();
  RegistryTree t(root);
  EXPECT_TRUE(t.KeyExists(std::string("Component Categories/") + kCatidSafeForInitializing));
  EXPECT_TRUE(t.KeyExists(std::string("Component Categories/") + kCatidSafeForScripting));
  // The category definitions stay, while the class key that held its Implemented Categories
  // entries is gone, so the class is listed in neither category.
  EXPECT_FALSE(t.KeyExists("CLSID/" + Clsid()));
  EXPECT_FALSE(t.KeyExists("QENSIPOCX.QENSIPOCXCtrl.1"));
  EXPECT_FALSE(t.KeyExists("TypeLib/" + std::string(TypeLibrary().libid)));
  std::string clsid;
  // With the ProgID key removed, resolving the ProgID to a class id fails with
  // REGDB_E_CLASSNOTREG.
  EXPECT_EQ(ClsidFromString(*registry, "QENSIPOCX.QENSIPOCXCtrl.1", &clsid), REGDB_E_CLASSNOTREG);
}

// Fails one step with a chosen result and remembers which steps ran.
class FailingRegistrar : public Registrar {
 public:
  // Each overridden step records its name in ran before deciding its result, so ran lists the
  // steps that succeeded and also the one that failed. Only the step named failStep_ returns hr_;
  // the others run the real Registrar step.
  FailingRegistrar(ComponentRegistry& r, std::string failStep, HRESULT hr)
      : Registrar(r, "/x.so"), failStep_(std::move(failStep)), hr_(hr) {}
  HRESULT RegisterTypeLib() override { return Step("typelib", [&] { return Registrar::RegisterTypeLib(); }); }
  HRESULT UnregisterTypeLib() override { return Step("untypelib", [&] { return Registrar::UnregisterTypeLib(); }); }
  HRESULT RegisterClassFactories() override {
    return Step("classes", [&] { return Registrar::RegisterClassFactories(); });
  }
  HRESULT UnregisterClassFactories() override {
    return Step("unclasses", [&] { return Registrar::UnregisterClassFactories(); });
  }
  HRESULT CreateCategory(const std::string& id, const std::string& d) override {
    // Category steps are named by the eight characters that follow the first character of the
    // category id, so one case can fail the step for one category and not the other.
    return Step("category" + id.substr(1, 8), [&] { return Registrar::CreateCategory(id, d); });
  }
  HRESULT RegisterClassImplCategory(const std::string& c, const std::string& id) override {
    return Step("implements" + id.substr(1, 8), [&] { return Registrar::RegisterClassImplCategory(c, id); });
  }
  HRESULT UnregisterClassImplCategory(const std::string& c, const std::string& id) override {
    return Step("unimplements" + id.substr(1, 8), [&] { return Registrar::UnregisterClassImplCategory(c, id); });
  }
  std::vector<std::string> ran;

 private:
  // The name is appended first; when it matches failStep_ the result is hr_ and real is never
  // called.
  HRESULT Step(const std::string& name, const std::function<HRESULT()>& real) {
    ran.push_back(name);
    return name == failStep_ ? hr_ : real();
  }
  std::string failStep_;
  HRESULT hr_;
};

// Registration runs in this order: typelib, classes, then for each category its definition
// followed by the class's implementation entry. It stops at the first failure, and stepsRun is the
// position of the failing step in that order. A failed typelib or class step is reported as
// SELFREG_E_TYPELIB or SELFREG_E_CLASS whatever it returned, while a category failure passes
// E_ACCESSDENIED through unchanged.
TEST_F(RegistrationTest, RegistrationStopsAtTheFirstFailingStepWithItsResult) {
  const HRESULT denied = E_ACCESSDENIED;
  struct Case {
    std::string step;
    HRESULT expected;
    size_t stepsRun;
  } cases[] = {
      {"typelib", SELFREG_E_TYPELIB, 1},        {"classes", SELFREG_E_CLASS, 2},
      {"category7DD95802", denied, 3},          {"implements7DD95802", denied, 4},
      {"category7DD95801", denied, 5},          {"implements7DD95801", denied, 6},
  };
  // All cases share one registry, so the steps before the failing one really write to it. Each
  // case builds a new FailingRegistrar, so ran starts empty every time.
  for (auto& c : cases) {
    FailingRegistrar reg(*registry, c.step, denied);
    EXPECT_EQ(reg.RegisterServer(), c.expected) << c.step;
    EXPECT_EQ(reg.ran.size(), c.stepsRun) << c.step;
  }
  // Unregistering starts with the type library and then the classes. A failing class step stops it
  // there and is mapped to SELFREG_E_CLASS.
  FailingRegistrar un(*registry, "unclasses", denied);
  EXPECT_EQ(un.UnregisterServer(), SELFREG_E_CLASS);
  EXPECT_EQ(un.ran, (std::vector<std::string>{"untypelib", "unclasses"}));
  // A failure while removing the class's category entry is returned unchanged, as it is during
  // registration.
  FailingRegistrar un2(*registry, "unimplements7DD95801", denied);
  EXPECT_EQ(un2.UnregisterServer(), denied);
}

// Registers the real built library, then creates the control both by class id and by ProgID. For
// each instance it calls LogOff through Invoke and checks the 30 members listed by GetTypeInfo
// before releasing it.
TEST_F(RegistrationTest, AHostCreatesTheControlByClsidAndByProgIdThroughTheRegistry) {
  // The working directory is saved here and put back at the end, so later tests start from the
  // same directory whatever loading the module does to it.
  auto saved = std::filesystem::current_path();
  Registrar reg(*registry, QEN_LIBRARY_PATH);
  ASSERT_EQ(reg.RegisterServer(), S_OK);
  for (std::string name : {Clsid(), std::string("QENSIPOCX.QENSIPOCXCtrl.1")}) {
    IQenDispatch* disp = nullptr;
    std::string error;
    ASSERT_EQ(CreateInstance(*registry, name, IID::IQenDispatch, reinterpret_cast<void**>(&disp), &error), S_OK)
        << error;
    Variant r;
    ASSERT_EQ(disp->Invoke(dm::LogOff, {}, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r, Variant::Bool(true));
    const std::vector<MemberInfo>* methods = nullptr;
    disp->GetTypeInfo(&methods, nullptr, nullptr);
    EXPECT_EQ(methods->size(), 30u);
    disp->Release();  // the module can host the next one
  }
  IQenDispatch* disp = nullptr;
  // An unknown name fails with REGDB_E_CLASSNOTREG; the error text argument is left out here.
  EXPECT_EQ(CreateInstance(*registry, "No.Such.Class", IID::IQenDispatch, reinterpret_cast<void**>(&disp)),
            REGDB_E_CLASSNOTREG);
  std::filesystem::current_path(saved);
}

TEST_F(RegistrationTest, TheLibraryRefusesASecondLiveControl) {
  auto saved = std::filesystem::current_path();
  Registrar reg(*registry, QEN_LIBRARY_PATH);
  ASSERT_EQ(reg.RegisterServer(), S_OK);
  IQenDispatch* first = nullptr;
  IQenDispatch* second = nullptr;
  ASSERT_EQ(CreateInstance(*registry, Clsid(), IID::IQenDispatch, reinterpret_cast<void**>(&first)), S_OK);
  // While one control is alive, a second CreateInstance returns QEN_E_CONTROL_EXISTS and leaves
  // the out pointer null. Once the first control is released, a new one can be created again.
  EXPECT_EQ(CreateInstance(*registry, Clsid(), IID::IQenDispatch, reinterpret_cast<void**>(&second)),
            QEN_E_CONTROL_EXISTS);
  EXPECT_EQ(second, nullptr);
  first->Release();
  ASSERT_EQ(CreateInstance(*registry, Clsid(), IID::IQenDispatch, reinterpret_cast<void**>(&second)), S_OK);
  second->Release();
  std::filesystem::current_path(saved);
}

}  // namespace
}  // namespace qen::test
