// The console phone: hosts the control through its dispatch interface, reads
// commands on standard input and prints every event as one line.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "control/automation.h"
#include "platform/com_loader.h"

namespace {

// Escapes only quotes and backslashes: a"b becomes "a\"b", and every other byte, newlines
// included, passes through unchanged.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Only string variants are quoted, so the text "true" and the boolean true print differently.
std::string Show(const Variant& v) {
  return v.Type() == VarType::Bstr ? Quote(v.ToDisplayString()) : v.ToDisplayString();
}

class PrintingSink final : public IQenEventSink {
 public:
  HRESULT QueryInterface(IID iid, void** ppv) override {
    if (iid != IID::IUnknown && iid != IID::IQenEventSink) return E_NOINTERFACE;
    *ppv = static_cast<IQenEventSink*>(this);
    return S_OK;
  }
  // AddRef and Release return constants and never delete, since the sink lives on
  // RunConsolePhone's stack and outlives the Unadvise there.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void OnEvent(DISPID dispid, const std::vector<Variant>& args) override {
    const qen::MemberInfo* m = qen::FindEvent(dispid);
    // An event missing from the table still prints, by number, for example Event7(...).
    std::string line = m ? std::string(m->name) : "Event" + std::to_string(dispid);
    line += "(";
    for (size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + Show(args[i]);
    line += ")";
    std::printf("%s\n", line.c_str());
    // Flushing after each line lets a program reading the pipe see each event as it happens.
    std::fflush(stdout);
    // The shutdown wait in RunConsolePhone checks this flag.
    if (dispid == qen::ev::ReadyToExit) readyToExit = true;
  }
  bool readyToExit = false;
};

struct HeadlessSite final : IQenHostSite {
  void ShowAboutBox(const char* caption, const char* text) override { std::printf("# %s: %s\n", caption, text); }
  // Without a window there is no client rectangle, so this reports false.
  bool GetClientRect(OAHWND, int32_t*, int32_t*, int32_t*, int32_t*) override { return false; }
};

// Creates the control through the registry, or from the library beside this program.
IQenDispatch* CreateControl(const std::string& lib, std::string* error) {
  // With no library named, the registered ProgID is tried first, and if that fails, libqensip.so
  // in the running executable's directory. A named library skips the registry. The library is not
  // closed, since the returned object's code lives in it.
  qen::ComponentRegistry registry;
  IQenDispatch* disp = nullptr;
  if (lib.empty() && SUCCEEDED(qen::CreateInstance(registry, "QENSIPOCX.QENSIPOCXCtrl.1", IID::IQenDispatch,
                                                   reinterpret_cast<void**>(&disp), error)))
    return disp;
  std::string path = lib;
  if (path.empty()) {
    char exe[4096] = {};
    // readlink adds no terminator, so the length comes from its result.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir(exe, n > 0 ? size_t(n) : 0);
    path = dir.substr(0, dir.find_last_of('/')) + "/libqensip.so";
  }
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    *error = ::dlerror();
    return nullptr;
  }
  auto get = reinterpret_cast<qen::DllGetClassObjectFn>(::dlsym(h, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  // The class factory is requested for the type library's CLSID, passed as text.
  if (!get || FAILED(get(std::string(qen::TypeLibrary().clsid).c_str(), IID::IClassFactory,
                         reinterpret_cast<void**>(&factory)))) {
    *error = path + " offers no class factory";
    return nullptr;
  }
  HRESULT hr = factory->CreateInstance(nullptr, IID::IQenDispatch, reinterpret_cast<void**>(&disp));
  // The factory is released either way; only the created object is handed back.
  factory->Release();
  if (FAILED(hr)) *error = "the control could not be created";
  return disp;
}

// Keeps the forwarding rules between commands because SetForwardSettings takes all three rules in
// every call.
class ConsolePhone {
 public:
  ConsolePhone(IQenDispatch* disp, IQenControl* control) : disp_(disp), control_(control) {}

  // Calls a method by name with text arguments converted to its declared types.
  bool Call(const std::string& name, const std::vector<std::string>& args) {
    DISPID id = 0;
    // The DISPID comes from the method name, then the declared parameters come from the member
    // table; the argument count must match exactly.
    if (FAILED(disp_->GetIDOfName(name, &id))) return Error("no method " + name);
    const qen::MemberInfo* m = qen::FindMethod(id);
    if (args.size() != m->params.size())
      return Error(name + " takes " + std::to_string(m->params.size()) + " arguments");
    std::vector<Variant> v;
    for (size_t i = 0; i < args.size(); ++i) {
      switch (m->params[i].type) {
        case VarType::Bstr: v.push_back(Variant::Str(args[i])); break;
        // Only on, 1 and true give true; any other word gives false.
        case VarType::Bool: v.push_back(Variant::Bool(args[i] == "on" || args[i] == "1" || args[i] == "true")); break;
        case VarType::I2:
        case VarType::I4: {
          char* end = nullptr;
          long n = std::strtol(args[i].c_str(), &end, 10);
          // Rejects empty text and trailing characters: "12" gives 12, while "12x" is an error.
          if (args[i].empty() || *end) return Error("not a number: " + args[i]);
          v.push_back(Variant::I4(int32_t(n)));  // automation narrows it to I2 when it fits
          break;
        }
        case VarType::Empty: break;
      }
    }
    Variant result;
    std::string exception;
    HRESULT hr = disp_->Invoke(id, v, &result, nullptr, &exception);
    // A failure prints the HRESULT in hex with any exception text. A success prints the result
    // quoted if it is a string, as shown otherwise, or done when there is none.
    if (FAILED(hr)) {
      std::printf("result %s error 0x%08x %s\n", name.c_str(), unsigned(hr), exception.c_str());
    } else if (result.Type() == VarType::Bstr) {
      std::printf("result %s %s\n", name.c_str(), Quote(result.ToDisplayString()).c_str());
    } else if (result.Type() != VarType::Empty) {
      std::printf("result %s %s\n", name.c_str(), result.ToDisplayString().c_str());
    } else {
      std::printf("result %s done\n", name.c_str());
    }
    std::fflush(stdout);
    return SUCCEEDED(hr);
  }

  // One command line; false when the phone should end.
  bool Command(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    // Splits on whitespace; a blank line, or one whose first word starts with #, is ignored.
    for (std::string s; in >> s;) w.push_back(s);
    if (w.empty() || w[0][0] == '#') return true;
    const std::string c = w[0];
    auto arg = [&](size_t i, const std::string& def = "") { return i < w.size() ? w[i] : def; };
    if (c == "help") {
      std::printf(
          "commands:\n"
          "  login USER PASSWORD SERVER [UDP|TCP|TLS]   logoff\n"
          "  call URI [NAME] [SESSIONTYPE]   accept   hangup   hold   unhold   redial\n"
          "  transfer URI   dtmf TONE   switch LINE\n"
          "  dnd on|off   autoanswer on|off   callwaiting on|off\n"
          "  forward always|busy|noanswer URI [SECONDS]   forward off\n"
          "  volume speaker|mic N   mute speaker|mic on|off\n"
          "  history   deletehistory DAYS   established LINE   invoke METHOD [ARGS...]\n"
          "  quit\n");
      std::fflush(stdout);
    } else if (c == "login") {
      // The comma operator drops Error's false and returns true, so a malformed command reports
      // itself without ending the phone.
      if (w.size() < 4) return Error("login USER PASSWORD SERVER [TRANSPORT]"), true;
      Call("Login", {w[1], w[2], w[3], arg(4, "UDP")});
    } else if (c == "logoff") {
      Call("LogOff", {});
    } else if (c == "call") {
      if (w.size() < 2) return Error("call URI [NAME] [SESSIONTYPE]"), true;
      // MakeCall takes the session type first, then URI and name: "call sip:bob@x Bob" passes
      // PC_TO_PC, sip:bob@x, Bob.
      Call("MakeCall", {arg(3, "PC_TO_PC"), w[1], arg(2)});
    } else if (c == "accept") {
      Call("AcceptCall", {});
    } else if (c == "hangup") {
      Call("HangupCall", {});
    } else if (c == "hold") {
      Call("HoldSession", {});
    } else if (c == "unhold") {
      Call("UnHoldSession", {});
    } else if (c == "redial") {
      Call("Redial", {});
    } else if (c == "transfer") {
      Call("TransferSession", {arg(1)});
    } else if (c == "dtmf") {
      Call("SendDTMF", {arg(1)});
    } else if (c == "switch") {
      Call("SwitchToLine", {arg(1)});
    } else if (c == "dnd") {
      Call("SetDNDState", {arg(1)});
    } else if (c == "autoanswer") {
      Call("SetAutoAnswerState", {arg(1)});
    } else if (c == "callwaiting") {
      Call("EnableCallWaiting", {arg(1)});
    } else if (c == "forward") {
      std::string kind = arg(1);
      if (kind == "off") {
        // Clears all rules, while period_ keeps its value and is still sent.
        forward_.clear();
      } else if (kind == "always" || kind == "busy" || kind == "noanswer") {
        forward_[kind] = arg(2);
        // Only noanswer sets the period, which defaults to 20 when no seconds are given.
        if (kind == "noanswer") period_ = arg(3, "20");
      } else {
        return Error("forward always|busy|noanswer URI [SECONDS] | forward off"), true;
      }
      auto on = [&](const char* k) { return forward_.count(k) ? std::string("on") : std::string("off"); };
      // uri checks count before operator[], so reading never adds a rule.
      auto uri = [&](const char* k) { return forward_.count(k) ? forward_[k] : std::string(); };
      // Every form sends the whole set: after "forward busy sip:a" then "forward noanswer sip:b
      // 30", the call gets off, "", on, sip:a, on, sip:b, 30.
      Call("SetForwardSettings",
           {on("always"), uri("always"), on("busy"), uri("busy"), on("noanswer"), uri("noanswer"), period_});
    } else if (c == "volume") {
      // Any word other than speaker selects the microphone.
      Call("SetVolume", {arg(1) == "speaker" ? "SPEAKER" : "MIC", arg(2)});
    } else if (c == "mute") {
      Call("SetMuteState", {arg(1) == "speaker" ? "SPEAKER" : "MIC", arg(2)});
    } else if (c == "history") {
      Call("LoadHistory", {});
    } else if (c == "deletehistory") {
      Call("DeleteOldCallsRecords", {arg(1)});
    } else if (c == "established") {
      Call("IsThereAnEstablishedSession", {arg(1)});
    } else if (c == "invoke") {
      // min keeps the range start inside w when invoke comes without a method name.
      Call(arg(1), std::vector<std::string>(w.begin() + std::min<size_t>(2, w.size()), w.end()));
    } else if (c == "quit" || c == "exit") {
      return false;
    } else {
      Error("unknown command " + c + " (help lists them)");
    }
    return true;
  }

  // Runs one pass of the control's message loop, waiting at most timeoutMs.
  void Pump(int timeoutMs) { control_->RunMessageLoopOnce(timeoutMs); }

 private:
  // Returns false so Call can hand it straight back as its own failure.
  bool Error(const std::string& text) {
    std::printf("error %s\n", text.c_str());
    std::fflush(stdout);
    return false;
  }
  IQenDispatch* disp_;
  IQenControl* control_;
  std::map<std::string, std::string> forward_;
  std::string period_ = "20";
};

}  // namespace

int RunConsolePhone(int argc, char** argv) {
  std::string lib;
  // Two lines and no video unless options say otherwise; --lines goes through atoi, so a
  // non-number gives 0.
  int lines = 2;
  bool video = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--lib" && i + 1 < argc) lib = argv[++i];
    else if (a == "--lines" && i + 1 < argc) lines = std::atoi(argv[++i]);
    else if (a == "--video") video = true;
    else {
      // An unknown option, or one missing its value, ends the program with status 2.
      std::fprintf(stderr, "usage: qensipctl phone [--lib LIB] [--lines N] [--video]\n");
      return 2;
    }
  }
  std::string error;
  IQenDispatch* disp = CreateControl(lib, &error);
  if (!disp) {
    std::fprintf(stderr, "qensipctl: cannot create the control: %s\n", error.c_str());
    return 1;
  }
  IQenControl* control = nullptr;
  disp->QueryInterface(IID::IQenControl, reinterpret_cast<void**>(&control));
  HeadlessSite site;
  // The headless site gives the control a container that has no window.
  control->CreateControlWindow(&site);
  PrintingSink sink;
  DWORD cookie = 0;
  disp->Advise(&sink, &cookie);
  ConsolePhone phone(disp, control);
  // The on or off text becomes a boolean through Call's conversion.
  phone.Call("InitializeClientManager", {video ? "on" : "off", std::to_string(lines)});

  std::string pending;
  bool running = true;
  while (running) {
    // Waits on standard input and on the control's loop descriptor together, at most one second
    // per pass.
    pollfd fds[2] = {{0, POLLIN, 0}, {control->MessageLoopFd(), POLLIN, 0}};
    int n = ::poll(fds, 2, 1000);
    // A signal that interrupts poll just leads to another pass; any other error ends the loop.
    if (n < 0 && errno != EINTR) break;
    // Zero timeout, because poll has already seen work waiting.
    if (fds[1].revents) phone.Pump(0);
    if (fds[0].revents) {
      char buf[4096];
      ssize_t got = ::read(0, buf, sizeof buf);
      if (got <= 0) break;  // end of input ends the phone like quit
      pending.append(buf, size_t(got));
      // Lines are split at newlines, and any unfinished tail stays in pending for the next read;
      // checking running stops at quit, so later lines in the same read are not run.
      for (size_t nl; running && (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        running = phone.Command(line);
      }
    }
  }
  // An orderly end: the engine shuts down, then the container closes the control.
  if (phone.Call("ShutDown", {})) {
    // The wait lasts until ReadyToExit arrives or five seconds pass, pumping 100 ms at a time; if
    // ShutDown fails, there is no wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!sink.readyToExit && std::chrono::steady_clock::now() < deadline) phone.Pump(100);
  }
  // The control is closed before the sink is detached, and the control's reference is released
  // before the dispatch reference.
  control->Close();
  disp->Unadvise(cookie);
  control->Release();
  disp->Release();
  return 0;
}
