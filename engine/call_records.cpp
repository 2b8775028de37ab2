/*
 * Writes call detail records to the module's call history store; with no store each call returns
 * false. ToCdrLine copies a line's call state into the store's CdrLine. InsertCDR adds the row
 * with account and server, and keeps the returned record ID on the line so that SetCDR_Duartion's
 * later copy carries it.
 */
#include "engine/call_records.h"

#include <optional>
#include <string>

#include "control/ctrl.h"
#include "control/module.h"
#include "control/phone_line.h"
#include "engine/client_manager.h"
#include "history/call_history.h"

namespace {

qen::CdrLine ToCdrLine(const CPhoneLine& line) {
  qen::CdrLine cdr;
  cdr.incoming = line.m_bIncoming != 0;
  cdr.notYetConnected = line.m_bNotYetConnected != 0;
  cdr.startTimePending = line.m_bStartTimePending != 0;
  cdr.start = line.m_dtStart;
  cdr.connected = line.m_dtConnected;
  cdr.terminateReason = line.m_lTerminateReason;
  cdr.partyName = line.m_bstrParticipantName.Utf8();
  cdr.partyUri = line.m_bstrParticipantURI.Utf8();
  cdr.recordId = line.m_lCDRRecordID;
  return cdr;
}

}  // namespace

bool InsertCDR(CClientManager* manager, CPhoneLine* line, bool answered, const BStr& name, const BStr& uri) {
  qen::ICallHistory* store = theApp.m_database.get();
  if (!store) return false;
  std::optional<std::string> account;
  BStr user;
  // The account stays unset, not an empty string, when there is no manager or the user name cannot
  // be read.
  if (manager && SUCCEEDED(manager->GetUserName(&user))) account = user.Utf8();
  std::string server = theApp.m_pCtrl ? theApp.m_pCtrl->m_strServer : std::string();

  if (!line) return store->InsertCDR(account, server, nullptr, answered, name.Utf8(), uri.Utf8());
  qen::CdrLine cdr = ToCdrLine(*line);
  bool ok = store->InsertCDR(account, server, &cdr, answered, name.Utf8(), uri.Utf8());
  // The store's record ID goes onto the line only after a successful insert.
  if (ok) line->m_lCDRRecordID = cdr.recordId;
  return ok;
}

bool SetCDR_Duartion(CPhoneLine* line) {
  qen::ICallHistory* store = theApp.m_database.get();
  if (!store || !line) return false;
  std::optional<std::string> duration;
  std::string text;
  // Duration stays unset while the call is not yet connected or the clock is invalid.
  if (line->GetCallDuration(&text)) duration = text;
  return store->SetCDR_Duartion(ToCdrLine(*line), duration);
}
