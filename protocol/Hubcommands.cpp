// The chat-command interpreter is not built yet: no line is a command, the helpers do nothing.
#include "protocol/Hubcommands.h"

HubCommands *HubCmds = nullptr;

HubCommands::HubCommands() { msg[0] = '\0'; }

HubCommands::~HubCommands() = default;

bool HubCommands::DoCommand(User *, char *, size_t, bool) { return false; }

int HubCommands::CheckFromPm(char *, User *, bool) { return 0; }

void HubCommands::SendNoPermission(char *, User *, bool) {}

void HubCommands::UncountDeflood(User *, bool) {}

bool HubCommands::Ban(char *, User *, char *, bool, bool) { return true; }
bool HubCommands::BanIp(char *, User *, char *, bool, bool) { return true; }
bool HubCommands::TempBan(char *, User *, char *, size_t, bool, bool) { return true; }
bool HubCommands::TempBanIp(char *, User *, char *, size_t, bool, bool) { return true; }
bool HubCommands::RangeBan(char *, User *, char *, size_t, bool, bool) { return true; }
bool HubCommands::RangeTempBan(char *, User *, char *, size_t, bool, bool) { return true; }
bool HubCommands::RangeUnbanByType(char *, User *, char *, size_t, bool, uint8_t) { return true; }
bool HubCommands::RangeUnban(char *, User *, char *, size_t, bool) { return true; }
