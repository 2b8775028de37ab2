#include "control/phone_line.h"

CPhoneLine::CPhoneLine(CClientManager* owner, int32_t lineIndex)
    : m_pClientManager(owner), m_shLineIndex(lineIndex) {}

CPhoneLine::~CPhoneLine() {
  if (IRTCSession* s = m_pSession) {
    m_pSession = nullptr;
    s->Release();
  }
}
