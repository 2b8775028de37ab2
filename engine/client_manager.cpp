// CClientManager: construction, engine start-up, ending sessions, shutdown and tear-down.
#include "engine/client_manager.h"

#include <new>

#include "control/ctrl.h"
#include "control/log.h"
#include "control/module.h"
#include "control/phone_line.h"
#include "engine/rtc_events.h"

CClientManager::CClientManager(OAHWND hCtrlWnd) : m_hCtrlWnd(hCtrlWnd) {}
CClientManager::~CClientManager() = default;

namespace {
// The version text the engine shows for this client: when this build was made.
BStr BuildVersionText() { return BStr::FromUtf8(std::string("Built:") + __DATE__ + "." + __TIME__); }

struct AnswerModeStep {
  RTC_SESSION_TYPE type;
  RTC_ANSWER_MODE mode;
  const char* failure;
};
// Calls are offered to us; instant messages are taken by the engine itself.
constexpr AnswerModeStep kAnswerModes[] = {
    {RTCST_PC_TO_PC, RTCAM_OFFER_SESSION_EVENT, "put_AnswerMode (RTCST_PC_TO_PC) failed %x"},
    {RTCST_IM, RTCAM_AUTOMATICALLY_ACCEPT, "put_AnswerMode (RTCST_IM) failed %x"},
    {RTCST_MULTIPARTY_IM, RTCAM_AUTOMATICALLY_ACCEPT, "put_AnswerMode (RTCST_MULTIPARTY_IM) failed %x"},
    {RTCST_APPLICATION, RTCAM_OFFER_SESSION_EVENT, "put_AnswerMode (RTCST_APPLICATION) failed %x"},
    {RTCST_PC_TO_PHONE, RTCAM_OFFER_SESSION_EVENT, "put_AnswerMode (RTCST_PC_TO_PHONE) failed %x"},
};
}  // namespace

bool CClientManager::Initialize(bool enableVideo) {
  CQENPhoneOCXCtrl* ctrl = theApp.m_pCtrl;
  qen::IEngineFactory* factory = ctrl ? ctrl->Env().engineFactory : nullptr;
  qen::IMessageLoop* loop = ctrl ? ctrl->Env().loop : nullptr;
  HRESULT hr = factory && loop ? factory->CreateClient(*loop, &m_pClient) : REGDB_E_CLASSNOTREG;
  if (hr != S_OK) {
    WriteLog("CoCreateInstance failed %x", hr);
    if (IRTCClient2* c = m_pClient) {
      m_pClient = nullptr;
      c->Release();
    }
    return false;
  }

  // A client too old to use stays in place; the host only learns that start-up failed.
  int32_t version = 0;
  hr = m_pClient->get_Version(&version);
  if (hr != S_OK) {
    WriteLog("get_Version failed %x", hr);
    return false;
  }
  if (version < RTCCLIENT_VERSION_2) {
    WriteLog("Unsupported RTCDLL version");
    return false;
  }

  // From here on a failure gives the client back. A sink already connected is
  // disconnected first so no event reaches a manager without a client.
  auto fail = [this](const char* text, HRESULT failure) {
    WriteLog(text, failure);
    if (m_pEvents) {
      UnadviseEventSink(m_pClient, m_pEvents);
      m_pEvents = nullptr;
    }
    IRTCClient2* c = m_pClient;
    m_pClient = nullptr;
    c->Release();
    return false;
  };

  if ((hr = m_pClient->InitializeEx(0)) != S_OK) return fail("InitializeEx failed %x", hr);
  if ((hr = m_pClient->put_MaxBitrate(1000000)) != S_OK) return fail("put_MaxBitrate failed %x", hr);
  if ((hr = m_pClient->put_TemporalSpatialTradeOff(128)) != S_OK)
    return fail("put_TemporalSpatialTradeOff failed %x", hr);
  int32_t media = enableVideo ? RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE | RTCMT_VIDEO_SEND | RTCMT_VIDEO_RECEIVE |
                                    RTCMT_T120_SENDRECV
                              : RTCMT_AUDIO_SEND | RTCMT_AUDIO_RECEIVE;
  if ((hr = m_pClient->SetPreferredMediaTypes(media, VARIANT_TRUE)) != S_OK)
    return fail("SetPreferredMediaTypes failed %x", hr);
  if ((hr = m_pClient->put_EventFilter(RTCEF_ALL)) != S_OK) return fail("put_EventFilter failed %x", hr);
  if ((hr = m_pClient->put_AllowedPorts(RTCTR_TCP, RTCLM_BOTH)) != S_OK)
    return fail("put_AllowedPorts (RTCTR_TCP) failed %x", hr);
  if ((hr = m_pClient->put_AllowedPorts(RTCTR_UDP, RTCLM_BOTH)) != S_OK)
    return fail("put_AllowedPorts (RTCTR_UDP) failed %x", hr);
  for (const AnswerModeStep& step : kAnswerModes)
    if ((hr = m_pClient->put_AnswerMode(step.type, step.mode)) != S_OK) return fail(step.failure, hr);

  m_pEvents = new (std::nothrow) CRTCEvents;
  if (!m_pEvents) {
    WriteLog("Not enough memory to allocate EventSink(). Terminating...\n");
    IRTCClient2* c = m_pClient;
    m_pClient = nullptr;
    c->Release();
    return false;
  }
  if ((hr = AdviseEventSink(m_pClient, m_pEvents)) != S_OK) {
    // Never connected, so nobody holds it: free it here rather than leak it.
    m_pEvents->AddRef();
    m_pEvents->Release();
    m_pEvents = nullptr;
    return fail("Advise failed %x", hr);
  }

  if ((hr = m_pClient->put_ClientName(BStr::FromUtf8("VARNOK SoftPhone"))) != S_OK)
    return fail("put_ClientName failed %x", hr);
  if ((hr = m_pClient->put_ClientCurVer(BuildVersionText())) != S_OK) return fail("put_ClientCurVer failed %x", hr);

  WriteLog("Initialize succeeded");
  GetMediaSettings(m_pClient);
  return true;
}

bool CClientManager::TerminateRunningSessions() {
  bool ok = true;
  // Re-read each entry: ending one session may change the table.
  for (int32_t i = 0; i < theApp.m_shLinesCount; ++i) {
    CPhoneLine* line = theApp.Line(i);
    if (!line) continue;
    if (!line->m_pSession || !line->Terminate(RTCTR_SHUTDOWN)) ok = false;
  }
  WriteLog(ok ? "TerminateRunningSessions succeeded" : "TerminateRunningSessions failed");
  return ok;
}

HRESULT CClientManager::FinishShutdown() {
  TerminateRunningSessions();
  HRESULT hr = S_OK;
  if (m_pClient) {
    hr = m_pClient->Shutdown();
    if (hr != S_OK) WriteLog("Shutdown failed %x", hr);
  }
  // Last: the host may close the control from inside this event.
  if (CQENPhoneOCXCtrl* ctrl = theApp.m_pCtrl) ctrl->FireReadyToExit();
  return hr;
}

void CClientManager::Teardown() {
  if (m_pClient && m_pEvents) {
    UnadviseEventSink(m_pClient, m_pEvents);
    m_pEvents = nullptr;
  }
  if (IRTCProfile2* p = m_pProfile) {
    m_pProfile = nullptr;
    p->Release();
  }
  if (IRTCClient2* c = m_pClient) {
    m_pClient = nullptr;
    c->Release();
  }
}
