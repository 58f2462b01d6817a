/*
 * Forwards each call of the settings store to the hub object that carries it out, so the store
 * needs to know neither users, scripts nor windows. The ServerMan calls go straight through. The
 * other forwarding calls first test a global pointer and do nothing when it is null, which lets a
 * setting change before that object exists or after it has gone. The op-chat calls share one walk
 * over the online users, ForLoggedIn, which splits them by their right to op chat.
 */
#include "server/Setmanhooks.h"

#include "foundation/Profilemanager.h"
#include "foundation/Resnickmanager.h"
#include "gui/Guiport.h"
#include "protocol/Textfilemanager.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Servermanager.h"
#include "server/Serverthread.h"
#include "server/User.h"

namespace {

class HubSetManHooksImpl final : public SetManHooks {
public:
    bool IsServing() override { return bServing; }
    bool HasListeners() override { return ServersS != nullptr; }
    // Looks only at the head of the listener list; the state of later listeners does not count,
    // and an empty list gives false.
    bool FirstListenerRunning() override { return ServersS != nullptr && ServersS->bActive; }

    void UpdateAutoRegState() override { ServerMan::UpdateAutoRegState(); }
    void UpdateServers() override { ServerMan::UpdateServers(); }
    void RestartUdpReceiver(const uint16_t ui16Port) override { ServerMan::RestartUdpReceiver(ui16Port); }

    void StartScripting() override {
        if (ScriptManager != nullptr) {
            // StartAll has to come first, so that the startup call finds the scripts already
            // started.
            ScriptManager->StartAll();
            ScriptManager->RunOnStartup();
        }
    }
    void StopScripting() override {
        if (ScriptManager != nullptr) {
            // Mirrors StartScripting: the exit call comes before StopAll, while there are still
            // started scripts to receive it.
            ScriptManager->RunOnExit(true);
            ScriptManager->StopAll();
        }
    }

    void RefreshTextFiles() override {
        if (TextFileManager != nullptr) {
            TextFileManager->RefreshTextFiles();
        }
    }
    void UpdateTrayIcon() override {
        if (hubForm != nullptr) {
            hubForm->UpdateTrayIcon();
        }
    }
    void UpdateTitle() override {
        if (hubForm != nullptr) {
            hubForm->UpdateTitle();
        }
    }
    void UpdateWindowsLanguage() override {
        // Each window is tested on its own, because one may exist without the others. A new kind
        // of window with translated texts needs its own line here.
        if (hubForm != nullptr) hubForm->UpdateLanguage();
        if (BansForm != nullptr) BansForm->UpdateLanguage();
        if (infoForm != nullptr) infoForm->UpdateLanguage();
        if (newUserForm != nullptr) newUserForm->UpdateLanguage();
        if (ProfileManForm != nullptr) ProfileManForm->UpdateLanguage();
        if (RangeBansForm != nullptr) RangeBansForm->UpdateLanguage();
        if (RegsForm != nullptr) RegsForm->UpdateLanguage();
        if (ScriptMemoryForm != nullptr) ScriptMemoryForm->UpdateLanguage();
        if (UsersChatForm != nullptr) UsersChatForm->UpdateLanguage();
    }

    void AddReservedNick(const char * sNick) override {
        if (ResNickManager != nullptr) {
            ResNickManager->AddHubBotNick(sNick);
        }
    }
    void DelReservedNick(const char * sNick) override {
        if (ResNickManager != nullptr) {
            ResNickManager->DelHubBotNick(sNick);
        }
    }

    void Add2NickList(const char * sNick, const size_t szLen, const bool bOp) override {
        if (colUsers != nullptr) {
            colUsers->Add2NickList(sNick, szLen, bOp);
        }
    }
    void DelFromNickList(const char * sNick, const bool bOp) override {
        if (colUsers != nullptr) {
            colUsers->DelFromNickList(sNick, bOp);
        }
    }
    // The length is left unnamed because only the pointer is passed on; RemoveBotFromMyInfos and
    // QueueOpList do the same.
    void AddBot2MyInfos(const char * sMyInfo, const size_t) override {
        if (colUsers != nullptr) {
            colUsers->AddBot2MyInfos(sMyInfo);
        }
    }
    void RemoveBotFromMyInfos(const char * sMyInfo, const size_t) override {
        if (colUsers != nullptr) {
            colUsers->RemoveBotFromMyInfos(sMyInfo);
        }
    }

    void QueueToAll(const char * sTxt, const size_t szLen) override {
        if (globalQ != nullptr) {
            globalQ->Store(sTxt, szLen);
        }
    }
    void QueueHello(const char * sTxt, const size_t szLen) override {
        if (globalQ != nullptr) {
            globalQ->HStore(sTxt, szLen);
        }
    }
    void QueueInfo(const char * sTxt, const size_t szLen) override {
        if (globalQ != nullptr) {
            globalQ->InfoStore(sTxt, szLen);
        }
    }
    void QueueOpList(const char * sNick, const size_t) override {
        if (globalQ != nullptr) {
            globalQ->OpListStore(sNick);
        }
    }

    void SendToOpChatUsers(const char * sTxt, const size_t szLen) override {
        // Capturing by reference is fine here because ForLoggedIn runs the function before it
        // returns and does not keep it.
        ForLoggedIn(true, [&](User * u) { UserQueueData(u, sTxt, szLen); });
    }
    void SendToNonOpChatUsers(const char * sTxt, const size_t szLen) override {
        ForLoggedIn(false, [&](User * u) { UserQueueData(u, sTxt, szLen); });
    }
    void AnnounceOpChat(const char * sHello, const size_t szHelloLen, const char * sMyInfo, const size_t szMyInfoLen,
        const char * sOpList, const size_t szOpListLen, const bool bNewNick) override {
        // Each user with the op-chat right gets up to three messages in a fixed order: hello,
        // info, op list. With bNewNick false only the info is queued, since the nick is already
        // known; with it true, users who have UF_NOHELLO set still get the info and the op list,
        // but no hello.
        ForLoggedIn(true, [&](User * u) {
            if (bNewNick && (u->ui32UserFlags & UF_NOHELLO) == 0) {
                UserQueueData(u, sHello, szHelloLen);
            }
            UserQueueData(u, sMyInfo, szMyInfoLen);
            if (bNewNick) {
                UserQueueData(u, sOpList, szOpListLen);
            }
        });
    }

private:
    // Calls fn for every online user whose op-chat right equals bWithOpChat, so the two values
    // divide the online users without overlap.
    template <typename F>
    static void ForLoggedIn(const bool bWithOpChat, F fn) {
        if (colUsers == nullptr) {
            return;
        }
        // The next pointer is read after fn returns, so fn may queue data to the user but must not
        // delete it.
        for (User * u = colUsers->llist; u != nullptr; u = u->next) {
            // Users still logging in or already leaving are passed over.
            if (u->ui8LoginState != STATE_ONLINE) {
                continue;
            }
            // Without a profile manager nobody counts as having the right: a call with true then
            // reaches no one, and a call with false reaches every online user.
            const bool bOpChat = ProfileMan != nullptr && ProfileMan->HasPermission(u, ProfileManager::bAllowedOPChat);
            if (bOpChat == bWithOpChat) {
                fn(u);
            }
        }
    }
};


}  // namespace

SetManHooks *HubSetManHooks() {
    // Built on the first call and kept until the process ends. Later calls return the same
    // pointer, which the caller must not delete.
    static HubSetManHooksImpl hooks;
    return &hooks;
}
