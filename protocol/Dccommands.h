// The NMDC command processor of one serving run.
//
// The receive path hands every complete command of a user to PreProcessData (the text ends with
// its '|' and has a NUL behind it). The processor counts it, checks that the user's login state
// allows it and runs its handler; a known command in the wrong state, or an unknown one that no
// script takes, sends a "[SYS] " line to the UDP debug listeners and closes the user. After all
// commands of one read the receive path calls ProcessCmds, which completes the replies the
// handlers deferred ($Supports answer, $Hello, $GetPass, main chat, operator chat) and
// broadcasts a changed MyINFO.
//
// Handlers may overwrite bytes of the command text while they run but put them back before they
// pass the text on (to scripts or other users). Every outcome shows in the user's state: a
// closed user is in state 9 or 10, which callers test after each command.
//
// Window thread only. One instance, `DcCommands`, from the start of serving to its stop.
#ifndef QUIVAN_PROTOCOL_DCCOMMANDS_H
#define QUIVAN_PROTOCOL_DCCOMMANDS_H

#include <cstddef>
#include <cstdint>

struct User;

// Wrong passwords counted for one IP (first octet in the high byte). New records start at 1.
struct PassBf {
    explicit PassBf(const uint32_t &ip);

    uint32_t ui32IP;
    uint32_t iCount;
    PassBf *prev, *next;
};

class cDcCommands {
public:
    cDcCommands();
    ~cDcCommands();
    cDcCommands(const cDcCommands &) = delete;
    cDcCommands &operator=(const cDcCommands &) = delete;

    // One received command; bCheck asks the handlers for their flood and limit checks.
    void PreProcessData(User *u, char *sData, const uint32_t &iLen, const bool &bCheck);
    // The deferred replies of one read; also when the read held no complete command.
    void ProcessCmds(User *u);

    // A "$SR" datagram that came by UDP for the online user u: offered to the scripts only.
    bool PassUdpSRToScripts(User *u, char *sData, const uint32_t &iLen);

    // Nick validation: the nick (NUL-ended, iLen bytes) asked for by $ValidateNick
    // (bFromValidateNick) or inside a QuickList client's first MyINFO. True when the login goes on.
    bool ValidateUserNick(User *u, char *Nick, const uint32_t &iLen, const bool &bFromValidateNick);

    PassBf *LookupPassBf(const uint32_t &ip);
    void DropPassBf(PassBf *item);

    // Handlers; PreProcessData calls them only in the login states that allow them.
    void Supports(User *u, char *sData, const uint32_t &iLen);
    void Key(User *u, char *sData, const uint32_t &iLen);
    void ValidateNick(User *u, char *sData, const uint32_t &iLen);
    void Version(User *u, char *sData, const uint32_t &iLen);
    bool GetNickList(User *u, char *sData, const uint32_t &iLen, const bool &bCheck);
    void MyPass(User *u, char *sData, const uint32_t &iLen);
    bool MyINFODeflood(User *u, char *sData, const uint32_t &iLen, const bool &bCheck);
    bool MyINFO(User *u, char *sData, const uint32_t &iLen);
    bool CheckSearchFlood(User *u, char *sData, const bool &bMulti, const bool &bCheck, const uint32_t &iLen);
    void Search(User *u, char *sData, const bool &bMulti, const bool &bCheck, const uint32_t &iLen);
    void SR(User *u, char *sData, const bool &bCheck, const uint32_t &iLen);
    void ConnectToMe(User *u, char *sData, const uint32_t &iLen, const bool &bCheck, const bool &bMulti);
    void RevConnectToMe(User *u, char *sData, const uint32_t &iLen, const bool &bCheck);
    void GetINFO(User *u, char *sData, const uint32_t &iLen);
    void To(User *u, char *sData, const uint32_t &iLen, const bool &bCheck);
    bool ChatDeflood(User *u, char *sData, const uint32_t &iLen, const bool &bCheck);
    void Chat(User *u, char *sData, const uint32_t &iLen, const bool &bCheck);
    void BotINFO(User *u, char *sData, const uint32_t &iLen);
    void Unknown(User *u, char *sData, const uint32_t &iLen);
    void Kick(User *u, char *sData, const uint32_t &iLen);
    void OpForceMove(User *u, char *sData, const uint32_t &iLen);
    void Close(User *u, char *sData, const uint32_t &iLen);

    PassBf *PassBfListS;

    // Working buffer of the handlers' replies and report lines.
    char msg[1024];

    uint32_t ui32StatChat, ui32StatUnknown, ui32StatTo, ui32StatMyINFO, ui32StatSearch,
        ui32StatSR, ui32StatRevCTM, ui32StatOpForceMove, ui32StatMyPass, ui32StatValidate,
        ui32StatKey, ui32StatGetInfo, ui32StatGetNickList, ui32StatCTM, ui32StatVersion,
        ui32StatKick, ui32StatSupports, ui32StatBotINFO, ui32StatZPipe, ui32StatMultiSearch,
        ui32StatMultiCTM, ui32StatClose;

private:
    // A "[SYS] " line formatted in `msg` to the UDP debug listeners.
    void SysLine(const char *sTag, const char *sFmt, ...) __attribute__((format(printf, 3, 4)));
    // A line that quotes a received command of iLen bytes: formatted in `msg` below 768 bytes,
    // else in a heap buffer sized from the command and the nick. False when that buffer could
    // not be had (reported to logs/debug.log): the caller then drops the command and keeps the user.
    bool QuotedLine(User *u, const uint32_t &iLen, const char *sSite, const char *sTag, const char *sFmt, ...)
        __attribute__((format(printf, 6, 7)));
    void BadState(User *u, const char *sWord);
    void GeneralTable(User *u, char *sData, const uint32_t &iLen);
    void MyINFOKnownNick(User *u, char *sData, const uint32_t &iLen, const bool &bCheck, const char *sSite);
    void QuickListMyINFO(User *u, char *sData, const uint32_t &iLen, const bool &bCheck);
    void LoginRule(User *u, const bool &bMyINFOAccepted);
    bool PingerSupports(User *u);
    void PutListToPinger(User *u, char *sList, const uint32_t &ui32Len, char *&sZList, uint32_t &ui32ZLen,
                         uint32_t &ui32ZSize, const uint32_t &ui32Step);
    void ReportPinger(User *u);
    void FreeMyInfoOld(User *u, const char *sMethod);
    static bool SameAsOld(const User *u);
    void SendSupportsReply(User *u);
    void DeferredChat(User *u, char *sLine, const uint32_t &iLen);
    void MyINFOBroadcast(User *u);
};

// Null outside a serving run.
extern cDcCommands *DcCommands;

#endif
