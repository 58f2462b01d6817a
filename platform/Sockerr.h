// Socket error numbers as the hub's texts print them: errno and resolver codes mapped to the
// Winsock numbers (ECONNRESET -> 10054). The names for the numbers come from WsaErrorName.
#pragma once

namespace platform {

// The Winsock number of an errno value; unknown values are returned unchanged.
int WsaErrorFromErrno(int err);
// The Winsock number of a getaddrinfo() result (EAI_*); EAI_SYSTEM maps errno.
int WsaErrorFromResolver(int eai);
// WsaErrorFromErrno(errno).
int LastSocketError();

}  // namespace platform
