// The update check's reply as a server would send it, and the version document it carries.
// The first input byte sets how the reply is cut into receives (1 to 256 bytes each, or as the
// bytes waiting would be taken); the rest is the reply. Its body, when taken, goes through the
// document rules in a manual and an automatic window.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gui/Updatecheckrules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t szCut = size_t(data[0]) + 1;
    const char *p = reinterpret_cast<const char *>(data + 1);
    size_t szLeft = size - 1;

    UpdChckReply reply;
    std::string sDocument;
    bool bDone = false;
    while (szLeft != 0 && !bDone) {
        const size_t szWaiting = szCut == 256 ? szLeft : std::min(szCut, szLeft);
        const size_t szRoom = reply.Room(szWaiting);
        if (szRoom == SIZE_MAX) abort();
        const size_t n = std::min(szRoom != 0 ? szRoom : szWaiting, szLeft);
        if (szRoom == 0) {
            reply.Dropped(n);
        } else {
            std::memcpy(reply.Tail(), p, n);
            switch (reply.Took(n)) {
                case UpdChckReply::DOCUMENT:
                    if (sDocument.empty()) sDocument.assign(reply.Held(), reply.HeldLen());
                    break;
                case UpdChckReply::FAILED: bDone = true; break;
                default: break;
            }
        }
        if (reply.HeldLen() > UPDATE_CHECK_MAX_REPLY) abort();
        p += n;
        szLeft -= n;
    }
    if (reply.BytesRead() != size - 1 - szLeft) abort();

    // The whole input as a document too, so that the document rules are reached directly.
    const std::string sWhole(reinterpret_cast<const char *>(data + 1), size - 1);
    for (const std::string *s : {static_cast<const std::string *>(&sDocument), &sWhole}) {
        for (bool bAutomatic : {false, true}) {
            const UpdateCheckNews::Outcome o = UpdateCheckNews::Lines(s->c_str(), bAutomatic);
            if (o.bClose && (!bAutomatic || !o.lines.empty())) abort();
        }
    }
    return 0;
}
