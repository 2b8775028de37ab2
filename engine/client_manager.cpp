#include "engine/client_manager.h"

#include "control/log.h"

CClientManager::CClientManager(OAHWND hCtrlWnd) : m_hCtrlWnd(hCtrlWnd) {}
CClientManager::~CClientManager() = default;

// The engine start-up arrives with the engine adapter; until then there is no engine.
bool CClientManager::Initialize(bool) { return false; }
void CClientManager::Teardown() {}
HRESULT CClientManager::Login(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&) {
  return E_NOTIMPL;
}
HRESULT CClientManager::GetMediaSettings(IRTCClient*) { return E_NOTIMPL; }
