// Users on real sockets for the list, table and queue tests: the process-wide
// start-up in a fresh hub folder, then the objects of a serving run created
// by hand (hash tables, user list, send queue) without listeners or service
// loop. Each user is one end of a socketpair; the test reads the other end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "../support/Tempdir.h"
#include "foundation/Profilemanager.h"
#include "foundation/Settingmanager.h"
#include "platform/Clock.h"
#include "platform/Eventloop.h"
#include "server/Colusers.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Servermanager.h"
#include "server/User.h"
#include "server/Userlogin.h"
#include "tests/server/Servingparts.h"

namespace liststest {

struct Peer {
    User *u = nullptr;
    int fd = -1;       // the client's end
    std::string in;    // everything read from it so far

    // Flushes the hub side and reads what arrived; returns the new bytes.
    std::string Take() {
        while (u != nullptr && u->sendbuf != nullptr && UserTry2Send(u)) {
        }
        std::string sNew;
        char buf[65536];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            sNew.append(buf, static_cast<size_t>(n));
        }
        in += sNew;
        return sNew;
    }
};

// Wire bytes with "$ZOn|" blocks turned back into plain commands; "" when a
// block does not inflate.
inline std::string Unzip(const std::string &sWire) {
    std::string sOut;
    size_t szPos = 0;
    while (szPos < sWire.size()) {
        const size_t szZ = sWire.find("$ZOn|", szPos);
        sOut.append(sWire, szPos, (szZ == std::string::npos ? sWire.size() : szZ) - szPos);
        if (szZ == std::string::npos) break;
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK) return "";
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(sWire.data() + szZ + 5));
        zs.avail_in = static_cast<uInt>(sWire.size() - szZ - 5);
        char buf[65536];
        int iRet;
        do {
            zs.next_out = reinterpret_cast<Bytef *>(buf);
            zs.avail_out = sizeof buf;
            iRet = inflate(&zs, Z_NO_FLUSH);
            sOut.append(buf, sizeof buf - zs.avail_out);
        } while (iRet == Z_OK);
        const size_t szUsed = static_cast<size_t>(zs.next_in - reinterpret_cast<const Bytef *>(sWire.data()));
        inflateEnd(&zs);
        if (iRet != Z_STREAM_END) return "";
        szPos = szUsed;
    }
    return sOut;
}

class ListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        servingparts::Start(loop, [this] { Configure(); });
        ui64UptimeTick = 1000;
        ui8SearchCycle = 1;
    }
    void TearDown() override {
        for (auto &p : peers) {
            if (p->u != nullptr) {
                colUsers->UnlinkUser(p->u);
                if (p->u->Socket >= 0) close(p->u->Socket);
                delete p->u;
            }
            close(p->fd);
        }
        peers.clear();
        platform::ClearCalendarNowForTest();
        servingparts::End();
    }
    // Settings that must be in place before the lists are created.
    virtual void Configure() {}

    // A user in the given state, linked into the user list; not in the tables or lists.
    Peer &NewUser(const std::string &sNick, const char *sIP = "10.0.0.1", uint8_t ui8State = STATE_ONLINE) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
        fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
        User *u = new User();
        u->Socket = sv[0];
        UserStoreIP(u, sIP);
        unsigned a, b, c, d;
        sscanf(sIP, "%u.%u.%u.%u", &a, &b, &c, &d);
        u->ui32IP = (a << 24) | (b << 16) | (c << 8) | d;
        UserSetNick(u, sNick.c_str(), static_cast<uint32_t>(sNick.size()));
        u->ui8LoginState = ui8State;
        colUsers->LinkUser(u);
        peers.push_back(std::make_unique<Peer>());
        peers.back()->u = u;
        peers.back()->fd = sv[1];
        return *peers.back();
    }

    // Removes a user the hub would delete (state 10) and forgets it.
    void Delete(Peer &p) {
        colUsers->UnlinkUser(p.u);
        close(p.u->Socket);
        delete p.u;
        p.u = nullptr;
    }

    // Moves the hub's uptime by whole seconds through its 1-second timer on the virtual clock.
    void Seconds(int n) {
        bServing = true;
        loop.Advance(static_cast<uint64_t>(n) * 1000);
        bServing = false;
    }

    // One send phase as the service loop runs it for logged-in users.
    void SendPhase() {
        globalQ->FinalizeQueues();
        for (User *u = colUsers->llist; u != nullptr; u = u->next) {
            if (u->ui8LoginState != STATE_ONLINE) continue;
            if (globalQ->bHaveToSend) {
                globalQ->DeliverToUser(u);
            } else if ((u->ui32UserFlags & UF_LISTS_REQUESTED) != 0) {
                UserAddUserList(u);
                u->ui32UserFlags &= ~UF_LISTS_REQUESTED;
            }
            if (globalQ->SingleItemsQueue != nullptr) globalQ->ProcessSingleItems(u);
        }
        globalQ->ClearQueues();
    }

    static std::string NickList() { return std::string(colUsers->nickList, colUsers->ui32NickListLen); }
    static std::string OpList() { return std::string(colUsers->opList, colUsers->ui32OpListLen); }
    static std::string UserIPList() { return std::string(colUsers->userIPList, colUsers->ui32UserIPListLen); }

    platform::VirtualLoop loop;
    TempHubDir dir;
    std::vector<std::unique_ptr<Peer>> peers;
};

}  // namespace liststest
