// The call detail records of the calls on the phone lines: converts a line to
// what the call history store reads and hands it to the module's store.
#pragma once
#include "platform/bstr.h"

class CClientManager;
class CPhoneLine;

// Writes the call's row. line == nullptr: a busy refusal without a line, and
// name and uri describe the caller. With a line its record ID is kept on it.
bool InsertCDR(CClientManager* manager, CPhoneLine* line, bool answered, const BStr& name, const BStr& uri);
// Completes the row of an answered call with its duration.
bool SetCDR_Duartion(CPhoneLine* line);
