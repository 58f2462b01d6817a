// The chat-command interpreter: lines typed after a ChatCommandsPrefixes character in main chat
// or in a private message to the hub bot.
//
// Not built yet: DoCommand recognises no command, so every line goes on as ordinary chat, and
// the helpers below do nothing. One instance, HubCmds, per serving run. Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct User;

class HubCommands {
public:
    HubCommands();
    ~HubCommands();
    HubCommands(const HubCommands &) = delete;
    HubCommands &operator=(const HubCommands &) = delete;

    // sData: the line in the caller's receive buffer (writable), szLen its length, bFromPM the
    // line came by private message. True when the line was a chat command (done, refused or failed).
    bool DoCommand(User *curUser, char *sData, size_t szLen, bool bFromPM = false);

    // Writes "$To: <issuer> From: <hub-security nick> $" into sBuf when bFromPM; gives its
    // length, or 0 (main chat, or the prefix did not fit in 1024 bytes).
    static int CheckFromPm(char *sBuf, User *curUser, bool bFromPM);
    // Sends the "not allowed to use this command" reply to the issuer.
    static void SendNoPermission(char *sBuf, User *curUser, bool bFromPM);
    // Gives one line back to the issuer's main-chat (bFromPM false) or PM flood counters.
    static void UncountDeflood(User *curUser, bool bFromPM);

    // Ban helpers of the ban commands; each answers true (the line was a command).
    static bool Ban(char *sBuf, User *curUser, char *sCommand, bool bFromPM, bool bFull);
    static bool BanIp(char *sBuf, User *curUser, char *sCommand, bool bFromPM, bool bFull);
    static bool TempBan(char *sBuf, User *curUser, char *sCommand, size_t szLen, bool bFromPM, bool bFull);
    static bool TempBanIp(char *sBuf, User *curUser, char *sCommand, size_t szLen, bool bFromPM, bool bFull);
    static bool RangeBan(char *sBuf, User *curUser, char *sCommand, size_t szLen, bool bFromPM, bool bFull);
    static bool RangeTempBan(char *sBuf, User *curUser, char *sCommand, size_t szLen, bool bFromPM, bool bFull);
    // ui8Type: 1 permanent, 2 temporary.
    static bool RangeUnbanByType(char *sBuf, User *curUser, char *sCommand, size_t szLen, bool bFromPM, uint8_t ui8Type);
    static bool RangeUnban(char *sBuf, User *curUser, char *sCommand, size_t szLen, bool bFromPM);

    char msg[1024];  // the reply buffer
};

// One per serving run; null while stopped.
extern HubCommands *HubCmds;
