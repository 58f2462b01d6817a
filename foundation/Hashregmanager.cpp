/*
 * Keeps the registered users in memory and mirrors them to an XML file. Each record hangs both in
 * a hash bucket, which the lookups walk, and in a doubly linked list, which fixes the order of
 * saving. Loading fills both structures from the file, correcting entries on the way; adding,
 * changing and deleting go through the same link operations and then rewrite the whole file. The
 * bucket is derived from the hash stored in the record, so that hash may change only while the
 * record is out of its bucket, or when the bucket stays the same. Format checks on nicks and
 * passwords stand apart at the end, and callers run them before storing.
 */
#include "foundation/Hashregmanager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Utility.h"
#include "foundation/Xmlfile.h"
#include "gui/Guiport.h"
#include "platform/Heap.h"
#include "server/User.h"

hashRegMan *hashRegManager = nullptr;

namespace {

// The file holds passwords in the clear: owner only.
constexpr mode_t REG_FILE_MODE = 0600;

string RegPath() { return string(sHubPath, "/cfg/RegisteredUsers.xml"); }


// Copies len bytes and a NUL into the hub heap; reports a failure for member.
char *CopyText(const char *sText, const size_t szLen, const char *sMember) {
    char *sCopy = platform::hHubHeap.Copy(sText, szLen);
    if (sCopy == nullptr) {
        ReportAllocFailure((string(uint64_t(szLen + 1)) + " bytes of memory for " + sMember + " in RegUser::RegUser").c_str(),
                           HubHeapValidation());
    }
    return sCopy;
}

// A stored nick against a text of known length, ignoring ASCII case.
bool SameNick(const char *sStored, const char *sNick, const size_t szLen) {
    // The length test comes first because strncasecmp stops after szLen bytes: without it a stored
    // "Bobby" would match the nick "Bob". The text passed in needs no terminating NUL.
    return strlen(sStored) == szLen && strncasecmp(sStored, sNick, szLen) == 0;
}

// The loader's warnings; shown even when the text had to be cut.
void ShowLoadNote(const char *sWhere, int n, const char *sMsg) {
    // n is the return value of the snprintf that filled sMsg, and 1024 must stay equal to the size
    // of the caller's buffer. The result of the check is not used, so the box appears either way.
    CheckFormatResult(n, 1024, sWhere);
    Operator().ErrorBox(Lang(LAN_Note), sMsg);
}

}  // namespace

// All links start null. The hash is taken from the argument rather than from the copy, so it is
// set even when a copy fails.
RegUser::RegUser(const char *nick, const char *pass, const uint16_t iProfile)
    : sNick(nullptr), sPass(nullptr), tLastBadPass(0), ui16Profile(iProfile), ui32Hash(0), prev(nullptr),
      next(nullptr), hashtableprev(nullptr), hashtablenext(nullptr), ui8BadPassCount(0) {
    const size_t szNickLen = strlen(nick);
    sNick = CopyText(nick, szNickLen, "sNick");
    sPass = CopyText(pass, strlen(pass), "sPass");
    ui32Hash = NickHash(nick, szNickLen);
}

// Frees the texts only and touches no links: a record in the store must go through Rem first, or
// its neighbours would point at freed memory.
RegUser::~RegUser() {
    if (!platform::hHubHeap.Free(sNick)) {
        ReportFreeFailure("sNick", "RegUser::~RegUser", 0, HubHeapValidation());
    }
    if (!platform::hHubHeap.Free(sPass)) {
        ReportFreeFailure("sPass", "RegUser::~RegUser", 0, HubHeapValidation());
    }
}

// The copy is made before the old text is freed, so a failure leaves the record intact and pass
// may even point into the current password.
bool RegUser::SetPassword(const char *pass, const size_t szLen) {
    char *sNew = CopyText(pass, szLen, "sPass");
    if (sNew == nullptr) {
        return false;
    }
    if (!platform::hHubHeap.Free(sPass)) {
        ReportFreeFailure("sPass", "RegUser::SetPassword", 0, HubHeapValidation());
    }
    sPass = sNew;
    return true;
}

hashRegMan::hashRegMan() : RegListS(nullptr), RegListE(nullptr) { memset(RegTable, 0, sizeof(RegTable)); }

hashRegMan::~hashRegMan() {
    RegUser *reg = RegListS;
    while (reg != nullptr) {
        // Read the link before the delete, since reg is gone afterwards. Bucket links are not
        // repaired because the table ends with the object.
        RegUser *next = reg->next;
        delete reg;
        reg = next;
    }
}

bool hashRegMan::AddNewReg(const char *sNick, const char *sPass, const uint16_t iProfile) {
    if (Find(sNick, strlen(sNick)) != nullptr) {
        return false;
    }
    RegUser *reg = new (std::nothrow) RegUser(sNick, sPass, iProfile);
    if (reg == nullptr) {
        FatalAllocFailure("newUser in hashRegMan::AddNewReg", platform::ValidateProcessHeap());
    }
    // A record with a missing text is dropped before it is linked: Find runs strlen on the nick of
    // records whose hash matches, and saving reads both texts.
    if (!reg->IsValid()) {
        delete reg;
        return false;
    }
    Add(reg);
    SaveXmlRegList();
    if (RegsForm != nullptr) {
        RegsForm->RegListAdd(reg);
    }
    return true;
}

bool hashRegMan::ChangeReg(RegUser *reg, const char *sPass, const uint16_t iProfile) {
    // A null or identical password short-circuits past the allocation. The only step that can fail
    // runs before the profile is assigned, which is what makes a false return mean that nothing
    // changed. The range of iProfile is not checked here.
    if (sPass != nullptr && strcmp(sPass, reg->sPass) != 0 && !reg->SetPassword(sPass, strlen(sPass))) {
        return false;
    }
    reg->ui16Profile = iProfile;
    if (RegsForm != nullptr) {
        RegsForm->RegListChanged(reg);
    }
    SaveXmlRegList();
    return true;
}

void hashRegMan::ChangeNick(RegUser *reg, const char *sNick, const size_t szLen) {
    char *sNew = static_cast<char *>(platform::hHubHeap.Alloc(szLen + 1));
    if (sNew == nullptr) {
        FatalAllocFailure((string(uint64_t(szLen + 1)) + " bytes of memory for sNick in hashRegMan::ChangeNick").c_str(),
                          HubHeapValidation());
    }
    memcpy(sNew, sNick, szLen);
    sNew[szLen] = '\0';

    const uint32_t ui32NewHash = NickHash(sNick, szLen);
    // Only the low 16 bits pick a bucket: hashes 0x00012345 and 0x00992345 both give 0x2345, so
    // such a change leaves the chain alone and merely stores the new hash.
    const bool bMoves = (ui32NewHash & 0xFFFF) != (reg->ui32Hash & 0xFFFF);
    if (bMoves) {
        // Must run while ui32Hash still holds the old value, because RemFromTable finds the bucket
        // head through it. Add2Table below in turn needs the new hash already stored.
        RemFromTable(reg);
    }
    if (!platform::hHubHeap.Free(reg->sNick)) {
        ReportFreeFailure("reg->sNick", "hashRegMan::ChangeNick", 0, HubHeapValidation());
    }
    reg->sNick = sNew;
    reg->ui32Hash = ui32NewHash;
    if (bMoves) {
        Add2Table(reg);
    }
}

void hashRegMan::DelReg(RegUser *reg) {
    if (RegsForm != nullptr) {
        // The window row is removed by nick, so this has to come before the record is deleted. The
        // caller's pointer is dead after this method.
        RegsForm->RegListRemove(reg->sNick);
    }
    Rem(reg);
    delete reg;
    SaveXmlRegList();
}

// Does not look for duplicates; both AddNewReg and the loader call Find first. Nick and hash must
// be set already, as the bucket depends on them.
void hashRegMan::Add(RegUser *reg) {
    Add2Table(reg);
    reg->next = nullptr;
    reg->prev = RegListE;
    if (RegListE == nullptr) {
        RegListS = reg;
    } else {
        RegListE->next = reg;
    }
    RegListE = reg;
}

void hashRegMan::Add2Table(RegUser *reg) {
    // A reference to the table slot, so the assignment at the end changes the table itself. A null
    // hashtableprev marks the first record of a chain.
    RegUser *&head = RegTable[reg->ui32Hash & 0xFFFF];
    reg->hashtableprev = nullptr;
    reg->hashtablenext = head;
    if (head != nullptr) {
        head->hashtableprev = reg;
    }
    head = reg;
}

// Only for a record that is in the list. One with both list links null is taken for the sole
// member, and RegListS and RegListE would both become null.
void hashRegMan::Rem(RegUser *reg) {
    RemFromTable(reg);
    if (reg->prev == nullptr) {
        RegListS = reg->next;
    } else {
        reg->prev->next = reg->next;
    }
    if (reg->next == nullptr) {
        RegListE = reg->prev;
    } else {
        reg->next->prev = reg->prev;
    }
    reg->prev = nullptr;
    reg->next = nullptr;
}

void hashRegMan::RemFromTable(RegUser *reg) {
    if (reg->hashtableprev == nullptr) {
        RegUser *&head = RegTable[reg->ui32Hash & 0xFFFF];
        // A null hashtableprev means either first in the chain or not in the table at all.
        // Comparing with the head tells them apart, so a second call on a removed record changes
        // nothing.
        if (head == reg) {
            head = reg->hashtablenext;
        }
    } else {
        reg->hashtableprev->hashtablenext = reg->hashtablenext;
    }
    if (reg->hashtablenext != nullptr) {
        reg->hashtablenext->hashtableprev = reg->hashtableprev;
    }
    reg->hashtableprev = nullptr;
    reg->hashtablenext = nullptr;
}

RegUser *hashRegMan::Find(const char *sNick, const size_t szLen) const {
    const uint32_t ui32Hash = NickHash(sNick, szLen);
    for (RegUser *reg = RegTable[ui32Hash & 0xFFFF]; reg != nullptr; reg = reg->hashtablenext) {
        // A bucket mixes different hashes with equal low bits, so the full hash is compared first
        // and the text only on a match. Nicks differing in case are therefore found only if
        // NickHash gives them the same value.
        if (reg->ui32Hash == ui32Hash && SameNick(reg->sNick, sNick, szLen)) {
            return reg;
        }
    }
    return nullptr;
}

RegUser *hashRegMan::Find(const User *u) const {
    for (RegUser *reg = RegTable[u->ui32NickHash & 0xFFFF]; reg != nullptr; reg = reg->hashtablenext) {
        if (reg->ui32Hash == u->ui32NickHash && SameNick(reg->sNick, u->Nick, u->ui32NickLen)) {
            return reg;
        }
    }
    return nullptr;
}

// Takes the hash from the caller, which must be NickHash of the same nick, or nothing is found.
// Here sNick must end in a NUL.
RegUser *hashRegMan::Find(const uint32_t ui32Hash, const char *sNick) const {
    for (RegUser *reg = RegTable[ui32Hash & 0xFFFF]; reg != nullptr; reg = reg->hashtablenext) {
        if (reg->ui32Hash == ui32Hash && strcasecmp(reg->sNick, sNick) == 0) {
            return reg;
        }
    }
    return nullptr;
}

bool hashRegMan::CheckPassword(const RegUser *reg, const char *sPass, const size_t szLen) {
    // Walk the whole stored password whatever the input; no early exit.
    const size_t szStored = strlen(reg->sPass);
    // Starting at 1 for unequal lengths rejects "abcd" against a stored "abc", where every
    // compared byte agrees. Bits are only ever ORed in, so a difference cannot be cancelled later:
    // 'c' against 'd' leaves 0x07.
    unsigned char diff = szStored == szLen ? 0 : 1;
    for (size_t i = 0; i < szStored; i++) {
        const unsigned char c = i < szLen ? static_cast<unsigned char>(sPass[i]) : 0;
        diff |= static_cast<unsigned char>(c ^ static_cast<unsigned char>(reg->sPass[i]));
    }
    return diff == 0;
}

void hashRegMan::LoadXmlRegList() {
    const bool bNoProfiles = ProfileMan == nullptr || ProfileMan->iProfileCount == 0;
    // The zero case is kept apart because 0 - 1 would turn into 65535 in 16 bits.
    const uint16_t ui16LastProfile = bNoProfiles ? 0 : uint16_t(ProfileMan->iProfileCount - 1);
    bool bCorrected = false;

    TiXmlDocument doc;
    if (!LoadXmlFile(doc, RegPath())) {
        return;
    }
    TiXmlElement *root = doc.FirstChildElement("RegisteredUsers");
    if (root == nullptr) {
        return;
    }

    char msg[1024];
    for (TiXmlElement *child = root->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        const char *sNick = XmlChildText(child, "Nick");
        const char *sPass = XmlChildText(child, "Password");
        const char *sProfile = XmlChildText(child, "Profile");
        // An entry lacking one of the three values is skipped without a note and does not count as
        // a correction. Since saving writes just the records in the list, the next save drops it
        // from the file.
        if (sNick == nullptr || sPass == nullptr || sProfile == nullptr) {
            continue;
        }

        // Not a number reads as 0; only the low 16 bits count (-1 is 65535).
        uint16_t ui16Profile = uint16_t(strtoll(sProfile, nullptr, 10));

        // With no profile at all nothing can be corrected: the numbers are
        // kept as read and grant no rights until the profile exists.
        if (!bNoProfiles && ui16Profile > ui16LastProfile) {
            // With four profiles the last is 3, so a stored 7 becomes 3, and so does -1, which was
            // read as 65535.
            int n = snprintf(msg, sizeof(msg), "%s %s %s! %s %s.", Lang(LAN_User), sNick,
                             Lang(LAN_HaveNoneExistantProfile), Lang(LAN_ChangedProfileTo),
                             ProfileMan->ProfilesTable[ui16LastProfile]->sName);
            if (n < 0) {
                msg[0] = '\0';
            }
            ShowLoadNote("hashRegMan::LoadXmlRegList1", n, msg);
            ui16Profile = ui16LastProfile;
            bCorrected = true;
        }

        // The first entry wins: "bob" after "Bob" is dropped. The profile was handled before this
        // test, so a duplicate with a bad profile causes two notes.
        if (Find(sNick, strlen(sNick)) != nullptr) {
            int n = snprintf(msg, sizeof(msg), "%s %s %s! %s.", Lang(LAN_User), sNick,
                             Lang(LAN_IsAlreadyInRegs), Lang(LAN_UserDeleted));
            if (n < 0) {
                msg[0] = '\0';
            }
            ShowLoadNote("hashRegMan::LoadXmlRegList2", n, msg);
            bCorrected = true;
            continue;
        }

        RegUser *reg = new (std::nothrow) RegUser(sNick, sPass, ui16Profile);
        if (reg == nullptr) {
            FatalAllocFailure("newUser in hashRegMan::LoadXmlRegList", platform::ValidateProcessHeap());
        }
        if (!reg->IsValid()) {
            delete reg;
            continue;
        }
        // Links directly instead of calling AddNewReg, which would rewrite the file for every
        // entry read.
        Add(reg);
    }

    if (!bCorrected) {
        return;
    }
    if (ProfileMan != nullptr && ProfileMan->LoadedDefaultsOverBadFile()) {
        // Profile numbers were fitted to the replacement defaults in memory
        // only; the file keeps the operator's numbers until a change is saved.
        AppendLog("RegisteredUsers.xml was not rewritten: the profiles are the defaults that replaced an unreadable Profiles.xml.");
        return;
    }
    SaveXmlRegList();
}

void hashRegMan::SaveXmlRegList() {
    TiXmlDocument doc;
    NewXmlDocument(doc);
    TiXmlElement *root = new TiXmlElement("RegisteredUsers");
    // Room enough: the longest value, 65535, takes five digits and a NUL.
    char sProfile[8];
    // Follows the list, not the buckets. The loader appends in file order, so the order survives a
    // save and reload.
    for (RegUser *reg = RegListS; reg != nullptr; reg = reg->next) {
        TiXmlElement *item = new TiXmlElement("RegisteredUser");
        XmlAddChildText(item, "Nick", reg->sNick);
        XmlAddChildText(item, "Password", reg->sPass);
        snprintf(sProfile, sizeof(sProfile), "%u", unsigned(reg->ui16Profile));
        XmlAddChildText(item, "Profile", sProfile);
        // TinyXML's LinkEndChild hands the node to its parent, so nothing is deleted here; the
        // document frees the whole tree when it goes out of scope.
        root->LinkEndChild(item);
    }
    doc.LinkEndChild(root);
    SaveXmlFile(doc, RegPath(), REG_FILE_MODE);
}

// AddNewReg, ChangeNick and the loader do not call this, so callers must. Length counts bytes: 64
// pass, 65 give BadLength, and a two-byte UTF-8 letter counts twice.
RegValue CheckRegNick(const char *sNick, const size_t szLen) {
    if (szLen == 0 || szLen > 64) {
        return RegValue::BadLength;
    }
    for (size_t i = 0; i < szLen; i++) {
        if (sNick[i] == '\0' || strchr(" $|<>:?*\"/\\", sNick[i]) != nullptr) {
            return RegValue::BadChar;
        }
    }
    return RegValue::Ok;
}

// Blanks are allowed here, unlike in nicks. "pa$s" is Ok only with bAllowDollar set, while "pa|s"
// is BadChar either way.
RegValue CheckRegPass(const char *sPass, const size_t szLen, const bool bAllowDollar) {
    if (szLen == 0 || szLen > 64) {
        return RegValue::BadLength;
    }
    for (size_t i = 0; i < szLen; i++) {
        if (sPass[i] == '\0' || sPass[i] == '|' || (sPass[i] == '$' && !bAllowDollar)) {
            return RegValue::BadChar;
        }
    }
    return RegValue::Ok;
}
