// modBluetooth: the record and the flag the controls of a thread share.
#include "control/modBluetooth_p.h"

#include "message/reader_message_parser_p.h"

namespace velorin {

CardFields &cardFields()
{
    thread_local CardFields fields;
    return fields;
}

bool &g_blnScanning()
{
    thread_local bool scanning = false;
    return scanning;
}

bool ParseReaderMessage(const QString &message, const QString &separator)
{
    return parseReaderMessage(message, separator, cardFields());
}

} // namespace velorin
