// The client-tag table (cfg/ClientTags.xml): tags recognised in a MyINFO
// description and the client name recorded for each.
//
// 256 slots filled from slot 0 without gaps, at most 255 used, so the table
// always ends with a slot of iTagLen 0. Readers walk cliTags from slot 0 to
// the first empty slot. When the file cannot be read, 12 built-in pairs are
// used and written to it; the file is never written otherwise.
//
// Window thread only; the table never changes while the program runs.
#pragma once

#include <cstdint>

class ClientTagMan {
public:
    struct ClientTag {
        int32_t iTagLen;          // 0 marks the end of the table
        char sName[32];           // client name, NUL-terminated
        char sTag[32];            // tag text, NUL-terminated
    };
    static constexpr int SLOT_COUNT = 256;
    static constexpr int MAX_TEXT = 31;

    ClientTagMan();               // allocation failure is fatal
    ~ClientTagMan();
    ClientTagMan(const ClientTagMan &) = delete;
    ClientTagMan &operator=(const ClientTagMan &) = delete;

    ClientTag *cliTags;           // SLOT_COUNT entries
};

// Lives for the whole process; null otherwise.
extern ClientTagMan *ClientTagManager;
