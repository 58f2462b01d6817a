// The lines of the user info window, without widgets: nick and IP, client and version, mode,
// slots and hubs, the tag's O:, D: and L: limits (each only when not 0), an empty line and the
// sizes of the receive and send buffers (0 for a buffer the user does not hold). Hub bytes,
// texts of the current language. Window thread only.
#pragma once

#include <string>
#include <vector>

struct User;

std::vector<std::string> UserInfoLines(const User *u);
