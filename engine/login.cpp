// Logging a SIP account on and off, and the registration events.
#include <strings.h>

#include "control/call_timers.h"
#include "control/ctrl.h"
#include "control/log.h"
#include "control/module.h"
#include "engine/client_manager.h"

namespace {
// The module's control, or null when there is none.
CQENPhoneOCXCtrl* Ctrl() { return theApp.m_pCtrl; }

// Delay before the relogin timer fires after a rejected or failed registration.
constexpr uint32_t kReloginPeriodMs = 5000;

// Transport names the engine knows. Anything else becomes 0, a number the
// engine refuses, so the log-on fails at GetProfile.
int32_t TransportNumber(const std::string& name) {
  if (::strcasecmp(name.c_str(), "TCP") == 0) return RTCTR_TCP;
  if (::strcasecmp(name.c_str(), "UDP") == 0) return RTCTR_UDP;
  if (::strcasecmp(name.c_str(), "TLS") == 0) return RTCTR_TLS;
  return 0;
}

// Clears the pointer before releasing, so the member never points at a released profile; a null
// pointer is left alone.
void Release(IRTCProfile2*& p) {
  if (IRTCProfile2* q = p) {
    p = nullptr;
    q->Release();
  }
}
}  // namespace

// Starts a log-on by asking the engine for a profile and returns once the request is sent; the
// profile arrives later through HandleProfileEvent, which stores it and registers. A repeated call
// is a no-op only after that profile has been stored.
HRESULT CClientManager::Login(const std::string& account, const std::string& password, const std::string& userUri,
                              const std::string& server, const std::string& transport) {
  int32_t transportNumber = TransportNumber(transport);
  if (m_pProfile) {
    WriteLog("Already logged on");
    return S_OK;
  }
  ComPtr<IRTCClientProvisioning> provisioning;
  HRESULT hr = QueryInterfaceAs<IRTCClientProvisioning>(m_pClient, provisioning.Put());
  // Any result other than S_OK, including S_FALSE, ends the log-on.
  if (hr != S_OK) {
    WriteLog("IRTCClientProvisioning, QueryInterface failed %x", hr);
    return hr;
  }
  // The profile itself comes later, as a profile event.
  hr = provisioning->GetProfile(BStr::FromUtf8(account), BStr::FromUtf8(password), BStr::FromUtf8(userUri),
                                BStr::FromUtf8(server), transportNumber, 0);
  // Success here means only that the request was sent.
  if (hr != S_OK)
    WriteLog("GetProfile failed %x", hr);
  else
    WriteLog("Login succeeded");
  return hr;
}

// Completes a log-on on a successful profile-get event: stores the profile, restricts it to digest
// authentication, turns on presence and enables registration for everything.
HRESULT CClientManager::HandleProfileEvent(IUnknown* event) {
  ComPtr<IRTCProfileEvent2> ev;
  HRESULT hr = QueryInterfaceAs<IRTCProfileEvent2>(event, ev.Put());
  if (hr != S_OK) {
    WriteLog("IRTCProfileEvent2, QueryInterface failed %x", hr);
    return hr;
  }
  RTC_PROFILE_EVENT_TYPE type{};
  int32_t status = 0;
  if ((hr = ev->get_EventType(&type)) != S_OK) {
    WriteLog("Profile Event, get_EventType failed %x", hr);
    return hr;
  }
  if ((hr = ev->get_StatusCode(&status)) != S_OK) {
    WriteLog("Profile Event, get_StatusCode failed %x", hr);
    return hr;
  }
  // A refused profile request is only logged; no retry starts from here.
  if (type != RTCPFET_PROFILE_GET || status != 0) return status;

  ComPtr<IRTCProfile> profile;
  ComPtr<IRTCProfile2> profile2;
  hr = ev->get_Profile(profile.Put());
  if (hr == S_OK) hr = profile.As(&profile2);
  if (hr != S_OK) {
    WriteLog("get_Profile failed %x", hr);
    return hr;
  }
  // A profile we still held is given back rather than leaked.
  Release(m_pProfile);
  m_pProfile = profile2.Detach();

  if ((hr = m_pProfile->put_AllowedAuth(RTCAU_DIGEST)) != S_OK) {
    WriteLog("put_AllowedAuth failed %x", hr);
    return hr;
  }
  // The presence result is not checked; registration is enabled either way.
  EnablePresence(true);
  hr = EnableProfile(true, RTCRF_REGISTER_ALL);
  if (hr == S_OK) WriteLog("HandleProfileEvent succeeded");
  return hr;
}

// Enables or disables the stored profile through the provisioning interface; flags matter only
// when enabling.
HRESULT CClientManager::EnableProfile(bool enable, int32_t flags) {
  ComPtr<IRTCClientProvisioning2> provisioning;
  HRESULT hr = QueryInterfaceAs<IRTCClientProvisioning2>(m_pClient, provisioning.Put());
  if (hr != S_OK) {
    WriteLog("IRTCClientProvisioning2, QueryInterface failed %x", hr);
    return hr;
  }
  if (enable) {
    hr = provisioning->EnableProfileEx(m_pProfile, flags, 0);
    if (hr != S_OK) {
      WriteLog("EnableProfileEx failed %x", hr);
      return hr;
    }
  } else {
    hr = provisioning->DisableProfile(m_pProfile);
    if (hr != S_OK) {
      WriteLog("DisableProfile failed %x", hr);
      return hr;
    }
  }
  WriteLog("EnableProfile succeeded");
  return S_OK;
}

HRESULT CClientManager::EnablePresence(bool enable) {
  // Compares as booleans because the member is an integer flag; asking for the current state
  // returns S_OK without an engine call.
  if ((m_bPresenceEnabled != 0) == enable) {
    WriteLog("EnablePresence, Already in correct state");
    return S_OK;
  }
  ComPtr<IRTCClientPresence2> presence;
  HRESULT hr = QueryInterfaceAs<IRTCClientPresence2>(m_pClient, presence.Put());
  if (hr != S_OK) {
    WriteLog("IRTCClientPresence2, QueryInterface failed %x", hr);
    return hr;
  }
  if (enable) {
    hr = presence->EnablePresenceEx(m_pProfile, Variant::Str("infoagent_watchers.xml"), 0);
    if (hr != S_OK) {
      WriteLog("EnablePresenceEx failed %x", hr);
      return hr;
    }
  } else {
    hr = presence->DisablePresence();
    if (hr != S_OK) {
      WriteLog("DisablePresence failed %x", hr);
      return hr;
    }
  }
  WriteLog("EnablePresence succeeded");
  // The flag changes only after the engine call succeeded, so a failed toggle can be asked for
  // again.
  m_bPresenceEnabled = enable ? 1 : 0;
  return S_OK;
}

// Ends running sessions and clears all three forwarding switches even when no profile is held;
// then disables the profile and presence, in that order.
HRESULT CClientManager::LogOff() {
  TerminateRunningSessions();
  m_bAlwaysForward = 0;
  m_bNoAnswerForward = 0;
  m_bOnBusyForward = 0;
  if (!m_pProfile) return S_OK;
  HRESULT hr = EnableProfile(false);
  // Presence also stays on here, since it is turned off only after the profile is released.
  if (hr != S_OK) return hr;  // the profile stays
  Release(m_pProfile);
  // Runs after the profile is released; the disable path does not use m_pProfile.
  return EnablePresence(false);
}

// Prefers the profile's account and falls back to the client's local user name; account is emptied
// first, so any failure leaves it empty.
HRESULT CClientManager::GetUserName(BStr* account) {
  if (!account) return E_POINTER;
  *account = BStr();
  HRESULT hr;
  if (m_pProfile) {
    hr = m_pProfile->get_UserAccount(account);
    if (hr != S_OK) WriteLog("get_UserAccount failed %x", hr);
    return hr;
  }
  if (!m_pClient) return E_FAIL;
  hr = m_pClient->get_LocalUserName(account);
  if (hr != S_OK) WriteLog("get_LocalUserName failed %x", hr);
  return hr;
}

// Maps each registration state to the control's logged-user text and host events, and drives the
// relogin timer: it starts on rejection or error and stops on registration. Returns the event's
// status code, not an engine result.
HRESULT CClientManager::HandleRegisterEvent(IUnknown* event) {
  ComPtr<IRTCRegistrationStateChangeEvent> ev;
  HRESULT hr = QueryInterfaceAs<IRTCRegistrationStateChangeEvent>(event, ev.Put());
  if (hr != S_OK) {
    WriteLog("IRTCRegistrationStateChangeEvent, QueryInterface failed %x", hr);
    return hr;
  }
  RTC_REGISTRATION_STATE state{};
  int32_t code = 0;
  if ((hr = ev->get_State(&state)) != S_OK) {
    WriteLog("get_State failed %x", hr);
    return hr;
  }
  if ((hr = ev->get_StatusCode(&code)) != S_OK) {
    WriteLog("get_StatusCode failed %x", hr);
    return hr;
  }

  // The account name of the registered user ("" when it cannot be read).
  auto account = [this] {
    BStr name;
    return GetUserName(&name) == S_OK ? name.Utf8() : std::string();
  };
  // Does nothing when there is no control.
  auto setLoggedUser = [](const std::string& value) {
    if (CQENPhoneOCXCtrl* c = Ctrl()) c->m_strLoggedUserURI = value;
  };
  auto server = [] { return Ctrl() ? Ctrl()->m_strServer : std::string(); };

  switch (state) {
    case RTCRS_NOT_REGISTERED:
      WriteLog("RTCRS_NOT_REGISTERED %x", code);
      TerminateRunningSessions();
      setLoggedUser("");
      if (CQENPhoneOCXCtrl* c = Ctrl()) c->FireUserLoggedOff();
      break;
    case RTCRS_REGISTERING:
      WriteLog("RTCRS_REGISTERING %x", code);
      if (CQENPhoneOCXCtrl* c = Ctrl()) c->FireUserLoggingOn();
      break;
    case RTCRS_REGISTERED: {
      WriteLog("RTCRS_REGISTERED %x", code);
      std::string name = account();
      // The logged-user text is the account name, an at sign and the control's server, so account
      // u on server s gives u@s.
      setLoggedUser(name + "@" + server());
      if (CQENPhoneOCXCtrl* c = Ctrl()) c->FireUserLoggedOn(name);
      if (CQENPhoneOCXCtrl* c = Ctrl()) c->KillControlTimer(qen::kReloginTimer);
      break;
    }
    case RTCRS_REJECTED:
    case RTCRS_ERROR:
      WriteLog("RTCRS_REJECTED/ERROR %x", code);
      // Drops the profile, so each retry asks the engine for a fresh one.
      LogOff();
      setLoggedUser("");
      if (CQENPhoneOCXCtrl* c = Ctrl()) c->FireUserLoginFailed();
      if (CQENPhoneOCXCtrl* c = Ctrl()) c->SetControlTimer(qen::kReloginTimer, kReloginPeriodMs);
      break;
    case RTCRS_UNREGISTERING:
      WriteLog("RTCRS_UNREGISTERING %x", code);
      setLoggedUser("");
      if (CQENPhoneOCXCtrl* c = Ctrl()) c->FireUserLoggingOff();
      break;
    case RTCRS_LOGGED_OFF:
      WriteLog("RTCRS_LOGGED_OFF %x", code);
      // Same cleanup as a rejection, but no relogin timer starts.
      LogOff();
      setLoggedUser("");
      if (CQENPhoneOCXCtrl* c = Ctrl()) c->FireServerLoggedUserOff();
      break;
    case RTCRS_LOCAL_PA_LOGGED_OFF: {
      std::string name = account();
      WriteLog("RTCRS_LOCAL_PA_LOGGED_OFF %x", code);
      setLoggedUser(name + "@" + server());
      if (CQENPhoneOCXCtrl* c = Ctrl()) c->FireLocalPresenceAgentLoggedOff(name);
      break;
    }
    case RTCRS_REMOTE_PA_LOGGED_OFF: {
      std::string name = account();
      WriteLog("RTCRS_REMOTE_PA_LOGGED_OFF %x", code);
      setLoggedUser(name + "@" + server());
      if (CQENPhoneOCXCtrl* c = Ctrl()) c->FireRemotePresenceAgentLoggedOff(name);
      break;
    }
    default: break;  // states this control does not know: nothing to do
  }
  // Only status code 0 is logged as success, whatever the state.
  if (code == 0) WriteLog("HandleRegisterEvent succeeded");
  return code;
}
