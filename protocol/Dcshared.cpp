/*
 * Sends command results to the operators, parses the length of timed bans and decides how much of
 * a received command a trace shows. A status text passes through one chain: the settings choose
 * the form, the form's prefix goes into the caller's buffer, the text is formatted directly behind
 * it, and the whole is handed to globalQ. A text that does not fit is dropped, not sent cut short.
 * The trace part works on lengths and fixed positions in the received bytes.
 */
#include "protocol/Dcshared.h"

#include <cstdio>
#include <cstring>

#include "foundation/Utility.h"
#include "protocol/Hubcommands.h"

#include "server/Globalqueue.h"

namespace dcshared {

int VFormatAt(char *sBuf, const size_t &szSize, const int iAt, const char *sTag, const char *sFmt, va_list ap) {
    // An offset outside the buffer has to be refused first: the size_t subtraction below would
    // wrap to a huge room for vsnprintf.
    if (iAt < 0 || (size_t)iAt >= szSize) {
        return 0;
    }
    const int iRet = vsnprintf(sBuf + iAt, szSize - (size_t)iAt, sFmt, ap);
    // The check gets the end position, not only the new part. With 5 bytes in front and 20
    // formatted, 25 is tested against szSize and returned. Failure gives 0 even when iAt is above
    // 0, so callers test the result for 0 or less.
    return CheckFormatResultAt(iRet, iAt + iRet, szSize, sTag) ? iAt + iRet : 0;
}

int FormatAt(char *sBuf, const size_t &szSize, const int iAt, const char *sTag, const char *sFmt, ...) {
    va_list ap;
    va_start(ap, sFmt);
    const int iRet = VFormatAt(sBuf, szSize, iAt, sTag, sFmt, ap);
    va_end(ap);
    return iRet;
}

StatusForm StatusMessages() {
    if (!SettingManager->bBools[SETBOOL_SendStatusMessages]) {
        return StatusForm::None;
    }
    return SettingManager->bBools[SETBOOL_SendStatusMessagesAsPm] ? StatusForm::Pm : StatusForm::MainChat;
}

int StatusPrefix(char *sBuf, const size_t &szSize, const StatusForm &form, const char *sTag) {
    if (form != StatusForm::Pm) {
        // 0 is a valid offset here and means no prefix; that is why failure needs the separate
        // value -1.
        return 0;
    }
    const int iRet = snprintf(sBuf, szSize, "%s $", HubSec());
    return CheckFormatResult(iRet, szSize, sTag) ? iRet : -1;
}

void SendStatus(const char *sText, const int &iLen, const StatusForm &form) {
    if (iLen <= 0 || globalQ == nullptr) {
        return;
    }
    if (form == StatusForm::Pm) {
        QueueDataItem *pItem = globalQ->CreateQueueDataItem(sText, (uint32_t)iLen, queue::PM2OPS, 0, nullptr);
        if (pItem != nullptr) {
            globalQ->AppendSingleItem(pItem);
        }
    } else if (form == StatusForm::MainChat) {
        globalQ->OPStore(sText, (size_t)iLen);
    }
}

bool VSendStatusf(char *sBuf, const size_t &szSize, const char *sTag, const char *sFmt, va_list ap) {
    // The form is read once and passed on, so prefix and delivery cannot disagree. The arguments
    // in ap may be used up afterwards; the caller must not read them again.
    const StatusForm form = StatusMessages();
    if (form == StatusForm::None) {
        return false;
    }
    const int iPrefix = StatusPrefix(sBuf, szSize, form, sTag);
    if (iPrefix < 0) {
        return false;
    }
    const int iLen = VFormatAt(sBuf, szSize, iPrefix, sTag, sFmt, ap);
    if (iLen <= 0) {
        return false;
    }
    SendStatus(sBuf, iLen, form);
    return true;
}

bool SendStatusf(char *sBuf, const size_t &szSize, const char *sTag, const char *sFmt, ...) {
    va_list ap;
    va_start(ap, sFmt);
    const bool bSent = VSendStatusf(sBuf, szSize, sTag, sFmt, ap);
    va_end(ap);
    return bSent;
}

bool ParseBanTime(const char *sTime, const size_t &szLen, int64_t &i64Now, int64_t &i64End) {
    // The shortest valid text is one digit and a unit letter, such as "1d".
    if (szLen < 2) {
        return false;
    }
    int64_t i64Count = 0;
    // Stops one byte early, leaving the unit letter: "30m" gives the count 30 and the unit 'm'.
    // Digits beyond the cap below are still checked but no longer added, so the count stays under
    // 10000000000000 and cannot overflow.
    for (size_t i = 0; i + 1 < szLen; i++) {
        if (sTime[i] < '0' || sTime[i] > '9') {
            return false;
        }
        // Far past any calendar end already: AddBanPeriod refuses it below.
        if (i64Count < INT64_C(1000000000000)) {
            i64Count = i64Count * 10 + (sTime[i] - '0');
        }
    }
    return i64Count > 0 && AddBanPeriod(sTime[szLen - 1], i64Count, i64Now, i64End);
}

namespace {

// The chat command in a message text that begins at sMsg (szLen bytes): the length to show.
size_t SecretCommandCut(const char *sMsg, const size_t &szLen) {
    const char *sPrefixes = SettingManager->sTexts[SETTXT_ChatCommandsPrefixes];
    // The test for '\0' is needed because strchr also finds the terminator of the prefix list,
    // which would make a zero byte count as a command prefix.
    if (szLen == 0 || sPrefixes == nullptr || sMsg[0] == '\0' || strchr(sPrefixes, sMsg[0]) == nullptr) {
        return 0;
    }
    return HubCommands::SecretCommandLength(sMsg, szLen);
}

const char *Find(const char *sFrom, const char *sEnd, const char *sWhat, const size_t &szWhatLen) {
    // The match must lie wholly before sEnd, so memcmp does not read past the received bytes.
    for (const char *p = sFrom; p + szWhatLen <= sEnd; p++) {
        if (memcmp(p, sWhat, szWhatLen) == 0) {
            return p;
        }
    }
    return nullptr;
}

}  // namespace

size_t TraceCut(const User *u, const char *sData, const size_t &szLen) {
    const char *const sEnd = sData + szLen;
    if (szLen >= 8 && memcmp(sData, "$MyPass ", 8) == 0) {
        return 7;
    }
    if (szLen > 0 && sData[0] == '<') {
        // "<nick> <message>|"
        const size_t szNick = u->ui32NickLen;
        // The nick length fixes where '>' and the blank must stand, with at least one message byte
        // behind them. For a nick of 3 bytes they are at 4 and 5, and the message starts at 6.
        if (szLen < szNick + 4 || sData[szNick + 1] != '>' || sData[szNick + 2] != ' ') {
            return szLen;
        }
        const size_t szAt = szNick + 3;
        const size_t szCut = SecretCommandCut(sData + szAt, szLen - szAt);
        return szCut == 0 ? szLen : szAt + szCut;
    }
    if (szLen > 5 && memcmp(sData, "$To: ", 5) == 0) {
        // "$To: <hub bot> From: <nick> $<<nick>> <message>|"
        const char *sBot = SettingManager->sTexts[SETTXT_BotNick];
        const char *pFrom = Find(sData + 5, sEnd, " From: ", 7);
        // The lengths are compared first so that memcmp stays inside both texts. In "$To: Bot
        // From: bob $<bob> x" the " From: " is at 8, which gives a target of 8 - 5 = 3 bytes.
        if (sBot == nullptr || pFrom == nullptr || (size_t)(pFrom - sData - 5) != SettingManager->ui16TextsLens[SETTXT_BotNick] ||
            memcmp(sData + 5, sBot, (size_t)(pFrom - sData - 5)) != 0) {
            return szLen;
        }
        // The first "$<" and the first "> " after it end the sender's own parts: the nick check
        // lets no nick hold '$', '>' or a blank.
        const char *pOwn = Find(pFrom + 7, sEnd, "$<", 2);
        const char *pMsg = pOwn != nullptr ? Find(pOwn + 2, sEnd, "> ", 2) : nullptr;
        if (pMsg == nullptr) {
            return szLen;
        }
        pMsg += 2;
        // The cut counts from the message start, so the bytes in front are added back to get a
        // length from sData.
        const size_t szCut = SecretCommandCut(pMsg, (size_t)(sEnd - pMsg));
        return szCut == 0 ? szLen : (size_t)(pMsg - sData) + szCut;
    }
    return szLen;
}

}  // namespace dcshared
