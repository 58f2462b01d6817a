/*
 * Keeps the reserved nicks in a doubly linked list that owns its entries and their nick copies.
 * The constructor fills it from the XML file, or from DefaultNicks when that cannot be read.
 * Additions first go through CheckReserved, so two nicks that match there are not both listed.
 * Both public removal methods end in Remove, where the entry's origin flags decide whether it may
 * go.
 */
#include "foundation/Resnickmanager.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "foundation/Logs.h"
#include "foundation/Utility.h"
#include "foundation/Xmlfile.h"
#include "platform/Heap.h"

ResNickMan *ResNickManager = nullptr;

namespace {

const char *const DefaultNicks[] = {"Hub-Security", "Admin", "Client", "Quivan", "OpChat"};

string ResNickPath() { return string(sHubPath, "/cfg/ReservedNicks.xml"); }

}  // namespace

// A failed copy is reported and leaves sNick null instead of ending the process. AddReservedNick
// checks for that before linking the entry, so CheckReserved and Remove can compare sNick without
// a null test.
ResNickMan::ReservedNick::ReservedNick(const char *nick, const uint32_t hash)
    : ui32Hash(hash), sNick(nullptr), prev(nullptr), next(nullptr), bFromScript(false), bForHubBot(false) {
    const size_t szLen = strlen(nick);
    sNick = static_cast<char *>(platform::hHubHeap.Alloc(szLen + 1));
    if (sNick == nullptr) {
        ReportAllocFailure((string(uint64_t(szLen + 1)) + " bytes of memory in ReservedNick::ReservedNick").c_str(),
                           HubHeapValidation());
        return;
    }
    memcpy(sNick, nick, szLen + 1);
}

ResNickMan::ReservedNick::~ReservedNick() {
    if (!platform::hHubHeap.Free(sNick)) {
        ReportFreeFailure("sNick", "~ReservedNick", 0, HubHeapValidation());
    }
}

// The defaults are put in the list before the file is written, so they hold even if saving or
// reading back fails. When reading back works, the same nicks are added again and AddReservedNick
// drops them as duplicates.
ResNickMan::ResNickMan() : ReservedNicks(nullptr) {
    TiXmlDocument doc;
    if (!LoadXmlFile(doc, ResNickPath())) {
        NewXmlDocument(doc);
        TiXmlElement *root = new TiXmlElement("ReservedNicks");
        for (const char *sNick : DefaultNicks) {
            AddReservedNick(sNick);
            XmlAddChildText(root, "ReservedNick", sNick);
        }
        doc.LinkEndChild(root);
        SaveXmlFile(doc, ResNickPath());
        if (!LoadXmlFile(doc, ResNickPath())) {
            return;  // the defaults stay reserved in memory only
        }
    }

    TiXmlElement *root = doc.FirstChildElement("ReservedNicks");
    if (root == nullptr) {
        return;
    }
    for (TiXmlElement *child = root->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        const char *sNick = child->GetText();
        if (sNick != nullptr) {
            AddReservedNick(sNick);
        }
    }
}

ResNickMan::~ResNickMan() {
    ReservedNick *item = ReservedNicks;
    while (item != nullptr) {
        // Read before the delete, since the link goes with the entry.
        ReservedNick *next = item->next;
        delete item;
        item = next;
    }
}

bool ResNickMan::CheckReserved(const char *sNick, const uint32_t ui32Hash) const {
    for (ReservedNick *item = ReservedNicks; item != nullptr; item = item->next) {
        // The hash is compared first, so the slower text comparison runs only for entries whose
        // hash agrees.
        if (item->ui32Hash == ui32Hash && strcasecmp(item->sNick, sNick) == 0) {
            return true;
        }
    }
    return false;
}

void ResNickMan::AddReservedNick(const char *sNick, const bool bFromScript) {
    const uint32_t ui32Hash = NickHash(sNick, strlen(sNick));
    if (CheckReserved(sNick, ui32Hash)) {
        return;
    }
    ReservedNick *item = new (std::nothrow) ReservedNick(sNick, ui32Hash);
    if (item == nullptr) {
        FatalAllocFailure("ResNickMan::AddReservedNick", platform::ValidateProcessHeap());
    }
    if (item->sNick == nullptr) {
        delete item;
        return;
    }
    item->bFromScript = bFromScript;
    item->next = ReservedNicks;
    if (ReservedNicks != nullptr) {
        ReservedNicks->prev = item;
    }
    ReservedNicks = item;
}

void ResNickMan::AddHubBotNick(const char *sNick) {
    if (CheckReserved(sNick, NickHash(sNick, strlen(sNick)))) {
        return;
    }
    AddReservedNick(sNick);
    // A new entry goes to the head.
    if (ReservedNicks != nullptr && strcmp(ReservedNicks->sNick, sNick) == 0) {
        // The name is tested because AddReservedNick adds nothing when its copy fails. The head
        // would then be an older entry, which must not get the bot flag.
        ReservedNicks->bForHubBot = true;
    }
}

void ResNickMan::DelHubBotNick(const char *sNick) { Remove(sNick, false, true); }

void ResNickMan::DelReservedNick(const char *sNick, const bool bFromScript) { Remove(sNick, bFromScript, false); }

// The match here is exact while adding ignores case: with "Admin" listed, adding "admin" does
// nothing, and removing "admin" leaves "Admin" in place.
void ResNickMan::Remove(const char *sNick, const bool bFromScript, const bool bForHubBot) {
    const uint32_t ui32Hash = NickHash(sNick, strlen(sNick));
    for (ReservedNick *item = ReservedNicks; item != nullptr; item = item->next) {
        if (item->ui32Hash != ui32Hash || strcmp(item->sNick, sNick) != 0) {
            continue;
        }
        // An entry of another origin is passed over and the search goes on. For example,
        // DelHubBotNick does not remove a nick that came from the file.
        if ((bFromScript && !item->bFromScript) || (bForHubBot && !item->bForHubBot)) {
            continue;
        }
        if (item->prev == nullptr) {
            ReservedNicks = item->next;
        } else {
            item->prev->next = item->next;
        }
        if (item->next != nullptr) {
            item->next->prev = item->prev;
        }
        delete item;
        // The loop must end here, as its step would read next from the deleted entry.
        return;
    }
}
