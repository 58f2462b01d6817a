/*
 * Turns a received MyINFO text into fields of the user, tests them against the hub's limits and
 * builds the hub's own version of the text. UserSetMyInfoTag stores a heap copy and runs
 * UserParseMyInfo, which splits it and hands the tag to ParseTagFields. UserCheckLimits,
 * UserHasSuspiciousTag and UserGenerateMyINFO read what the parse left in the user, so they come
 * after it; UserGenerateMyINFO passes its text to UserSetMyInfo. Description, tag, connection and
 * e-mail are pointers with lengths into the stored copy, so replacing that copy resets them.
 */
#include "server/Myinfo.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "foundation/Clienttagmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "platform/Heap.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Listreport.h"
#include "server/Servermanager.h"
#include "server/Udpdebug.h"
#include "server/User.h"

// Static storage: sClient may go on pointing at one of these after MyInfoTag is freed.
const char sOtherNoTag[] = "OTHER (NO TAG)";
const char sUnknownTag[] = "UNKNOWN TAG";
const char sBadTag[] = "BAD TAG!";

using platform::hHubHeap;

namespace {

// A view's true length and its 8-bit companion (capped).
inline void SetLen(uint16_t &ui16Len, uint8_t &ui8Len, const size_t &szLen) {
    // A length of 300 is stored as 300 and 255; code that needs the real length has to read the
    // 16-bit member.
    ui16Len = static_cast<uint16_t>(szLen > UINT16_MAX ? UINT16_MAX : szLen);
    ui8Len = static_cast<uint8_t>(szLen > UINT8_MAX ? UINT8_MAX : szLen);
}

// True from STATE_LISTS_PENDING up to but not including STATE_CLOSING. Both setters take a text
// out of colUsers only in these states.
inline bool InLists(const User *u) {
    return u->ui8LoginState >= STATE_LISTS_PENDING && u->ui8LoginState < STATE_CLOSING;
}

// Zeroes the numbers of a tag but leaves the flags alone, so each caller sets those itself.
void ClearTagNumbers(User *u) {
    u->sMode = 0;
    u->iHubs = u->iSlots = u->iOLimit = u->iLlimit = u->iDLimit = 0;
    u->iNormalHubs = u->iRegHubs = u->iOpHubs = 0;
}

// sClient is a borrowed pointer: a constant, a name held by ClientTagManager or a piece of
// MyInfoTag.
void SetClient(User *u, const char *sClient, const size_t &szLen) {
    u->sClient = sClient;
    SetLen(u->ui16ClientLen, u->ui8ClientLen, szLen);
}

// True for an empty text as well, so callers test for zero length first wherever an empty number
// is not acceptable.
bool AllDigits(const char *s, const size_t &szLen) {
    for (size_t i = 0; i < szLen; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// Decimal value of the leading digits, capped at UINT32_MAX (never wrapped).
uint64_t LeadingValue(const char *s, const size_t &szLen, const uint64_t &ui64Cap) {
    uint64_t v = 0;
    for (size_t i = 0; i < szLen && s[i] >= '0' && s[i] <= '9'; i++) {
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
        // Before each step v is at most the cap, so v * 10 + 9 cannot wrap 64 bits with a 32-bit
        // cap. "4294967300" reaches 429496730 after nine digits, passes the cap on the tenth and
        // returns 4294967295.
        if (v > ui64Cap) return ui64Cap;
    }
    return v;
}

uint32_t Cap32(const uint64_t &v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// Sends one language text as a chat line from HubSec. sTag only names the calling place for the
// format check; when that check fails nothing is sent.
void SendHubSecNotice(User *u, const size_t &szText, const char *sTag) {
    char msg[1024];
    const int iLen = snprintf(msg, sizeof(msg), "<%s> %s!|", HubSec(), LanguageManager->sTexts[szText]);
    if (CheckFormatResult(iLen, sizeof(msg), sTag)) {
        UserSendNow(u, msg, static_cast<size_t>(iLen));
    }
}

// Good keeps the tag, Bad keeps the user but drops the tag through SetBadTag, and Fake gets the
// user a notice and closes the connection.
enum class TagResult { Good, Bad, Fake };

// A hub-heap copy of the iLen bytes of a MyINFO text; nullptr (reported with
// the text, as sSetter storing sMember) when it cannot be allocated.
char *CopyMyInfoText(const User *u, const char *sText, const uint32_t &iLen, const char *sSetter, const char *sMember) {
    // The debug messages print MyInfoTag with %s, so the copy has to end in a NUL that iLen does
    // not count; the report below therefore speaks of iLen + 1 bytes.
    char *sCopy = hHubHeap.Copy(sText, iLen);
    if (sCopy == nullptr) {
        AppendDebugLog(string("[BUF] ") + UserReportName(u) + " " + sSetter + " cannot allocate " + string(iLen + 1) +
                       " bytes of memory for " + sMember + "! " + string(sText, iLen) + " " +
                       string(static_cast<int32_t>(HubHeapValidation())) + MemoryUsageText());
    }
    return sCopy;
}

}  // namespace

// The old text is freed before the new one is copied, so sNewInfo must not point into the current
// MyInfoTag.
void UserSetMyInfoTag(User *u, const char *sNewInfo, const uint32_t &iLen) {
    if (u->MyInfoTag != nullptr) {
        // The lists are asked to drop the user while the old text and its length are still in
        // place; after the clear below there would be nothing left to find it by. With option 2
        // this list is not touched.
        if (SettingManager->ui8FullMyINFOOption != 2 && InLists(u) && colUsers != nullptr) {
            colUsers->RemoveFromMyInfosTag(u);
        }
        UserClearMyINFOTag(u);
    }

    u->MyInfoTag = CopyMyInfoText(u, sNewInfo, iLen, "UserSetMyInfoTag", "MyInfoTag");
    // Without memory the user is left with no text and no parse takes place; the caller gets no
    // return value to tell it so.
    if (u->MyInfoTag == nullptr) {
        return;
    }
    u->ui32MyInfoTagLen = iLen;

    // The result is not passed on. The parse may have closed the user, which a caller can learn
    // only from the user's state.
    UserParseMyInfo(u);
}

// Frees the text and drops every pointer into it in the same step, since any one left behind would
// dangle. The share, the tag numbers and the flags keep their values.
void UserClearMyINFOTag(User *u) {
    if (u->MyInfoTag != nullptr) {
        hHubHeap.Free(u->MyInfoTag);
        u->MyInfoTag = nullptr;
    }
    u->ui32MyInfoTagLen = 0;
    u->sDescription = u->sTag = u->sConnection = u->sEmail = u->sClientVersion = nullptr;
    SetLen(u->ui16DescriptionLen, u->ui8DescriptionLen, 0);
    SetLen(u->ui16TagLen, u->ui8TagLen, 0);
    SetLen(u->ui16ConnectionLen, u->ui8ConnectionLen, 0);
    SetLen(u->ui16EmailLen, u->ui8EmailLen, 0);
    SetLen(u->ui16ClientVersionLen, u->ui8ClientVersionLen, 0);
    SetClient(u, nullptr, 0);
}

// Descr has to point into MyInfoTag, as it is stored and not copied. With sTag null,
// UserCheckLimits then treats the user like one without a tag.
void SetBadTag(User *u, char *Descr, const uint16_t &ui16DescrLen) {
    u->sClientVersion = nullptr;
    SetLen(u->ui16ClientVersionLen, u->ui8ClientVersionLen, 0);
    ClearTagNumbers(u);
    // UF_TAG_TO_REPORT marks the user for UserHasSuspiciousTag, which clears it again.
    u->ui32UserFlags |= UF_SINGLE_HUB_COUNT | UF_TAG_TO_REPORT;
    u->sDescription = ui16DescrLen == 0 ? nullptr : Descr;
    SetLen(u->ui16DescriptionLen, u->ui8DescriptionLen, ui16DescrLen);
    u->sTag = nullptr;
    SetLen(u->ui16TagLen, u->ui8TagLen, 0);
    SetClient(u, sBadTag, sizeof(sBadTag) - 1);

    if (UdpDebug != nullptr) {
        char msg[1024];
        const int iLen = snprintf(msg, sizeof(msg), "[SYS] User %s (%s) have bad TAG (%s) ?!?.", u->Nick, u->sIP,
                                  u->MyInfoTag == nullptr ? "" : u->MyInfoTag);
        if (CheckFormatResult(iLen, sizeof(msg), "SetBadTag")) {
            UdpDebug->Broadcast(msg, static_cast<size_t>(iLen));
        }
    }
}

namespace {

// Reads the fields of a tag (from sFields up to the closing '>' at sEnd).
TagResult ParseTagFields(User *u, const char *sFields, const char *sEnd) {
    // Values go into the user as they are read, even if a later field spoils the tag; for a Bad
    // result SetBadTag wipes the numbers and the version again.
    uint32_t ui32Counted = 0;
    bool bVersion = false;
    const char *p = sFields;
    // The last field ends at sEnd, which moves p to sEnd + 1 and ends the loop. A comma right
    // before '>' leaves p at sEnd, giving one more, empty field that makes the tag bad.
    while (p <= sEnd) {
        // The closing '>' counts as a ','.
        const char *e = p;
        while (e < sEnd && *e != ',') e++;
        const size_t szField = static_cast<size_t>(e - p);
        // A field needs at least a letter and a colon, so "V:" passes here and is refused by its
        // own case, while ",," fails at once.
        if (szField < 2 || p[1] != ':') {
            return TagResult::Bad;
        }
        const char *v = p + 2;
        const size_t szValue = szField - 2;
        switch (p[0]) {
            case 'V':
                // A second version makes the tag bad instead of replacing the first.
                if (szValue == 0 || bVersion) return TagResult::Bad;
                bVersion = true;
                u->sClientVersion = const_cast<char *>(v);
                SetLen(u->ui16ClientVersionLen, u->ui8ClientVersionLen, szValue);
                ui32Counted++;
                break;
            case 'M':
                if (szValue != 1) return TagResult::Bad;
                u->sMode = v[0];
                if (v[0] == 'A' || v[0] == 'a') {
                    u->ui32UserFlags |= UF_ACTIVE_MODE;
                } else {
                    u->ui32UserFlags &= ~UF_ACTIVE_MODE;
                }
                ui32Counted++;
                break;
            case 'H': {
                // Split at '/', the field's end counting as a '/'.
                const char *sNum[3];
                size_t szNum[3];
                int iNums = 0;
                const char *s = v;
                const char *sValEnd = v + szValue;
                // At most three numbers are taken. "1/0/2" gives three, "5" gives one, and "1/"
                // gives two because the empty piece after the slash counts.
                while (iNums < 3) {
                    const char *t = s;
                    while (t < sValEnd && *t != '/') t++;
                    sNum[iNums] = s;
                    szNum[iNums] = static_cast<size_t>(t - s);
                    iNums++;
                    if (t >= sValEnd) break;
                    s = t + 1;
                }
                if (iNums == 1) {
                    // An empty count is fake, but one with other characters is only bad. "H:0"
                    // passes and leaves iHubs at 0, which the ratio test in UserCheckLimits allows
                    // for.
                    if (szNum[0] == 0) return TagResult::Fake;
                    if (!AllDigits(sNum[0], szNum[0])) return TagResult::Bad;
                    u->iHubs = Cap32(LeadingValue(sNum[0], szNum[0], UINT32_MAX));
                    u->ui32UserFlags |= UF_SINGLE_HUB_COUNT;
                } else if (iNums == 2) {
                    return TagResult::Fake;
                } else {
                    // All three are tested for emptiness before any is tested for digits, so
                    // "x//2" is fake and not bad.
                    for (int i = 0; i < 3; i++) {
                        if (szNum[i] == 0) return TagResult::Fake;
                    }
                    for (int i = 0; i < 3; i++) {
                        if (!AllDigits(sNum[i], szNum[i])) return TagResult::Bad;
                    }
                    // The sum is formed in 64 bits and capped only when stored: three counts of
                    // 4294967295 add up to 12884901885, which would wrap in 32 bits. "0/0/0" is
                    // fake, as the sum is 0.
                    const uint64_t n = LeadingValue(sNum[0], szNum[0], UINT32_MAX);
                    const uint64_t r = LeadingValue(sNum[1], szNum[1], UINT32_MAX);
                    const uint64_t o = LeadingValue(sNum[2], szNum[2], UINT32_MAX);
                    if (n + r + o == 0) return TagResult::Fake;
                    u->iNormalHubs = Cap32(n);
                    u->iRegHubs = Cap32(r);
                    u->iOpHubs = Cap32(o);
                    u->iHubs = Cap32(n + r + o);
                    u->ui32UserFlags &= ~UF_SINGLE_HUB_COUNT;
                }
                ui32Counted++;
                break;
            }
            case 'S':
                // Slots must be digits throughout. The O, B, L and D limits take just their
                // leading digits, so "O:5x" gives 5 and "O:x" gives 0.
                if (szValue == 0 || !AllDigits(v, szValue)) return TagResult::Bad;
                u->iSlots = Cap32(LeadingValue(v, szValue, UINT32_MAX));
                ui32Counted++;
                break;
            case 'O':
                if (szValue == 0) return TagResult::Bad;
                u->iOLimit = Cap32(LeadingValue(v, szValue, UINT32_MAX));
                break;
            // B and L share iLlimit, so the later one in the tag wins.
            case 'B':
            case 'L':
                if (szValue == 0) return TagResult::Bad;
                u->iLlimit = Cap32(LeadingValue(v, szValue, UINT32_MAX));
                break;
            case 'D':
                if (szValue == 0) return TagResult::Bad;
                u->iDLimit = Cap32(LeadingValue(v, szValue, UINT32_MAX));
                break;
            // An unknown letter is skipped and does not count towards the four fields required
            // below.
            default:
                break;
        }
        p = e + 1;
    }
    // V, M, H and S raise the count. "V:0.7,M:A,H:1/0/2,S:3" reaches 4 and is good; without "S:3"
    // it stops at 3 and is bad.
    return ui32Counted < 4 ? TagResult::Bad : TagResult::Good;
}

}  // namespace

// Returns true also for unknown and bad tags, as those users stay. False means there was no text
// or the user has been closed, so callers must stop working on that user.
bool UserParseMyInfo(User *u) {
    char *sText = u->MyInfoTag;
    if (sText == nullptr) {
        return false;
    }
    const size_t szT = u->ui32MyInfoTagLen;
    // The fixed part is "$MyINFO $ALL " with 13 characters, then the nick and a blank: for a nick
    // of 3 the description starts at 17.
    const size_t szStart = 14 + u->ui32NickLen;

    // Split into five parts at '$'.
    size_t szPartStart[5] = {0, 0, 0, 0, 0};
    size_t szPartLen[5] = {0, 0, 0, 0, 0};
    int iParts = 0;
    size_t szFrom = szStart;
    // The last '$' may stand at szT - 2, just before the final '|'. Testing szT >= 2 first keeps
    // the unsigned subtraction from wrapping on a very short text.
    for (size_t i = szStart; szT >= 2 && i <= szT - 2 && iParts < 5; i++) {
        if (sText[i] == '$') {
            szPartStart[iParts] = szFrom;
            szPartLen[iParts] = i - szFrom;
            iParts++;
            szFrom = i + 1;
        }
    }

    // Part 1 must be a single character, part 2 must hold at least the magic byte and part 4 a
    // share. Description and e-mail may be empty.
    if (iParts < 5 || szPartLen[1] != 1 || szPartLen[2] == 0 || szPartLen[4] == 0) {
        // The notice goes out before UserClose, while the user can still be sent to.
        SendHubSecNotice(u, LAN_YouMyINFOIsCorrupted, "UserParseMyInfo1");
        if (UdpDebug != nullptr) {
            char msg[1024];
            const int iLen = snprintf(msg, sizeof(msg), "[SYS] User %s (%s) with bad MyINFO (%s) disconnected.",
                                      u->Nick, u->sIP, sText);
            if (CheckFormatResult(iLen, sizeof(msg), "UserParseMyInfo2")) {
                UdpDebug->Broadcast(msg, static_cast<size_t>(iLen));
            }
        }
        UserClose(u);
        return false;
    }

    // Connection and magic byte.
    u->iMagicByte = static_cast<uint8_t>(sText[szPartStart[2] + szPartLen[2] - 1]);
    // The last character of part 2 is the magic byte, so a part of length 1 means there is no
    // connection text.
    u->sConnection = szPartLen[2] > 1 ? sText + szPartStart[2] : nullptr;
    SetLen(u->ui16ConnectionLen, u->ui8ConnectionLen, szPartLen[2] - 1);

    // E-mail.
    u->sEmail = szPartLen[3] != 0 ? sText + szPartStart[3] : nullptr;
    SetLen(u->ui16EmailLen, u->ui8EmailLen, szPartLen[3]);

    // Share: all digits, and no more than a 64-bit number holds.
    const char *sShare = sText + szPartStart[4];
    const size_t szShare = szPartLen[4];
    uint64_t ui64Share = 0;
    bool bShareOk = AllDigits(sShare, szShare);
    for (size_t i = 0; bShareOk && i < szShare; i++) {
        const uint64_t d = static_cast<uint64_t>(sShare[i] - '0');
        // Tests before multiplying, so the sum never wraps. After 1844674407370955161 a digit 5 is
        // still accepted and gives UINT64_MAX, while a 6 is refused.
        if (ui64Share > (UINT64_MAX - d) / 10) {
            bShareOk = false;
        } else {
            ui64Share = ui64Share * 10 + d;
        }
    }
    // Refused before the share or the hub total is changed, so ui64HubShare still matches the
    // user's old iShareSize.
    if (!bShareOk) {
        UserClose(u);
        return false;
    }
    // Only users already counted in the total are corrected: the old share goes out and the new
    // one comes in. This has to happen before iShareSize is overwritten.
    if ((u->ui32UserFlags & UF_SHARE_IN_TOTAL) != 0) {
        ui64HubShare -= u->iShareSize;
        ui64HubShare += ui64Share;
    }
    u->iShareSize = ui64Share;

    // From here the user counts as having no tag. The early returns below rely on this reset, or
    // values of an earlier MyINFO would remain.
    ClearTagNumbers(u);
    u->sTag = nullptr;
    SetLen(u->ui16TagLen, u->ui8TagLen, 0);
    u->sClientVersion = nullptr;
    SetLen(u->ui16ClientVersionLen, u->ui8ClientVersionLen, 0);
    u->sDescription = nullptr;
    SetLen(u->ui16DescriptionLen, u->ui8DescriptionLen, 0);
    SetClient(u, sOtherNoTag, sizeof(sOtherNoTag) - 1);

    char *sPart0 = sText + szPartStart[0];
    const size_t szPart0 = szPartLen[0];
    if (szPart0 == 0) {
        return true;
    }
    u->sDescription = sPart0;
    SetLen(u->ui16DescriptionLen, u->ui8DescriptionLen, szPart0);
    if (sPart0[szPart0 - 1] != '>') {
        return true;
    }

    char *c = nullptr;
    // Searches backwards for the last '<', so earlier ones stay in the description: in "a<b<++
    // V:1>" the tag starts at the second.
    for (size_t i = szPart0; i-- > 0;) {
        if (sPart0[i] == '<') {
            c = sPart0 + i;
            break;
        }
    }
    if (c == nullptr) {
        return true;
    }
    char *sEnd = sPart0 + szPart0 - 1;  // the closing '>'
    const size_t szTagLen = static_cast<size_t>(sEnd - c) + 1;
    const size_t szAfterC = szTagLen - 1;  // characters after '<', '>' included

    // Tested before the client is looked up, so the flag is set even when the tag then proves
    // unknown or bad.
    if (szAfterC >= 3 && c[1] == '+' && c[2] == '+' && c[3] == ' ') {
        u->ui32UserFlags |= UF_NOHELLO;
    }

    const char *sFields = nullptr;
    if (ClientTagManager != nullptr) {
        // An entry with iTagLen 0 ends the table, and the first match wins.
        for (const ClientTagMan::ClientTag *t = ClientTagManager->cliTags; t->iTagLen != 0; t++) {
            const size_t szLen = static_cast<size_t>(t->iTagLen);
            // The length test keeps c[2 + szLen] inside the tag. With an entry of 2 characters,
            // "<++ V:0.7" has its blank at c[3] and its 'V' at c[4], where the fields start.
            if (szAfterC >= szLen + 2 && strncasecmp(c + 1, t->sTag, szLen) == 0 && c[1 + szLen] == ' ' &&
                c[2 + szLen] == 'V') {
                SetClient(u, t->sName, strlen(t->sName));
                sFields = c + 2 + szLen;
                break;
            }
        }
    }
    if (sFields == nullptr) {
        const char *sBlank = static_cast<const char *>(memchr(c + 1, ' ', szAfterC));
        // When the setting allows it, a client missing from the table is accepted if "V:" follows
        // the first blank; the text before that blank becomes its name.
        if (SettingManager->bBools[SETBOOL_AcceptUnknownTag] && sBlank != nullptr && sBlank + 2 <= sEnd &&
            sBlank[1] == 'V' && sBlank[2] == ':') {
            SetClient(u, c + 1, static_cast<size_t>(sBlank - (c + 1)));
            sFields = sBlank + 1;
        } else {
            // sTag stays null here, so the limits treat this user as having no tag.
            SetClient(u, sUnknownTag, sizeof(sUnknownTag) - 1);
            return true;  // whole part 0 stays the description
        }
    }

    u->sTag = c;
    SetLen(u->ui16TagLen, u->ui8TagLen, szTagLen);

    switch (ParseTagFields(u, sFields, sEnd)) {
        // The description now ends where the tag begins, and becomes null when nothing stands
        // before the '<'.
        case TagResult::Good:
            u->sDescription = c == sPart0 ? nullptr : sPart0;
            SetLen(u->ui16DescriptionLen, u->ui8DescriptionLen, static_cast<size_t>(c - sPart0));
            return true;
        case TagResult::Bad:
            SetBadTag(u, sPart0, static_cast<uint16_t>(szPart0));
            return true;
        case TagResult::Fake:
            break;
    }

    SendHubSecNotice(u, LAN_FakeTag, "UserParseMyInfo3");
    if (UdpDebug != nullptr) {
        char msg[1024];
        int iLen = snprintf(msg, sizeof(msg), "[SYS] User %s (%s) with fake Tag disconnected: ", u->Nick, u->sIP);
        if (CheckFormatResult(iLen, sizeof(msg), "UserParseMyInfo4")) {
            // The tag is cut to the room left in the buffer. It needs no NUL, since Broadcast is
            // given the length.
            const size_t szCopy = szTagLen < sizeof(msg) - static_cast<size_t>(iLen) ? szTagLen
                                                                                     : sizeof(msg) - static_cast<size_t>(iLen);
            memcpy(msg + iLen, c, szCopy);
            UdpDebug->Broadcast(msg, static_cast<size_t>(iLen) + szCopy);
        }
    }
    UserClose(u);
    return false;
}

// Tests in a fixed order and stops at the first failure, so the user gets one message at most. A
// limit of 0 is switched off, and a profile permission skips its test. The user is not closed
// here; false tells the caller.
bool UserCheckLimits(User *u) {
    SetMan *sm = SettingManager;
    auto refuse = [u, sm](const size_t szSlot) {
        if (sm->sPreTexts[szSlot] != nullptr) {
            UserSendNow(u, sm->sPreTexts[szSlot], sm->ui16PreTextsLens[szSlot]);
        }
        return false;
    };

    if (!ProfileMan->HasPermission(u, ProfileManager::bNoShareLimit) &&
        ((sm->ui64MinShare != 0 && sm->ui64MinShare > u->iShareSize) ||
         (sm->ui64MaxShare != 0 && sm->ui64MaxShare < u->iShareSize))) {
        return refuse(SETPRETXT_ShareLimitMessage);
    }

    // Slots, hubs and their ratio are known only from a tag, so without one the decision rests on
    // the no-tag option alone.
    if (u->sTag == nullptr) {
        if (!ProfileMan->HasPermission(u, ProfileManager::bNoTagCheck) && sm->iShorts[SETSHORT_NoTagOption] != 0) {
            return refuse(SETPRETXT_NoTagMessage);
        }
        return true;
    }

    if (!ProfileMan->HasPermission(u, ProfileManager::bNoSlotCheck)) {
        const int16_t iMin = sm->iShorts[SETSHORT_MinSlotsLimit];
        const int16_t iMax = sm->iShorts[SETSHORT_MaxSlotsLimit];
        if ((iMin != 0 && static_cast<int64_t>(iMin) > static_cast<int64_t>(u->iSlots)) ||
            (iMax != 0 && static_cast<int64_t>(iMax) < static_cast<int64_t>(u->iSlots))) {
            return refuse(SETPRETXT_SlotsLimitMessage);
        }
    }

    if (!ProfileMan->HasPermission(u, ProfileManager::bNoSlotHubRatio)) {
        const int16_t iHubs = sm->iShorts[SETSHORT_HubSlotRatioHubs];
        const int16_t iSlots = sm->iShorts[SETSHORT_HubSlotRatioSlots];
        if (iHubs != 0 && iSlots != 0) {
            // No hubs counts as one, which avoids dividing by zero. With 1 hub to 2 slots required
            // the limit is 2.0, so 5 slots on 3 hubs, about 1.67, are refused.
            const double dUser = static_cast<double>(u->iSlots) / static_cast<double>(u->iHubs == 0 ? 1 : u->iHubs);
            const double dLimit = static_cast<double>(iSlots) / static_cast<double>(iHubs);
            if (dUser < dLimit) {
                return refuse(SETPRETXT_HubSlotRatioMessage);
            }
        }
    }

    if (!ProfileMan->HasPermission(u, ProfileManager::bNoMaxHubCheck)) {
        const int16_t iMax = sm->iShorts[SETSHORT_MaxHubsLimit];
        if (iMax != 0 && static_cast<int64_t>(iMax) < static_cast<int64_t>(u->iHubs)) {
            return refuse(SETPRETXT_MaxHubsLimitMessage);
        }
    }
    return true;
}

// Tells the operators about the tag, by private message or in chat as the settings ask. After
// SetBadTag the description is the whole part 0, so the rejected tag shows in the report.
void UserHasSuspiciousTag(User *u) {
    SetMan *sm = SettingManager;
    if (sm->bBools[SETBOOL_ReportSuspiciousTag] && sm->bBools[SETBOOL_SendStatusMessages]) {
        char msg[1024];
        const bool bPm = sm->bBools[SETBOOL_SendStatusMessagesAsPm];
        const char *sCheck = LanguageManager->sTexts[LAN_HasSuspiciousTagCheckHim];
        const char *sFull = LanguageManager->sTexts[LAN_FullDescription];
        const int iLen = bPm ? snprintf(msg, sizeof(msg), "%s $<%s> *** %s (%s) %s. %s: ", HubSec(), HubSec(), u->Nick,
                                        u->sIP, sCheck, sFull)
                             : snprintf(msg, sizeof(msg), "<%s> *** %s (%s) %s. %s: ", HubSec(), u->Nick, u->sIP,
                                        sCheck, sFull);
        if (CheckFormatResult(iLen, sizeof(msg), bPm ? "UserHasSuspiciousTag1" : "UserHasSuspiciousTag2")) {
            size_t szLen = static_cast<size_t>(iLen);
            const size_t szDescr = u->sDescription == nullptr ? 0 : u->ui16DescriptionLen;
            // Leaves room for '|' and the NUL: with 1000 characters written, a description of 22
            // fits and one of 23 does not.
            if (szLen + szDescr + 1 < sizeof(msg)) {
                if (szDescr != 0) {
                    // Copied by length because the view has no NUL of its own; the rest of
                    // MyInfoTag follows it directly.
                    memcpy(msg + szLen, u->sDescription, szDescr);
                    szLen += szDescr;
                }
                msg[szLen++] = '|';
                msg[szLen] = '\0';
                if (bPm) {
                    QueueDataItem *item =
                        globalQ->CreateQueueDataItem(msg, static_cast<uint32_t>(szLen), queue::PM2OPS, 0, nullptr);
                    if (item != nullptr) {
                        globalQ->AppendSingleItem(item);
                    }
                } else {
                    globalQ->OPStore(msg, szLen);
                }
            } else {
                CheckFormatResult(static_cast<int>(szLen + szDescr + 1), sizeof(msg),
                                  bPm ? "UserHasSuspiciousTag1" : "UserHasSuspiciousTag2");
            }
        }
    }
    // Cleared even when the settings suppress the report or it did not fit, so one bad tag is
    // handled once.
    u->ui32UserFlags &= ~UF_TAG_TO_REPORT;
}

bool UserGenerateMyINFO(User *u) {
    SetMan *sm = SettingManager;
    char msg[1024];
    int iLen = snprintf(msg, sizeof(msg), "$MyINFO $ALL %s ", u->Nick);
    if (!CheckFormatResult(iLen, sizeof(msg), "UserGenerateMyINFO")) {
        return false;
    }
    size_t szLen = static_cast<size_t>(iLen);

    // Every part below is bounded by the MyINFO it comes from (at most
    // MaxMyINFOLen, 512), so the fixed parts and the share always fit.
    auto put = [&](const char *s, const size_t &n) {
        // A piece that does not fit is left out whole, never cut.
        if (s != nullptr && n != 0 && szLen + n < sizeof(msg)) {
            memcpy(msg + szLen, s, n);
            szLen += n;
        }
    };
    auto putChar = [&](const char c) {
        if (szLen + 1 < sizeof(msg)) msg[szLen++] = c;
    };

    const bool bStripDescr = sm->bBools[SETBOOL_StripDescription];
    const char *sDescr = u->sDescription;
    const size_t szDescr = sDescr == nullptr ? 0 : u->ui16DescriptionLen;

    // With mode 'A', "hello" becomes "A hello", while "A hello" stays as it is. If descriptions
    // are stripped, the mode letter stands alone.
    if (sm->bBools[SETBOOL_ModeToDescription] && u->sMode != 0) {
        const bool bDescrStartsWithMode = szDescr >= 2 && sDescr[0] == u->sMode && sDescr[1] == ' ';
        if (bStripDescr || !bDescrStartsWithMode) {
            putChar(u->sMode);
        }
        if (!bStripDescr && szDescr != 0 && sDescr[0] != u->sMode && (szDescr < 2 || sDescr[1] != ' ')) {
            putChar(' ');
        }
    }
    if (!bStripDescr) {
        put(sDescr, szDescr);
    }
    // An unrecognised tag is part of the description and sTag is null, so StripTag does not remove
    // it.
    if (!sm->bBools[SETBOOL_StripTag]) {
        put(u->sTag, u->sTag == nullptr ? 0 : u->ui16TagLen);
    }
    // The mode takes the place of the blank between the two '$', which keeps that part one
    // character long, as UserParseMyInfo requires.
    if (sm->bBools[SETBOOL_ModeToMyINFO] && u->sMode != 0) {
        iLen = snprintf(msg + szLen, sizeof(msg) - szLen, "$%c$", u->sMode);
        if (!CheckFormatResultAt(iLen, static_cast<int>(szLen) + iLen, sizeof(msg), "UserGenerateMyINFO1")) {
            return false;
        }
        szLen += static_cast<size_t>(iLen);
    } else {
        put("$ $", 3);
    }
    if (!sm->bBools[SETBOOL_StripConnection]) {
        put(u->sConnection, u->sConnection == nullptr ? 0 : u->ui16ConnectionLen);
    }
    // Written even when the connection is stripped, because an empty part 2 would make the text
    // corrupt.
    putChar(static_cast<char>(u->iMagicByte));
    putChar('$');
    if (!sm->bBools[SETBOOL_StripEmail]) {
        put(u->sEmail, u->sEmail == nullptr ? 0 : u->ui16EmailLen);
    }
    iLen = snprintf(msg + szLen, sizeof(msg) - szLen, "$%" PRIu64 "$|", u->iShareSize);
    if (!CheckFormatResultAt(iLen, static_cast<int>(szLen) + iLen, sizeof(msg), "UserGenerateMyINFO2")) {
        return false;
    }
    szLen += static_cast<size_t>(iLen);

    UserSetMyInfo(u, msg, static_cast<uint32_t>(szLen));
    return true;
}

// Replaces the hub's own text in the same order as UserSetMyInfoTag: out of the list, free, copy.
// sNewInfo must therefore not point into the current MyInfo.
void UserSetMyInfo(User *u, const char *sNewInfo, const uint32_t &iLen) {
    if (u->MyInfo != nullptr) {
        // Here option 0 is the one that leaves the list alone, where UserSetMyInfoTag skips its
        // own list for option 2.
        if (SettingManager->ui8FullMyINFOOption != 0 && InLists(u) && colUsers != nullptr) {
            colUsers->RemoveFromMyInfos(u);
        }
        hHubHeap.Free(u->MyInfo);
        u->MyInfo = nullptr;
        u->ui32MyInfoLen = 0;
    }

    u->MyInfo = CopyMyInfoText(u, sNewInfo, iLen, "UserSetMyInfo", "MyInfo");
    if (u->MyInfo == nullptr) {
        return;
    }
    u->ui32MyInfoLen = iLen;
}
