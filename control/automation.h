// The automation surface: the type information of the dispatch and event
// interfaces, the dispatch and event-sink interfaces hosts use, and the
// identities under which the control is registered.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "platform/variant.h"

using DISPID = int32_t;

namespace qen {

struct ParamInfo {
  std::string_view name;
  VarType type;
};

struct MemberInfo {
  DISPID dispid;
  std::string_view name;
  VarType result;  // VarType::Empty: returns nothing
  std::vector<ParamInfo> params;
};

struct TypeLibraryInfo {
  std::string_view name;        // QENSIPOCXLib
  std::string_view libid;
  std::string_view helpString;
  int versionMajor, versionMinor, lcid;
  std::string_view coclassName, coclassDoc, clsid;
  std::string_view dispatchName, dispatchDoc, dispatchIid;
  std::string_view eventsName, eventsDoc, eventsIid;
  std::string_view propPageClsid;
};

// In the order of the type library.
const std::vector<MemberInfo>& DispatchMethods();
const std::vector<MemberInfo>& EventMembers();
const TypeLibraryInfo& TypeLibrary();
const MemberInfo* FindMethod(DISPID id);
const MemberInfo* FindEvent(DISPID id);
// One line per member: "<dispid> <name>(<type> <param>, ...) -> <type>".
std::string FormatMember(const MemberInfo& m);

// Event DISPIDs.
namespace ev {
constexpr DISPID SessionDisconnected = 1, UserLoggingOn = 2, UserLoggedOn = 3, UserLoggingOff = 5,
                 UserLoggedOff = 6, UserLoginFailed = 7, ServerLoggedUserOff = 8,
                 LocalPresenceAgentLoggedOff = 9, RemotePresenceAgentLoggedOff = 10, IdleSession = 11,
                 SessionAnswering = 12, SessionHolded = 13, InProgressSession = 14,
                 SessionEstablished = 15, IncomingReferredSession = 16, IncomingSession = 17,
                 SessionReferred = 18, CallDurationUpdate = 19, SessionForwardSucceeded = 21,
                 SessionForwardFailed = 22, SessionNoAnswerForwardSucceeded = 23,
                 SpeakerVolumeChange = 24, MicrophoneVolumeChange = 25,
                 SpeakerIntensityLevelChange = 26, MicrophoneIntensityLevelChange = 27,
                 ReadyToExit = 28, TuningWizardMediaControllerBusy = 29, SaveRecordingFileFailed = 30,
                 LoginToEngineEventsViewerTimeout = 31, RetrieveParticipantUriTimeout = 32,
                 RecordFailed = 33, WaitingSessionParticipantStaticReset = 34, NewCDR = 35,
                 DatabaseInitializationError = 36, SpeakerControlsStateUpdate = 37,
                 MicControlsStateUpdate = 38, LoadHistoryError = 39, SaveCdrFailed = 40;
}  // namespace ev

// Method DISPIDs.
namespace dm {
constexpr DISPID AboutBox = -552, InitializeClientManager = 1, Login = 2, MakeCall = 3, LogOff = 4,
                 HoldSession = 5, UnHoldSession = 6, HangupCall = 7, Redial = 8, SetDNDState = 9,
                 SetAutoAnswerState = 10, IsThereAnEstablishedSession = 11, SendDTMF = 12,
                 ShutDown = 13, SetForwardSettings = 14, TransferSession = 15, SetVolume = 16,
                 SetMuteState = 35, InvokeTuningWizard = 18, StartRecord = 30, StopRecord = 20,
                 SwitchToLine = 32, IsSessionBeingRecorded = 33, AcceptCall = 34,
                 SetRemoteVideoHwnd = 36, SetLocalVideoHwnd = 37, SetAsteriskRecordingSettings = 38,
                 LoadHistory = 39, EnableCallWaiting = 40, DeleteOldCallsRecords = 41;
}  // namespace dm

}  // namespace qen

// A host's event sink: receives every event by DISPID, synchronously.
struct IQenEventSink : IUnknown {
  virtual void OnEvent(DISPID dispid, const std::vector<Variant>& args) = 0;
};

// The dispatch interface _DQENSIPOCX as hosts see it.
struct IQenDispatch : IUnknown {
  // The type library: methods and events in their declared order.
  virtual HRESULT GetTypeInfo(const std::vector<qen::MemberInfo>** methods,
                              const std::vector<qen::MemberInfo>** events, const qen::TypeLibraryInfo** library) = 0;
  virtual HRESULT GetIDOfName(std::string_view name, DISPID* dispid) = 0;
  // Arguments in declaration order. DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT,
  // DISP_E_TYPEMISMATCH (with *argErr the 0-based argument) or DISP_E_EXCEPTION
  // (with *exceptionText) for bad calls; nothing is changed then.
  virtual HRESULT Invoke(DISPID dispid, const std::vector<Variant>& args, Variant* result,
                         uint32_t* argErr = nullptr, std::string* exceptionText = nullptr) = 0;
  virtual HRESULT Advise(IQenEventSink* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
};

// What the container gives the control: its window and the place to show dialogs.
struct IQenHostSite {
  virtual ~IQenHostSite() = default;
  virtual void ShowAboutBox(const char* caption, const char* text) = 0;
  // Client rectangle of a host window (video windows); false when unknown.
  virtual bool GetClientRect(OAHWND window, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) = 0;
};

// Drawing target: the host renders what the control asks for.
struct IQenCanvas {
  virtual ~IQenCanvas() = default;
  virtual void FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t rgb) = 0;
  virtual void Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
};

// The control as a container drives it: window, message loop, close, drawing.
struct IQenControl : IUnknown {
  // Creates the control's window: afterwards the module knows this control.
  virtual HRESULT CreateControlWindow(IQenHostSite* site) = 0;
  // The container closes the control (logs the user off first).
  virtual HRESULT Close() = 0;
  virtual void Draw(IQenCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
  // The control's message loop: a descriptor that turns readable when work is due,
  // and the call that does it (timeoutMs -1 waits, 0 polls).
  virtual int MessageLoopFd() = 0;
  virtual void RunMessageLoopOnce(int timeoutMs) = 0;
};

QEN_DECLARE_IID(IQenDispatch);
QEN_DECLARE_IID(IQenEventSink);
QEN_DECLARE_IID(IQenControl);
