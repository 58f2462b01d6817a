// What a registration added, changed or removed does to the online user of its
// nick while the hub serves: its profile number, operator flag, the cached
// operator list and its view of the operator chat. The registered-user
// windows, the RegMan script library and the addreguser / delreguser chat
// commands all call these, after they changed the store.
//
// Nothing happens while the hub does not serve or when no user holds the nick
// (compared ignoring case). Texts are queued on the user's own send buffer; a
// text that does not fit is reported to the debug log under the tag given and
// not sent. Window thread only.
#pragma once

#include <cstddef>

struct RegUser;
struct User;

// The operator-chat bot is a user of its own: RegOpChat on, and RegBot off or
// the two bots under different nicks.
bool OpChatShownApart();

// Shows the operator-chat bot to one user: "$Hello" (unless the user asked for
// none), the bot's MyINFO and "$OpList <bot>$$|".
void ShowOpChatBot(User *u, const char *sTag);

// A new registration: the user takes its profile; a user that becomes an
// operator by it joins the operator list and, when its operator-chat right
// changed, is shown the operator-chat bot. An operator stays one.
void RegistrationAdded(const RegUser *reg, const char *sTag);
// A changed profile, when the online user's differs from it: operator status
// and the operator chat follow the new profile both ways.
void RegistrationChanged(const RegUser *reg, const char *sGainTag, const char *sLoseTag);
// A removed registration: the user becomes unregistered (-1); an operator
// leaves the operator list and the operator chat.
void RegistrationRemoved(const char *sNick, size_t szNickLen, const char *sTag);
