// The user info window: its lines for users of every kind of tag, and its place at the right edge
// of the users and chat window, also after the main window moved.
#include "gui/Tinfoform.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gui/Cp1252.h"
#include "gui/Tinfoformlogic.h"
#include "gui/Tuserschatform.h"
#include "server/Hashusrmanager.h"
#include "tests/gui/support/Hubformfixture.h"
#include "tests/support/Listeduser.h"
#include "tests/support/Servinghub.h"

namespace {

using Lines = std::vector<std::string>;

class InfoLines : public hubtest::HubTest {};

TEST_F(InfoLines, TheLoggedInExample) {
    LogInWith("alice", "$MyINFO $ALL alice desc<++ V:0.706,M:A,H:5/0/0,S:3,L:50>$ $LAN(T3)\x01$$1234$|");
    ASSERT_TRUE(RunUntil([&] {
        User *u = Find("alice");
        return u != nullptr && u->ui8LoginState == STATE_ONLINE;
    }));
    User *u = Find("alice");
    // The tag's "++" is the client DC++; a user between reads may hold no receive buffer.
    EXPECT_EQ(UserInfoLines(u), (Lines{"Nick: alice, IP: 127.0.0.1", "Client: DC++ Ver.: 0.706", "Mode: A, Slots: 3, Hubs: 5",
                                       "Limiter L:50 kB/s", "",
                                       "RecvBuf: " + std::to_string(u->recvbuf != nullptr ? u->ui32RecvBufSize : 0) + " bytes",
                                       "SendBuf: " + std::to_string(u->sendbuf != nullptr ? u->ui32SendBufSize : 0) +
                                           " bytes"}));
}

TEST_F(InfoLines, TagsWithAndWithoutLimitsAndMode) {
    struct Case {
        const char *sTag;
        const char *sClient;
        Lines middle;  // the lines between the client line and the empty line
    };
    const Case cases[] = {
        {"<++ V:0.706,M:P,H:1/0/0,S:2>", "Client: DC++ Ver.: 0.706", {"Mode: P, Slots: 2, Hubs: 1"}},
        {"<++ V:0.706,M:A,H:1/2/3,S:4,O:10,D:20,L:30>", "Client: DC++ Ver.: 0.706",
         {"Mode: A, Slots: 4, Hubs: 6", "Auto open slot when upload under 10 kB/s", "Limiter D:20 kB/s",
          "Limiter L:30 kB/s"}},
        {"", "Client: OTHER (NO TAG) Ver.: ", {"Mode: , Slots: 0, Hubs: 0"}},  // no tag, no mode
    };
    int n = 0;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.sTag);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        close(sv[1]);
        // Listed straight into the hub: an idle user holds no buffers.
        User *u = listedusers::AddListedUser(n++, sv[0], 0, std::string("d") + tc.sTag + "$ $LAN(T3)\x01$$1000$|");
        Lines want{"Nick: " + std::string(u->Nick) + ", IP: " + u->sIP, tc.sClient};
        want.insert(want.end(), tc.middle.begin(), tc.middle.end());
        want.insert(want.end(), {"", "RecvBuf: 0 bytes", "SendBuf: 0 bytes"});
        EXPECT_EQ(UserInfoLines(u), want);
    }
}

// The docked place against frames of every kind: the window's own area takes the top and the height
// of the owner's own area, never those of its frame, whether the window is framed yet or not.
TEST(InfoPlace, OwnAreaBesideTheOwnersOwnArea) {
    struct Case {
        const char *sName;
        QRect ownerFrame, ownerInner;
        QMargins ownFrame;
        QRect want;
    };
    const Case cases[] = {
        {"no frames", {40, 60, 612, 426}, {40, 60, 612, 426}, {}, {652, 60, 203, 426}},
        // The users window of an operator's desktop: title 20, borders 1 and 4; the info window not framed yet.
        {"first show", {39, 299, 614, 451}, {40, 319, 612, 426}, {}, {654, 319, 203, 426}},
        // Shown again, framed as a tool window (title 16, borders 2).
        {"framed", {39, 299, 614, 451}, {40, 319, 612, 426}, {2, 16, 2, 2}, {655, 319, 203, 426}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DockedBeside(c.ownerFrame, c.ownerInner, c.ownFrame, 203), c.want) << c.sName;
    }
}

// Docking, with the real main window and its button.
class InfoDocking : public guitest::HubFormTest {};

TEST_F(InfoDocking, SitsAtTheUsersWindowsRightEdgeAndFollowsAMainWindowMove) {
    ASSERT_TRUE(Serve());
    LogIn("alice");
    LogIn("bob");
    form->show();
    form->ButtonUsersChat->click();
    TUsersChatWindow *w = dynamic_cast<TUsersChatWindow *>(UsersChatForm);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    w->move(40, 60);
    w->UserListUpdateClick();
    w->Select("alice");
    w->OnUserInfoClick();
    TinfoWindow *pInfo = dynamic_cast<TinfoWindow *>(infoForm);
    ASSERT_NE(pInfo, nullptr);
    guitest::RunEventsFor(50);
    auto docked = [&] {
        const QRect o = w->frameGeometry(), i = pInfo->frameGeometry();
        return i.x() == o.x() + o.width() && i.y() == o.y() && i.height() == o.height();
    };
    EXPECT_TRUE(docked()) << pInfo->frameGeometry().x() << "," << pInfo->frameGeometry().y();
    EXPECT_EQ(pInfo->windowTitle().toStdString(), "User info");
    EXPECT_EQ(ToHubString(pInfo->info->toPlainText()).substr(0, 26), "Nick: alice, IP: 127.0.0.1");
    // Long lines wrap at the window's width: nothing to scroll sideways.
    pInfo->info->appendPlainText("Auto open slot when upload under 10 kB/s");
    guitest::RunEventsFor(20);
    EXPECT_EQ(pInfo->info->horizontalScrollBar()->maximum(), 0);
    guitest::SaveScreenshot(pInfo, "Tinfoform");

    // A click on another nick refills it.
    w->Select("bob");
    w->userListClick();
    EXPECT_EQ(ToHubString(pInfo->info->toPlainText()).substr(0, 24), "Nick: bob, IP: 127.0.0.1");

    // The users window moved on its own; the main window's move docks the info window to it.
    w->move(300, 200);
    guitest::RunEventsFor(20);
    form->move(form->x() + 25, form->y() + 15);
    guitest::RunEventsFor(50);
    EXPECT_TRUE(docked()) << pInfo->frameGeometry().x() << "," << pInfo->frameGeometry().y();

    // The item toggles the window.
    w->OnUserInfoClick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(infoForm, nullptr);
    w->OnUserInfoClick();
    EXPECT_NE(infoForm, nullptr);
}

}  // namespace
