// CPhoneLine: one call session on one phone line, owned by the line table.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/bstr.h"
#include "platform/datetime.h"
#include "rtc/rtc.h"

class CClientManager;

class CPhoneLine {
 public:
  CPhoneLine(CClientManager* owner, int32_t lineIndex);
  // Releases the session; the participant strings go with the line.
  ~CPhoneLine();
  CPhoneLine(const CPhoneLine&) = delete;
  CPhoneLine& operator=(const CPhoneLine&) = delete;

  // Fields, in order.
  CClientManager* m_pClientManager;
  uint8_t m_bLocalVideo = 0;
  uint8_t m_bRemoteVideo = 0;
  uint8_t m_bNotYetConnected = 1;
  uint8_t m_bStartTimePending = 1;
  uint8_t m_bRecording = 0;
  uint8_t m_bIncoming = 0;
  uint8_t m_bAwaitingManagerLogin = 0;
  uint8_t m_bAwaitingLink = 0;
  qen::DateTime m_dtStart;
  qen::DateTime m_dtConnected;
  qen::DateTime m_dtManagerLogin;
  qen::DateTime m_dtRecordKeyed;
  IRTCSession* m_pSession = nullptr;  // one reference, released with the line
  std::string m_strRemoteRecordFile;
  std::string m_strLocalRecordFile;
  std::string m_strPendingRecordFile;
  int32_t m_lCDRRecordID = -1;
  int32_t m_shLineIndex;
  BStr m_bstrParticipantURI;
  BStr m_bstrParticipantName;
  BStr m_bstrForwardedURI;
  int32_t m_lTerminateReason = 0;

  // Engine operations on the line's session; each fails without an owner or a session.
  bool PlaceCall(RTC_SESSION_TYPE type, const BStr& remoteUri, const BStr& displayName);
  bool Hold();
  bool Answer();
  bool Terminate(RTC_TERMINATE_REASON reason);
  bool GetState(RTC_SESSION_STATE* state);
  bool GetParticipant(BStr* uri, BStr* name);
  bool ForwardOnNoAnswer(const BStr& target);
  void Tick();
  void RecordingWatchdog();
  // The call's duration text; false when the call never connected.
  bool GetCallDuration(std::string* text);

  bool HasSession() const { return m_pClientManager && m_pSession; }
};
