// CQENPhoneOCXCtrl: the control object, the host's only entry point.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/automation.h"
#include "control/environment.h"
#include "platform/bstr.h"
#include "platform/com.h"

// CClientManager is only forward-declared, so this header can hold it only by pointer, as
// m_pClientManager does.
class CClientManager;

// The typed C++ face of _DQENSIPOCX, for C++ hosts that link the control.
struct IQENSIPOCX : IUnknown {
  virtual void AboutBox() = 0;
  // shPhoneLinesCount has the same 16-bit type as CQENPhoneOCXApp::m_shLinesCount and
  // AllocateLines' parameter. That table refuses any count below 1.
  virtual VARIANT_BOOL InitializeClientManager(VARIANT_BOOL vtbEnablVideo, int16_t shPhoneLinesCount) = 0;
  virtual VARIANT_BOOL Login(const BStr& bstrUserName, const BStr& bstrPassword, const BStr& bstrServerAddress,
                             const BStr& bstrTransport) = 0;
  virtual VARIANT_BOOL MakeCall(const BStr& bstrSessionType, const BStr& bstrUserURI, const BStr& bstrUserName) = 0;
  virtual VARIANT_BOOL LogOff() = 0;
  virtual VARIANT_BOOL HoldSession() = 0;
  virtual VARIANT_BOOL UnHoldSession() = 0;
  virtual VARIANT_BOOL HangupCall() = 0;
  virtual VARIANT_BOOL Redial() = 0;
  virtual void SetDNDState(VARIANT_BOOL vtbStatus) = 0;
  virtual void SetAutoAnswerState(VARIANT_BOOL vtbState) = 0;
  // These host methods take a 16-bit line index, while the module's table accessors take int32_t.
  // The table answers null or false for any index outside 0..count-1, negative ones included.
  virtual VARIANT_BOOL IsThereAnEstablishedSession(int16_t shLineIndex) = 0;
  virtual VARIANT_BOOL SendDTMF(const BStr& strDTMF) = 0;
  virtual VARIANT_BOOL ShutDown() = 0;
  virtual VARIANT_BOOL SetForwardSettings(VARIANT_BOOL bAlwaysForward, const BStr& strAlwaysForwardURI,
                                          VARIANT_BOOL bOnBusyForward, const BStr& strOnBusyForwardURI,
                                          VARIANT_BOOL bNoAnswerForward, const BStr& strNoAnswerForwardURI,
                                          int16_t shNoAnswerForwardPeriod) = 0;
  virtual VARIANT_BOOL TransferSession(const BStr& strReferURI) = 0;
  virtual VARIANT_BOOL SetVolume(const BStr& strDevice, int32_t lVolume) = 0;
  virtual VARIANT_BOOL SetMuteState(const BStr& bstrAudioDevice, VARIANT_BOOL vtbMuteState) = 0;
  virtual VARIANT_BOOL InvokeTuningWizard() = 0;
  virtual VARIANT_BOOL StartRecord(const BStr& bstrLocalRecordedFileName) = 0;
  virtual VARIANT_BOOL StopRecord() = 0;
  virtual VARIANT_BOOL SwitchToLine(int16_t shLineIndex) = 0;
  virtual VARIANT_BOOL IsSessionBeingRecorded(int16_t shLineIndex) = 0;
  virtual VARIANT_BOOL AcceptCall() = 0;
  // Window handles arrive here as 32-bit integers. The module keeps its remote and local video
  // windows as OAHWND values, the same type WindowHandle returns.
  virtual void SetRemoteVideoHwnd(int32_t hWnd) = 0;
  virtual void SetLocalVideoHwnd(int32_t hWnd) = 0;
  // The six parameters match, by name and in order, the six public recording-settings members
  // declared near the end of the class.
  virtual void SetAsteriskRecordingSettings(const BStr& bstrSpoolDirSambaShareName,
                                            const BStr& bstrSambaWindowsUserName, const BStr& bstrSambaPassword,
                                            const BStr& bstrAsteriskManagerUserName,
                                            const BStr& bstrAsteriskManagerPassword,
                                            const BStr& bstrRecordingPath) = 0;
  // A failure while reading the history comes back as DISP_E_EXCEPTION with its text.
  virtual HRESULT LoadHistory(BStr* history, std::string* errorText) = 0;
  virtual void EnableCallWaiting(VARIANT_BOOL vtbEnable) = 0;
  // shHistoryPeriodInDays is a signed 16-bit day count.
  virtual VARIANT_BOOL DeleteOldCallsRecords(int16_t shHistoryPeriodInDays) = 0;
};
QEN_DECLARE_IID(IQENSIPOCX);

// One object serves three faces: the typed IQENSIPOCX for C++ hosts, IQenDispatch for
// name-and-DISPID callers, and IQenControl for the window and message loop. QueryInterface, AddRef
// and Release are declared once and serve all three bases. The constructor and destructor are
// private, so Create is the only way to get a control, and only code inside the class can destroy
// it.
class CQENPhoneOCXCtrl final : public IQENSIPOCX, public IQenDispatch, public IQenControl {
 public:
  // Creates a control; null with *error set when the module already hosts a live control.
  static CQENPhoneOCXCtrl* Create(const qen::ControlEnvironment& env, HRESULT* error = nullptr);

  // IUnknown (shared by the three faces).
  HRESULT QueryInterface(IID iid, void** ppv) override;
  // m_refs is atomic, so counts from different threads are not lost. It starts at 1, so a freshly
  // built object already carries its creator's reference.
  ULONG AddRef() override;
  ULONG Release() override;

  // IQENSIPOCX
  void AboutBox() override;
  VARIANT_BOOL InitializeClientManager(VARIANT_BOOL vtbEnablVideo, int16_t shPhoneLinesCount) override;
  VARIANT_BOOL Login(const BStr& bstrUserName, const BStr& bstrPassword, const BStr& bstrServerAddress,
                     const BStr& bstrTransport) override;
  VARIANT_BOOL MakeCall(const BStr& bstrSessionType, const BStr& bstrUserURI, const BStr& bstrUserName) override;
  VARIANT_BOOL LogOff() override;
  VARIANT_BOOL HoldSession() override;
  VARIANT_BOOL UnHoldSession() override;
  VARIANT_BOOL HangupCall() override;
  VARIANT_BOOL Redial() override;
  void SetDNDState(VARIANT_BOOL vtbStatus) override;
  void SetAutoAnswerState(VARIANT_BOOL vtbState) override;
  VARIANT_BOOL IsThereAnEstablishedSession(int16_t shLineIndex) override;
  VARIANT_BOOL SendDTMF(const BStr& strDTMF) override;
  VARIANT_BOOL ShutDown() override;
  VARIANT_BOOL SetForwardSettings(VARIANT_BOOL bAlwaysForward, const BStr& strAlwaysForwardURI,
                                  VARIANT_BOOL bOnBusyForward, const BStr& strOnBusyForwardURI,
                                  VARIANT_BOOL bNoAnswerForward, const BStr& strNoAnswerForwardURI,
                                  int16_t shNoAnswerForwardPeriod) override;
  VARIANT_BOOL TransferSession(const BStr& strReferURI) override;
  VARIANT_BOOL SetVolume(const BStr& strDevice, int32_t lVolume) override;
  VARIANT_BOOL SetMuteState(const BStr& bstrAudioDevice, VARIANT_BOOL vtbMuteState) override;
  VARIANT_BOOL InvokeTuningWizard() override;
  VARIANT_BOOL StartRecord(const BStr& bstrLocalRecordedFileName) override;
  VARIANT_BOOL StopRecord() override;
  VARIANT_BOOL SwitchToLine(int16_t shLineIndex) override;
  VARIANT_BOOL IsSessionBeingRecorded(int16_t shLineIndex) override;
  VARIANT_BOOL AcceptCall() override;
  void SetRemoteVideoHwnd(int32_t hWnd) override;
  void SetLocalVideoHwnd(int32_t hWnd) override;
  void SetAsteriskRecordingSettings(const BStr& bstrSpoolDirSambaShareName, const BStr& bstrSambaWindowsUserName,
                                    const BStr& bstrSambaPassword, const BStr& bstrAsteriskManagerUserName,
                                    const BStr& bstrAsteriskManagerPassword, const BStr& bstrRecordingPath) override;
  // Unlike every other method of this face, it returns an HRESULT rather than a VARIANT_BOOL or
  // nothing. That lets a failure carry its text out through errorText.
  HRESULT LoadHistory(BStr* history, std::string* errorText) override;
  void EnableCallWaiting(VARIANT_BOOL vtbEnable) override;
  VARIANT_BOOL DeleteOldCallsRecords(int16_t shHistoryPeriodInDays) override;

  // IQenDispatch
  HRESULT GetTypeInfo(const std::vector<qen::MemberInfo>** methods, const std::vector<qen::MemberInfo>** events,
                      const qen::TypeLibraryInfo** library) override;
  // This is the script path. A caller turns a member name into a DISPID and then passes that id
  // with Variant arguments to Invoke. The typed methods above are the direct C++ path to the same
  // operations.
  HRESULT GetIDOfName(std::string_view name, DISPID* dispid) override;
  // argErr and exceptionText are out-parameters for a bad argument's position and an error
  // message. InvokeMethod below takes exceptionText but has no argErr.
  HRESULT Invoke(DISPID dispid, const std::vector<Variant>& args, Variant* result, uint32_t* argErr,
                 std::string* exceptionText) override;
  // Advise stores each sink in m_sinks under a DWORD cookie, and Unadvise takes that cookie back.
  // Cookie numbering starts from m_nextCookie, which is 1 at construction.
  HRESULT Advise(IQenEventSink* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;

  // IQenControl
  HRESULT CreateControlWindow(IQenHostSite* site) override;
  HRESULT Close() override;
  void Draw(IQenCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  int MessageLoopFd() override;
  void RunMessageLoopOnce(int timeoutMs) override;

  // Events: every connected sink gets each one synchronously, in order of connection.
  void FireEvent(DISPID dispid, std::vector<Variant> args);
  // The one way to fire SessionDisconnected (media settings first for the current line).
  void FireSessionDisconnected(int32_t line, const std::string& text);
  // The helpers from here on each name one event and take plain C++ values rather than Variants.
  // FireEvent takes its argument vector by value, so a caller may move a built list into it.
  void FireUserLoggingOn();
  void FireUserLoggedOn(const std::string& userUri);
  void FireUserLoggingOff();
  void FireUserLoggedOff();
  void FireUserLoginFailed();
  void FireServerLoggedUserOff();
  void FireLocalPresenceAgentLoggedOff(const std::string& userUri);
  void FireRemotePresenceAgentLoggedOff(const std::string& userUri);
  // Line-carrying events use int32_t line numbers, wider than the int16_t indexes the host methods
  // accept.
  void FireIdleSession(int32_t line);
  void FireSessionAnswering(int32_t line);
  void FireSessionHolded(int32_t line, const std::string& participantUri);
  void FireInProgressSession(int32_t line, const std::string& uri, const std::string& statusText);
  void FireSessionEstablished(int32_t line, const std::string& uri);
  void FireIncomingReferredSession(const std::string& name, const std::string& uri, const std::string& referredBy,
                                   int32_t line);
  void FireIncomingSession(const std::string& name, const std::string& uri, int32_t line);
  void FireSessionReferred(int32_t line);
  void FireCallDurationUpdate(const std::string& duration, int32_t line);
  void FireSessionForwardSucceeded(const std::string& uri);
  void FireSessionForwardFailed(const std::string& uri);
  void FireSessionNoAnswerForwardSucceeded(const std::string& uri, int32_t line);
  void FireSpeakerVolumeChange(int32_t volume);
  void FireMicrophoneVolumeChange(int32_t volume);
  void FireSpeakerIntensityLevelChange(int32_t level);
  void FireMicrophoneIntensityLevelChange(int32_t level);
  void FireReadyToExit();
  void FireTuningWizardMediaControllerBusy();
  void FireSaveRecordingFileFailed();
  void FireLoginToEngineEventsViewerTimeout(int32_t line);
  void FireRetrieveParticipantUriTimeout(int32_t line);
  void FireRecordFailed(int32_t line);
  void FireWaitingSessionParticipantStaticReset(int32_t line);
  // A call record reaches listeners as its id, an answered flag, and date, time and duration
  // already formatted as text.
  void FireNewCDR(int32_t id, const std::string& name, const std::string& uri, const std::string& type,
                  bool answered, const std::string& date, const std::string& time, const std::string& duration);
  void FireDatabaseInitializationError(const std::string& error);
  void FireSpeakerControlsStateUpdate(bool state);
  void FireMicControlsStateUpdate(bool state);
  void FireLoadHistoryError(const std::string& error);
  void FireSaveCdrFailed(const std::string& error);

  // Window timers on the control's window; ticks arrive in OnTimer.
  void SetControlTimer(uint32_t id, uint32_t periodMs);
  // A timer is named only by its id. The same id is what KillControlTimer and
  // IsControlTimerRunning take and what OnTimer receives.
  void KillControlTimer(uint32_t id);
  bool IsControlTimerRunning(uint32_t id) const;
  void OnTimer(uint32_t id);

  // m_env is a member held by value. Its pointers still refer to the objects the environment
  // names, such as the process-wide loop, clock and player from DefaultEnvironment.
  const qen::ControlEnvironment& Env() const { return m_env; }
  // The handle is the control's own address reinterpreted, not a window-system handle. It is
  // non-null for a live object and stays fixed for the object's lifetime.
  OAHWND WindowHandle() const { return reinterpret_cast<OAHWND>(this); }
  // Reports m_bWindowCreated, which is false at construction.
  bool HasWindow() const { return m_bWindowCreated; }
  // The container's site (null when the host gave none): host window rectangles.
  IQenHostSite* Site() const { return m_pSite; }

  // Members, in order.
  CClientManager* m_pClientManager = nullptr;
  // These strings are public, so code outside the class reads and writes them directly.
  std::string m_strLoggedUserURI;
  std::string m_strLastDialedURI;
  std::string m_strUserName;
  std::string m_strPassword;
  std::string m_strServerAddress;
  std::string m_strTransport;
  std::string m_strServer;
  // Starts at 4; nothing in this class changes that default.
  int32_t m_nRingPeriod = 4;
  // Recording settings.
  std::string m_strSpoolDirSambaShareName;
  std::string m_strSambaWindowsUserName;
  std::string m_strSambaPassword;
  std::string m_strAsteriskManagerUserName;
  std::string m_strAsteriskManagerPassword;
  std::string m_strRecordingPath;

 private:
  // Reached only through Create, which can refuse when the module already has a live control.
  explicit CQENPhoneOCXCtrl(const qen::ControlEnvironment& env);
  ~CQENPhoneOCXCtrl();
  // The private worker behind Invoke. It has the same DISPID, arguments, result and exception
  // text, without the argument-error position.
  HRESULT InvokeMethod(DISPID dispid, const std::vector<Variant>& a, Variant* result, std::string* exceptionText);

  std::atomic<ULONG> m_refs{1};
  // The environment given to the constructor becomes the control's own member, so Env never refers
  // back to the caller's struct.
  qen::ControlEnvironment m_env;
  IQenHostSite* m_pSite = nullptr;
  bool m_bWindowCreated = false;
  // Sinks are raw pointers keyed by cookie. std::map visits them in ascending cookie order.
  std::map<DWORD, IQenEventSink*> m_sinks;
  // The next cookie Advise hands out; 0 is never the starting value.
  DWORD m_nextCookie = 1;
};
