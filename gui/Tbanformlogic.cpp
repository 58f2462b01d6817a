/*
 * Checks the input of both ban editors and applies it to the ban store. Each Accept validates
 * first, turns the expiry into a time and then either creates a ban or, when an edited one is
 * given, finds it again by pointer and serial and changes it in place. A new ban is first weighed
 * against the stored bans of the same nick and IP, which may be dropped, trimmed or cause a
 * refusal. Texts are copied before a stored ban is touched, so running out of memory leaves it
 * unchanged. The NICK and IP bits have to agree with membership in the store's lookup tables
 * throughout.
 */
#include "gui/Tbanformlogic.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "foundation/Hashbanmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Utility.h"
#include "platform/Heap.h"

namespace {

constexpr const char *BAN_ACCEPT = "TBanForm::btnAcceptClick";
constexpr const char *RANGE_ACCEPT = "TRangeBanForm::btnAcceptClick";

bool Has(const uint8_t ui8Bits, const uint8_t ui8Bit) { return (ui8Bits & ui8Bit) != 0; }

void SetBit(uint8_t &ui8Bits, const uint8_t ui8Bit, const bool bOn) {
    ui8Bits = static_cast<uint8_t>(bOn ? (ui8Bits | ui8Bit) : (ui8Bits & ~ui8Bit));
}

bool IsIp(const std::string &s) { return IsValidIPv4(s.data(), s.size()); }

uint32_t IpNumber(const std::string &s) {
    uint32_t ui32Ip = 0;
    IPv4ToNumber(s.data(), s.size(), ui32Ip);
    return ui32Ip;
}

// Accepts null, and clears the pointer even when the free fails, so the same text is not freed a
// second time. The text has to come from the hub heap.
void FreeText(char *&sText, const char *sMember, const char *sMethod) {
    if (sText != nullptr && platform::hHubHeap.Free(sText) == false) {
        ReportFreeFailure(sMember, sMethod, errno, HubHeapValidation());
    }
    sText = nullptr;
}

// The new texts of an accept, copied before anything is changed; a failed
// copy is reported and the others are given back.
struct TextCopies {
    char *sNick = nullptr, *sReason = nullptr, *sBy = nullptr;

    // Frees what is still held. Code that hands a copy to a ban has to null the field here, or the
    // ban would be left with a freed text.
    ~TextCopies() {
        FreeText(sNick, "sNick", "TextCopies");
        FreeText(sReason, "sReason", "TextCopies");
        FreeText(sBy, "sBy", "TextCopies");
    }

    bool CopyNick(const std::string &s, const char *sMethod) {
        sNick = hashBanMan::TextCopy(s.data(), s.size());
        if (sNick == nullptr) {
            hashBanMan::ReportTextAlloc(s.size() + 1, "sNick", sMethod);
        }
        return sNick != nullptr;
    }
    bool CopyReason(const std::string &s, const char *sMethod) {
        // The report below takes its size from ReasonCopySize() because the copy may be cut and
        // then differs from the length of s; CopyBy() does the same.
        sReason = hashBanMan::ReasonCopy(s.data(), s.size());
        if (sReason == nullptr) {
            hashBanMan::ReportTextAlloc(hashBanMan::ReasonCopySize(s.size()), "sReason", sMethod);
        }
        return sReason != nullptr;
    }
    bool CopyBy(const std::string &s, const char *sMethod) {
        sBy = hashBanMan::ByCopy(s.data(), s.size());
        if (sBy == nullptr) {
            hashBanMan::ReportTextAlloc(hashBanMan::ByCopySize(s.size()), "sBy", sMethod);
        }
        return sBy != nullptr;
    }
};

// Step 2b of reason and creator: a non-empty text that differs replaces the
// stored one (already cut into pCopy), an equal one stays, an empty one goes.
bool NeedsNewText(const std::string &sNew, const char *sStored) {
    // Null is tested before the comparison, since a std::string cannot be compared with a null
    // pointer. An empty text gives false because removing needs no copy.
    return sNew.empty() == false && (sStored == nullptr || sNew != sStored);
}

// A missing copy with a non-empty sNew means that the text is unchanged. With "spam" stored, an
// empty sNew frees it, "flood" puts the copy in its place, and "spam" leaves it alone. Clearing
// sCopy passes ownership to the ban.
void ReplaceText(char *&sStored, const std::string &sNew, char *&sCopy, const char *sMember, const char *sMethod) {
    if (sNew.empty()) {
        FreeText(sStored, sMember, sMethod);
    } else if (sCopy != nullptr) {
        FreeText(sStored, sMember, sMethod);
        sStored = sCopy;
        sCopy = nullptr;
    }
}

EditorOutcome Error(std::string sText) {
    EditorOutcome o;
    o.eKind = EditorOutcome::ERROR;
    o.sText = std::move(sText);
    return o;
}

EditorOutcome NotFound() {
    EditorOutcome o;
    o.eKind = EditorOutcome::NOT_FOUND;
    o.sText = Lang(LAN_BanNotFound);
    return o;
}

std::string InvalidIp(const std::string &sIp) { return sIp + " " + Lang(LAN_IsNotValidIPAddress); }

// --- merging a new ban with the stored ones ----------------------------------

enum class NickAction { NONE, DROP_E, TAKE_NICK_FROM_E, N_GIVES_NICK, REFUSE };

// The IP bit is tested because a ban can carry an address and its number for display without
// banning it. The bit of pNew is left to the caller, which has tested it before.
bool SameIp(const BanItem *pStored, const BanItem *pNew) {
    return Has(pStored->ui8Bits, hashBanMan::IP) && pStored->ui32IpHash == pNew->ui32IpHash;
}

// The row of the nick pass that applies to the stored ban E of the nick.
NickAction PlanNickPass(const BanItem *pNew, const BanItem *pE) {
    // DROP_E removes E, TAKE_NICK_FROM_E leaves E as an IP ban, N_GIVES_NICK stores N as an IP ban
    // without its nick bit, and REFUSE rejects N. The function just reads both bans;
    // AcceptNewBan() carries out the action.
    const bool bNewTemp = Has(pNew->ui8Bits, hashBanMan::TEMP);
    const bool bNewFull = Has(pNew->ui8Bits, hashBanMan::FULL);
    const bool bETemp = Has(pE->ui8Bits, hashBanMan::TEMP);
    const bool bEFull = Has(pE->ui8Bits, hashBanMan::FULL);
    const bool bEHasIp = Has(pE->ui8Bits, hashBanMan::IP);
    // E is temporary and yields to N: N is permanent or ends later.
    const bool bEYields = bETemp && (bNewTemp == false || pE->tempbanexpire < pNew->tempbanexpire);

    // The yield test is strict: if E and N both end at 1000, E does not yield, while an N that
    // ends at 1001 wins. A permanent E never yields.
    if (Has(pNew->ui8Bits, hashBanMan::IP)) {
        // Both are permanent. On the same IP, N is worth storing only if it adds Full. On
        // different IPs both address bans are kept and E keeps the nick; an E without an IP ban is
        // covered by N and goes.
        if (bNewTemp == false && bETemp == false) {
            if (SameIp(pE, pNew)) {
                return bNewFull && bEFull == false ? NickAction::DROP_E : NickAction::REFUSE;
            }
            return bEHasIp ? NickAction::N_GIVES_NICK : NickAction::DROP_E;
        }
        // E gives way, but what N does not cover survives: an E that is Full where N is not, or
        // that bans another IP, loses its nick and stays as an IP ban.
        if (bEYields) {
            if (SameIp(pE, pNew)) {
                return bEFull && bNewFull == false ? NickAction::TAKE_NICK_FROM_E : NickAction::DROP_E;
            }
            return bEHasIp ? NickAction::TAKE_NICK_FROM_E : NickAction::DROP_E;
        }
        // E is stronger in time. N can still add its own address, or Full on the same address, and
        // then goes in without the nick; otherwise it adds nothing and is refused.
        if (SameIp(pE, pNew)) {
            return bNewFull && bEFull == false ? NickAction::N_GIVES_NICK : NickAction::REFUSE;
        }
        return NickAction::N_GIVES_NICK;
    }

    // N bans the nick alone, so there is no address to fall back on when E does not yield.
    if (bEYields == false) {
        return NickAction::REFUSE;
    }
    return bEHasIp ? NickAction::TAKE_NICK_FROM_E : NickAction::DROP_E;
}

enum class IpAction { STAY, DROP, REFUSE };

// The row of the IP pass for a stored ban B of the IP; bBNick is B's nick-ban
// bit as the nick pass leaves it.
IpAction PlanIpPass(const BanItem *pNew, const bool bNickBanTicked, const BanItem *pB, const bool bBNick) {
    // bNickBanTicked is the editor's box and not N's NICK bit, which differs once the nick pass
    // has chosen N_GIVES_NICK. The result concerns B alone: STAY keeps it beside N, DROP removes
    // it.
    const bool bNewTemp = Has(pNew->ui8Bits, hashBanMan::TEMP);
    const bool bNewFull = Has(pNew->ui8Bits, hashBanMan::FULL);
    const bool bBTemp = Has(pB->ui8Bits, hashBanMan::TEMP);
    const bool bBFull = Has(pB->ui8Bits, hashBanMan::FULL);
    const bool bBStrongerFull = bBFull && bNewFull == false;

    auto StayOrDrop = [](bool bStay) { return bStay ? IpAction::STAY : IpAction::DROP; };

    // With a nick ban ticked this pass never refuses; it just decides whether B is still needed. B
    // stays for its nick, for a Full that N lacks or, against a temporary N, for lasting longer.
    // With equal ends the last test is false, so a plain B is dropped.
    if (bNickBanTicked) {
        if (bNewTemp == false) {
            return StayOrDrop(bBNick || bBStrongerFull);
        }
        return StayOrDrop(bBTemp == false || bBNick || bBStrongerFull || pB->tempbanexpire > pNew->tempbanexpire);
    }

    if (bNewTemp == false) {
        if (bBTemp) {
            return StayOrDrop(bBNick || bBStrongerFull);
        }
        // Both are permanent IP bans: N has something to add only when it is Full and B is not.
        if (bBFull || bNewFull == false) {
            return IpAction::REFUSE;
        }
        return StayOrDrop(bBNick);
    }

    // Equal ends count as not yielding here. If both end at 2000 and N is not Full, N is refused,
    // whereas the branch for a ticked nick ban would drop a plain B.
    if (bBTemp && pB->tempbanexpire < pNew->tempbanexpire) {
        return StayOrDrop(bBNick || bBStrongerFull);
    }
    if (bBFull || bNewFull == false) {
        return IpAction::REFUSE;
    }
    // N is Full but B lasts at least as long, so neither covers the other and both are kept.
    return IpAction::STAY;
}

// The ban is taken out of the store before it is deleted, so that no list or table is left
// pointing at freed memory.
void DropBan(hashBanMan &store, BanItem *pBan) {
    store.Rem(pBan);
    delete pBan;
}

// The new ban is built completely outside the store and goes in with Add() at the end, so the
// early returns have just pNew to delete.
EditorOutcome AcceptNewBan(hashBanMan &store, const BanEditorInput &in, const int64_t i64Expiry, const int64_t i64Now) {
    BanItem *pNew = new (std::nothrow) BanItem();
    if (pNew == nullptr) {
        ReportAllocFailure("Ban in TBanForm::btnAcceptClick", platform::ValidateProcessHeap());
        return EditorOutcome{};
    }

    // The address is kept even when the IP box is unticked; without the IP bit it does not take
    // part in the merge.
    if (in.sIp.empty() == false) {
        memcpy(pNew->sIp, in.sIp.data(), in.sIp.size());  // at most 15 by the edit and the check
        pNew->sIp[in.sIp.size()] = '\0';
        pNew->ui32IpHash = IpNumber(in.sIp);
    }
    // FULL is set only next to IP, which makes a leftover tick of the disabled Full box harmless.
    if (in.bIpBan) {
        pNew->ui8Bits |= hashBanMan::IP;
        SetBit(pNew->ui8Bits, hashBanMan::FULL, in.bFullBan);
    }
    if (in.expiry.bTemporary) {
        pNew->ui8Bits |= hashBanMan::TEMP;
        pNew->tempbanexpire = i64Expiry;
    } else {
        pNew->ui8Bits |= hashBanMan::PERM;
    }

    TextCopies copies;
    // The chain stops at the first failed copy, and the destructor of copies frees those already
    // made. Empty texts are skipped and stay null.
    if ((in.sNick.empty() == false && copies.CopyNick(in.sNick, BAN_ACCEPT) == false) ||
        (in.sReason.empty() == false && copies.CopyReason(in.sReason, BAN_ACCEPT) == false) ||
        (in.sBy.empty() == false && copies.CopyBy(in.sBy, BAN_ACCEPT) == false)) {
        delete pNew;
        return EditorOutcome{};
    }
    // Each text passes to the ban and its field in copies is cleared, or the destructor would free
    // it at the end of the function.
    pNew->sNick = copies.sNick;
    copies.sNick = nullptr;
    pNew->sReason = copies.sReason;
    copies.sReason = nullptr;
    pNew->sBy = copies.sBy;
    copies.sBy = nullptr;
    // The hash has to be set before FindNick() below uses it. It is also set for a nick that is
    // merely kept and not banned.
    if (pNew->sNick != nullptr) {
        pNew->ui32NickHash = NickHash(in.sNick.data(), in.sNick.size());
    }
    if (in.bNickBan) {
        pNew->ui8Bits |= hashBanMan::NICK;
    }

    // Plan both passes on the store, then apply them: a refusal changes nothing.
    // (The lookups delete the ended temporary bans they meet, as they always do.)
    BanItem *pE = nullptr;
    NickAction eNick = NickAction::NONE;
    if (in.bNickBan) {
        pE = store.FindNick(pNew->ui32NickHash, i64Now, pNew->sNick);
        if (pE != nullptr) {
            eNick = PlanNickPass(pNew, pE);
        }
    }

    // Bans to drop are collected first: deleting one inside the loop would destroy the
    // hashiptablenext link that the walk follows.
    std::vector<BanItem *> drops;
    bool bRefused = eNick == NickAction::REFUSE;
    if (bRefused == false && in.bIpBan) {
        for (BanItem *pB = store.FindIP(pNew->ui32IpHash, i64Now); pB != nullptr; pB = pB->hashiptablenext) {
            bool bBNick = Has(pB->ui8Bits, hashBanMan::NICK);
            // E can be in this chain too and is judged as the nick pass will leave it. If E is to
            // be dropped it is skipped, or it would be deleted twice. If it loses its nick, that
            // no longer keeps it: a temporary Full E against a permanent N that is not Full stays
            // for its Full alone.
            if (pB == pE) {
                if (eNick == NickAction::DROP_E) {
                    continue;
                }
                if (eNick == NickAction::TAKE_NICK_FROM_E) {
                    bBNick = false;
                }
            }
            const IpAction eIp = PlanIpPass(pNew, in.bNickBan, pB, bBNick);
            if (eIp == IpAction::REFUSE) {
                bRefused = true;
                break;
            }
            if (eIp == IpAction::DROP) {
                drops.push_back(pB);
            }
        }
    }

    // Reached before the first planned change, so deleting pNew is all the undoing needed.
    if (bRefused) {
        delete pNew;
        return Error(Lang(LAN_SimilarBanExist));
    }

    switch (eNick) {
        case NickAction::DROP_E:
            DropBan(store, pE);
            break;
        case NickAction::TAKE_NICK_FROM_E:
            // The table entry goes first and the bit after it, so the two agree again before the
            // next store call.
            store.RemBanFromNickTable(pE);
            pE->ui8Bits &= static_cast<uint8_t>(~hashBanMan::NICK);
            break;
        case NickAction::N_GIVES_NICK:
            // sNick and its hash stay, so the ban still shows the nick without banning it.
            pNew->ui8Bits &= static_cast<uint8_t>(~hashBanMan::NICK);
            break;
        default:
            break;
    }
    for (BanItem *pB : drops) {
        DropBan(store, pB);
    }

    // Added after the drops and with its final bits. From here on the store owns pNew, and the
    // outcome just points to it.
    store.Add(pNew);
    store.SaveXmlBanList(false);

    EditorOutcome o;
    o.eKind = EditorOutcome::ACCEPTED;
    o.pBan = pNew;
    return o;
}

// Changes the ban in place, in the order IP, kind, nick, texts. Once the copies are made, no step
// below reports a failure, so the ban cannot end up half changed through lack of memory. The two
// merge passes are for new bans and are not run here.
EditorOutcome AcceptChangedBan(hashBanMan &store, const BanEditorInput &in, BanItem *pM, const int64_t i64Expiry) {
    // Every new text first: a failed copy leaves the ban as it was.
    TextCopies copies;
    // The comparison is exact, so a change of case alone counts as a new nick and the ban is
    // hashed again.
    const bool bNewNick = in.sNick.empty() == false && (pM->sNick == nullptr || in.sNick != pM->sNick);
    if ((bNewNick && copies.CopyNick(in.sNick, BAN_ACCEPT) == false) ||
        (NeedsNewText(in.sReason, pM->sReason) && copies.CopyReason(in.sReason, BAN_ACCEPT) == false) ||
        (NeedsNewText(in.sBy, pM->sBy) && copies.CopyBy(in.sBy, BAN_ACCEPT) == false)) {
        return EditorOutcome{};
    }

    // IP.
    if (in.sIp.empty()) {
        // Validate() lets an empty address through only without an IP ban. The table entry is
        // removed while the number still stands, and the number is cleared after that.
        if (pM->sIp[0] != '\0') {
            if (Has(pM->ui8Bits, hashBanMan::IP)) {
                store.RemBanFromIpTable(pM);
            }
            pM->sIp[0] = '\0';
            pM->ui32IpHash = 0;
            pM->ui8Bits &= static_cast<uint8_t>(~(hashBanMan::IP | hashBanMan::FULL));
        }
    } else {
        if (in.sIp != pM->sIp) {
            if (Has(pM->ui8Bits, hashBanMan::IP)) {
                store.RemBanFromIpTable(pM);  // under its old number
                pM->ui8Bits &= static_cast<uint8_t>(~hashBanMan::IP);
            }
            memcpy(pM->sIp, in.sIp.data(), in.sIp.size());
            pM->sIp[in.sIp.size()] = '\0';
            pM->ui32IpHash = IpNumber(in.sIp);
        }
        if (in.bIpBan) {
            if (Has(pM->ui8Bits, hashBanMan::IP) == false) {
                store.AddBan2IpTable(pM);
            }
            pM->ui8Bits |= hashBanMan::IP;
            SetBit(pM->ui8Bits, hashBanMan::FULL, in.bFullBan);
        } else {
            // If the address was changed as well, the bit is already clear and the ban is not
            // removed twice. The address text stays in the ban.
            if (Has(pM->ui8Bits, hashBanMan::IP)) {
                store.RemBanFromIpTable(pM);
            }
            pM->ui8Bits &= static_cast<uint8_t>(~(hashBanMan::IP | hashBanMan::FULL));
        }
    }

    // Kind.
    if (in.expiry.bTemporary) {
        // The ban changes lists only when its stored kind differs from the chosen one; a temporary
        // ban that stays temporary just gets its new end.
        if (Has(pM->ui8Bits, hashBanMan::PERM)) {
            store.MoveToOtherList(pM);
        }
        pM->tempbanexpire = i64Expiry;
    } else if (Has(pM->ui8Bits, hashBanMan::TEMP)) {
        store.MoveToOtherList(pM);
    }

    // Nick.
    if (in.sNick.empty()) {
        if (pM->sNick != nullptr) {
            // The nick table is left first, while the text and hash that the ban was entered under
            // are still there.
            if (Has(pM->ui8Bits, hashBanMan::NICK)) {
                store.RemBanFromNickTable(pM);
            }
            FreeText(pM->sNick, "sNick", BAN_ACCEPT);
            pM->ui32NickHash = 0;
            pM->ui8Bits &= static_cast<uint8_t>(~hashBanMan::NICK);
        }
    } else {
        // Works like the address above: out under the old hash, new text and hash, then back in
        // below if the nick is still banned.
        if (bNewNick) {
            if (Has(pM->ui8Bits, hashBanMan::NICK)) {
                store.RemBanFromNickTable(pM);  // under its old hash
                pM->ui8Bits &= static_cast<uint8_t>(~hashBanMan::NICK);
            }
            FreeText(pM->sNick, "sNick", BAN_ACCEPT);
            pM->sNick = copies.sNick;
            copies.sNick = nullptr;
            pM->ui32NickHash = NickHash(in.sNick.data(), in.sNick.size());
        }
        if (in.bNickBan) {
            if (Has(pM->ui8Bits, hashBanMan::NICK) == false) {
                store.AddBan2NickTable(pM);
            }
            pM->ui8Bits |= hashBanMan::NICK;
        } else {
            if (Has(pM->ui8Bits, hashBanMan::NICK)) {
                store.RemBanFromNickTable(pM);
            }
            pM->ui8Bits &= static_cast<uint8_t>(~hashBanMan::NICK);
        }
    }

    ReplaceText(pM->sReason, in.sReason, copies.sReason, "sReason", BAN_ACCEPT);
    ReplaceText(pM->sBy, in.sBy, copies.sBy, "sBy", BAN_ACCEPT);

    store.SaveXmlBanList(false);

    EditorOutcome o;
    o.eKind = EditorOutcome::ACCEPTED;
    o.pBan = pM;
    return o;
}

}  // namespace

// --- expiry ------------------------------------------------------------------

BanExpiry BanExpiry::FromTime(const int64_t i64Time, const bool bTemporary) {
    // Works in local time. The month stays zero-based, as the month box expects, while the year is
    // made full: tm_year 126 gives 2026.
    const time_t tTime = static_cast<time_t>(i64Time);
    struct tm tmLocal {};
    localtime_r(&tTime, &tmLocal);

    BanExpiry e;
    e.bTemporary = bTemporary;
    e.iDay = tmLocal.tm_mday;
    e.iMonth = tmLocal.tm_mon;
    e.iYear = tmLocal.tm_year + 1900;
    e.iHour = tmLocal.tm_hour;
    e.iMinute = tmLocal.tm_min;
    return e;
}

// The seconds come from i64Now, as there is no field for them. At 12:30:45 the choice 12:30 gives
// 12:30:45, which Validate() refuses as not later than now, while 12:31 gives 12:31:45.
int64_t BanExpiry::ToTime(const int64_t i64Now) const {
    const time_t tNow = static_cast<time_t>(i64Now);
    struct tm tmLocal {};
    localtime_r(&tNow, &tmLocal);

    tmLocal.tm_mday = iDay;
    tmLocal.tm_mon = iMonth;
    tmLocal.tm_year = iYear - 1900;
    tmLocal.tm_hour = iHour;
    tmLocal.tm_min = iMinute;
    // The flag of the chosen moment, not of now: across a change of daylight
    // saving the end keeps the hour the operator chose.
    tmLocal.tm_isdst = -1;
    // mktime() also brings a day past the end of its month into range: 31 April becomes 1 May. On
    // failure it returns -1, which Validate() refuses as already past.
    return static_cast<int64_t>(mktime(&tmLocal));
}

// The larger of 2038 and next year: 2026 gives 2038, 2040 gives 2041.
int BanLastYear(const int64_t i64Now) {
    const int iNext = BanExpiry::FromTime(i64Now, true).iYear + 1;
    return iNext > 2038 ? iNext : 2038;
}

// --- ban editor --------------------------------------------------------------

std::string BanEditorLogic::Validate(const BanEditorInput &in, const int64_t i64Now) {
    // The first rule broken decides the message, and an empty string means that the input is
    // valid.
    if (in.bNickBan == false && in.bIpBan == false) {
        return Lang(LAN_YouCantCreateBanWithoutNickOrIP);
    }
    if (in.bNickBan && in.sNick.empty()) {
        return Lang(LAN_ForNickBanSpecifyNick);
    }
    if (in.bIpBan && in.sIp.empty()) {
        return Lang(LAN_ForIPBanSpecifyIP);
    }
    // The address is checked only for an IP ban; otherwise it is text to show, and Accept() limits
    // just its length.
    if (in.bIpBan && IsIp(in.sIp) == false) {
        return InvalidIp(in.sIp);
    }
    if (in.expiry.bTemporary && in.expiry.ToTime(i64Now) <= i64Now) {
        return Lang(LAN_BadTimeSpecifiedBanExpired);
    }
    return std::string();
}

EditorOutcome BanEditorLogic::Accept(hashBanMan &store, const BanEditorInput &in, BanItem *pEdited,
                                     const uint64_t ui64EditedSerial, const int64_t i64Now) {
    std::string sError = Validate(in, i64Now);
    if (sError.empty() == false) {
        return Error(std::move(sError));
    }
    // The IP edit holds at most 15 characters; a longer text cannot be an IP ban
    // (refused above) nor be kept for display.
    if (in.sIp.size() > 15) {
        return Error(InvalidIp(in.sIp));
    }

    // Uses the same i64Now as Validate(), so the end stored is the one that was checked. A
    // permanent ban gets 0.
    const int64_t i64Expiry = in.expiry.bTemporary ? in.expiry.ToTime(i64Now) : 0;

    if (pEdited == nullptr) {
        return AcceptNewBan(store, in, i64Expiry, i64Now);
    }

    // The dialog may have been open while the ban was removed, so from here on the pointer found
    // in the store is used.
    BanItem *pM = FindStoredBan(store, pEdited, ui64EditedSerial);
    if (pM == nullptr) {
        return NotFound();
    }
    return AcceptChangedBan(store, in, pM, i64Expiry);
}

// --- range-ban editor --------------------------------------------------------

std::string RangeBanEditorLogic::Validate(const RangeBanEditorInput &in, const int64_t i64Now) {
    if (in.sFromIp.empty()) {
        return Lang(LAN_NoValidIpSpecified);
    }
    if (IsIp(in.sFromIp) == false) {
        return InvalidIp(in.sFromIp);
    }
    if (in.sToIp.empty()) {
        return Lang(LAN_NoValidIpSpecified);
    }
    if (IsIp(in.sToIp) == false) {
        return InvalidIp(in.sToIp);
    }
    if (IpNumber(in.sFromIp) >= IpNumber(in.sToIp)) {
        return std::string(Lang(LAN_NoValidIpRangeSpecified)) + "!";
    }
    if (in.expiry.bTemporary && in.expiry.ToTime(i64Now) <= i64Now) {
        return Lang(LAN_BadTimeSpecifiedBanExpired);
    }
    return std::string();
}

EditorOutcome RangeBanEditorLogic::Accept(hashBanMan &store, const RangeBanEditorInput &in, RangeBanItem *pEdited,
                                          const uint64_t ui64EditedSerial, const int64_t i64Now) {
    std::string sError = Validate(in, i64Now);
    if (sError.empty() == false) {
        return Error(std::move(sError));
    }

    const int64_t i64Expiry = in.expiry.bTemporary ? in.expiry.ToTime(i64Now) : 0;
    const uint32_t ui32From = IpNumber(in.sFromIp), ui32To = IpNumber(in.sToIp);

    if (pEdited == nullptr) {
        // An empty text is passed as null, meaning that there is none.
        const char *sReason = in.sReason.empty() ? nullptr : in.sReason.c_str();
        const char *sBy = in.sBy.empty() ? nullptr : in.sBy.c_str();
        // Starts as a failure, so a call that leaves eResult untouched is not taken for success.
        hashBanMan::RangeResult eResult = hashBanMan::RangeResult::NO_MEMORY;
        if (in.expiry.bTemporary) {
            store.RangeTempBan(in.sFromIp.c_str(), ui32From, in.sToIp.c_str(), ui32To, sReason, sBy, 0, i64Expiry,
                               in.bFullBan, &eResult);
        } else {
            store.RangeBan(in.sFromIp.c_str(), ui32From, in.sToIp.c_str(), ui32To, sReason, sBy, in.bFullBan, &eResult);
        }
        if (eResult == hashBanMan::RangeResult::REFUSED) {
            return Error(Lang(LAN_SimilarBanExist));
        }
        if (eResult == hashBanMan::RangeResult::NO_MEMORY) {
            return EditorOutcome{};
        }
        EditorOutcome o;
        o.eKind = EditorOutcome::ACCEPTED;
        o.pRangeBan = store.RangeBanListE;  // the store appends the new one
        return o;
    }

    RangeBanItem *pR = FindStoredRangeBan(store, pEdited, ui64EditedSerial);
    if (pR == nullptr) {
        return NotFound();
    }

    TextCopies copies;
    // Both copies are made before the range ban is touched, as in AcceptChangedBan().
    if ((NeedsNewText(in.sReason, pR->sReason) && copies.CopyReason(in.sReason, RANGE_ACCEPT) == false) ||
        (NeedsNewText(in.sBy, pR->sBy) && copies.CopyBy(in.sBy, RANGE_ACCEPT) == false)) {
        return EditorOutcome{};
    }

    if (in.expiry.bTemporary) {
        // The opposite bit is cleared as the new one is set, so exactly one of TEMP and PERM
        // remains. Unlike a plain ban, a range ban is not moved to another list.
        pR->ui8Bits = static_cast<uint8_t>((pR->ui8Bits & ~hashBanMan::PERM) | hashBanMan::TEMP);
        pR->tempbanexpire = i64Expiry;
    } else {
        pR->ui8Bits = static_cast<uint8_t>((pR->ui8Bits & ~hashBanMan::TEMP) | hashBanMan::PERM);
    }
    // The extra byte copies the terminating null along with the address.
    memcpy(pR->sIpFrom, in.sFromIp.c_str(), in.sFromIp.size() + 1);  // valid IPs: at most 15
    pR->ui32FromIpHash = ui32From;
    memcpy(pR->sIpTo, in.sToIp.c_str(), in.sToIp.size() + 1);
    pR->ui32ToIpHash = ui32To;
    SetBit(pR->ui8Bits, hashBanMan::FULL, in.bFullBan);

    ReplaceText(pR->sReason, in.sReason, copies.sReason, "sReason", RANGE_ACCEPT);
    ReplaceText(pR->sBy, in.sBy, copies.sBy, "sBy", RANGE_ACCEPT);

    store.SaveXmlBanList(false);

    EditorOutcome o;
    o.eKind = EditorOutcome::ACCEPTED;
    o.pRangeBan = pR;
    return o;
}

// The pointer alone does not prove identity, because a new ban may lie at the address of a deleted
// one. If serial 7 was edited and the address now holds serial 12, the result is null and Accept()
// reports the ban as not found. pBan itself is not dereferenced here.
BanItem *FindStoredBan(hashBanMan &store, BanItem *pBan, const uint64_t ui64Serial) {
    BanItem *pFound = store.FindBan(pBan);
    return pFound != nullptr && pFound->ui64Serial == ui64Serial ? pFound : nullptr;
}

RangeBanItem *FindStoredRangeBan(hashBanMan &store, RangeBanItem *pRangeBan, const uint64_t ui64Serial) {
    RangeBanItem *pFound = store.FindRangeBan(pRangeBan);
    return pFound != nullptr && pFound->ui64Serial == ui64Serial ? pFound : nullptr;
}
