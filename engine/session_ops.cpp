// Operations on single sessions and on the audio and video devices.
#include <strings.h>

#include "control/automation.h"
#include "control/ctrl.h"
#include "control/log.h"
#include "control/module.h"
#include "control/phone_line.h"
#include "engine/client_manager.h"

namespace {
CQENPhoneOCXCtrl* Ctrl() { return theApp.m_pCtrl; }

// Window style bits set before the video window is given its host.
constexpr int32_t kVideoChildStyle = 0x46000000;  // child, clip siblings, clip children

// "SPEAKER" is the speaker; any other name is the microphone.
RTC_AUDIO_DEVICE DeviceExact(const std::string& name) { return name == "SPEAKER" ? RTCAD_SPEAKER : RTCAD_MICROPHONE; }
// Same mapping as DeviceExact, except that "speaker" in any case selects the speaker. Only muting
// uses it; volume uses the exact match, so "speaker" there sets the microphone.
RTC_AUDIO_DEVICE DeviceAnyCase(const std::string& name) {
  return ::strcasecmp(name.c_str(), "SPEAKER") == 0 ? RTCAD_SPEAKER : RTCAD_MICROPHONE;
}

// One tone per call: the whole token must be one of these.
bool DtmfTone(const std::string& token, RTC_DTMF* tone) {
  static const struct {
    const char* token;
    RTC_DTMF tone;
  } kTones[] = {
      {"0", RTC_DTMF_0}, {"1", RTC_DTMF_1}, {"2", RTC_DTMF_2},       {"3", RTC_DTMF_3},
      {"4", RTC_DTMF_4}, {"5", RTC_DTMF_5}, {"6", RTC_DTMF_6},       {"7", RTC_DTMF_7},
      {"8", RTC_DTMF_8}, {"9", RTC_DTMF_9}, {"*", RTC_DTMF_STAR},    {"#", RTC_DTMF_POUND},
      {"A", RTC_DTMF_A}, {"B", RTC_DTMF_B}, {"C", RTC_DTMF_C},       {"D", RTC_DTMF_D},
      {"flash", RTC_DTMF_FLASH},
  };
  // Matching ignores case and needs equal length, so "a" and "FLASH" are accepted while "12" or "1
  // " match nothing.
  for (const auto& t : kTones)
    if (::strcasecmp(token.c_str(), t.token) == 0 && token.size() == std::char_traits<char>::length(t.token)) {
      *tone = t.tone;
      return true;
    }
  return false;
}
}  // namespace

// Creates an outgoing session that fails instead of following redirects, then adds the one
// participant. On success the caller owns *place; on any failure *place is null and any session
// created has been released.
bool CClientManager::MakeCall(RTC_SESSION_TYPE type, IRTCSession** place, const BStr& uri, const BStr& name) {
  if (!m_pClient || !place) return false;
  HRESULT hr = m_pClient->CreateSession(type, BStr(), nullptr, RTCCS_FAIL_ON_REDIRECT, place);
  if (hr != S_OK) {
    WriteLog("CreateSession failed %x", hr);
    *place = nullptr;
    return false;
  }
  ComPtr<IRTCParticipant> participant;
  hr = (*place)->AddParticipant(uri, name, participant.Put());
  if (hr != S_OK) {
    WriteLog("AddParticipant failed %x", hr);
    IRTCSession* s = *place;
    *place = nullptr;
    s->Release();
    return false;
  }
  WriteLog("MakeCall succeeded");
  return true;
}

namespace {
// Hold and resume share their shape: read the state, decide, then one call-control
// request, each step logged with the same texts.
HRESULT ChangeHold(IRTCSession* session, bool hold) {
  if (!session) return E_POINTER;
  RTC_SESSION_STATE state{};
  HRESULT hr = session->get_State(&state);
  if (hr != S_OK) {
    WriteLog("get_State failed %x", hr);
    return hr;
  }
  // Requests that are already satisfied return S_OK without an engine call.
  if (hold && state == RTCSS_HOLD) return S_OK;
  if (!hold && state == RTCSS_CONNECTED) return S_OK;
  // Resuming works only from hold; holding is attempted from every other state and the engine
  // decides.
  if (!hold && state != RTCSS_HOLD) return RTC_E_INVALID_SESSION_STATE;
  ComPtr<IRTCSessionCallControl> control;
  if ((hr = QueryInterfaceAs<IRTCSessionCallControl>(session, control.Put())) != S_OK) {
    WriteLog("IRTCSessionCallControl, QueryInterface failed %x", hr);
    return hr;
  }
  hr = hold ? control->Hold(0) : control->UnHold(0);
  const char* name = hold ? "Hold" : "Unhold";
  if (hr != S_OK)
    WriteLog("%s failed %x", name, hr);
  else
    WriteLog("%s succeeded %x", name, hr);
  return hr;
}
}  // namespace

HRESULT CClientManager::HoldCall(IRTCSession* session) { return ChangeHold(session, true); }

HRESULT CClientManager::UnholdCall(IRTCSession* session) { return ChangeHold(session, false); }

// Forwards an offered session to target and tells the host the outcome, on failure as well as on
// success, always naming partyUri.
HRESULT CClientManager::ForwardSession(IRTCSession* session, const BStr& target, const BStr& partyUri) {
  // Both events name the party whose call was forwarded, not the target.
  auto failed = [&partyUri] {
    if (CQENPhoneOCXCtrl* c = Ctrl()) c->FireSessionForwardFailed(partyUri.Utf8());
  };
  ComPtr<IRTCSessionCallControl> control;
  HRESULT hr = QueryInterfaceAs<IRTCSessionCallControl>(session, control.Put());
  if (hr != S_OK) {
    WriteLog("ForwardSession, IRTCSessionCallControl, QueryInterface failed %x", hr);
    failed();
    return hr;
  }
  hr = control->Forward(target);
  if (hr != S_OK) {
    WriteLog("Forward failed %x", hr);
    failed();
    return hr;
  }
  WriteLog("Forward succeeded");
  if (CQENPhoneOCXCtrl* c = Ctrl()) c->FireSessionForwardSucceeded(partyUri.Utf8());
  return S_OK;
}

// Sends a refer for the session with the given cookie; the host is not notified here.
HRESULT CClientManager::TransferSession(IRTCSession* session, const BStr& referTo, const BStr& cookie) {
  ComPtr<IRTCSessionCallControl> control;
  HRESULT hr = QueryInterfaceAs<IRTCSessionCallControl>(session, control.Put());
  if (hr != S_OK) {
    WriteLog("TransferSession, IRTCSessionCallControl, QueryInterface failed %x", hr);
    return hr;
  }
  hr = control->Refer(referTo, cookie);
  if (hr != S_OK)
    WriteLog("Refer failed %x", hr);
  else
    WriteLog("Refer succeeded");
  return hr;
}

// Reads only the first participant's URI and name. A session with no participant returns S_FALSE,
// which FAILED does not catch, so callers that test FAILED go on with empty values.
HRESULT CClientManager::GetParticipant(IRTCSession* session, BStr* uri, BStr* name) {
  if (!session || !uri || !name) return E_POINTER;
  ComPtr<IRTCEnumParticipants> participants;
  HRESULT hr = session->EnumerateParticipants(participants.Put());
  if (hr != S_OK) {
    WriteLog("EnumerateParticipants failed %x", hr);
    return hr;
  }
  ComPtr<IRTCParticipant> participant;
  ULONG fetched = 0;
  hr = participants->Next(1, participant.Put(), &fetched);
  if (hr != S_OK || !participant) {
    // No participant at all comes back as S_FALSE.
    WriteLog("EnumParticipants, Next failed %x", hr);
    return hr == S_OK ? S_FALSE : hr;
  }
  if ((hr = participant->get_UserURI(uri)) != S_OK) {
    WriteLog("get_UserURI failed %x", hr);
    return hr;
  }
  if ((hr = participant->get_Name(name)) != S_OK) {
    // A party without a display name is common: not worth a log line.
    if (hr != RTC_E_STATUS_INFO_NOT_AVAILABLE) WriteLog("get_Name failed %x", hr);
    // uri is already set when the name is missing; DeliverSessionStateToWindow ignores this result
    // and uses that uri.
    return hr;
  }
  WriteLog("GetParticipant succeeded");
  return S_OK;
}

HRESULT CClientManager::GetVolume(const std::string& device, int32_t* volume) {
  if (!volume) return E_POINTER;
  *volume = 0;
  if (!m_pClient) {
    WriteLog("No available client.");
    return E_FAIL;
  }
  // Exactly "SPEAKER" selects the speaker; anything else, such as "MIC", selects the microphone.
  HRESULT hr = m_pClient->get_Volume(DeviceExact(device), volume);
  if (hr != S_OK) WriteLog("get_Volume failed %x", hr);
  return hr;
}

HRESULT CClientManager::SetVolume(const std::string& device, int32_t volume) {
  if (!m_pClient) {
    WriteLog("No available client.");
    return E_FAIL;
  }
  HRESULT hr = m_pClient->put_Volume(DeviceExact(device), volume);
  if (hr != S_OK) WriteLog("put_Volume failed %x", hr);
  return hr;
}

HRESULT CClientManager::SetMuteState(const std::string& device, bool mute) {
  if (!m_pClient) return E_FAIL;
  HRESULT hr = m_pClient->put_AudioMuted(DeviceAnyCase(device), mute ? VARIANT_TRUE : VARIANT_FALSE);
  if (hr != S_OK) WriteLog("put_AudioMuted failed %x", hr);
  return hr;
}

HRESULT CClientManager::SendDTMF(const std::string& token) {
  RTC_DTMF tone{};
  // The token is checked before the client, so a bad token yields S_FALSE even with no client, and
  // nothing is sent.
  if (!DtmfTone(token, &tone)) return S_FALSE;
  if (!m_pClient) return E_FAIL;
  return m_pClient->SendDTMF(tone);
}

// Shows the preview or the received video of the line's session inside the matching host window
// held by the module, sized to that window's client area. The line's flag for that direction
// records whether it is shown.
HRESULT CClientManager::AttachVideoWindow(CPhoneLine* line, VideoWindow kind, bool show) {
  if (!line || !line->m_pSession) return E_FAIL;
  ComPtr<IRTCClient> client;
  HRESULT hr = line->m_pSession->get_Client(client.Put());
  if (hr != S_OK) {
    WriteLog("get_Client failed %x", hr);
    return hr;
  }
  int32_t caps = 0;
  if ((hr = client->get_MediaCapabilities(&caps)) != S_OK) {
    WriteLog("get_MediaCapabilities failed %x", hr);
    return hr;
  }
  bool preview = kind == VideoWindow::Preview;
  ComPtr<IVideoWindow> window;
  if ((hr = client->get_IVideoWindow(preview ? RTCVD_PREVIEW : RTCVD_RECEIVE, window.Put())) != S_OK) {
    WriteLog("get_IVideoWindow failed %x", hr);
    return hr;
  }
  // Example: a preview request when the capabilities lack RTCMT_VIDEO_SEND gives shown false, so
  // m_bLocalVideo becomes 0 and the window is left untouched.
  bool shown = show && (caps & (preview ? RTCMT_VIDEO_SEND : RTCMT_VIDEO_RECEIVE)) != 0;
  OAHWND host = preview ? theApp.m_hLocalVideoWnd : theApp.m_hRemoteVideoWnd;
  (preview ? line->m_bLocalVideo : line->m_bRemoteVideo) = shown ? 1 : 0;
  // A window not shown is left as it is, not hidden.
  if (!shown) return hr;

  if ((hr = window->put_WindowStyle(kVideoChildStyle)) != S_OK) {
    WriteLog("put_WindowStyle failed %x", hr);
    return hr;
  }
  if ((hr = window->put_Owner(host)) != S_OK) {
    WriteLog("put_Owner failed %x", hr);
    return hr;
  }
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  CQENPhoneOCXCtrl* ctrl = Ctrl();
  // Without a control, a site or a readable rectangle, the video is placed at 0,0 with zero size.
  if (!ctrl || !ctrl->Site() || !ctrl->Site()->GetClientRect(host, &left, &top, &right, &bottom))
    left = top = right = bottom = 0;
  // Fill the host window: its client area's width and height.
  if ((hr = window->SetWindowPosition(left, top, right - left, bottom - top)) != S_OK) {
    WriteLog("SetWindowPosition failed %x", hr);
    return hr;
  }
  if ((hr = window->put_Visible(1)) != S_OK) {
    WriteLog("put_Visible failed %x", hr);
    return hr;
  }
  return hr;
}
