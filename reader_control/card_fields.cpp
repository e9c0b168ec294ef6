#include <velorin/card_fields.h>

namespace velorin {

// One record and one scanning flag per thread: controls of a thread share them, controls of
// different threads never see each other's.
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

} // namespace velorin
