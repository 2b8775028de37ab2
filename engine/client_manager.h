// CClientManager: the one object through which the control talks to the engine.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/bstr.h"
#include "platform/com.h"
#include "rtc/rtc.h"

class CQENPhoneOCXCtrl;
class CPhoneLine;
class CRTCEvents;

class CClientManager {
 public:
  // hCtrlWnd: the control's window at construction (parent of the tuning wizard).
  explicit CClientManager(OAHWND hCtrlWnd);
  ~CClientManager();
  CClientManager(const CClientManager&) = delete;
  CClientManager& operator=(const CClientManager&) = delete;

  // Fields, in order.
  IRTCProfile2* m_pProfile = nullptr;
  CRTCEvents* m_pEvents = nullptr;
  uint8_t m_bPresenceEnabled = 0;
  IRTCClient2* m_pClient = nullptr;
  OAHWND m_hCtrlWnd = 0;
  uint8_t m_bCallWaiting = 1;
  uint8_t m_bAutoAnswer = 0;
  uint8_t m_bDND = 0;
  uint8_t m_bRinging = 0;
  uint8_t m_bRingback = 0;
  uint8_t m_bDurationTimer = 0;
  int32_t m_nCurrentLine = 0;
  int32_t m_nUnansweredTimeout = 50;
  uint8_t m_bAlwaysForward = 0;
  uint8_t m_bNoAnswerForward = 0;
  uint8_t m_bOnBusyForward = 0;
  BStr m_bstrAlwaysForwardURI;
  BStr m_bstrNoAnswerForwardURI;
  BStr m_bstrOnBusyForwardURI;
  int32_t m_nNoAnswerForwardPeriod = 0;
  int32_t m_nRingMode = 1;

  // ---- start-up and shutdown -------------------------------------------
  bool Initialize(bool enableVideo);
  bool TerminateRunningSessions();
  // The end of the engine's clean-up: sessions ended, engine shut down, ReadyToExit.
  HRESULT FinishShutdown();
  // Disconnects the sink and releases the profile and the client (control destruction).
  void Teardown();

  // ---- login, registration and presence ---------------------------------
  HRESULT Login(const std::string& account, const std::string& password, const std::string& userUri,
                const std::string& server, const std::string& transport);
  HRESULT EnableProfile(bool enable, int32_t flags = RTCRF_REGISTER_ALL);
  HRESULT EnablePresence(bool enable);
  HRESULT LogOff();
  HRESULT GetUserName(BStr* account);
  HRESULT HandleProfileEvent(IUnknown* event);
  HRESULT HandleRegisterEvent(IUnknown* event);

  // ---- event dispatch and the small handlers ----------------------------
  HRESULT DispatchRTCEvent(RTC_EVENT type, IUnknown* event);
  HRESULT HandleClientEvent(IUnknown* event);
  HRESULT HandleMediaRequestEvent(IUnknown* event);
  HRESULT HandleMediaEvent(IUnknown* event);
  HRESULT HandleParticipantStateChangeEvent(IUnknown* event);
  HRESULT HandleIntensityEvent(IUnknown* event);
  HRESULT HandleInfoEvent(IUnknown* event);
  HRESULT HandleReferredSessionStatusChangeEvent(IUnknown* event);
  HRESULT HandleNetworkQualityChange(IRTCClient* client);
  HRESULT GetMediaSettings(IRTCClient* client);

  // ---- session and media operations -------------------------------------
  // Creates an outgoing session into *place (the line's m_pSession).
  bool MakeCall(RTC_SESSION_TYPE type, IRTCSession** place, const BStr& uri, const BStr& name);
  HRESULT HoldCall(IRTCSession* session);
  HRESULT UnholdCall(IRTCSession* session);
  HRESULT ForwardSession(IRTCSession* session, const BStr& target, const BStr& partyUri);
  HRESULT TransferSession(IRTCSession* session, const BStr& referTo, const BStr& cookie);
  HRESULT GetParticipant(IRTCSession* session, BStr* uri, BStr* name);
  HRESULT GetVolume(const std::string& device, int32_t* volume);
  HRESULT SetVolume(const std::string& device, int32_t volume);
  HRESULT SetMuteState(const std::string& device, bool mute);
  HRESULT SendDTMF(const std::string& token);
  enum class VideoWindow { Preview, Receive };
  HRESULT AttachVideoWindow(CPhoneLine* line, VideoWindow kind, bool show);

  // ---- session state handling --------------------------------------------
  HRESULT HandleSessionStateChangeEvent(IUnknown* event);
  int32_t FindLineBySession(IRTCSession* session);
  void DeliverSessionStateToWindow(RTC_SESSION_STATE state, int32_t index, const BStr& text);
  void StartRinging(int32_t index);
  void StopRinging(int32_t index);
  void StopRingback(int32_t index);
  void SwitchRingToWaitingBeep();
  void ResumeRingAfterDisconnect(int32_t index);
  void StopDurationTimerIfIdle();
  void StartCallDuration(int32_t index);

  // ---- incoming and referred sessions ------------------------------------
  // *kept tells whether a line now holds the session's reference.
  HRESULT HandleIncomingSession(IRTCSession* session, bool* kept);
  bool FindFreeLine(int32_t* index);
  HRESULT HandleTransferedSessionEvent(IUnknown* event);
  HRESULT CreateTransferedSession(RTC_SESSION_TYPE type, const BStr& referredBy, const BStr& cookie,
                                  const BStr& referTo);
};

// Reads the state of the current line's session; false when there is none or it cannot be read.
bool GetCurrentLineSessionState(RTC_SESSION_STATE* state);
// Re-announces the current line to the host after a line switch.
bool RefreshCurrentLine();
