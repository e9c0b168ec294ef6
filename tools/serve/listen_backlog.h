#pragma once

namespace velorin::serve {

// How many connections the kernel keeps for each listener until the service accepts them. Qt's
// default, 50, overflows when a few hundred clients connect at once (a till's pages reloading
// together, the service starting with its clients already retrying): the kernel then drops
// their handshakes and each client retries after one second, three, seven, ..., so that a
// client can wait half a minute for a connection the service would take at once. The kernel
// caps it at net.core.somaxconn.
constexpr int kListenBacklog = 4096;

} // namespace velorin::serve
