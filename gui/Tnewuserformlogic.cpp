/*
 * Turns what the operator typed in the registration editor into changes of the registration store,
 * and does the work behind the registered users window's Remove. Add and Modify run the same gates
 * in the same order: the text checks, then the profile's existence, then the nick lookups, and
 * they touch the store after the last gate has passed. Each result goes back as an outcome whose
 * kind tells the dialog whether to stay open. Once the store holds the change, a call from
 * server/Regonline.h applies it online; removal goes the other way round.
 */
#include "gui/Tnewuserformlogic.h"

#include <cstring>

#include "foundation/Hashregmanager.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Qvstring.h"
#include "foundation/Profilemanager.h"
#include "server/Regonline.h"

namespace {

constexpr const char *ACCEPT_TAG = "TnewUserForm::ButtonAcceptClick";

RegEditorOutcome Outcome(RegEditorOutcome::Kind eKind, std::string sText = std::string()) {
    RegEditorOutcome o;
    o.eKind = eKind;
    o.sText = std::move(sText);
    return o;
}

// The index is tested as a signed number, so -1 for no choice fails here before it is narrowed to
// uint16_t. With 4 profiles, 0 to 3 pass and 4 fails.
bool ProfileExists(const int iProfile) { return iProfile >= 0 && iProfile < int(ProfileMan->iProfileCount); }

}  // namespace

// The first failing test wins, so two empty fields report the nick alone. A nick "a|b" fails on
// the character list, while a password may hold any of those characters except the pipe.
std::string RegEditorLogic::Check(const std::string &sNick, const std::string &sPass) {
    if (sNick.empty()) {
        return Lang(LAN_NickMustBeSpecified);
    }
    if (sPass.empty()) {
        return Lang(LAN_PassMustBeSpecified);
    }
    if (sNick.find_first_of(" $|<>:?*\"/\\") != std::string::npos) {
        return Lang(LAN_NoBadCharsInNick);
    }
    if (sPass.find('|') != std::string::npos) {
        return Lang(LAN_NoPipeInPass);
    }
    return std::string();
}

RegEditorOutcome RegEditorLogic::Add(const std::string &sNick, const std::string &sPass, const int iProfile) {
    std::string sError = Check(sNick, sPass);
    if (!sError.empty()) {
        return Outcome(RegEditorOutcome::ERROR, std::move(sError));
    }
    if (!ProfileExists(iProfile)) {
        return Outcome(RegEditorOutcome::PROFILE_GONE);
    }
    if (hashRegManager->Find(sNick.data(), sNick.size()) != nullptr) {
        return Outcome(RegEditorOutcome::NOTE, Lang(LAN_UserIsAlredyReg));
    }

    // Adds the row of the open window and writes the file.
    if (!hashRegManager->AddNewReg(sNick.c_str(), sPass.c_str(), uint16_t(iProfile))) {
        FatalAllocFailure("newUser in TnewUserForm::ButtonAcceptClick", HubHeapValidation());
    }
    RegEditorOutcome o = Outcome(RegEditorOutcome::ACCEPTED);
    // The new registration is read from the list's tail, so nothing may add another one between
    // AddNewReg and this line.
    o.pReg = hashRegManager->RegListE;
    RegistrationAdded(o.pReg, ACCEPT_TAG);
    return o;
}

RegEditorOutcome RegEditorLogic::Modify(const std::string &sOpenedNick, const std::string &sNick,
                                        const std::string &sPass, const int iProfile) {
    std::string sError = Check(sNick, sPass);
    if (!sError.empty()) {
        return Outcome(RegEditorOutcome::ERROR, std::move(sError));
    }
    if (!ProfileExists(iProfile)) {
        return Outcome(RegEditorOutcome::PROFILE_GONE);
    }

    // Removed meanwhile by a command or a script.
    RegUser *reg = hashRegManager->Find(sOpenedNick.data(), sOpenedNick.size());
    if (reg == nullptr) {
        return Outcome(RegEditorOutcome::NOTE, sOpenedNick + " " + Lang(LAN_IsNotInRegs));
    }
    RegUser *pHolder = hashRegManager->Find(sNick.data(), sNick.size());
    // Finding reg itself is no conflict: that is the normal case when the password or profile
    // changes and the nick stays.
    if (pHolder != nullptr && pHolder != reg) {
        return Outcome(RegEditorOutcome::NOTE, Lang(LAN_UserWithSameNickAlredyExist));
    }

    if (sNick != reg->sNick) {
        hashRegManager->ChangeNick(reg, sNick.data(), sNick.size());
    }
    // Replaces the password only when it differs, tells the window, writes the file.
    if (!hashRegManager->ChangeReg(reg, sPass.c_str(), uint16_t(iProfile))) {
        // The reported size counts the terminating null: a password of 8 bytes gives 9.
        FatalAllocFailure((string(uint64_t(sPass.size() + 1)) +
                           " bytes of memory for sPass in TnewUserForm::ButtonAcceptClick").c_str(),
                          HubHeapValidation());
    }
    RegistrationChanged(reg, "TnewUserForm::ButtonAcceptClick1", "TnewUserForm::ButtonAcceptClick2");

    RegEditorOutcome o = Outcome(RegEditorOutcome::ACCEPTED);
    o.pReg = reg;
    return o;
}

const char *RegsWindowLogic::ProfileName(const RegUser *reg) {
    // A profile index equal to the count is already past the table, so with 4 profiles index 4
    // yields "". Otherwise the returned pointer belongs to the store's profile and must not be
    // freed or kept.
    if (reg->ui16Profile >= ProfileMan->iProfileCount) {
        return "";
    }
    return ProfileMan->ProfilesTable[reg->ui16Profile]->sName;
}

void RegsWindowLogic::Remove(RegUser *reg) {
    // Must come before DelReg, because the nick passed here is read from reg itself.
    RegistrationRemoved(reg->sNick, strlen(reg->sNick), "TRegsForm::OnRemove");
    hashRegManager->DelReg(reg);
}
