/*
 * Builds the tag table once, in the constructor: entries come from the XML file when it loads,
 * otherwise from the built-in pairs, which are also written out as a new file. Both paths store
 * through Fill, which expects lengths already checked against the slot size.
 */
#include "foundation/Clienttagmanager.h"

#include <cstdlib>
#include <cstring>

#include "foundation/Logs.h"
#include "foundation/Xmlfile.h"
#include "platform/Heap.h"

ClientTagMan *ClientTagManager = nullptr;

namespace {

struct DefaultTag {
    const char *sTag;
    const char *sName;
};

const DefaultTag DefaultTags[] = {
    {"++", "DC++"},         {"DCGUI", "Valknut"}, {"DC", "NMDC2"},     {"oDC", "oDC"},
    {"DC:PRO", "DC:PRO"},   {"QuickDC", "QuickDC"}, {"LDC++", "LDC++"}, {"R2++", "R2++"},
    {"Goofy++", "Goofy++"}, {"PWDC++", "PWDC++"}, {"BDC++", "BDC++"}, {"zK++", "zK++"},
};

string ClientTagsPath() { return string(sHubPath, "/cfg/ClientTags.xml"); }

void Fill(ClientTagMan::ClientTag &slot, const char *sTag, size_t szTagLen, const char *sName, size_t szNameLen) {
    // Both lengths must be at most MAX_TEXT: 31 bytes plus the copied NUL just fill a 32-byte
    // field.
    memcpy(slot.sTag, sTag, szTagLen + 1);
    memcpy(slot.sName, sName, szNameLen + 1);
    slot.iTagLen = int32_t(szTagLen);
}

}  // namespace

ClientTagMan::ClientTagMan() : cliTags(nullptr) {
    cliTags = static_cast<ClientTag *>(calloc(SLOT_COUNT, sizeof(ClientTag)));
    if (cliTags == nullptr) {
        FatalAllocFailure("cliTags", platform::ValidateProcessHeap());
    }

    TiXmlDocument doc;
    if (LoadXmlFile(doc, ClientTagsPath())) {
        TiXmlElement *root = doc.FirstChildElement("ClientTags");
        // A file that loads but has no ClientTags root leaves the table empty; the built-in pairs
        // are not used then.
        if (root == nullptr) {
            return;
        }
        int iFilled = 0;
        // Stopping at 255 entries leaves the last slot as calloc zeroed it, which is the end mark
        // readers need.
        for (TiXmlElement *child = root->FirstChildElement(); child != nullptr && iFilled < SLOT_COUNT - 1;
             child = child->NextSiblingElement()) {
            const char *sTag = XmlChildText(child, "ClientTag");
            const char *sName = XmlChildText(child, "ClientName");
            if (sTag == nullptr || sName == nullptr) {
                continue;
            }
            const size_t szTagLen = strlen(sTag), szNameLen = strlen(sName);
            // A text of 32 bytes or more drops the whole entry; it is not cut.
            if (szTagLen > MAX_TEXT || szNameLen > MAX_TEXT) {
                continue;
            }
            Fill(cliTags[iFilled++], sTag, szTagLen, sName, szNameLen);
        }
        return;
    }

    NewXmlDocument(doc);
    TiXmlElement *root = new TiXmlElement("ClientTags");
    int iSlot = 0;
    for (const DefaultTag &tag : DefaultTags) {
        Fill(cliTags[iSlot++], tag.sTag, strlen(tag.sTag), tag.sName, strlen(tag.sName));
        TiXmlElement *client = new TiXmlElement("Client");
        XmlAddChildText(client, "ClientTag", tag.sTag);
        XmlAddChildText(client, "ClientName", tag.sName);
        root->LinkEndChild(client);
    }
    doc.LinkEndChild(root);
    SaveXmlFile(doc, ClientTagsPath());
}

ClientTagMan::~ClientTagMan() { free(cliTags); }
