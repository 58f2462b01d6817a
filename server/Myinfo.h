// The user's MyINFO: the text as received (MyInfoTag) with the parts parsed
// from it, and the hub's own copy (MyInfo) built as the settings ask.
//
// "$MyINFO $ALL <nick> <description><tag>$ $<connection><magic>$<e-mail>$<share>$|"
// The views (sDescription, sTag, sConnection, sEmail, sClientVersion and an
// accepted unknown client's name in sClient) point into MyInfoTag; their true
// lengths are the 16-bit ui16...Len members (a MyINFO may be 512 bytes), the
// 8-bit ones hold the same value capped at 255. Views die with the text.
//
// The functions are declared in server/User.h:
//   UserSetMyInfoTag  replace + parse; a corrupt text, a fake tag or a share
//                     that is not all digits closes the user (state 9/10).
//   UserParseMyInfo   the parse on MyInfoTag; false when it closed the user.
//   SetBadTag         client "BAD TAG!", no tag, the whole part 0 as description.
//   UserClearMyINFOTag, UserCheckLimits, UserHasSuspiciousTag,
//   UserGenerateMyINFO (false when no copy was built), UserSetMyInfo.
//
// Window thread only.
#ifndef QUIVAN_SERVER_MYINFO_H
#define QUIVAN_SERVER_MYINFO_H

#include "server/User.h"

// Client names that are not views.
extern const char sOtherNoTag[];   // "OTHER (NO TAG)"
extern const char sUnknownTag[];   // "UNKNOWN TAG"
extern const char sBadTag[];       // "BAD TAG!"

#endif
