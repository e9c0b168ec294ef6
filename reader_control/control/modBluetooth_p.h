#pragma once

#include "message/card_fields_p.h"

#include <QString>

// modBluetooth: the state the controls of one thread share, and the parse into it.
namespace velorin {

// This thread's record: every control created on the thread shares it, controls of different
// threads never see each other's.
CardFields &cardFields();

// This thread's scanning flag: set while a port scan runs, it keeps OnDataReceived from being
// raised by any control of the thread.
bool &g_blnScanning();

// parseReaderMessage into this thread's record.
bool ParseReaderMessage(const QString &message, const QString &separator);

} // namespace velorin
