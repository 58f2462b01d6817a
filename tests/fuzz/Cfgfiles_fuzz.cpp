// Every configuration file loader on arbitrary file content. The first byte picks the file,
// the rest is its content; each store is created (which loads), saved where it saves, and freed.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/Clienttagmanager.h"
#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Ip2country.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Resnickmanager.h"
#include "foundation/Settingmanager.h"
#include "server/Storehooks.h"
#include "tests/support/Tempdir.h"

namespace {

// Made once in LLVMFuzzerInitialize and kept for the whole process, so files written by one input
// are still there for the next, unless a case overwrites or removes them.
TempHubDir* gHub = nullptr;

// Puts the input at a path relative to the hub directory. Mode "wb" truncates, so a short input
// leaves no tail of a longer earlier one, and size 0 gives an empty file.
void WriteFile(const char* rel, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(gHub->File(rel).c_str(), "wb");
    // Without the file the loader would run on something other than this input, so the run stops
    // here.
    if (!f) abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gHub = new TempHubDir();
    SetStoreHooks(HubStoreHooks());  // the loaders' notes reach the operator port as in the hub
    // These two stay for all inputs: cases 7 and 8 load into them again instead of creating their
    // own.
    SettingManager = new SetMan();
    LanguageManager = new LangMan();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // For example, a first byte of 11 gives 11 % 9 = 2, the ban list. A new case needs the divisor
    // raised too, or it is never reached.
    const uint8_t which = data[0] % 9;
    ++data;
    --size;
    switch (which) {
        case 0: {
            WriteFile("cfg/Settings.xml", data, size);
            // Kept in a local, so the shared SettingManager stays in place while this one is
            // created and freed.
            SetMan* s = new SetMan();
            delete s;  // saves both files again
            break;
        }
        case 1: {
            // A document without a Profiles element ends the hub by design; skip those.
            std::string text(reinterpret_cast<const char*>(data), size);
            TiXmlDocument doc;
            doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
            // Text that fails to parse or has no root element still goes on to the loader; only a
            // well-formed document lacking the element is left out.
            if (!doc.Error() && doc.RootElement() && !doc.RootElement()->FirstChildElement("Profiles")) return 0;
            WriteFile("cfg/Profiles.xml", data, size);
            ProfileMan = new ProfileManager();
            delete ProfileMan;
            ProfileMan = nullptr;
            break;
        }
        case 2: {
            WriteFile("cfg/BanList.xml", data, size);
            hashBanManager = new hashBanMan();
            // For bans and registrations, loading and saving are explicit calls, made while the
            // global pointer is set.
            hashBanManager->LoadXmlBanList();
            hashBanManager->SaveXmlBanList(true);
            delete hashBanManager;
            hashBanManager = nullptr;
            break;
        }
        case 3: {
            // Case 1 may have left its own profiles here; removing them keeps this result
            // independent of earlier inputs. The file may not exist, so the return value is
            // ignored.
            std::remove(gHub->File("cfg/Profiles.xml").c_str());
            ProfileMan = new ProfileManager();
            WriteFile("cfg/RegisteredUsers.xml", data, size);
            hashRegManager = new hashRegMan();
            hashRegManager->LoadXmlRegList();
            hashRegManager->SaveXmlRegList();
            delete hashRegManager;
            hashRegManager = nullptr;
            // Profiles are created before the registrations and freed after them, so they exist
            // throughout the load and save.
            delete ProfileMan;
            ProfileMan = nullptr;
            break;
        }
        case 4: {
            WriteFile("cfg/ReservedNicks.xml", data, size);
            ResNickManager = new ResNickMan();
            delete ResNickManager;
            ResNickManager = nullptr;
            break;
        }
        case 5: {
            WriteFile("cfg/ClientTags.xml", data, size);
            ClientTagManager = new ClientTagMan();
            delete ClientTagManager;
            ClientTagManager = nullptr;
            break;
        }
        case 6: {
            WriteFile("cfg/ip-to-country.csv", data, size);
            IP2Country = new IP2CC();
            delete IP2Country;
            IP2Country = nullptr;
            break;
        }
        case 7: {
            WriteFile("language/Fuzz.xml", data, size);
            // Takes the bare name, without the directory or the .xml ending of the file just
            // written.
            LanguageManager->LoadLanguage("Fuzz");
            LanguageManager->LoadLanguage("");
            break;
        }
        case 8: {
            WriteFile("cfg/Motd.txt", data, size);
            SettingManager->LoadMOTD();
            break;
        }
    }
    return 0;
}
