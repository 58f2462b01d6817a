// quivand running one of tests/app/scripts/, for the bot tests: the script enabled, "boss"
// registered as operator with the password "secret", and script errors logged.
#pragma once

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/app/Hubprocess.h"
#include "tests/support/Nmdcclient.h"

namespace scriptedhub {

// A file of the source tree, "" when it cannot be read.
inline std::string SourceFile(const std::string &sRel) {
    const char *sDir = getenv("QUIVAN_SOURCE_DIR");
    std::ifstream f(std::string(sDir != nullptr ? sDir : ".") + "/" + sRel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Writes the settings, the script and the two lists into the hub's folder; false when the script
// is not in the source tree. The hub is not started.
inline bool Prepare(hubproc::HubProcess &hub, const std::string &sScriptName) {
    TempHubDir &dir = hub.Dir();
    hub.WriteSettings({}, {{"LogScriptErrors", 1}});
    const std::string sScript = SourceFile("tests/app/scripts/" + sScriptName);
    if (sScript.empty()) {
        return false;
    }
    dir.Write(("scripts/" + sScriptName).c_str(), sScript);
    dir.Write("cfg/Scripts.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<Scripts>\n"
              "<Script><Name>" + sScriptName + "</Name><Enabled>1</Enabled></Script>\n</Scripts>\n");
    dir.Write("cfg/RegisteredUsers.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\" ?>\n<RegisteredUsers>\n"
              "<RegisteredUser><Nick>boss</Nick><Password>secret</Password><Profile>1</Profile></RegisteredUser>\n"
              "</RegisteredUsers>\n");
    return true;
}

// True when sPart arrives within ten seconds.
inline bool Gets(hubtest::Client &c, const std::string &sPart) {
    using namespace std::chrono_literals;
    return c.WaitFor(sPart, hubtest::WaitLimit{INT_MAX, 10000ms});
}

}  // namespace scriptedhub
