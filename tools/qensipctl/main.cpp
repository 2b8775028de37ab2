// qensipctl: register and unregister the control, print its type information,
// and (with the console phone) host it from a terminal.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/automation.h"
#include "platform/com_loader.h"

namespace {

// Returns 2 so that a usage error has a different exit status from the 1 that load and call
// failures return.
int Usage() {
  std::fprintf(stderr,
               "usage: qensipctl register [LIB]     register the control (as regsvr32 does)\n"
               "       qensipctl unregister [LIB]   unregister it\n"
               "       qensipctl typelib [LIB]      print every method and event with its DISPID\n"
               "       qensipctl phone              a console phone hosting the registered control\n"
               "LIB defaults to libqensip.so beside this program; the registry file is\n"
               "$QENSIP_REGISTRY, else ~/.config/qensip/registry.json.\n");
  return 2;
}

std::string DefaultLibrary() {
  // The buffer is zero-filled and one byte larger than PATH_MAX, but the string is built from the
  // returned length, because readlink does not add a terminator.
  char exe[PATH_MAX + 1] = {};
  ssize_t n = ::readlink("/proc/self/exe", exe, PATH_MAX);
  // If readlink fails it returns -1, and the directory falls back to the current one.
  std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
  // For /usr/bin/qensipctl this gives /usr/bin/libqensip.so. The fallback "." has no slash, so
  // substr keeps "." and the result is ./libqensip.so.
  dir = dir.substr(0, dir.find_last_of('/'));
  return dir + "/libqensip.so";
}

void* Load(const std::string& lib) {
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here with a dlerror
  // message rather than at the first call.
  void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) std::fprintf(stderr, "qensipctl: cannot load %s: %s\n", lib.c_str(), ::dlerror());
  return h;
}

// Used by both register and unregister: it resolves a no-argument export by name, calls it, and
// turns a failed HRESULT into exit status 1.
int RunExport(const std::string& lib, const char* name) {
  void* h = Load(lib);
  if (!h) return 1;
  auto fn = reinterpret_cast<qen::DllSimpleFn>(::dlsym(h, name));
  if (!fn) {
    std::fprintf(stderr, "qensipctl: %s does not export %s\n", lib.c_str(), name);
    return 1;
  }
  HRESULT hr = fn();
  if (FAILED(hr)) {
    // The cast prints a failure HRESULT as its full 32-bit pattern instead of as a negative
    // number.
    std::fprintf(stderr, "qensipctl: %s failed 0x%08x\n", name, static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("%s in %s succeeded.\n", name, lib.c_str());
  return 0;
}

// Reads the type information from the library's own control object.
int PrintTypeLibrary(const std::string& lib) {
  void* h = Load(lib);
  if (!h) return 1;
  auto getClassObject = reinterpret_cast<qen::DllGetClassObjectFn>(::dlsym(h, "DllGetClassObject"));
  if (!getClassObject) {
    std::fprintf(stderr, "qensipctl: %s is not an in-process server\n", lib.c_str());
    return 1;
  }
  IClassFactory* factory = nullptr;
  // The CLSID comes from the type library linked into this tool, so the loaded library must serve
  // that same class.
  HRESULT hr = getClassObject(std::string(qen::TypeLibrary().clsid).c_str(), IID::IClassFactory,
                              reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) {
    std::fprintf(stderr, "qensipctl: no class factory (0x%08x)\n", static_cast<unsigned>(hr));
    return 1;
  }
  IQenDispatch* disp = nullptr;
  hr = factory->CreateInstance(nullptr, IID::IQenDispatch, reinterpret_cast<void**>(&disp));
  // The factory is released as soon as the instance exists, because nothing below uses it.
  factory->Release();
  if (FAILED(hr)) {
    std::fprintf(stderr, "qensipctl: cannot create the control (0x%08x)\n", static_cast<unsigned>(hr));
    return 1;
  }
  const std::vector<qen::MemberInfo>* methods = nullptr;
  const std::vector<qen::MemberInfo>* events = nullptr;
  const qen::TypeLibraryInfo* tl = nullptr;
  // The three pointers are dereferenced below without checks, so GetTypeInfo has to set all of
  // them.
  disp->GetTypeInfo(&methods, &events, &tl);
  std::printf("library %s %s version %d.%d lcid %d \"%s\"\n", std::string(tl->name).c_str(),
              std::string(tl->libid).c_str(), tl->versionMajor, tl->versionMinor, tl->lcid,
              std::string(tl->helpString).c_str());
  std::printf("coclass %s %s \"%s\"\n", std::string(tl->coclassName).c_str(), std::string(tl->clsid).c_str(),
              std::string(tl->coclassDoc).c_str());
  std::printf("dispinterface %s %s \"%s\" (%zu methods)\n", std::string(tl->dispatchName).c_str(),
              std::string(tl->dispatchIid).c_str(), std::string(tl->dispatchDoc).c_str(), methods->size());
  for (const auto& m : *methods) std::printf("method %s\n", qen::FormatMember(m).c_str());
  std::printf("dispinterface %s %s \"%s\" (%zu events)\n", std::string(tl->eventsName).c_str(),
              std::string(tl->eventsIid).c_str(), std::string(tl->eventsDoc).c_str(), events->size());
  for (const auto& e : *events) std::printf("event %s\n", qen::FormatMember(e).c_str());
  // Called only after the last use of the lists and the library info.
  disp->Release();
  return 0;
}

}  // namespace

// Declared outside the anonymous namespace so that it links to the definition in phone_stub.cpp.
int RunConsolePhone(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  // LIB is optional; the phone command computes it too but does not use it.
  std::string lib = argc > 2 ? argv[2] : DefaultLibrary();
  if (cmd == "register") return RunExport(lib, "DllRegisterServer");
  if (cmd == "unregister") return RunExport(lib, "DllUnregisterServer");
  if (cmd == "typelib") return PrintTypeLibrary(lib);
  // Shifting argv makes "phone" the console phone's program name and passes on the words after it.
  if (cmd == "phone") return RunConsolePhone(argc - 1, argv + 1);
  // An unknown command prints the usage text and exits with 2.
  return Usage();
}
