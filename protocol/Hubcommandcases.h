// What the chat commands' sources share inside the interpreter: the command being run, the way
// its replies go, and the cases the keyword table points at. Not for callers outside the
// interpreter (see protocol/Hubcommands.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/Languagemanager.h"
#include "protocol/Dcshared.h"

struct User;

namespace hubcmd {

// One recognised command while it runs.
struct Cmd {
    char *msg;        // the interpreter's 1024-byte reply buffer
    User *u;          // the issuer
    char *sText;      // command text after the prefix character, NUL-ended in place
    size_t szLen;     // its length
    char *sArg;       // after the keyword and its blank (the NUL at the end when none)
    size_t szArgLen;
    bool bReplyPm;    // replies go as private messages
    bool bFromPm;     // the line came by private message (the flood counters it was counted by)
};

inline constexpr size_t kReplySize = 1024;

// The prefix character that syntax replies and the help show, whatever prefix was typed.
char Prefix();

// The reply to the issuer: sFmt (beginning "<%s>" for the hub-security nick) formatted behind
// the private-message prefix when replies go so, checked against 1024 bytes under sTag and
// queued. False when it did not fit (nothing sent).
bool Reply(Cmd &c, const char *sTag, const char *sFmt, ...) __attribute__((format(printf, 3, 4)));
// Status message to the operators (sFmt in its main-chat form, "<%s> *** ..."); true when one
// went out. The issuer's confirmation follows only when Confirm() says so.
bool Status(Cmd &c, const char *sTag, const char *sFmt, ...) __attribute__((format(printf, 3, 4)));
// True when the issuer gets its own confirmation (no status message reached it as an operator).
bool Confirm(const Cmd &c);
// The give-back of the line to the flood counters it was counted by.
void GiveBack(const Cmd &c);

// A reply built part by part in the reply buffer behind the private-message prefix, each part
// checked under one tag on the running length. A part that does not fit makes Add false: the
// command ends there without a reply.
class ReplyParts {
public:
    ReplyParts(Cmd &c, const char *sTag);
    bool Add(const char *sFmt, ...) __attribute__((format(printf, 2, 3)));
    // Queues what was built to the issuer.
    void Send() const;

private:
    Cmd &c_;
    const char *sTag_;
    int iLen_;
};

// The cases of the keyword table. Each runs a recognised command whose right was checked.
void Help(Cmd &c);
void Gag(Cmd &c);
void Ungag(Cmd &c);
void Drop(Cmd &c);
void Op(Cmd &c);
void GetInfo(Cmd &c);
void MyIp(Cmd &c);
void MassMsg(Cmd &c);
void OpMassMsg(Cmd &c);
void Topic(Cmd &c);
void Passwd(Cmd &c);
void AddRegUser(Cmd &c);
void DelRegUser(Cmd &c);
void Debug(Cmd &c);
// The ban commands.
void BanCmd(Cmd &c);
void FullBanCmd(Cmd &c);
void BanIpCmd(Cmd &c);
void FullBanIpCmd(Cmd &c);
void TempBanCmd(Cmd &c);
void FullTempBanCmd(Cmd &c);
void TempBanIpCmd(Cmd &c);
void FullTempBanIpCmd(Cmd &c);
void NickBan(Cmd &c);
void NickTempBan(Cmd &c);
void Unban(Cmd &c);
void PermUnban(Cmd &c);
void TempUnban(Cmd &c);
void GetBans(Cmd &c);
void GetTempBans(Cmd &c);
void GetPermBans(Cmd &c);
void CheckNickBan(Cmd &c);
void CheckIpBan(Cmd &c);
void ClrTempBans(Cmd &c);
void ClrPermBans(Cmd &c);
void RangeBanCmd(Cmd &c);
void FullRangeBanCmd(Cmd &c);
void RangeTempBanCmd(Cmd &c);
void FullRangeTempBanCmd(Cmd &c);
void RangeUnbanCmd(Cmd &c);
void RangeTempUnbanCmd(Cmd &c);
void RangePermUnbanCmd(Cmd &c);
void GetRangeBans(Cmd &c);
void GetRangePermBans(Cmd &c);
void GetRangeTempBans(Cmd &c);
void CheckRangeBan(Cmd &c);
void ClrRangePermBans(Cmd &c);
void ClrRangeTempBans(Cmd &c);
// The hub status and script commands.
void Stats(Cmd &c);
void MemStats(Cmd &c);
void Restart(Cmd &c);
void ReloadTxt(Cmd &c);
void RestartScripts(Cmd &c);
void GetScripts(Cmd &c);
void StartScript(Cmd &c);
void StopScript(Cmd &c);
void RestartScript(Cmd &c);
// "me" in main chat: the line rewritten into "* <nick> <text>|" and broadcast. sLine is the
// whole line, szLen its length. False when the text after "me " is empty.
bool Me(User *u, char *sLine, size_t szLen);

}  // namespace hubcmd
