#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "webhookconfig.h"

// Why the listening socket could not be had, for a FATAL line.
class ListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The listening socket of telegram.webhook, non-blocking and closed on exec: bound to `listen`, or the
// one systemd passed (socket activation) when it names none. Opened before the confinement, which
// admits neither bind nor listen. Throws ListenError.
int openListener(const WebhookConfig& config);

// A listening TCP socket on a numeric address; port 0 picks a free one (see boundPort).
int listenTcp(const std::string& host, uint16_t port);
// A listening Unix socket at `path`; a socket a previous run left there is replaced.
int listenUnix(const std::string& path);
// The socket systemd passed for this process (LISTEN_PID, LISTEN_FDS, sd_listen_fds(3)).
int systemdListener();
uint16_t boundPort(int fd);
