/*
 * Turns stored bans and range bans into column texts and collects the records that the two lists
 * show. The refresh functions walk the store's linked lists, delete temporary records whose end
 * has passed and return pointers to the rest. Those records stay the store's, so a returned
 * pointer is good only while its record is stored.
 */
#include "gui/Tbansformlogic.h"

#include <cstdio>
#include <ctime>

#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"

namespace {

// A std::string must not be built from a null pointer, and a record's sBy and sReason may be null.
std::string OrEmpty(const char *s) { return s == nullptr ? std::string() : std::string(s); }

std::string Marker(LanguageIds id) { return std::string("<") + Lang(id) + ">"; }

// The end time is read only when the TEMP bit is set; otherwise the column shows the permanent
// marker.
std::string ExpireColumn(const uint8_t ui8Bits, const int64_t i64Expire) {
    return (ui8Bits & hashBanMan::TEMP) != 0 ? BanExpireText(i64Expire) : Marker(LAN_Permanent);
}

}  // namespace

std::string BanExpireText(const int64_t i64Time) {
    static constexpr const char *MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t tTime = static_cast<time_t>(i64Time);
    struct tm tmLocal {};
    localtime_r(&tTime, &tmLocal);
    char sBuf[64];
    // tm_mon counts from 0 and tm_year from 1900: 2 and 108 give "Mar" and 2008.
    snprintf(sBuf, sizeof(sBuf), "%02d-%s-%d %02d:%02d:%02d", tmLocal.tm_mday, MONTHS[tmLocal.tm_mon % 12],
             tmLocal.tm_year + 1900, tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec);
    return sBuf;
}

std::array<std::string, 5> BanRowTexts(const BanItem *pBan) {
    std::array<std::string, 5> row;

    // An empty sIp marks a pure nick ban. An IP without the IP bit is shown bare: the record holds
    // it, but it is not itself banned.
    if (pBan->sIp[0] == '\0') {
        row[0] = Marker(LAN_NickBan);
    } else if ((pBan->ui8Bits & hashBanMan::IP) != 0) {
        row[0] = std::string(pBan->sIp) + " (" +
                 Lang((pBan->ui8Bits & hashBanMan::FULL) != 0 ? LAN_FullBanned : LAN_Banned) + ")";
    } else {
        row[0] = pBan->sIp;
    }

    // Here a missing nick is a null pointer, whereas a missing IP above is an empty string.
    if (pBan->sNick == nullptr) {
        row[1] = Marker(LAN_IpBan);
    } else if ((pBan->ui8Bits & hashBanMan::NICK) != 0) {
        row[1] = std::string(pBan->sNick) + " (" + Lang(LAN_Banned) + ")";
    } else {
        row[1] = pBan->sNick;
    }

    row[2] = OrEmpty(pBan->sBy);
    row[3] = OrEmpty(pBan->sReason);
    row[4] = ExpireColumn(pBan->ui8Bits, pBan->tempbanexpire);
    return row;
}

std::array<std::string, 4> RangeBanRowTexts(const RangeBanItem *pRangeBan) {
    std::array<std::string, 4> row;
    row[0] = std::string(pRangeBan->sIpFrom) + "-" + pRangeBan->sIpTo;
    if ((pRangeBan->ui8Bits & hashBanMan::FULL) != 0) {
        row[0] += std::string(" (") + Lang(LAN_Full) + ")";
    }
    row[1] = OrEmpty(pRangeBan->sBy);
    row[2] = OrEmpty(pRangeBan->sReason);
    row[3] = ExpireColumn(pRangeBan->ui8Bits, pRangeBan->tempbanexpire);
    return row;
}

std::vector<BanItem *> RefreshBans(hashBanMan &store, const int64_t i64Now) {
    std::vector<BanItem *> rows;
    BanItem *pNext = store.TempBanListS;
    while (pNext != nullptr) {
        BanItem *pCur = pNext;
        // The successor is read first, because pCur may be deleted below.
        pNext = pCur->next;
        if (pCur->tempbanexpire < i64Now) {
            // Taken out of the store before the delete, so its lists never lead to freed memory.
            store.Rem(pCur);
            delete pCur;
        } else {
            rows.push_back(pCur);
        }
    }
    for (BanItem *pCur = store.PermBanListS; pCur != nullptr; pCur = pCur->next) {
        rows.push_back(pCur);
    }
    return rows;
}

std::vector<RangeBanItem *> RefreshRangeBans(hashBanMan &store, const int64_t i64Now) {
    std::vector<RangeBanItem *> rows;
    RangeBanItem *pNext = store.RangeBanListS;
    while (pNext != nullptr) {
        RangeBanItem *pCur = pNext;
        pNext = pCur->next;
        // Both kinds share this list, so the TEMP bit is tested first and a permanent range never
        // ends by its tempbanexpire value.
        if ((pCur->ui8Bits & hashBanMan::TEMP) != 0 && pCur->tempbanexpire < i64Now) {
            store.RemRange(pCur);
            delete pCur;
        } else {
            rows.push_back(pCur);
        }
    }
    return rows;
}
