// The NMDC command processor: dispatch by login state, the handshake commands ($Supports, $Key,
// $ValidateNick, $Version, $GetNickList), the MyINFO command, the deferred replies, $BotINFO
// and unknown commands.
#include "protocol/Dccommands.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "protocol/Dcshared.h"
#include "protocol/Deflood.h"
#include "protocol/Hubcommands.h"
#include "protocol/Textfilemanager.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Myinfo.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"
#include "server/Userlogin.h"
#include "server/Zlibutility.h"

cDcCommands *DcCommands = nullptr;

namespace {

// True when the command starts with the whole literal prefix.
template <size_t N>
inline bool Starts(const char *sData, const uint32_t &iLen, const char (&sPrefix)[N]) {
    // N counts the literal's closing NUL, hence N - 1: "$Key " has N = 6 and compares 5 bytes. The
    // length is tested first, so memcmp does not read past a short command.
    return iLen >= N - 1 && memcmp(sData, sPrefix, N - 1) == 0;
}

// "$GetNickList|": the word and its '|', nothing between them.
inline bool IsGetNickList(const char *sData, const uint32_t &iLen) {
    // The exact length does the work here: 12 characters and one byte for the '|'.
    // "$GetNickListX|" is 14 bytes long, does not match and ends as an unknown command.
    return iLen == 13 && memcmp(sData, "$GetNickList", 12) == 0;
}

using dcshared::HasRight;
using dcshared::HubSec;
using dcshared::IsClosed;

// Passing a null pointer to %s is undefined behaviour; with this a text setting that is not set
// leaves its field of the reply empty and the separators around it in place.
inline const char *TextOrEmpty(const char *s) { return s != nullptr ? s : ""; }

using dcshared::Arrival;

// Text of a deferred reply that carries none.
char sNoText[1] = "";

inline bool UdpListening() { return UdpDebug != nullptr && UdpDebug->llist != nullptr; }

}  // namespace

// A new entry is unlinked and starts with a count of 1. DropPassBf takes prev == nullptr as the
// sign of the list's head, so an entry linked behind another one must have its prev set.
PassBf::PassBf(const uint32_t &ip) : ui32IP(ip), iCount(1), prev(nullptr), next(nullptr) {}

cDcCommands::cDcCommands()
    : PassBfListS(nullptr), ui32StatChat(0), ui32StatUnknown(0), ui32StatTo(0), ui32StatMyINFO(0),
      ui32StatSearch(0), ui32StatSR(0), ui32StatRevCTM(0), ui32StatOpForceMove(0), ui32StatMyPass(0),
      ui32StatValidate(0), ui32StatKey(0), ui32StatGetInfo(0), ui32StatGetNickList(0), ui32StatCTM(0),
      ui32StatVersion(0), ui32StatKick(0), ui32StatSupports(0), ui32StatBotINFO(0), ui32StatZPipe(0),
      ui32StatMultiSearch(0), ui32StatMultiCTM(0), ui32StatClose(0) {
    msg[0] = '\0';
}

cDcCommands::~cDcCommands() {
    // The list owns its entries. The next pointer is read before the delete, since the entry is
    // gone afterwards.
    PassBf *cur = PassBfListS;
    while (cur != nullptr) {
        PassBf *next = cur->next;
        delete cur;
        cur = next;
    }
    PassBfListS = nullptr;
}

// A linear search; nullptr when the address has no entry. The entry stays in the list's ownership,
// and the pointer is valid until DropPassBf or the destructor deletes it.
PassBf *cDcCommands::LookupPassBf(const uint32_t &ip) {
    for (PassBf *cur = PassBfListS; cur != nullptr; cur = cur->next) {
        if (cur->ui32IP == ip) {
            return cur;
        }
    }
    return nullptr;
}

// Unlinks the entry and deletes it. It must be in this list: with prev == nullptr the head is
// replaced by item->next, so an entry that was never linked would cut off the whole list.
void cDcCommands::DropPassBf(PassBf *item) {
    if (item->prev == nullptr) {
        PassBfListS = item->next;
    } else {
        item->prev->next = item->next;
    }
    if (item->next != nullptr) {
        item->next->prev = item->prev;
    }
    delete item;
}

// ---------------------------------------------------------------------------------------------
// Report lines

void cDcCommands::SysLine(const char *sTag, const char *sFmt, ...) {
    // Without a listener nothing is formatted and msg keeps its content. With one, msg is
    // overwritten, so an argument must not point into msg, and a text built there earlier has to
    // be used before this call.
    if (!UdpListening()) {
        return;
    }
    va_list ap;
    va_start(ap, sFmt);
    int iRet = vsnprintf(msg, sizeof(msg), sFmt, ap);
    va_end(ap);
    // iRet may be negative or larger than the buffer; it is used as a length only after this check
    // has accepted it.
    if (CheckFormatResult(iRet, sizeof(msg), sTag)) {
        UdpDebug->Broadcast(msg, (size_t)iRet);
    }
}

// Reports a line that quotes the client's whole command, whatever its length. The answer tells the
// caller whether to go on: it is false only when the buffer for a long line could not be
// allocated, and the callers close the user only on true. sSite names the place in that allocation
// report, sTag in a formatting report.
bool cDcCommands::QuotedLine(User *u, const uint32_t &iLen, const char *sSite, const char *sTag,
                             const char *sFmt, ...) {
    if (!UdpListening()) {
        // Having no listener counts as success, so the caller's close of the user does not depend
        // on somebody watching the reports.
        return true;
    }
    va_list ap;
    va_start(ap, sFmt);
    // Commands under 768 bytes are formatted in the shared msg; longer ones get a block of their
    // own for the time of this call, so a long quote is not limited by the size of msg.
    if (iLen < 768) {
        int iRet = vsnprintf(msg, sizeof(msg), sFmt, ap);
        va_end(ap);
        if (CheckFormatResult(iRet, sizeof(msg), sTag)) {
            UdpDebug->Broadcast(msg, (size_t)iRet);
        }
        return true;
    }

    const size_t szSize = (size_t)iLen + u->ui32NickLen + 79;
    char *sBuf = (char *)platform::hHubHeap.Alloc(szSize);
    if (sBuf == nullptr) {
        // va_start has already run, so each way out needs its va_end, this one too.
        va_end(ap);
        dcshared::ReportAllocFor(u, szSize, sSite);
        return false;
    }
    int iRet = vsnprintf(sBuf, szSize, sFmt, ap);
    va_end(ap);
    if (CheckFormatResult(iRet, szSize, sTag)) {
        UdpDebug->Broadcast(sBuf, (size_t)iRet);
    }
    if (!platform::hHubHeap.Free(sBuf)) {
        ReportFreeFailure("MSG", "cDcCommands::PreProcessData", 0, HubHeapValidation());
    }
    return true;
}

void cDcCommands::BadState(User *u, const char *sWord) {
    // The line goes out before UserClose, so the state it prints is the one the command arrived
    // in.
    SysLine("cDcCommands::PreProcessData1", "[SYS] Bad state (%d) in %s %s (%s) - user closed.",
            (int)u->ui8LoginState, sWord, u->Nick, u->sIP);
    UserClose(u);
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void cDcCommands::PreProcessData(User *u, char *sData, const uint32_t &iLen, const bool &bCheck) {
    // Takes one complete command with its final '|'. The row of the user's login state counts it
    // and calls the handler, then returns; a command the row does not know breaks out of the
    // switch to GeneralTable, which counts it there. So a command is counted once, whichever way
    // it goes. Handlers write a NUL over the '|' for a while and put it back, so sData must be
    // writable, and it must end with a NUL after iLen bytes because report lines print it with %s.
    if (UsersChatForm != nullptr && UsersChatForm->CmdTrace()) {
        // A password never goes to the trace: $MyPass and the chat commands that carry one
        // show up to their keyword.
        const size_t szShown = dcshared::TraceCut(u, sData, iLen);
        AddToCommandTrace(UserReportName(u) + " > " +
                          (szShown < iLen ? string(sData, szShown) + " ...|" : string(sData, iLen)));
    }

    // With bCheck false a short command is not stopped here, so the prefix tests further down
    // compare the length themselves before they look at the bytes.
    if (iLen < 5 && bCheck) {
        SysLine("cDcCommands::PreProcessData2", "[SYS] Garbage DATA from %s (%s) -> %s", u->Nick, u->sIP, sData);
        UserClose(u);
        return;
    }

    const uint32_t &ui32Flags = u->ui32UserFlags;

    switch (u->ui8LoginState) {
        // Either command leads on to STATE_AWAIT_NICK, $Supports after its features are read and
        // $Key after the answer to the lock is accepted. Anything else goes to GeneralTable.
        case STATE_AWAIT_KEY:
            if (sData[0] == '$') {
                if (Starts(sData, iLen, "$Supports ")) {
                    ui32StatSupports++;
                    Supports(u, sData, iLen);
                    return;
                }
                if (Starts(sData, iLen, "$Key ")) {
                    ui32StatKey++;
                    Key(u, sData, iLen);
                    return;
                }
            }
            break;
        case STATE_AWAIT_NICK:
            if (sData[0] == '$') {
                if (IsGetNickList(sData, iLen)) {
                    ui32StatGetNickList++;
                    // The result is not needed: GetNickList answers false for pingers and for
                    // QuickList clients, so UF_LISTS_REQUESTED is not set from this state.
                    if ((ui32Flags & (UF_QUICKLIST | UF_PINGER)) != 0) {
                        GetNickList(u, sData, iLen, bCheck);
                    } else {
                        BadState(u, "$GetNickList");
                    }
                    return;
                }
                if (Starts(sData, iLen, "$Key ")) {
                    ui32StatKey++;
                    // A client that came here through $Supports may still send its $Key; it is
                    // counted and dropped. One that came here through $Key already has UF_GOT_KEY,
                    // so a second $Key makes Key() close it as a flood.
                    if ((ui32Flags & UF_GOT_SUPPORTS) == 0) {
                        Key(u, sData, iLen);
                    }
                    return;
                }
                if (Starts(sData, iLen, "$MyINFO $ALL ")) {
                    ui32StatMyINFO++;
                    if ((ui32Flags & UF_QUICKLIST) != 0) {
                        QuickListMyINFO(u, sData, iLen, bCheck);
                    } else {
                        BadState(u, "$MyINFO");
                    }
                    return;
                }
                if (Starts(sData, iLen, "$ValidateNick ")) {
                    ui32StatValidate++;
                    ValidateNick(u, sData, iLen);
                    return;
                }
            }
            break;
        case STATE_NICK_ACCEPTED:
            if (sData[0] == '$') {
                if (IsGetNickList(sData, iLen)) {
                    ui32StatGetNickList++;
                    if (GetNickList(u, sData, iLen, bCheck) && (u->ui32UserFlags & UF_QUICKLIST) == 0) {
                        // True from GetNickList means a request that passed the flood check and
                        // the scripts. It is only noted in a flag here; no list is put into the
                        // send buffer by this call.
                        u->ui32UserFlags |= UF_LISTS_REQUESTED;
                    }
                    return;
                }
                if (Starts(sData, iLen, "$MyINFO $ALL ")) {
                    ui32StatMyINFO++;
                    MyINFOKnownNick(u, sData, iLen, bCheck, "StateVerPassMyinfo");
                    return;
                }
                if (Starts(sData, iLen, "$MyPass ")) {
                    ui32StatMyPass++;
                    MyPass(u, sData, iLen);
                    return;
                }
                if (Starts(sData, iLen, "$Version ")) {
                    ui32StatVersion++;
                    Version(u, sData, iLen);
                    return;
                }
            }
            break;
        case STATE_VERSION_RECEIVED:
            if (sData[0] == '$') {
                if (IsGetNickList(sData, iLen)) {
                    ui32StatGetNickList++;
                    if (GetNickList(u, sData, iLen, bCheck)) {
                        u->ui32UserFlags |= UF_LISTS_REQUESTED;
                    }
                    return;
                }
                if (Starts(sData, iLen, "$MyINFO $ALL ")) {
                    ui32StatMyINFO++;
                    MyINFOKnownNick(u, sData, iLen, bCheck, "StateNickListMyinfo");
                    return;
                }
            }
            break;
        case STATE_LOGIN_COMPLETE:
        case STATE_AWAIT_SLOT:
            if (sData[0] == '$') {
                if (IsGetNickList(sData, iLen)) {
                    ui32StatGetNickList++;
                    if (GetNickList(u, sData, iLen, bCheck)) {
                        u->ui32UserFlags |= UF_LISTS_REQUESTED;
                    }
                    return;
                }
                if (Starts(sData, iLen, "$MyINFO $ALL ")) {
                    ui32StatMyINFO++;
                    MyINFOKnownNick(u, sData, iLen, bCheck, "State1LoopMyinfo");
                    return;
                }
                // Searches before the login completes count towards the flood limits only.
                if (Starts(sData, iLen, "$MultiSearch ")) {
                    ui32StatMultiSearch++;
                    CheckSearchFlood(u, sData, true, bCheck, iLen);
                    return;
                }
                if (Starts(sData, iLen, "$Search ")) {
                    ui32StatSearch++;
                    CheckSearchFlood(u, sData, false, bCheck, iLen);
                    return;
                }
            } else if (sData[0] == '<') {
                ui32StatChat++;
                // The result is ignored: before STATE_ONLINE a chat line is checked for flooding
                // and goes no further, as with the searches above.
                ChatDeflood(u, sData, iLen, bCheck);
                return;
            }
            break;
        case STATE_ONLINE:
            if (sData[0] == '$') {
                // The letter after the '$' picks a small group, so a command is compared with a
                // few prefixes instead of the whole set. A command missing from its group still
                // reaches GeneralTable: "$Key ..." from an online user finds only $Kick under 'K',
                // is then counted as $Key and closes the user as bad state.
                switch (sData[1]) {
                    case 'C':
                        if (Starts(sData, iLen, "$ConnectToMe ")) {
                            ui32StatCTM++;
                            ConnectToMe(u, sData, iLen, bCheck, false);
                            return;
                        }
                        if (Starts(sData, iLen, "$Close ")) {
                            ui32StatClose++;
                            Close(u, sData, iLen);
                            return;
                        }
                        break;
                    case 'G':
                        if (IsGetNickList(sData, iLen)) {
                            ui32StatGetNickList++;
                            if (GetNickList(u, sData, iLen, bCheck)) {
                                u->ui32UserFlags |= UF_LISTS_REQUESTED;
                            }
                            return;
                        }
                        if (Starts(sData, iLen, "$GetINFO ")) {
                            ui32StatGetInfo++;
                            GetINFO(u, sData, iLen);
                            return;
                        }
                        break;
                    case 'M':
                        if (Starts(sData, iLen, "$MyINFO $ALL ")) {
                            ui32StatMyINFO++;
                            MyINFOKnownNick(u, sData, iLen, bCheck, "StateAddedMyinfo");
                            return;
                        }
                        if (Starts(sData, iLen, "$MultiSearch ")) {
                            ui32StatMultiSearch++;
                            // The flood check comes first and decides alone whether the search
                            // runs; the statistics count the command even when it is refused.
                            if (CheckSearchFlood(u, sData, true, bCheck, iLen)) {
                                Search(u, sData, true, bCheck, iLen);
                            }
                            return;
                        }
                        if (Starts(sData, iLen, "$MultiConnectToMe ")) {
                            ui32StatMultiCTM++;
                            ConnectToMe(u, sData, iLen, bCheck, true);
                            return;
                        }
                        break;
                    case 'O':
                        if (Starts(sData, iLen, "$OpForceMove $Who:")) {
                            ui32StatOpForceMove++;
                            OpForceMove(u, sData, iLen);
                            return;
                        }
                        break;
                    case 'R':
                        if (Starts(sData, iLen, "$RevConnectToMe ")) {
                            ui32StatRevCTM++;
                            RevConnectToMe(u, sData, iLen, bCheck);
                            return;
                        }
                        break;
                    case 'S':
                        if (Starts(sData, iLen, "$Search ")) {
                            ui32StatSearch++;
                            if (CheckSearchFlood(u, sData, false, bCheck, iLen)) {
                                Search(u, sData, false, bCheck, iLen);
                            }
                            return;
                        }
                        if (Starts(sData, iLen, "$SR ")) {
                            ui32StatSR++;
                            SR(u, sData, bCheck, iLen);
                            return;
                        }
                        break;
                    case 'T':
                        if (Starts(sData, iLen, "$To: ")) {
                            ui32StatTo++;
                            To(u, sData, iLen, bCheck);
                            return;
                        }
                        break;
                    case 'K':
                        if (Starts(sData, iLen, "$Kick ")) {
                            ui32StatKick++;
                            Kick(u, sData, iLen);
                            return;
                        }
                        break;
                    default:
                        break;
                }
            } else if (sData[0] == '<') {
                ui32StatChat++;
                if (ChatDeflood(u, sData, iLen, bCheck)) {
                    Chat(u, sData, iLen, bCheck);
                }
                return;
            }
            break;
        // These states have no commands of their own. All goes to GeneralTable, where $BotINFO
        // still reaches its handler and a known command closes the user as bad state.
        case STATE_NEW:
        case STATE_LISTS_PENDING:
            break;
        default:
            // Closing or dead: nothing more is taken from this user.
            return;
    }

    GeneralTable(u, sData, iLen);
}

namespace {

// The commands that only some login states take. Any other state counts them and refuses them
// as "bad state"; the word is what the refusal names.
struct RefusedCommand {
    const char *sPrefix;
    // Length without the closing NUL, so that memcmp compares just the visible characters and the
    // blank.
    uint32_t ui32PrefixLen;
    // A pointer to the counter member, not to a counter: the loop in GeneralTable applies it to
    // its own object, and one loop serves all the statistics.
    uint32_t cDcCommands::*pStat;
    const char *sWord;
};

// sizeof gives the text's length only for a string literal; a char pointer passed here would yield
// the pointer's size and a wrong prefix length.
#define REFUSED(prefix, stat, word) {prefix, sizeof(prefix) - 1, &cDcCommands::stat, word}
// No prefix here is the beginning of another, because each ends in a blank or a ':', so the order
// of the rows does not matter. A new command that some states take needs a row here as well;
// without it, it would be treated as unknown in the other states and offered to the scripts as
// such.
const RefusedCommand RefusedCommands[] = {
    REFUSED("$ConnectToMe ", ui32StatCTM, "$ConnectToMe"),
    REFUSED("$Close ", ui32StatClose, "$Close"),
    REFUSED("$GetINFO ", ui32StatGetInfo, "$GetINFO"),
    REFUSED("$Key ", ui32StatKey, "$Key"),
    REFUSED("$Kick ", ui32StatKick, "$Kick"),
    REFUSED("$MultiConnectToMe ", ui32StatMultiCTM, "$MultiConnectToMe"),
    REFUSED("$MultiSearch ", ui32StatMultiSearch, "$MultiSearch"),
    REFUSED("$MyINFO $ALL ", ui32StatMyINFO, "$MyINFO"),
    REFUSED("$MyPass ", ui32StatMyPass, "$MyPass"),
    REFUSED("$OpForceMove $Who:", ui32StatOpForceMove, "$OpForceMove"),
    REFUSED("$RevConnectToMe ", ui32StatRevCTM, "$RevConnectToMe"),
    REFUSED("$SR ", ui32StatSR, "$SR"),
    REFUSED("$Search ", ui32StatSearch, "$Search"),
    REFUSED("$Supports ", ui32StatSupports, "$Supports"),
    REFUSED("$To: ", ui32StatTo, "$To"),
    REFUSED("$ValidateNick ", ui32StatValidate, "$ValidateNick"),
    REFUSED("$Version ", ui32StatVersion, "$Version"),
};
#undef REFUSED

}  // namespace

// What the login state's own rows did not take.
void cDcCommands::GeneralTable(User *u, char *sData, const uint32_t &iLen) {
    // The rows of STATE_LOGIN_COMPLETE, STATE_AWAIT_SLOT and STATE_ONLINE take each line that
    // begins with '<', so a chat line arriving here comes from an earlier state.
    if (sData[0] == '<') {
        ui32StatChat++;
        BadState(u, "Chat");
        return;
    }
    if (sData[0] != '$') {
        ui32StatUnknown++;
        Unknown(u, sData, iLen);
        return;
    }
    // $BotINFO is taken in every state; its handler decides what a state allows.
    if (Starts(sData, iLen, "$BotINFO")) {
        // The prefix has no blank at its end, so a bare "$BotINFO|" reaches the handler as well as
        // "$BotINFO text|".
        ui32StatBotINFO++;
        BotINFO(u, sData, iLen);
        return;
    }
    if (IsGetNickList(sData, iLen)) {
        ui32StatGetNickList++;
        BadState(u, "$GetNickList");
        return;
    }
    for (const RefusedCommand &c : RefusedCommands) {
        if (iLen >= c.ui32PrefixLen && memcmp(sData, c.sPrefix, c.ui32PrefixLen) == 0) {
            (this->*c.pStat)++;
            BadState(u, c.sWord);
            return;
        }
    }

    ui32StatUnknown++;
    Unknown(u, sData, iLen);
}

// Login rule of states 3 and 4: an accepted MyINFO completes the login data, unless a password
// is still awaited or the user is a pinger.
void cDcCommands::LoginRule(User *u, const bool &bMyINFOAccepted) {
    if (!bMyINFOAccepted || IsClosed(u)) {
        return;
    }
    // A Password still held in the login data means that the answer to $GetPass is outstanding.
    // The state then stays as it is, although the MyINFO is already stored.
    if (u->uLogInOut != nullptr && u->uLogInOut->Password != nullptr) {
        return;
    }
    // A pinger does not go through the rest of the login: GetNickList fills its send buffer
    // directly, and it is closed once it has had both the lists and the $BotINFO answer.
    if ((u->ui32UserFlags & UF_PINGER) != 0) {
        return;
    }
    u->ui8LoginState = STATE_LOGIN_COMPLETE;
}

void cDcCommands::MyINFOKnownNick(User *u, char *sData, const uint32_t &iLen, const bool &bCheck,
                                  const char *sSite) {
    // Runs first because it also checks the minimum length, which the nick comparison and the
    // subtractions in MyINFO rely on.
    if (!MyINFODeflood(u, sData, iLen, bCheck)) {
        return;
    }

    // The text after "$MyINFO $ALL " must name the user's own nick, then a blank.
    if (iLen < 14 + u->ui32NickLen || memcmp(sData + 13, u->Nick, u->ui32NickLen) != 0 ||
        sData[13 + u->ui32NickLen] != ' ') {
        // For the nick "Bob" bytes 13 to 15 must be "Bob" and byte 16 a blank. "$MyINFO $ALL Bobby
        // ..." matches the three letters but has a 'b' at byte 16, so the blank is what keeps a
        // longer nick from passing as its own beginning.
        if (QuotedLine(u, iLen, sSite, "cDcCommands::PreProcessData3",
                       "[SYS] Nick spoofing in myinfo (%s) from %s (%s) - user closed.", sData, u->Nick,
                       u->sIP)) {
            UserClose(u);
        }
        return;
    }

    // Read before MyINFO, which runs script callbacks and may close the user; what follows depends
    // on the state in which the command arrived.
    const uint8_t ui8State = u->ui8LoginState;
    const bool bAccepted = MyINFO(u, sData, iLen);
    if (ui8State == STATE_NICK_ACCEPTED || ui8State == STATE_VERSION_RECEIVED) {
        LoginRule(u, bAccepted);
    } else if (ui8State == STATE_ONLINE && bAccepted) {
        // Only marks the change. ProcessCmds clears the flag and announces the newest text, so
        // several MyINFOs taken before it runs lead to one announcement.
        u->ui32UserFlags |= UF_MYINFO_CHANGED;
    }
}

// A QuickList client skips $ValidateNick: its first MyINFO carries the nick to validate.
void cDcCommands::QuickListMyINFO(User *u, char *sData, const uint32_t &iLen, const bool &bCheck) {
    if (!MyINFODeflood(u, sData, iLen, bCheck)) {
        return;
    }

    char *sNick = sData + 13;
    // MyINFODeflood has made sure of at least 22 bytes, so iLen - 13 cannot wrap around. The blank
    // after the nick ends it: in "$MyINFO $ALL Bob ..." the search starts at the 'B' and stops at
    // byte 16.
    char *sBlank = (char *)memchr(sNick, ' ', iLen - 13);
    // Two blanks after "$ALL" put sBlank on sNick itself, which is a nick of length 0.
    if (sBlank == nullptr || sBlank == sNick) {  // no nick, as $ValidateNick refuses it too
        if (QuotedLine(u, iLen, "StateValidateMyinfo", "cDcCommands::PreProcessData4",
                       "[SYS] Attempt to validate empty nick (QuickList -> %s) from %s (%s) - user closed.",
                       sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return;
    }

    *sBlank = '\0';
    // ValidateUserNick gets the nick as text with a closing NUL, cut out of the command in place.
    // The blank is put back whatever the answer, because MyINFO needs the whole command again.
    const bool bValid = ValidateUserNick(u, sNick, (uint32_t)(sBlank - sNick), false);
    *sBlank = ' ';
    if (!bValid) {
        return;
    }

    // MyINFO has to come after the nick is accepted, since it skips the nick by the length stored
    // in the user. When it accepts the text and no password is awaited, one command takes a client
    // that is no pinger to STATE_LOGIN_COMPLETE.
    LoginRule(u, MyINFO(u, sData, iLen));
}

// ---------------------------------------------------------------------------------------------
// Handshake

void cDcCommands::Supports(User *u, char *sData, const uint32_t &iLen) {
    if ((u->ui32UserFlags & UF_GOT_SUPPORTS) != 0) {
        SysLine("cDcCommands::Supports1", "[SYS] $Supports flood from %s (%s) - user closed.", u->Nick, u->sIP);
        UserClose(u);
        return;
    }
    u->ui32UserFlags |= UF_GOT_SUPPORTS;

    // Ten bytes are "$Supports ", one is the '|', so 13 asks for at least two characters of
    // features.
    if (iLen < 13) {
        SysLine("cDcCommands::Supports2", "[SYS] Bad $Supports (%s) from %s (%s) - user closed.", sData, u->Nick,
                u->sIP);
        UserClose(u);
        return;
    }

    // The scripts' answer is not used: they see the command but cannot keep the features from
    // being read, short of closing the user.
    Arrival(u, sData, SUPPORTS_ARRIVAL, iLen);
    if (IsClosed(u)) {
        return;
    }

    // Features are separated by single blanks; the last one ends before the '|'. A blank left at
    // the very end (as many clients send) ends nothing.
    const char *sEnd = sData + iLen - 1;
    const char *sToken = sData + 10;
    // "$Supports NoHello ZPipe |" is 25 bytes long, so sEnd is at byte 24. The tokens are bytes 10
    // to 16 and 18 to 22; after the second one sToken is 24 and the loop ends. Two blanks in a row
    // would give a token of length 0 and close the user. Without a last blank sToken ends one past
    // sEnd, which stops the loop too.
    while (sToken < sEnd) {
        const char *sStop = (const char *)memchr(sToken, ' ', (size_t)(sEnd - sToken));
        if (sStop == nullptr) {
            sStop = sEnd;
        }
        const size_t szTokenLen = (size_t)(sStop - sToken);
        if (szTokenLen == 0) {
            SysLine("cDcCommands::Supports3", "[SYS] Bad $Supports from %s (%s) - user closed.", u->Nick, u->sIP);
            UserClose(u);
            return;
        }

        // Choosing by length first makes each comparison exact and keeps memcmp inside the token:
        // "NoHelloX" has 8 characters and matches nothing. Unknown features are passed over
        // without a report.
        switch (szTokenLen) {
            case 5:
                // The flag is tested so that a client naming both ZPipe and ZPipe0 is counted once
                // in the statistics.
                if (memcmp(sToken, "ZPipe", 5) == 0 && (u->ui32UserFlags & UF_ZPIPE) == 0) {
                    u->ui32UserFlags |= UF_ZPIPE;
                    ui32StatZPipe++;
                }
                break;
            case 6:
                if (memcmp(sToken, "ZPipe0", 6) == 0 && (u->ui32UserFlags & UF_ZPIPE) == 0) {
                    u->ui32UserFlags |= UF_ZPIPE;
                    ui32StatZPipe++;
                }
                break;
            case 7:
                if (memcmp(sToken, "BotINFO", 7) == 0) {
                    // On false the user has already been closed, so the rest of the features, the
                    // change of state and the reply are all skipped.
                    if ((u->ui32UserFlags & UF_PINGER) == 0 && !PingerSupports(u)) {
                        return;
                    }
                } else if (memcmp(sToken, "NoHello", 7) == 0) {
                    u->ui32UserFlags |= UF_NOHELLO;
                } else if (memcmp(sToken, "UserIP2", 7) == 0) {
                    u->ui32UserFlags |= UF_USERIP2;
                }
                break;
            case 9:
                if (memcmp(sToken, "NoGetINFO", 9) == 0) {
                    u->ui32UserFlags |= UF_NOGETINFO;
                } else if (memcmp(sToken, "QuickList", 9) == 0 && (u->ui32UserFlags & UF_QUICKLIST) == 0) {
                    // QuickList brings NoHello with it, so code that asks for UF_NOHELLO need not
                    // ask for QuickList as well. SendSupportsReply therefore has to test QuickList
                    // first.
                    u->ui32UserFlags |= UF_QUICKLIST | UF_NOHELLO;
                }
                break;
            case 11:
                if (memcmp(sToken, "UserCommand", 11) == 0) {
                    u->ui32UserFlags |= UF_USERCOMMAND;
                }
                break;
            default:
                break;
        }

        sToken = sStop + 1;
    }

    u->ui8LoginState = STATE_AWAIT_NICK;
    // The reply is queued and not sent here. It carries no text because SendSupportsReply builds
    // it from the user's flags when ProcessCmds gets to it.
    UserAddPrcsdCmd(u, PRCSD_SUPPORTS, sNoText, 0, nullptr);
}

// The BotINFO feature of a hub-list pinger. False when the pinger was refused and closed.
bool cDcCommands::PingerSupports(User *u) {
    if (SettingManager->bBools[SETBOOL_DontAllowPingers]) {
        int iRet = snprintf(msg, sizeof(msg), "<%s> %s.|", HubSec(),
                            LanguageManager->sTexts[LAN_SorryThisHubNotAllowPingerChecking]);
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::Supports4")) {
            // Sent at once instead of queued, because the user is closed in the next step.
            UserSendNow(u, msg, (size_t)iRet);
        }
        UserClose(u);
        return false;
    }

    // A pinger is accepted only while this setting is on; it then gets UF_PINGER, which
    // GetNickList, BotINFO and LoginRule go by, and the welcome text if there is one. With the
    // setting off it gets the refusal below and is closed.
    if (SettingManager->bBools[SETBOOL_CheckIpInCommands]) {
        u->ui32UserFlags |= UF_PINGER;
        const size_t szLen = GetWlcmMsg(msg);
        if (szLen != 0) {
            UserQueueData(u, msg, szLen);
        }
        return true;
    }

    int iRet = snprintf(msg, sizeof(msg),
                        "<%s> Sorry, this hub banned yourself from hublist because allow CTM exploit.|", HubSec());
    if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::Supports5")) {
        UserSendNow(u, msg, (size_t)iRet);
    }
    UserClose(u);
    return false;
}

void cDcCommands::Key(User *u, char *sData, const uint32_t &iLen) {
    if ((u->ui32UserFlags & UF_GOT_KEY) != 0) {
        SysLine("cDcCommands::Key1", "[SYS] $Key flood from %s (%s) - user closed.", u->Nick, u->sIP);
        UserClose(u);
        return;
    }
    u->ui32UserFlags |= UF_GOT_KEY;

    // With "/nokeycheck" any answer to the lock is taken as the right one.
    sData[iLen - 1] = '\0';
    // Five bytes of prefix and the '|' make 6. A user without a stored lock falls through to the
    // refusal, even when bNoKeyCheckSwitch is set. The final '|' is a NUL at this point, as strcmp
    // needs it.
    if (iLen >= 6 && u->uLogInOut != nullptr && u->uLogInOut->sLockUsrConn != nullptr) {
        const char *sKey = bNoKeyCheckSwitch ? nullptr : ComputeKeyFromLock(u->uLogInOut->sLockUsrConn);
        if (bNoKeyCheckSwitch || (sKey != nullptr && strcmp(sKey, sData + 5) == 0)) {
            // The '|' goes back before the scripts see the command, so they get it as it arrived.
            sData[iLen - 1] = '|';
            Arrival(u, sData, KEY_ARRIVAL, iLen);
            // The scripts may have closed the user; setting a login state then would overwrite the
            // closed one.
            if (!IsClosed(u)) {
                u->ui8LoginState = STATE_AWAIT_NICK;
            }
            return;
        }
    }

    // The quote is made while the NUL still stands in place of the '|', so the line shows the key
    // without it.
    const bool bSent = QuotedLine(u, iLen, "Key", "cDcCommands::Key2",
                                  "[SYS] Bad $Key (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP);
    sData[iLen - 1] = '|';
    if (bSent) {
        UserClose(u);
    }
}

void cDcCommands::ValidateNick(User *u, char *sData, const uint32_t &iLen) {
    // A QuickList client has its nick validated from its first MyINFO, so this command contradicts
    // the features it announced.
    if ((u->ui32UserFlags & UF_QUICKLIST) != 0) {
        SysLine("cDcCommands::ValidateNick1", "[SYS] $ValidateNick with QuickList support from %s (%s) - user closed.",
                u->Nick, u->sIP);
        UserClose(u);
        return;
    }
    if ((u->ui32UserFlags & UF_GOT_VALIDATENICK) != 0) {
        SysLine("cDcCommands::ValidateNick2", "[SYS] ValidateNick flood from %s (%s) - user closed.", u->Nick, u->sIP);
        UserClose(u);
        return;
    }
    u->ui32UserFlags |= UF_GOT_VALIDATENICK;

    // "$ValidateNick " is 14 bytes and the '|' one more, so 15 means an empty nick. For
    // "$ValidateNick Bob|" iLen is 18 and the nick's length below is 18 - 15 = 3.
    if (iLen <= 15) {
        SysLine("cDcCommands::ValidateNick3", "[SYS] Attempt to Validate empty nick (%s) from %s (%s) - user closed.",
                sData, u->Nick, u->sIP);
        UserClose(u);
        return;
    }

    sData[iLen - 1] = '\0';
    const bool bAccepted = ValidateUserNick(u, sData + 14, iLen - 15, true);
    sData[iLen - 1] = '|';
    // The scripts get this arrival only for an accepted nick, and with the '|' already restored.
    if (bAccepted) {
        Arrival(u, sData, VALIDATENICK_ARRIVAL, iLen);
    }
}

void cDcCommands::Version(User *u, char *sData, const uint32_t &iLen) {
    if ((u->ui32UserFlags & (UF_GOT_VERSION | UF_QUICKLIST)) != 0) {
        SysLine("cDcCommands::Version1", "[SYS] Bad $Version from %s (%s) - user closed.", u->Nick, u->sIP);
        UserClose(u);
        return;
    }
    u->ui32UserFlags |= UF_GOT_VERSION;

    // Nine bytes of prefix and the '|' make 10, which leaves no version text.
    if (iLen <= 10) {
        SysLine("cDcCommands::Version2", "[SYS] Bad $Version (%s) from %s (%s) - user closed.", sData, u->Nick,
                u->sIP);
        UserClose(u);
        return;
    }

    // The state moves before the scripts run, so they already see the new one; Supports and Key
    // move it after their scripts.
    u->ui8LoginState = STATE_VERSION_RECEIVED;
    Arrival(u, sData, VERSION_ARRIVAL, iLen);
    if (IsClosed(u)) {
        return;
    }

    sData[iLen - 1] = '\0';
    // The version is handed over without prefix and '|': "$Version 1,0091|" gives "1,0091". It is
    // set only after the scripts have seen the command and left the user open.
    UserSetVersion(u, sData + 9);
    sData[iLen - 1] = '|';
}

// One cached list into a pinger's send buffer: its zlib copy for a ZPipe pinger when one exists
// or can be made, else the plain text.
void cDcCommands::PutListToPinger(User *u, char *sList, const uint32_t &ui32Len, char *&sZList,
                                  uint32_t &ui32ZLen, uint32_t &ui32ZSize, const uint32_t &ui32Step) {
    if (sList == nullptr || ui32Len == 0) {
        return;
    }
    if ((u->ui32UserFlags & UF_ZPIPE) != 0 && ZlibUtility != nullptr) {
        // A length of 0 means there is no compressed copy yet. The reference parameters write a
        // new copy back into the caller's fields, so the next pinger gets it without compressing
        // again. Whoever changes the plain list must set the length to 0, or pingers would be sent
        // the old content.
        if (ui32ZLen == 0) {
            sZList = ZlibUtility->CreateZPipe(sList, ui32Len, sZList, ui32ZLen, ui32ZSize, ui32Step);
            if (ui32ZLen != 0) {
                // A list of 10000 bytes packed into 2500 adds 7500. This is counted when the copy
                // is made; sending it again adds nothing here.
                ui64ZlibSavedBytes += ui32Len - ui32ZLen;
            }
        }
        if (ui32ZLen != 0) {
            UserPutInSendBuf(u, sZList, ui32ZLen);
            return;
        }
    }
    // Reached without ZPipe support, or when CreateZPipe left the length at 0; the pinger then
    // gets the plain text.
    UserPutInSendBuf(u, sList, ui32Len);
}

// True tells the caller to note that the lists were requested. False covers the rest: a closed
// user, a pinger served on the spot, a flood, a request taken by a script, and a QuickList client.
bool cDcCommands::GetNickList(User *u, char *sData, const uint32_t &iLen, const bool &bCheck) {
    // Both bits must be set: a second request closes a QuickList client at once, while an ordinary
    // client may ask again within the flood limits checked further down.
    if ((u->ui32UserFlags & (UF_QUICKLIST | UF_GOT_GETNICKLIST)) == (UF_QUICKLIST | UF_GOT_GETNICKLIST)) {
        SysLine("cDcCommands::GetNickList2", "[SYS] Bad $GetNickList request %s (%s) - user closed.", u->Nick,
                u->sIP);
        UserClose(u);
        return false;
    }

    if ((u->ui32UserFlags & UF_PINGER) != 0) {
        if ((u->ui32UserFlags & UF_GOT_GETNICKLIST) != 0) {
            SysLine("cDcCommands::GetNickList3", "[SYS] $GetNickList flood from pinger %s (%s) - user closed.", u->Nick,
                    u->sIP);
            UserClose(u);
            return false;
        }

        // A pinger gets the lists at once and is then done with the hub.
        u->ui32UserFlags |= UF_LISTS_IN_SENDBUF;
        // A pinger that announced NoHello goes without the plain nick list and gets its users from
        // the MyINFO list alone.
        if ((u->ui32UserFlags & UF_NOHELLO) == 0) {
            PutListToPinger(u, colUsers->nickList, colUsers->ui32NickListLen, colUsers->sZNickList,
                            colUsers->ui32ZNickListLen, colUsers->ui32ZNickListSize, 16384);
        }
        if (SettingManager->ui8FullMyINFOOption == 2) {
            PutListToPinger(u, colUsers->myInfos, colUsers->ui32MyInfosLen, colUsers->sZMyInfos,
                            colUsers->ui32ZMyInfosLen, colUsers->ui32ZMyInfosSize, 131072);
        } else {
            PutListToPinger(u, colUsers->myInfosTag, colUsers->ui32MyInfosTagLen, colUsers->sZMyInfosTag,
                            colUsers->ui32ZMyInfosTagLen, colUsers->ui32ZMyInfosTagSize, 131072);
        }
        if (colUsers->ui32OpListLen > 9) {
            PutListToPinger(u, colUsers->opList, colUsers->ui32OpListLen, colUsers->sZOpList,
                            colUsers->ui32ZOpListLen, colUsers->ui32ZOpListSize, 16384);
        }
        // The lists were only collected in the send buffer so far; this sends them together.
        if (u->ui32SendBufDataLen != 0) {
            UserTry2Send(u);
        }
        u->ui32UserFlags |= UF_GOT_GETNICKLIST;

        if (SettingManager->bBools[SETBOOL_ReportPingers]) {
            ReportPinger(u);
        }

        // The lists and the $BotINFO answer may be asked for in either order. The one that comes
        // second finds the other's flag and closes the pinger; BotINFO has the matching test.
        if ((u->ui32UserFlags & UF_GOT_BOTINFO) != 0) {
            UserClose(u);
        }
        return false;
    }

    u->ui32UserFlags |= UF_GOT_GETNICKLIST;

    const int16_t *pShorts = SettingManager->iShorts;
    // The right and the zero action are tested first, so for such users and settings the counter
    // is not touched. The time setting is multiplied by 60 for the check: 5 becomes 300.
    if (bCheck && pShorts[SETSHORT_GetNickListAction] != 0 && !HasRight(u, ProfileManager::bNoDefloodGetNickList) &&
        DeFloodCheckRate(u, DEFLOOD_GETNICKLIST, pShorts[SETSHORT_GetNickListAction], u->ui16GetNickLists,
                         u->ui64GetNickListsTick, pShorts[SETSHORT_GetNickListMessages],
                         (uint32_t)pShorts[SETSHORT_GetNickListTime] * 60)) {
        return false;
    }

    // True from the scripts means they dealt with the request themselves, so it is not noted as
    // one for the hub.
    if (Arrival(u, sData, GETNICKLIST_ARRIVAL, iLen) || IsClosed(u)) {
        return false;
    }
    return (u->ui32UserFlags & UF_QUICKLIST) == 0;
}

void cDcCommands::ReportPinger(User *u) {
    const char *sPingerFromIP = LanguageManager->sTexts[LAN_PingerFromIP];
    const char *sWithNick = LanguageManager->sTexts[LAN_WithNick];
    const char *sDetected = LanguageManager->sTexts[LAN_DetectedLwr];

    // Operators are told either by private message or by a chat line, as the setting says. In both
    // cases the UDP listeners get the chat form.
    if (SettingManager->bBools[SETBOOL_SendStatusMessagesAsPm]) {
        int iRet = snprintf(msg, sizeof(msg), "%s $<%s> *** %s: %s %s: %s %s.|", HubSec(), HubSec(), sPingerFromIP,
                            u->sIP, sWithNick, u->Nick, sDetected);
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::GetNickList4")) {
            QueueDataItem *pItem = globalQ->CreateQueueDataItem(msg, (uint32_t)iRet, queue::PM2OPS, 0, nullptr);
            if (pItem != nullptr) {
                globalQ->AppendSingleItem(pItem);
            }
        }
        // SysLine writes into msg again, so it must come after the queue item is made from msg.
        SysLine("cDcCommands::GetNickList5", "<%s> *** Pinger from IP: %s with nick: %s detected.|", HubSec(), u->sIP,
                u->Nick);
        return;
    }

    int iRet = snprintf(msg, sizeof(msg), "<%s> *** %s: %s %s: %s %s.|", HubSec(), sPingerFromIP, u->sIP, sWithNick,
                        u->Nick, sDetected);
    if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::GetNickList6")) {
        if (UdpDebug != nullptr) {
            UdpDebug->Broadcast(msg, (size_t)iRet);
        }
        globalQ->OPStore(msg, (size_t)iRet);
    }
}

// ---------------------------------------------------------------------------------------------
// MyINFO

bool cDcCommands::MyINFODeflood(User *u, char *sData, const uint32_t &iLen, const bool &bCheck) {
    // A nick of 3 characters needs 25 bytes. Since iLen is then at least 22 more than the nick's
    // length, MyINFO can subtract 14 and that length without wrapping around.
    if (iLen < u->ui32NickLen + 22) {
        if (QuotedLine(u, iLen, "MyINFODeflood", "cDcCommands::MyINFODeflood1",
                       "[SYS] Bad $MyINFO (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return false;
    }

    const int16_t *pShorts = SettingManager->iShorts;
    // Two limits with their own counters, times and actions, each switched off by an action of 0.
    // When the first one trips, the method returns and the second does not count this command.
    if (bCheck && !HasRight(u, ProfileManager::bNoDefloodNMyINFO)) {
        if (pShorts[SETSHORT_MyINFOAction] != 0 &&
            DeFloodCheckRate(u, DEFLOOD_MYINFO, pShorts[SETSHORT_MyINFOAction], u->ui16MyINFOs, u->ui64MyINFOsTick,
                             pShorts[SETSHORT_MyINFOMessages], (uint32_t)pShorts[SETSHORT_MyINFOTime])) {
            return false;
        }
        if (pShorts[SETSHORT_MyINFOAction2] != 0 &&
            DeFloodCheckRate(u, DEFLOOD_MYINFO, pShorts[SETSHORT_MyINFOAction2], u->ui16MyINFOs2, u->ui64MyINFOsTick2,
                             pShorts[SETSHORT_MyINFOMessages2], (uint32_t)pShorts[SETSHORT_MyINFOTime2])) {
            return false;
        }
    }

    // Checked after the flood limits, so an oversized MyINFO still counts towards them. The user
    // is told the reason before being closed.
    if (iLen > (uint32_t)pShorts[SETSHORT_MaxMyINFOLen]) {
        int iRet = snprintf(msg, sizeof(msg), "<%s> %s!|", HubSec(), LanguageManager->sTexts[LAN_MyINFOTooLong]);
        if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::MyINFODeflood3")) {
            UserQueueData(u, msg, (size_t)iRet);
        }
        if (QuotedLine(u, iLen, "MyINFODeflood", "cDcCommands::MyINFODeflood4",
                       "[SYS] Bad $MyINFO (%s) from %s (%s) - user closed.", sData, u->Nick, u->sIP)) {
            UserClose(u);
        }
        return false;
    }

    return true;
}

// Stores a new MyINFO and answers true only when the text is new, stored, within the limits and
// the user is still open after the scripts. The callers use that answer to complete the login or
// to mark the change for announcement, so an unchanged text leads to neither.
bool cDcCommands::MyINFO(User *u, char *sData, const uint32_t &iLen) {
    if (u->MyInfoTag != nullptr) {
        // Same text after the prefix, the nick and its blank: nothing to store or announce.
        const uint32_t ui32Skip = 14 + u->ui32NickLen;
        // Equal lengths are tested first, so the comparison stays inside both texts. For a nick of
        // 3 characters it starts at byte 17; the part before that was checked by the callers.
        if (u->ui32MyInfoTagLen == iLen && memcmp(u->MyInfoTag + ui32Skip, sData + ui32Skip, iLen - ui32Skip) == 0) {
            return false;
        }

        // Keep the copy the others see until the change is broadcast.
        if (SettingManager->ui8FullMyINFOOption != 0 && (u->ui32UserFlags & UF_MYINFO_CHANGED) == 0) {
            // Reached only when no change is waiting to be announced. If a user goes from text A
            // to B and back to A before ProcessCmds runs, the second change leaves the copy of A
            // alone, and SameAsOld then finds that the others already have this text.
            FreeMyInfoOld(u, "cDcCommands::MyINFO");
            if (u->MyInfo != nullptr) {
                u->MyInfoOld = (char *)platform::hHubHeap.Alloc(u->ui32MyInfoLen + 1);
                // The new text is not stored either, so the user keeps the MyINFO he had.
                if (u->MyInfoOld == nullptr) {
                    dcshared::ReportAllocFor(u, static_cast<size_t>(u->ui32MyInfoLen) + 1, "MyINFO");
                    return false;
                }
                memcpy(u->MyInfoOld, u->MyInfo, u->ui32MyInfoLen);
                u->MyInfoOld[u->ui32MyInfoLen] = '\0';
                u->ui32MyInfoOldLen = u->ui32MyInfoLen;
            }
        }
    }

    UserSetMyInfoTag(u, sData, iLen);
    if (IsClosed(u)) {
        return false;
    }

    // UserCheckLimits is given only the user, so the new text has to be stored before it can be
    // judged. When it fails, the stored text is cleared again before the close.
    if (!UserCheckLimits(u)) {
        UserClearMyINFOTag(u);
        UserClose(u);
        return false;
    }

    // The text is already stored and the answer is ignored; a script can stop it from counting as
    // accepted only by closing the user.
    Arrival(u, sData, MYINFO_ARRIVAL, iLen);
    return !IsClosed(u);
}

void cDcCommands::FreeMyInfoOld(User *u, const char *sMethod) {
    if (u->MyInfoOld != nullptr) {
        if (!platform::hHubHeap.Free(u->MyInfoOld)) {
            ReportFreeFailure("curUser->MyInfoOld", sMethod, 0, HubHeapValidation());
        }
        // Cleared together with the length, so a second call does nothing and SameAsOld sees that
        // there is no copy.
        u->MyInfoOld = nullptr;
        u->ui32MyInfoOldLen = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Deferred replies

void cDcCommands::ProcessCmds(User *u) {
    // The list is taken off the user before the first entry is handled. A handler that queues
    // another reply then starts a new list, which waits for the next call, instead of changing the
    // one being walked.
    QueuedCmd *cur = u->cmdStrt;
    u->cmdStrt = nullptr;
    u->cmdEnd = nullptr;

    while (cur != nullptr) {
        QueuedCmd *next = cur->next;
        // Tested for each entry, because a chat command run from an earlier one may close the
        // user. The remaining entries are then freed without being carried out.
        if (!IsClosed(u)) {
            switch (cur->cType) {
                case PRCSD_SUPPORTS:
                    SendSupportsReply(u);
                    break;
                case PRCSD_HELLO: {
                    int iRet = snprintf(msg, sizeof(msg), "$Hello %s|", u->Nick);
                    if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::ProcessCmds1")) {
                        UserQueueData(u, msg, (size_t)iRet);
                    }
                    break;
                }
                case PRCSD_GETPASS:
                    UserQueueData(u, "$GetPass|", 9);
                    break;
                case PRCSD_CHAT:
                    if (cur->sCommand != nullptr) {
                        DeferredChat(u, cur->sCommand, cur->iLen);
                    }
                    break;
                case PRCSD_TO_OPS:
                    if (cur->sCommand != nullptr) {
                        QueueDataItem *pItem =
                            globalQ->CreateQueueDataItem(cur->sCommand, cur->iLen, queue::OPCHAT, 0, u);
                        if (pItem != nullptr) {
                            globalQ->AppendSingleItem(pItem);
                        }
                    }
                    break;
                default:
                    break;
            }
        }
        // This method owns the entries it took over: the text goes back to hHubHeap and so must
        // come from that heap, the entry itself was made with new.
        if (cur->sCommand != nullptr && !platform::hHubHeap.Free(cur->sCommand)) {
            ReportFreeFailure("cur->sCommand", "cDcCommands::ProcessCmds", 0, HubHeapValidation());
        }
        delete cur;
        cur = next;
    }

    if ((u->ui32UserFlags & UF_MYINFO_CHANGED) != 0 && !IsClosed(u)) {
        // Comes after the queued replies. The flag is cleared first, so that a change marked
        // during the broadcast is kept for the next call.
        u->ui32UserFlags &= ~UF_MYINFO_CHANGED;
        MyINFOBroadcast(u);
    }
}

void cDcCommands::SendSupportsReply(User *u) {
    // The longest reply, "$Supports QuickList BotINFO HubINFO|", has 9 + 10 + 16 + 1 = 36 bytes
    // and a NUL. A new feature must be added with its own length and has to fit in the rest.
    char sReply[64];
    size_t szLen = 9;
    memcpy(sReply, "$Supports", 9);
    // Only the first that applies is named. QuickList also sets UF_NOHELLO, so in another order
    // such a client would be answered with NoHello.
    if ((u->ui32UserFlags & UF_QUICKLIST) != 0) {
        memcpy(sReply + szLen, " QuickList", 10);
        szLen += 10;
    } else if ((u->ui32UserFlags & UF_NOHELLO) != 0) {
        memcpy(sReply + szLen, " NoHello", 8);
        szLen += 8;
    } else if ((u->ui32UserFlags & UF_NOGETINFO) != 0) {
        memcpy(sReply + szLen, " NoGetINFO", 10);
        szLen += 10;
    }
    if ((u->ui32UserFlags & UF_PINGER) != 0) {
        memcpy(sReply + szLen, " BotINFO HubINFO", 16);
        szLen += 16;
    }
    sReply[szLen++] = '|';
    sReply[szLen] = '\0';
    UserQueueData(u, sReply, szLen);
}

// A main-chat line: a text-file command, a chat command, or chat for everybody.
void cDcCommands::DeferredChat(User *u, char *sLine, const uint32_t &iLen) {
    // For "<Bob> !help|" the nick's length is 3, the text starts at byte 6 with the '!', and the
    // command word at byte 7. The length test below wants more than 7 bytes, so in the empty line
    // "<Bob> |" the '|' is not taken for a prefix.
    const uint32_t ui32TextStart = u->ui32NickLen + 3;  // '<', the nick, '>' and the blank
    const char *sPrefixes = SettingManager->sTexts[SETTXT_ChatCommandsPrefixes];

    if (iLen > ui32TextStart + 1 && sPrefixes != nullptr && strchr(sPrefixes, sLine[ui32TextStart]) != nullptr) {
        sLine[iLen - 1] = '\0';
        // Text files are asked before the hub's commands, so a text-file command wins over a hub
        // command of the same name.
        if (SettingManager->bBools[SETBOOL_EnableTextFiles] && TextFileManager != nullptr &&
            TextFileManager->ProcessTextFilesCmd(u, sLine + ui32TextStart + 1, false)) {
            return;
        }
        // After the nick's length, 9 bytes are the '<', the '>', the blank, the prefix, four
        // characters and the final byte: "<Bob> !help|" just reaches 12. Shorter words are not
        // offered to DoCommand.
        if (iLen >= u->ui32NickLen + 9 && HubCmds != nullptr && HubCmds->DoCommand(u, sLine, iLen, false)) {
            return;
        }
        // Nobody took the command, so the line is made whole again and goes out as ordinary chat.
        sLine[iLen - 1] = '|';
    }

    colUsers->SendChat2All(u, sLine, iLen);
}

// A changed MyINFO to the other users, by FullMyINFOOption and MyINFODelay.
void cDcCommands::MyINFOBroadcast(User *u) {
    if ((u->ui32UserFlags & UF_TAG_TO_REPORT) != 0) {
        UserHasSuspiciousTag(u);
    }

    const uint64_t ui64Now = ui64UptimeTick;
    const int16_t i16Delay = SettingManager->iShorts[SETSHORT_MyINFODelay];
    // The delay setting is multiplied by 60 and added to the tick of the last announcement. With a
    // delay of 5 and a last tick of 1000 it runs up to and including tick 1300; a setting of 0
    // switches it off.
    const bool bDelayRuns = i16Delay != 0 && u->ui64LastMyINFOSendTick + (uint64_t)i16Delay * 60 >= ui64Now;

    switch (SettingManager->ui8FullMyINFOOption) {
        case 0:
            colUsers->Add2MyInfosTag(u);
            // The tick moves only when the text goes to InfoStore, so changes made during the
            // delay do not prolong it.
            if (bDelayRuns) {
                globalQ->FullInfoStore(u->MyInfoTag, u->ui32MyInfoTagLen);
            } else {
                globalQ->InfoStore(u->MyInfoTag, u->ui32MyInfoTagLen);
                u->ui64LastMyINFOSendTick = ui64Now;
            }
            break;
        case 1:
            // MyInfo has to be generated before Add2MyInfos and the comparison use it. In this
            // mode both lists are kept up to date and the text with the tag goes out each time;
            // the generated one follows only if it differs from the old copy and the delay is
            // over.
            UserGenerateMyINFO(u);
            colUsers->Add2MyInfosTag(u);
            colUsers->Add2MyInfos(u);
            globalQ->FullInfoStore(u->MyInfoTag, u->ui32MyInfoTagLen);
            // The comparison needs the old copy, so it is freed after it, on both branches.
            if (SameAsOld(u)) {
                FreeMyInfoOld(u, "cDcCommands::ProcessCmds");
                return;
            }
            FreeMyInfoOld(u, "cDcCommands::ProcessCmds");
            if (bDelayRuns || u->MyInfo == nullptr) {
                return;
            }
            globalQ->StrpInfoStore(u->MyInfo, u->ui32MyInfoLen);
            u->ui64LastMyINFOSendTick = ui64Now;
            break;
        case 2:
            UserGenerateMyINFO(u);
            colUsers->Add2MyInfos(u);
            // The cached list is already refreshed; a change that does not show in the generated
            // text is not announced in this mode.
            if (SameAsOld(u)) {
                FreeMyInfoOld(u, "cDcCommands::ProcessCmds");
                return;
            }
            FreeMyInfoOld(u, "cDcCommands::ProcessCmds");
            if (u->MyInfo == nullptr) {
                return;
            }
            if (bDelayRuns) {
                globalQ->FullInfoStore(u->MyInfo, u->ui32MyInfoLen);
            } else {
                globalQ->InfoStore(u->MyInfo, u->ui32MyInfoLen);
                u->ui64LastMyINFOSendTick = ui64Now;
            }
            break;
        default:
            break;
    }
}

// The generated MyINFO equals the copy the others saw (same length and bytes after the nick).
bool cDcCommands::SameAsOld(const User *u) {
    // A missing copy counts as different, so the first MyINFO of a user is announced.
    if (u->MyInfoOld == nullptr || u->MyInfo == nullptr || u->ui32MyInfoOldLen != u->ui32MyInfoLen) {
        return false;
    }
    const uint32_t ui32Skip = 14 + u->ui32NickLen;
    // The lengths are unsigned; without this test the subtraction below could wrap around to a
    // huge count.
    if (u->ui32MyInfoLen < ui32Skip) {
        return false;
    }
    return memcmp(u->MyInfo + ui32Skip, u->MyInfoOld + ui32Skip, u->ui32MyInfoLen - ui32Skip) == 0;
}

// ---------------------------------------------------------------------------------------------
// $BotINFO and unknown commands

void cDcCommands::BotINFO(User *u, char *sData, const uint32_t &iLen) {
    // UF_PINGER is set only when $Supports named BotINFO and the hub accepted the pinger, so
    // others are closed here, and so is a second request.
    if ((u->ui32UserFlags & UF_PINGER) == 0 || (u->ui32UserFlags & UF_GOT_BOTINFO) != 0) {
        SysLine("cDcCommands::BotINFO1", "[SYS] Not pinger $BotINFO or $BotINFO flood from %s (%s)", u->Nick, u->sIP);
        UserClose(u);
        return;
    }

    if (iLen <= 8) {
        SysLine("cDcCommands::BotINFO2", "[SYS] Bad $BotINFO (%s) from %s (%s) - user closed.", sData, u->Nick,
                u->sIP);
        UserClose(u);
        return;
    }

    u->ui32UserFlags |= UF_GOT_BOTINFO;
    // A script that takes the command replaces the reply, and the close at the end of this method
    // is skipped with it.
    if (Arrival(u, sData, BOTINFO_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    const SetMan *sm = SettingManager;
    // The fields are divided by '$' and their order is fixed, as in "$HubINFO
    // Name$Address:411$Text.qv.$500$0$2$10$Quivan$Mail|": 500 users, share 0, 2 slots, 10 hubs.
    // Each format macro must match its setting's integer type.
    int iRet = snprintf(msg, sizeof(msg), "$HubINFO %s$%s:%" PRIu16 "$%s.qv.$%" PRId16 "$%" PRIu64 "$%" PRId16
                        "$%" PRId16 "$Quivan$%s|",
                        TextOrEmpty(sm->sTexts[SETTXT_HubName]), TextOrEmpty(sm->sTexts[SETTXT_HubAddress]),
                        sm->ui16PortNumbers[0], TextOrEmpty(sm->sTexts[SETTXT_HubDescription]),
                        sm->iShorts[SETSHORT_MaxUsers], sm->ui64MinShare, sm->iShorts[SETSHORT_MinSlotsLimit],
                        sm->iShorts[SETSHORT_MaxHubsLimit], TextOrEmpty(sm->sTexts[SETTXT_HubOwnerEmail]));
    if (CheckFormatResult(iRet, sizeof(msg), "cDcCommands::BotINFO3")) {
        UserQueueData(u, msg, (size_t)iRet);
    }

    // The counterpart of the test in GetNickList: a pinger that already has its lists is finished
    // after this answer.
    if ((u->ui32UserFlags & UF_GOT_GETNICKLIST) != 0) {
        UserClose(u);
    }
}

void cDcCommands::Unknown(User *u, char *sData, const uint32_t &iLen) {
    // The scripts come first, which lets them add commands the hub does not know. If none takes
    // it, the user is closed.
    if (Arrival(u, sData, UNKNOWN_ARRIVAL, iLen) || IsClosed(u)) {
        return;
    }

    if (QuotedLine(u, iLen, "Unknown", "cDcCommands::Unknown1", "[SYS] Unknown command (%s) from %s (%s) - user closed.",
                   sData, u->Nick, u->sIP)) {
        UserClose(u);
    }
}

bool cDcCommands::PassUdpSRToScripts(User *u, char *sData, const uint32_t &iLen) {
    // Hands a search result received over UDP to the scripts and returns their answer; nothing is
    // counted or checked here.
    return Arrival(u, sData, UDP_SR_ARRIVAL, iLen);
}
