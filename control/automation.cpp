/*
 * Holds the control's type information as static tables: every dispatch method and every event,
 * each with its DISPID, name, result type and parameters, plus the identities of the library and
 * its interfaces. Each table is built on the first call to its accessor and then lives for the
 * whole process, so the references and member pointers handed out stay valid. FindMethod and
 * FindEvent search these tables by DISPID, and FormatMember turns one entry into a line of text
 * through VarTypeName.
 */
#include "control/automation.h"

#include <algorithm>

namespace qen {
namespace {
// Short aliases keep each table row on one line; N (VarType::Empty) used as a result means the
// member returns nothing.
constexpr VarType B = VarType::Bool, I2 = VarType::I2, I4 = VarType::I4, S = VarType::Bstr,
                  N = VarType::Empty;
}  // namespace

// Rows follow type-library order, not DISPID order: SetMuteState (35) comes right after SetVolume
// (16), StartRecord (30) comes before StopRecord (20), and AboutBox (-552) is first. Callers must
// therefore look members up by DISPID, never by index. Each parameter list is in declaration
// order, the order in which Invoke takes its arguments.
const std::vector<MemberInfo>& DispatchMethods() {
  // A function-local static is initialised once, safely even with concurrent first calls, and is
  // never rebuilt, so its element addresses are stable.
  static const std::vector<MemberInfo> methods = {
      {dm::AboutBox, "AboutBox", N, {}},
      {dm::InitializeClientManager, "InitializeClientManager", B, {{"vtbEnablVideo", B}, {"shPhoneLinesCount", I2}}},
      {dm::Login, "Login", B,
       {{"bstrUserName", S}, {"bstrPassword", S}, {"bstrServerAddress", S}, {"bstrTransport", S}}},
      {dm::MakeCall, "MakeCall", B, {{"bstrSessionType", S}, {"bstrUserURI", S}, {"bstrUserName", S}}},
      {dm::LogOff, "LogOff", B, {}},
      {dm::HoldSession, "HoldSession", B, {}},
      {dm::UnHoldSession, "UnHoldSession", B, {}},
      {dm::HangupCall, "HangupCall", B, {}},
      {dm::Redial, "Redial", B, {}},
      {dm::SetDNDState, "SetDNDState", N, {{"vtbStatus", B}}},
      {dm::SetAutoAnswerState, "SetAutoAnswerState", N, {{"vtbState", B}}},
      {dm::IsThereAnEstablishedSession, "IsThereAnEstablishedSession", B, {{"shLineIndex", I2}}},
      {dm::SendDTMF, "SendDTMF", B, {{"strDTMF", S}}},
      {dm::ShutDown, "ShutDown", B, {}},
      {dm::SetForwardSettings, "SetForwardSettings", B,
       {{"bAlwaysForward", B}, {"strAlwaysForwardURI", S}, {"bOnBusyForward", B}, {"strOnBusyForwardURI", S},
        {"bNoAnswerForward", B}, {"strNoAnswerForwardURI", S}, {"shNoAnswerForwardPeriod", I2}}},
      {dm::TransferSession, "TransferSession", B, {{"strReferURI", S}}},
      {dm::SetVolume, "SetVolume", B, {{"strDevice", S}, {"lVolume", I4}}},
      {dm::SetMuteState, "SetMuteState", B, {{"bstrAudioDevice", S}, {"vtbMuteState", B}}},
      {dm::InvokeTuningWizard, "InvokeTuningWizard", B, {}},
      {dm::StartRecord, "StartRecord", B, {{"bstrLocalRecordedFileName", S}}},
      {dm::StopRecord, "StopRecord", B, {}},
      {dm::SwitchToLine, "SwitchToLine", B, {{"shLineIndex", I2}}},
      {dm::IsSessionBeingRecorded, "IsSessionBeingRecorded", B, {{"shLineIndex", I2}}},
      {dm::AcceptCall, "AcceptCall", B, {}},
      {dm::SetRemoteVideoHwnd, "SetRemoteVideoHwnd", N, {{"hWnd", I4}}},
      {dm::SetLocalVideoHwnd, "SetLocalVideoHwnd", N, {{"hWnd", I4}}},
      {dm::SetAsteriskRecordingSettings, "SetAsteriskRecordingSettings", N,
       {{"bstrSpoolDirSambaShareName", S}, {"bstrSambaWindowsUserName", S}, {"bstrSambaPassword", S},
        {"bstrAsteriskManagerUserName", S}, {"bstrAsteriskManagerPassword", S}, {"bstrRecordingPath", S}}},
      {dm::LoadHistory, "LoadHistory", S, {}},
      {dm::EnableCallWaiting, "EnableCallWaiting", N, {{"vtbEnable", B}}},
      {dm::DeleteOldCallsRecords, "DeleteOldCallsRecords", B, {{"shHistoryPeriodInDays", I2}}},
  };
  // The same vector is returned on every call, which is what lets FindIn hand out pointers into
  // it.
  return methods;
}

// Every event has an Empty result, and its parameter list gives the order of the args that a
// sink's OnEvent receives. DISPIDs 4 and 20 are not used. Event 39 (LoadHistoryError) shares its
// number with method 39 (LoadHistory), because methods and events are numbered separately.
const std::vector<MemberInfo>& EventMembers() {
  static const std::vector<MemberInfo> events = {
      {ev::SessionDisconnected, "SessionDisconnected", N, {{"shPhoneLine", I2}, {"bstrStatusText", S}}},
      {ev::UserLoggingOn, "UserLoggingOn", N, {}},
      {ev::UserLoggedOn, "UserLoggedOn", N, {{"bstrUserURI", S}}},
      {ev::UserLoggingOff, "UserLoggingOff", N, {}},
      {ev::UserLoggedOff, "UserLoggedOff", N, {}},
      {ev::UserLoginFailed, "UserLoginFailed", N, {}},
      {ev::ServerLoggedUserOff, "ServerLoggedUserOff", N, {}},
      {ev::LocalPresenceAgentLoggedOff, "LocalPresenceAgentLoggedOff", N, {{"bstrUserURI", S}}},
      {ev::RemotePresenceAgentLoggedOff, "RemotePresenceAgentLoggedOff", N, {{"bstrUserURI", S}}},
      {ev::IdleSession, "IdleSession", N, {{"shPhoneLine", I2}}},
      {ev::SessionAnswering, "SessionAnswering", N, {{"shPhoneLine", I2}}},
      {ev::SessionHolded, "SessionHolded", N, {{"shPhoneLine", I2}, {"bstrParticipantURI", S}}},
      {ev::InProgressSession, "InProgressSession", N,
       {{"shPhoneLine", I2}, {"bstrURI", S}, {"bstrStatusText", S}}},
      {ev::SessionEstablished, "SessionEstablished", N, {{"shPhoneLine", I2}, {"bstrURI", S}}},
      {ev::IncomingReferredSession, "IncomingReferredSession", N,
       {{"strParticipantName", S}, {"strParticipantURI", S}, {"strReferredByURI", S}, {"shFreeLineIndex", I2}}},
      {ev::IncomingSession, "IncomingSession", N,
       {{"strParticipantName", S}, {"strParticipantURI", S}, {"shFreeLineIndex", I2}}},
      {ev::SessionReferred, "SessionReferred", N, {{"shPhoneLine", I2}}},
      {ev::CallDurationUpdate, "CallDurationUpdate", N, {{"strCallDuration", S}, {"shPhoneLine", I2}}},
      {ev::SessionForwardSucceeded, "SessionForwardSucceeded", N, {{"bstrForwardedURI", S}}},
      {ev::SessionForwardFailed, "SessionForwardFailed", N, {{"bstrForwardedURI", S}}},
      {ev::SessionNoAnswerForwardSucceeded, "SessionNoAnswerForwardSucceeded", N,
       {{"strForwardedURI", S}, {"shPhoneLine", I2}}},
      {ev::SpeakerVolumeChange, "SpeakerVolumeChange", N, {{"lVolumeValue", I4}}},
      {ev::MicrophoneVolumeChange, "MicrophoneVolumeChange", N, {{"lVolumeValue", I4}}},
      {ev::SpeakerIntensityLevelChange, "SpeakerIntensityLevelChange", N, {{"lLevel", I4}}},
      {ev::MicrophoneIntensityLevelChange, "MicrophoneIntensityLevelChange", N, {{"lLevel", I4}}},
      {ev::ReadyToExit, "ReadyToExit", N, {}},
      {ev::TuningWizardMediaControllerBusy, "TuningWizardMediaControllerBusy", N, {}},
      {ev::SaveRecordingFileFailed, "SaveRecordingFileFailed", N, {}},
      {ev::LoginToEngineEventsViewerTimeout, "LoginToEngineEventsViewerTimeout", N, {{"shPhoneLine", I2}}},
      {ev::RetrieveParticipantUriTimeout, "RetrieveParticipantUriTimeout", N, {{"shPhoneLine", I2}}},
      {ev::RecordFailed, "RecordFailed", N, {{"shPhoneLine", I2}}},
      {ev::WaitingSessionParticipantStaticReset, "WaitingSessionParticipantStaticReset", N, {{"shPhoneLine", I2}}},
      {ev::NewCDR, "NewCDR", N,
       {{"iCDR_RecordID", I4}, {"strParticipantName", S}, {"strParticipantURI", S}, {"strCallType", S},
        {"vtbAnswered", B}, {"strCallStartDate", S}, {"strCallStartTime", S}, {"strCallDuration", S}}},
      {ev::DatabaseInitializationError, "DatabaseInitializationError", N, {{"strError", S}}},
      {ev::SpeakerControlsStateUpdate, "SpeakerControlsStateUpdate", N, {{"vtbState", B}}},
      {ev::MicControlsStateUpdate, "MicControlsStateUpdate", N, {{"vtbState", B}}},
      {ev::LoadHistoryError, "LoadHistoryError", N, {{"strError", S}}},
      {ev::SaveCdrFailed, "SaveCdrFailed", N, {{"strError", S}}},
  };
  return events;
}

const TypeLibraryInfo& TypeLibrary() {
  // The initialiser is positional, so its values must stay in the field order of TypeLibraryInfo:
  // name, libid and help string, then version 1.0 and lcid 1033, then name, doc and id for the
  // coclass, the dispatch interface and the event interface, and last the property-page class id.
  static const TypeLibraryInfo info{
      "QENSIPOCXLib",
      "{6A1C3E52-8F0B-4D7A-9C5E-2B7F1D0A4E11}",
      "QEN SIP OCX ActiveX Control module",
      1,
      0,
      1033,
      "QENSIPOCX",
      "QENSIPOCX Control",
      "{6A1C3E53-8F0B-4D7A-9C5E-2B7F1D0A4E11}",
      "_DQENSIPOCX",
      "Dispatch interface for QENSIPOCX Control",
      "{6A1C3E54-8F0B-4D7A-9C5E-2B7F1D0A4E11}",
      "_DQENSIPOCXEvents",
      "Event interface for QENSIPOCX Control",
      "{6A1C3E55-8F0B-4D7A-9C5E-2B7F1D0A4E11}",
      "{6A1C3E56-8F0B-4D7A-9C5E-2B7F1D0A4E11}",
  };
  // Returns the same static record on every call.
  return info;
}

namespace {
// A linear scan that returns the first entry with a matching DISPID, or nullptr when no entry has
// it; the pointer refers into the static table and is never freed.
const MemberInfo* FindIn(const std::vector<MemberInfo>& list, DISPID id) {
  auto it = std::find_if(list.begin(), list.end(), [id](const MemberInfo& m) { return m.dispid == id; });
  return it == list.end() ? nullptr : &*it;
}
}  // namespace

// Each lookup searches only its own table, so 39 finds LoadHistory through FindMethod and
// LoadHistoryError through FindEvent.
const MemberInfo* FindMethod(DISPID id) { return FindIn(DispatchMethods(), id); }
const MemberInfo* FindEvent(DISPID id) { return FindIn(EventMembers(), id); }

// Builds "<dispid> <name>(" and then the parameters joined by ", ". For AboutBox, which has no
// parameters and an Empty result, the output is "-552 AboutBox() -> void".
std::string FormatMember(const MemberInfo& m) {
  std::string s = std::to_string(m.dispid) + " " + std::string(m.name) + "(";
  for (size_t i = 0; i < m.params.size(); ++i) {
    if (i) s += ", ";
    s += VarTypeName(m.params[i].type);
    s += " ";
    s += m.params[i].name;
  }
  s += ") -> ";
  // An Empty result is printed as void instead of going through VarTypeName.
  s += m.result == VarType::Empty ? "void" : VarTypeName(m.result);
  return s;
}

}  // namespace qen
