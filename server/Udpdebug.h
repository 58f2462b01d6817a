// UDP debug output: trace and status lines sent as datagrams to subscribed
// operators and to listeners registered by scripts.
//
// Datagram: u16 LE name length N, u16 LE message length (low 16 bits of the
// byte count), N bytes of name (hub name, or "hubname[script]" for a
// script's own lines), then the message bytes without terminator.
//
// Window thread only; worker threads go through the event queue.
#ifndef QUIVAN_SERVER_UDPDEBUG_H
#define QUIVAN_SERVER_UDPDEBUG_H

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

class string;
struct User;

class clsUdpDebug {
public:
    clsUdpDebug();
    ~clsUdpDebug();
    clsUdpDebug(const clsUdpDebug &) = delete;
    clsUdpDebug &operator=(const clsUdpDebug &) = delete;

    // One datagram to every all-data listener; costs one test when nobody listens.
    void Broadcast(const char *msg, const size_t &szLen);
    void Broadcast(const char *msg);
    void Broadcast(const string &msg);

    // Subscribe an online user: listener at the user's IP and the given port.
    bool New(User *u, const uint16_t &port);
    // Register a script's listener (sIP is a dotted IPv4 address).
    bool New(const char *sIP, const uint16_t &port, const char *sScriptName, const bool &bAllData);

    bool RemoveUser(User *u);
    void RemoveScript(const char *sScriptName);
    bool CheckUserSubscribed(User *u, const bool &bSendMsg = true);

    // A script's own line to its script-only listener.
    void Send(const char *sScriptName, const char *msg, const size_t &szLen);

    void Clear();

    struct UdpDbgItem {
        UdpDbgItem();
        ~UdpDbgItem();
        UdpDbgItem(const UdpDbgItem &) = delete;
        UdpDbgItem &operator=(const UdpDbgItem &) = delete;

        int s;
        sockaddr_in sas_to;
        uint32_t ui32Hash;
        char *Nick;
        UdpDbgItem *prev, *next;
        bool bIsScript;
    };

    UdpDbgItem *llist, *ScriptList;

private:
    // Builds one datagram into the reusable buffer; returns its size or 0.
    size_t BuildDatagram(const char *name, size_t nameLen, const char *msg, size_t msgLen);
    void Unlink(UdpDbgItem *item, UdpDbgItem *&head);
    // "[HUB] Subscribed, users online: N" to a new listener; false when the
    // datagram could not be built.
    bool SendSubscribed(UdpDbgItem *item, const char *sName, const size_t &szNameLen);

    char *pDgram;
    size_t szDgramCap;
};

// Lives for the whole process; null before the process-wide initialisation.
extern clsUdpDebug *UdpDebug;

#endif
