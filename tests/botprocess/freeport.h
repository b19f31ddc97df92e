// A loopback port for a server a test starts.
#pragma once

// A TCP port nobody listens on right now on 127.0.0.1; the server binds it a moment later (another
// process may take it meanwhile). Throws std::runtime_error when none can be had.
int freePort();
