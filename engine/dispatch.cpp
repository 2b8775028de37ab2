// Engine events: the dispatcher, the small handlers and the media settings.
#include <cstdint>

#include "control/ctrl.h"
#include "control/log.h"
#include "control/module.h"
#include "control/phone_line.h"
#include "engine/client_manager.h"

namespace {
// Read fresh from the module at each use; a null result means there is no control to notify.
CQENPhoneOCXCtrl* Ctrl() { return theApp.m_pCtrl; }
}  // namespace

// Each event type goes to its handler. The handler's result is dropped, and every type, unknown
// ones included, gets S_OK. Handlers borrow the event and take their own interface reference
// through QueryInterfaceAs into a ComPtr. The single Release below therefore ends the sink's
// reference and must come after the handler returns.
HRESULT CClientManager::DispatchRTCEvent(RTC_EVENT type, IUnknown* event) {
  switch (type) {
    case RTCE_CLIENT: HandleClientEvent(event); break;
    case RTCE_REGISTRATION_STATE_CHANGE: HandleRegisterEvent(event); break;
    case RTCE_SESSION_STATE_CHANGE: HandleSessionStateChangeEvent(event); break;
    case RTCE_PARTICIPANT_STATE_CHANGE: HandleParticipantStateChangeEvent(event); break;
    case RTCE_MEDIA: HandleMediaEvent(event); break;
    case RTCE_INTENSITY: HandleIntensityEvent(event); break;
    case RTCE_PROFILE: HandleProfileEvent(event); break;
    case RTCE_INFO: HandleInfoEvent(event); break;
    case RTCE_MEDIA_REQUEST: HandleMediaRequestEvent(event); break;
    case RTCE_SESSION_REFER_STATUS: HandleReferredSessionStatusChangeEvent(event); break;
    case RTCE_SESSION_REFERRED: HandleTransferedSessionEvent(event); break;
    default: break;
  }
  // The sink's reference, taken when the event arrived.
  if (event) event->Release();
  return S_OK;
}

// Reads the event type and the client before acting, and returns the first failed read's error.
// Volume and device changes re-read media settings and quality changes re-read network quality;
// neither result changes hr, so good reads give S_OK.
HRESULT CClientManager::HandleClientEvent(IUnknown* event) {
  ComPtr<IRTCClientEvent> ev;
  HRESULT hr = QueryInterfaceAs<IRTCClientEvent>(event, ev.Put());
  if (hr != S_OK) {
    WriteLog("IRTCClientEvent, QueryInterface failed %x", hr);
    return hr;
  }
  RTC_CLIENT_EVENT_TYPE type{};
  if ((hr = ev->get_EventType(&type)) != S_OK) {
    WriteLog("get_EventType failed %x", hr);
    return hr;
  }
  ComPtr<IRTCClient> client;
  if ((hr = ev->get_Client(client.Put())) != S_OK) {
    WriteLog("get_Client failed %x", hr);
    return hr;
  }
  switch (type) {
    case RTCCET_VOLUME_CHANGE:
    case RTCCET_DEVICE_CHANGE: GetMediaSettings(client.Get()); break;
    case RTCCET_NETWORK_QUALITY_CHANGE: HandleNetworkQualityChange(client.Get()); break;
    // Only cleanup-done can make the result a failure, with FinishShutdown's HRESULT returned as
    // is; it fires ReadyToExit, and the host may close the control inside it.
    case RTCCET_ASYNC_CLEANUP_DONE: hr = FinishShutdown(); break;
    default: break;
  }
  if (hr == S_OK) WriteLog("HandleClientEvent succeeded");
  return hr;
}

// The quality value is read, and only a failed read is logged; nothing reaches the host.
HRESULT CClientManager::HandleNetworkQualityChange(IRTCClient* client) {
  if (!client) return E_POINTER;
  int32_t quality = 0;
  HRESULT hr = client->get_NetworkQuality(&quality);
  if (hr != S_OK) WriteLog("get_NetworkQuality failed %x", hr);
  return hr;
}

HRESULT CClientManager::HandleMediaRequestEvent(IUnknown* event) {
  ComPtr<IRTCMediaRequestEvent> ev;
  HRESULT hr = QueryInterfaceAs<IRTCMediaRequestEvent>(event, ev.Put());
  if (hr != S_OK) {
    WriteLog("IRTCMediaRequestEvent, QueryInterface failed %x", hr);
    return hr;
  }
  int32_t current = 0, proposed = 0;
  if ((hr = ev->get_CurrentMedia(&current)) != S_OK) {
    WriteLog("get_CurrentMedia failed %x", hr);
    return hr;
  }
  if ((hr = ev->get_ProposedMedia(&proposed)) != S_OK) {
    WriteLog("get_ProposedMedia failed %x", hr);
    return hr;
  }
  // Whatever the peer proposes is taken as it is.
  if ((hr = ev->Accept(proposed)) != S_OK) {
    WriteLog("Accept failed %x", hr);
    return hr;
  }
  WriteLog("HandleMediaRequestEvent succeeded");
  return S_OK;
}

// Acts only on video send or receive media with a started, stopped or failed event: started shows
// the window, the other two hide it. For example, RTCMET_STARTED with RTCMT_VIDEO_RECEIVE attaches
// the receive window shown. An audio event or another event type leaves hr at S_OK.
HRESULT CClientManager::HandleMediaEvent(IUnknown* event) {
  ComPtr<IRTCMediaEvent> ev;
  HRESULT hr = QueryInterfaceAs<IRTCMediaEvent>(event, ev.Put());
  if (hr != S_OK) {
    WriteLog("IRTCMediaEvent, QueryInterface failed %x", hr);
    return hr;
  }
  int32_t mediaType = 0;
  RTC_MEDIA_EVENT_TYPE type{};
  RTC_MEDIA_EVENT_REASON reason{};
  if ((hr = ev->get_MediaType(&mediaType)) != S_OK) {
    WriteLog("get_MediaType failed %x", hr);
    return hr;
  }
  if ((hr = ev->get_EventType(&type)) != S_OK) {
    WriteLog("get_EventType failed %x", hr);
    return hr;
  }
  if ((hr = ev->get_EventReason(&reason)) != S_OK) {
    WriteLog("get_EventReason failed %x", hr);
    return hr;
  }
  // Video follows the current line; the session the event names is not consulted.
  if (CPhoneLine* line = theApp.Line(m_nCurrentLine)) {
    bool show = type == RTCMET_STARTED;
    bool known = type == RTCMET_STARTED || type == RTCMET_STOPPED || type == RTCMET_FAILED;
    if (known && mediaType == RTCMT_VIDEO_SEND)
      hr = AttachVideoWindow(line, VideoWindow::Preview, show);
    else if (known && mediaType == RTCMT_VIDEO_RECEIVE)
      hr = AttachVideoWindow(line, VideoWindow::Receive, show);
  }
  if (hr == S_OK) WriteLog("HandleMediaEvent succeeded");
  return hr;
}

// Only sessions held by a line are examined; for any other session the state is never read and the
// method reports success.
HRESULT CClientManager::HandleParticipantStateChangeEvent(IUnknown* event) {
  ComPtr<IRTCParticipantStateChangeEvent> ev;
  HRESULT hr = QueryInterfaceAs<IRTCParticipantStateChangeEvent>(event, ev.Put());
  if (hr != S_OK) {
    WriteLog("IRTCParticipantStateChangeEvent, QueryInterface failed %x", hr);
    return hr;
  }
  ComPtr<IRTCParticipant> participant;
  if ((hr = ev->get_Participant(participant.Put())) != S_OK) {
    WriteLog("get_Participant failed %x", hr);
    return hr;
  }
  ComPtr<IRTCSession> session;
  if ((hr = participant->get_Session(session.Put())) != S_OK) {
    WriteLog("get_Session failed %x", hr);
    return hr;
  }
  if (FindLineBySession(session.Get()) >= 0) {
    RTC_PARTICIPANT_STATE state{};
    if ((hr = ev->get_State(&state)) != S_OK) {
      WriteLog("get_State failed %x", hr);
      return hr;
    }
    int32_t code = 0;
    // A failed status-code read is kept in hr instead of returning, so a disconnected state is
    // still logged before the failure is reported.
    if (HRESULT codeHr = ev->get_StatusCode(&code); codeHr != S_OK) {
      WriteLog("get_StatusCode failed %x", codeHr);
      hr = codeHr;
    }
    // The line itself is cleaned up by its session's disconnected state.
    if (state == RTCPS_DISCONNECTED) WriteLog("WM_PARTICIPANT_DISCONNECTED11 fired");
  }
  if (hr == S_OK) WriteLog("HandleParticipantStateChangeEvent succeeded");
  return hr;
}

// Reads direction, level and range bounds, then scales the level onto 0..10 for the host's speaker
// or microphone event; any other direction fires nothing.
HRESULT CClientManager::HandleIntensityEvent(IUnknown* event) {
  ComPtr<IRTCIntensityEvent> ev;
  HRESULT hr = QueryInterfaceAs<IRTCIntensityEvent>(event, ev.Put());
  if (hr != S_OK) {
    WriteLog("IRTCIntensityEvent, QueryInterface failed %x", hr);
    return hr;
  }
  RTC_AUDIO_DEVICE direction{};
  int32_t level = 0, lower = 0, upper = 0;
  if ((hr = ev->get_Direction(&direction)) != S_OK) {
    WriteLog("get_Direction failed %x", hr);
    return hr;
  }
  if ((hr = ev->get_Level(&level)) != S_OK) {
    WriteLog("get_Level failed %x", hr);
    return hr;
  }
  if ((hr = ev->get_Min(&lower)) != S_OK) {
    WriteLog("get_Min failed %x", hr);
    return hr;
  }
  if ((hr = ev->get_Max(&upper)) != S_OK) {
    WriteLog("get_Max failed %x", hr);
    return hr;
  }
  // 0..10, truncated toward zero; wide arithmetic so odd bounds cannot overflow.
  int32_t scaled = upper == lower ? 0
                                  : static_cast<int32_t>((int64_t(level) - lower) * 10 / (int64_t(upper) - lower));
  // With no control the level is still read and scaled but dropped, and the event counts as
  // handled.
  CQENPhoneOCXCtrl* ctrl = Ctrl();
  if (!ctrl) return S_OK;
  // Example: level 75 in 0..150 gives 750/150 = 5, and level 149 gives 1490/150 = 9 after
  // truncation; equal bounds give 0 instead of a division by zero.
  if (direction == RTCAD_SPEAKER)
    ctrl->FireSpeakerIntensityLevelChange(scaled);
  else if (direction == RTCAD_MICROPHONE)
    ctrl->FireMicrophoneIntensityLevelChange(scaled);
  return S_OK;
}

// The info text is read into a BStr and not used further; success only means the event exposed its
// text.
HRESULT CClientManager::HandleInfoEvent(IUnknown* event) {
  ComPtr<IRTCInfoEvent> ev;
  HRESULT hr = QueryInterfaceAs<IRTCInfoEvent>(event, ev.Put());
  if (hr != S_OK) {
    WriteLog("IID_IRTCInfoEvent, QueryInterface failed %x", hr);
    return hr;
  }
  BStr info;
  if ((hr = ev->get_Info(&info)) != S_OK) {
    WriteLog("get_Info failed %x", hr);
    return hr;
  }
  WriteLog("HandleInfoEvent succeeded");
  return S_OK;
}

// The refer status is read and only logged; the result tells whether it could be read.
HRESULT CClientManager::HandleReferredSessionStatusChangeEvent(IUnknown* event) {
  ComPtr<IRTCSessionReferStatusEvent> ev;
  HRESULT hr = QueryInterfaceAs<IRTCSessionReferStatusEvent>(event, ev.Put());
  if (hr != S_OK) {
    WriteLog("IRTCSessionReferStatusEvent, QueryInterface failed %x", hr);
    return hr;
  }
  RTC_SESSION_REFER_STATUS status{};
  if ((hr = ev->get_ReferStatus(&status)) != S_OK) {
    WriteLog("get_ReferStatus failed %x", hr);
    return hr;
  }
  WriteLog("HandleReferredSessionStatusChangeEvent succeeded");
  return S_OK;
}

// Tells the host which audio controls apply and their volumes, speaker first, then microphone. A
// null client fails before any event fires.
HRESULT CClientManager::GetMediaSettings(IRTCClient* client) {
  if (!client) {
    WriteLog("GetMediaSettings failed, no IRTCClient passed.");
    return E_FAIL;
  }
  // During a call the media in use, otherwise what the devices could do.
  int32_t media = 0;
  // An occupied current line selects the call's active media, a free one the device capabilities.
  // Either failure is logged under the capabilities name and ends the method before any event.
  HRESULT hr = theApp.IsLineOccupied(m_nCurrentLine) ? client->get_ActiveMedia(&media)
                                                     : client->get_MediaCapabilities(&media);
  if (hr != S_OK) {
    WriteLog("get_MediaCapabilities failed %x", hr);
    return hr;
  }
  // The host may call back from each event: look the control up every time.
  auto fire = [](auto&& f) {
    if (CQENPhoneOCXCtrl* c = Ctrl()) f(c);
  };

  // The speaker controls' state is fired before the mute state and volume are read, so the host
  // gets it even when those reads fail.
  bool speaker = (media & RTCMT_AUDIO_RECEIVE) != 0;
  fire([&](CQENPhoneOCXCtrl* c) { c->FireSpeakerControlsStateUpdate(speaker); });
  // A failed speaker read returns at once, so the microphone's state and volume are not sent.
  if (speaker) {
    VARIANT_BOOL muted = VARIANT_FALSE;
    int32_t volume = 0;
    if ((hr = client->get_AudioMuted(RTCAD_SPEAKER, &muted)) != S_OK) {
      WriteLog("SPEAKER, get_AudioMuted failed %x", hr);
      return hr;
    }
    if ((hr = client->get_Volume(RTCAD_SPEAKER, &volume)) != S_OK) {
      WriteLog("SPEAKER, get_Volume failed %x", hr);
      return hr;
    }
    fire([&](CQENPhoneOCXCtrl* c) { c->FireSpeakerVolumeChange(volume); });
  }

  // Example: media holding only RTCMT_AUDIO_SEND fires the speaker controls off with no speaker
  // volume, then the microphone controls on followed by the microphone volume.
  bool mic = (media & RTCMT_AUDIO_SEND) != 0;
  fire([&](CQENPhoneOCXCtrl* c) { c->FireMicControlsStateUpdate(mic); });
  if (mic) {
    VARIANT_BOOL muted = VARIANT_FALSE;
    int32_t volume = 0;
    if ((hr = client->get_AudioMuted(RTCAD_MICROPHONE, &muted)) != S_OK) {
      WriteLog("MICROPHONE, get_AudioMuted failed %x", hr);
      return hr;
    }
    if ((hr = client->get_Volume(RTCAD_MICROPHONE, &volume)) != S_OK) {
      WriteLog("MICROPHONE, get_Volume failed %x", hr);
      return hr;
    }
    fire([&](CQENPhoneOCXCtrl* c) { c->FireMicrophoneVolumeChange(volume); });
  }
  WriteLog("GetMediaSettings succeeded");
  return S_OK;
}
