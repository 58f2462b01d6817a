// The rules of the two ban editors, without widgets: validation, the expiry,
// what a new or changed ban or range ban stores, and how a new ban is merged
// with the stored bans of its nick and IP.
//
// Texts are the hub's bytes (windows-1252) as the edits hold them; the form
// converts once at its boundary. Every accept takes the calendar time as an
// argument, so the same input gives the same result. Window thread only; the
// store may have changed since the form was opened (expiry, commands,
// scripts), so an edited record is found again by pointer and serial first.
#pragma once

#include <cstdint>
#include <string>

struct BanItem;
struct RangeBanItem;
class hashBanMan;

// The expiry controls shared by both editors.
struct BanExpiry {
    bool bTemporary = true;   // Temporary ticked, else Permanent
    int iDay = 1;             // 1..31
    int iMonth = 0;           // month box entry, 0 = January (always one of 12)
    int iYear = 2007;
    int iHour = 0;
    int iMinute = 0;

    // The controls set to the local time of a calendar time.
    static BanExpiry FromTime(int64_t i64Time, bool bTemporary);
    // The end the controls give: the local time of now with day, month, year,
    // hour and minute replaced, seconds kept, daylight saving left to mktime.
    int64_t ToTime(int64_t i64Now) const;
};

// The years the year up-down offers: 2007 to the later of 2038 and the current year + 1.
constexpr int BAN_FIRST_YEAR = 2007;
int BanLastYear(int64_t i64Now);

// What an accept gave the form.
struct EditorOutcome {
    enum Kind {
        ACCEPTED,   // stored or changed; the editor closes
        ERROR,      // sText in the error box; the editor stays open
        NOT_FOUND,  // the edited record is gone: BanNotFound, the editor closes
        FAILED,     // out of memory, reported to the debug log; the editor stays open
    };
    Kind eKind = FAILED;
    std::string sText;        // ERROR and NOT_FOUND: the message
    BanItem *pBan = nullptr;  // ACCEPTED by the ban editor
    RangeBanItem *pRangeBan = nullptr;  // ACCEPTED by the range-ban editor
};

struct BanEditorInput {
    bool bNickBan = false;
    bool bIpBan = false;
    bool bFullBan = false;
    std::string sNick, sIp, sReason, sBy;
    BanExpiry expiry;
};

class BanEditorLogic {
public:
    // Accept of the ban editor. pEdited null: a new ban; else the ban the
    // editor was opened on, with the serial it had then.
    static EditorOutcome Accept(hashBanMan &store, const BanEditorInput &in, BanItem *pEdited,
                                uint64_t ui64EditedSerial, int64_t i64Now);
    // The first failed check's text, or "" when the input is valid.
    static std::string Validate(const BanEditorInput &in, int64_t i64Now);
};

struct RangeBanEditorInput {
    bool bFullBan = false;
    std::string sFromIp, sToIp, sReason, sBy;
    BanExpiry expiry;
};

class RangeBanEditorLogic {
public:
    static EditorOutcome Accept(hashBanMan &store, const RangeBanEditorInput &in, RangeBanItem *pEdited,
                                uint64_t ui64EditedSerial, int64_t i64Now);
    static std::string Validate(const RangeBanEditorInput &in, int64_t i64Now);
};

// The stored record a row or an editor refers to, or nullptr when it is gone
// (the lookups delete the ended temporary records they meet).
BanItem *FindStoredBan(hashBanMan &store, BanItem *pBan, uint64_t ui64Serial);
RangeBanItem *FindStoredRangeBan(hashBanMan &store, RangeBanItem *pRangeBan, uint64_t ui64Serial);
