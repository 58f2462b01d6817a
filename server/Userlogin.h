// A user's passage into and out of the shared lists (functions declared in
// server/User.h, implemented in server/Userlogin.cpp):
//
//   UserAddToLists  state 6 -> 7: nick, op, $UserIP and MyINFO lists.
//   UserAddUserList the complete lists to the user (login, $GetNickList);
//                   sets UF_LISTS_IN_SENDBUF. A user who sees the operator
//                   chat gets its nick appended for this one send; the
//                   cached lists stay unchanged.
//   UserAddPrcsdCmd keeps a reply for the command processor (type 1..5) or a
//                   command for one other user (type 0, joined per target).
//   UserClose       the only way into state 9: out of the tables and lists,
//                   $Quit to the others (unless bNoQuit), counters, scripts,
//                   pending commands dropped; state 10 when nothing is left
//                   to send, else a flush countdown of 100 receive phases.
//
// Window thread only.
#ifndef QUIVAN_SERVER_USERLOGIN_H
#define QUIVAN_SERVER_USERLOGIN_H

#include <cstdint>

#include "server/User.h"

enum PrcsdCmdType : uint8_t {
    PRCSD_TO_USER = 0,    // for the target user, delivered by the service loop
    PRCSD_SUPPORTS = 1,   // $Supports reply
    PRCSD_HELLO = 2,      // $Hello
    PRCSD_GETPASS = 3,    // $GetPass
    PRCSD_CHAT = 4,       // main-chat line
    PRCSD_TO_OPS = 5,     // private message to the operator-chat members
};

#endif
