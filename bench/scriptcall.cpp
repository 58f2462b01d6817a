// The cost of offering a main-chat line to the scripts, in-process: DispatchArrival with no
// script, with 5 scripts whose ChatArrival returns nil, and with 5 scripts without ChatArrival.
// On a serving hub the delivery of one line to thousands of users costs milliseconds, which
// hides this cost; here it is timed alone.
//
//   scriptcall [CALLS [RUNS]]   default 200000 calls, 9 runs; prints the median and the spread
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "platform/Eventloop.h"
#include "scripting/Luascriptmanager.h"
#include "server/Servermanager.h"
#include "server/User.h"

namespace {

void WriteFile(const std::string &sPath, const std::string &sText) { std::ofstream(sPath, std::ios::binary) << sText; }

// Nanoseconds per dispatch: the median of the runs, with the lowest and highest.
struct Figure {
    double dMedian, dMin, dMax;
};

Figure Time(User *u, int iCalls, int iRuns) {
    char sLine[] = "<bencher> a line of main chat such as users type it|";
    std::vector<double> runs;
    for (int r = 0; r < iRuns + 1; r++) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < iCalls; i++) ScriptManager->DispatchArrival(u, sLine, CHAT_ARRIVAL, sizeof(sLine) - 1);
        const auto t1 = std::chrono::steady_clock::now();
        if (r > 0) runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / iCalls);  // run 0 warms up
    }
    std::sort(runs.begin(), runs.end());
    return {runs[runs.size() / 2], runs.front(), runs.back()};
}

}  // namespace

int main(int argc, char **argv) {
    const int iCalls = argc > 1 ? atoi(argv[1]) : 200000;
    const int iRuns = argc > 2 ? atoi(argv[2]) : 9;

    char sTemplate[] = "/tmp/quivan-scriptcall-XXXXXX";
    if (mkdtemp(sTemplate) == nullptr) return 1;
    const std::string sDir = sTemplate;
    for (const char *d : {"/cfg", "/logs", "/scripts", "/texts"}) mkdir((sDir + d).c_str(), 0755);
    sHubPath = sDir.c_str();

    platform::VirtualLoop loop;
    platform::SetMainLoop(&loop);
    ServerMan::Initialize();

    User *u = new User();
    UserSetNick(u, "bencher", 7);
    UserStoreIP(u, "127.0.0.1");
    u->ui8LoginState = STATE_ONLINE;

    struct Mode {
        const char *sName;
        const char *sCode;
    };
    const Mode modes[] = {
        {"no script", nullptr},
        {"5 scripts, ChatArrival returns nil", "function ChatArrival(user, data) return nil end\n"},
        {"5 scripts without ChatArrival", "function UserConnected(user) end\n"},
    };
    printf("%d calls per run, %d runs; nanoseconds per line offered (median [min, max])\n", iCalls, iRuns);
    double dNone = 0;
    for (const Mode &m : modes) {
        ScriptManager->StopAll();
        while (ScriptManager->ui8ScriptCount != 0) ScriptManager->RemoveScriptFile(0);
        if (m.sCode != nullptr) {
            for (int i = 1; i <= 5; i++) {
                const std::string sName = "s" + std::to_string(i) + ".lua";
                WriteFile(sDir + "/scripts/" + sName, m.sCode);
                ScriptManager->AddScript(sName.c_str(), true);
            }
            ScriptManager->StartAll();
        }
        const Figure f = Time(u, iCalls, iRuns);
        if (m.sCode == nullptr) dNone = f.dMedian;
        printf("%-40s %8.1f [%.1f, %.1f]", m.sName, f.dMedian, f.dMin, f.dMax);
        if (m.sCode != nullptr) printf("   per script: %.1f", (f.dMedian - dNone) / 5);
        printf("\n");
    }

    ScriptManager->StopAll();
    delete u;
    ServerMan::FinalClose();
    std::filesystem::remove_all(sDir);
    return 0;
}
