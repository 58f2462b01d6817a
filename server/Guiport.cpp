// The parts of the operator-window port that exist without a window.
#include "gui/Guiport.h"

#include <cstdio>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "server/Servermanager.h"

namespace {

// Headless: what a window would show goes to stderr; message boxes are also kept in the system log.
class HeadlessPort final : public OperatorPort {
public:
    void ErrorBox(const char *sCaption, const char *sText) override {
        fprintf(stderr, "%s: %s\n", sCaption, sText);
        AppendLog(sText);
    }
    void Status(const char *sText) override { fprintf(stderr, "%s\n", sText); }
};

HeadlessPort HeadlessOperator;
OperatorPort *pOperator = &HeadlessOperator;

}  // namespace

OperatorPort &Operator() { return *pOperator; }

void SetOperatorPort(OperatorPort *pPort) { pOperator = pPort != nullptr ? pPort : &HeadlessOperator; }

void SetStatusText(const char *sText) {
    if (hubForm != nullptr) {
        hubForm->SetStatusText(sText);
    } else {
        Operator().Status(sText);
    }
}

void OpenScriptsWindow() { Operator().OpenScriptsWindow(); }

void StartButtonClick() {
    if (bServing) {
        ServerMan::StopServer();
    } else if (!ServerMan::StartServer()) {
        const char *sReady = LanguageManager != nullptr ? LanguageManager->sTexts[LAN_Ready] : "Ready";
        SetStatusText((string(sReady) + ".").c_str());
    }
}

void MainWindowClose() {
    bCloseAfterStop = true;
    if (bServing) {
        ServerMan::StopServer();
    } else {
        ServerMan::FinalClose();
    }
}
