// The chat-command interpreter: lines typed after a ChatCommandsPrefixes character in main chat
// or in a private message to the hub bot.
//
// DoCommand recognises the keyword (ignoring case; a keyword with parameters only with its
// blank, one without only as the whole text), checks the issuer's right and runs the command.
// Every recognised command is consumed, also a refused one: the caller then neither relays the
// line nor shows it in chat. Replies go to the issuer as private messages from the hub-security
// nick when the line came by private message or ReplyToHubCommandsAsPm is on, else to its main
// chat; what a command changed reaches the operators through the shared status messages
// (protocol/Dcshared.h).
//
// One instance, HubCmds, per serving run. Window thread only; the reply buffer is safe because
// commands run one at a time.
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

    // Main chat (bFromPM false): sData is the whole line "<nick> " + prefix + text + "|", szLen
    // its length, the final '|' already a NUL. Private message to the hub bot (bFromPM true):
    // sData begins at the prefix character, szLen counts it and the NUL that replaced the '|'.
    // The interpreter may overwrite the line. True when the line was a chat command (done,
    // refused or failed); false when it was none, and the line is as it came.
    bool DoCommand(User *curUser, char *sData, size_t szLen, bool bFromPM = false);

    // Writes "$To: <issuer> From: <hub-security nick> $" into sBuf when bReplyPm; gives its
    // length, or 0 (main chat, or the prefix did not fit in 1024 bytes).
    static int CheckFromPm(char *sBuf, User *curUser, bool bReplyPm);
    // Sends the "not allowed to use this command" reply to the issuer.
    static void SendNoPermission(char *sBuf, User *curUser, bool bReplyPm);
    // Gives one line back to the issuer's main-chat (bFromPM false) or PM flood counters: the
    // counters of the way the line came, whatever way the replies go. A counter at 0 stays 0.
    static void UncountDeflood(User *curUser, bool bFromPM);

    // For traces: a command text (sText at the prefix character, szLen bytes) whose parameters
    // hold a password ("passwd", "addreguser") gives the length up to the end of its keyword;
    // any other text gives 0.
    static size_t SecretCommandLength(const char *sText, size_t szLen);

    char msg[1024];  // the reply buffer
};

// One per serving run; null while stopped.
extern HubCommands *HubCmds;
