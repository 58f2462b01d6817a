/*
 * Runs one update check as a chain of Qt events instead of blocking calls: a socket and two timers
 * call back into the object, whose phase moves from LOOKUP through CONNECTING and RECEIVING to
 * ENDED. One timer bounds lookup and connect together; the other drives the passes that read what
 * the socket has buffered. Texts, the document and the done notice go to the receiver through
 * Post, in the order they were queued. bTerminated cuts off delivery, while the phase only tells
 * which events still count. A check can be started once.
 */
#include "gui/Updatecheckthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "foundation/Logs.h"
#include "foundation/Utility.h"
#include "platform/Heap.h"
#include "server/Servermanager.h"

UpdChckThread *UpdateCheckThread = nullptr;

namespace {

// Winsock numbers the texts print.
constexpr int WSAEACCES = 10013, WSAEOPNOTSUPP = 10045, WSAEAFNOSUPPORT = 10047,
              WSAEADDRINUSE = 10048, WSAEADDRNOTAVAIL = 10049, WSAENETUNREACH = 10051,
              WSAECONNABORTED = 10053, WSAECONNRESET = 10054, WSAENOBUFS = 10055,
              WSAETIMEDOUT = 10060, WSAECONNREFUSED = 10061, WSAHOST_NOT_FOUND = 11001,
              WSATRY_AGAIN = 11002;

// The Qt read buffer: the socket takes no more from the system than this ahead of the passes.
constexpr qint64 SOCKET_READ_AHEAD = 65536;

}  // namespace

// Qt's portable errors become the Winsock numbers that WsaErrorName and the texts work with; a
// kind not listed here counts as an aborted connection, 10053.
int WsaErrorFromSocketError(QAbstractSocket::SocketError eError) {
    switch (eError) {
        case QAbstractSocket::ConnectionRefusedError: return WSAECONNREFUSED;
        case QAbstractSocket::RemoteHostClosedError: return WSAECONNRESET;
        case QAbstractSocket::HostNotFoundError: return WSAHOST_NOT_FOUND;
        case QAbstractSocket::SocketAccessError: return WSAEACCES;
        case QAbstractSocket::SocketResourceError: return WSAENOBUFS;
        case QAbstractSocket::SocketTimeoutError: return WSAETIMEDOUT;
        case QAbstractSocket::NetworkError: return WSAENETUNREACH;
        case QAbstractSocket::AddressInUseError: return WSAEADDRINUSE;
        case QAbstractSocket::SocketAddressNotAvailableError: return WSAEADDRNOTAVAIL;
        case QAbstractSocket::UnsupportedSocketOperationError: return WSAEAFNOSUPPORT;
        case QAbstractSocket::OperationError: return WSAEOPNOTSUPP;
        default: return WSAECONNABORTED;
    }
}

// ---- The check --------------------------------------------------------------------------------

UpdChckThread::UpdChckThread(UpdChckReceiver *pRecv) : UpdChckThread(pRecv, Options()) {}

UpdChckThread::UpdChckThread(UpdChckReceiver *pRecv, Options options)
    : pReceiver(pRecv), opts(std::move(options)) {
    msg[0] = '\0';
}

UpdChckThread::~UpdChckThread() {
    // The totals are added here once per check, whichever way it ended; BytesRead includes bytes
    // dropped past the limit.
    ui64RxBytes += reply.BytesRead();
    ui64TxBytes += ui32BytesSent;
    if (sock != nullptr) {
        // abort() emits signals, and their handlers must not run on an object being destroyed, so
        // the connections go first. The socket itself is a child and is deleted by QObject.
        sock->disconnect(this);
        sock->abort();
    }
}

template <class F> void UpdChckThread::Guarded(F &&f) {
    // Qt does not support exceptions leaving a slot, so the handlers wrapped here end the check
    // instead.
    try {
        f();
    } catch (const std::exception &e) {
        Fail(e.what());
    } catch (...) {
        Fail("");
    }
}

void UpdChckThread::Fail(const char *sWhat) {
    // Building or writing the log text may itself throw; swallowing that lets Stop still run.
    try {
        AppendDebugLog(::string("[ERR] Exception in update check thread: ", ::string(sWhat)));
    } catch (...) {
    }
    Stop();
    phase = ENDED;
    bTerminated = true;  // no box and no done: nothing more of this check
}

bool UpdChckThread::Start() {
    // phase never goes back to IDLE, so a second call fails here. The application object is needed
    // because Post queues its calls on it.
    if (phase != IDLE || QCoreApplication::instance() == nullptr) {
        AppendDebugLog("[ERR] Failed to create new UpdateCheckThread!");
        return false;
    }
    sock = new QTcpSocket(this);
    sock->setProxy(QNetworkProxy::NoProxy);  // straight to the server, as the request is built
    sock->setReadBufferSize(SOCKET_READ_AHEAD);
    passTimer = new QTimer(this);
    passTimer->setInterval(int(opts.ui32PassMs));
    connectTimer = new QTimer(this);
    connectTimer->setSingleShot(true);
    connect(sock, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState s) { Guarded([&] { OnStateChanged(s); }); });
    connect(sock, &QAbstractSocket::connected, this, [this] { Guarded([&] { OnConnected(); }); });
    connect(sock, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) { Guarded([&] { OnError(e); }); });
    connect(sock, &QIODevice::bytesWritten, this,
            [this](qint64 n) { ui32BytesSent += uint32_t(n); });
    connect(passTimer, &QTimer::timeout, this, [this] { Guarded([&] { OnPass(); }); });
    connect(connectTimer, &QTimer::timeout, this, [this] { Guarded([&] { OnConnectBound(); }); });

    // Set before connectToHost, since OnStateChanged accepts the connecting state only in LOOKUP.
    // The timer is not restarted after the lookup, so both steps share ui32ConnectMs.
    phase = LOOKUP;
    connectTimer->start(int(opts.ui32ConnectMs));
    sock->connectToHost(QString::fromStdString(opts.sHost), opts.ui16Port, QIODevice::ReadWrite,
                        QAbstractSocket::IPv4Protocol);
    return true;
}

void UpdChckThread::Close() {
    // Set first, so that calls already queued are dropped when they come up and the receiver hears
    // nothing more, not even done.
    bTerminated = true;
    Stop();
    phase = ENDED;
}

void UpdChckThread::Stop() {
    if (passTimer != nullptr) passTimer->stop();
    if (connectTimer != nullptr) connectTimer->stop();
    if (sock != nullptr && phase != ENDED) {
        // abort() drops a pending lookup and emits stateChanged, which finds the check ended.
        phase = ENDED;
        sock->abort();
    }
}

void UpdChckThread::OnStateChanged(QAbstractSocket::SocketState eState) {
    if (bTerminated || phase != LOOKUP || eState != QAbstractSocket::ConnectingState) return;
    // The name is resolved: the socket connects.
    phase = CONNECTING;
    Message("Connecting to " + opts.sHost + " ...");
}

void UpdChckThread::OnConnected() {
    if (bTerminated || phase == ENDED) return;
    connectTimer->stop();
    phase = RECEIVING;
    sock->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8192);
    sock->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 2048);
    Message("Connected to " + opts.sHost + ", sending request...");
    if (!SendHeader()) {
        End();
        return;
    }
    Message("Request to " + opts.sHost + " sent, receiving data...");
    // The buffer the passes fill.
    if (reply.Room(0) == SIZE_MAX) {
        Message(UpdateCheckBufReport("[BUF] Cannot allocate 512 bytes of memory for sRecvBuf in UpdChckThread::Execute! "));
        End();
        return;
    }
    ui32Passes = 0;
    // The first pass runs at once rather than after one interval; it may already end the check,
    // hence the test before the timer starts.
    OnPass();
    if (phase == RECEIVING && !bTerminated) passTimer->start();
}

bool UpdChckThread::SendHeader() {
    const std::string sRequest = UpdateCheckRequest(opts.sHost);
    // write() only hands the bytes to the socket's buffer; ui32BytesSent grows later, through
    // bytesWritten, as they go out.
    if (sock->write(sRequest.data(), qint64(sRequest.size())) < 0) {
        ErrorMessage("Update check send error %s (%d).", WsaErrorFromSocketError(sock->error()),
                     "UpdChckThread::SendHeader");
        return false;
    }
    sock->flush();
    return true;
}

void UpdChckThread::OnError(QAbstractSocket::SocketError eError) {
    if (bTerminated || phase == ENDED) return;
    switch (phase) {
        case LOOKUP:
            ErrorMessage("Update check resolve error %s (%d).", WsaErrorFromSocketError(eError),
                         "UpdChckThread::Execute");
            End();
            break;
        case CONNECTING:
            ErrorMessage("Update check connect error %s (%d).", WsaErrorFromSocketError(eError),
                         "UpdChckThread::Execute4");
            End();
            break;
        default:
            // While receiving, the passes take what is still buffered first, then report.
            bSocketError = true;
            eLastError = eError;
            break;
    }
}

void UpdChckThread::OnConnectBound() {
    if (bTerminated || phase == ENDED) return;
    // OnConnected stops this timer, so outside LOOKUP the check is still connecting here.
    if (phase == LOOKUP) {
        ErrorMessage("Update check resolve error %s (%d).", WSATRY_AGAIN, "UpdChckThread::Execute");
    } else {
        ErrorMessage("Update check connect error %s (%d).", WSAETIMEDOUT, "UpdChckThread::Execute4");
    }
    End();
}

void UpdChckThread::OnPass() {
    if (bTerminated || phase != RECEIVING) return;
    if (!Receive()) {
        End();
        return;
    }
    if (bTerminated || phase != RECEIVING) return;
    // The direct pass from OnConnected counts too: with a limit of 3 the timeout comes at the
    // second timer tick.
    if (++ui32Passes >= opts.ui32Passes) {
        Message("Update check timeout.");
        End();
    }
}

bool UpdChckThread::Receive() {
    const qint64 i64Waiting = sock->bytesAvailable();
    const size_t szRoom = reply.Room(i64Waiting > 0 ? size_t(i64Waiting) : 0);
    if (szRoom == SIZE_MAX) {
        Message(reply.AllocFailure());
        return false;
    }
    char scratch[1024];
    // Past the limit the bytes go into scratch, so the reply is drained and counted while the held
    // bytes stay untouched.
    char *pInto = szRoom != 0 ? reply.Tail() : scratch;
    const qint64 i64Got = sock->read(pInto, qint64(szRoom != 0 ? szRoom : sizeof scratch));
    if (i64Got <= 0) {
        // No bytes on an open connection is the normal wait. Any other result without data is
        // taken as the end of the connection, and a plain close by the server gets its own text
        // instead of an error number.
        if (i64Got == 0 && sock->state() == QAbstractSocket::ConnectedState) return true;  // nothing yet
        if (bSocketError && eLastError != QAbstractSocket::RemoteHostClosedError) {
            ErrorMessage("Update check recv error %s (%d).", WsaErrorFromSocketError(eLastError),
                         "UpdChckThread::Receive2");
        } else {
            Message("Update check closed connection by server.");
        }
        return false;
    }
    if (szRoom == 0) {
        reply.Dropped(size_t(i64Got));
        return true;
    }
    switch (reply.Took(size_t(i64Got))) {
        case UpdChckReply::FAILED:
            Message("Update check failed.");
            return false;
        case UpdChckReply::DOCUMENT:
            if (!PostData(reply.Held(), reply.HeldLen())) return false;
            // Done is only queued here, so this object still exists when Receive returns to
            // OnPass.
            PostDone();
            return true;
        default:
            return true;
    }
}

void UpdChckThread::Message(const std::string &sText) {
    if (bTerminated) return;
    std::string sCopy;
    try {
        // The receiver gets the text later, when sText may be gone, so the call carries its own
        // copy. Failing to copy costs this one text and is logged; the check goes on.
        sCopy = sText;
    } catch (const std::bad_alloc &) {
        AppendDebugLog(::string(UpdateCheckBufReport("[BUF] Cannot allocate " + std::to_string(sText.size() + 1) +
                                          " bytes of memory for sMess in UpdChckThread::Message! ")
                                    .c_str()));
        return;
    }
    Post([s = std::move(sCopy)](UpdChckReceiver *r) { r->OnUpdateCheckText(s); });
}

void UpdChckThread::ErrorMessage(const char *sFormat, int iError, const char *sTag) {
    // sFormat must take the name as %s and then the number as %d, in that order.
    const int n = std::snprintf(msg, sizeof msg, sFormat, WsaErrorName(iError), iError);
    if (CheckFormatResult(n, sizeof msg, sTag)) Message(std::string(msg, size_t(n)));
}

bool UpdChckThread::PostData(const char *sData, size_t szLen) {
    // A terminated check counts as success, so that the false that makes Receive give up means
    // only a failed copy.
    if (bTerminated) return true;
    std::string sCopy;
    try {
        sCopy.assign(sData, szLen);
    } catch (const std::bad_alloc &) {
        AppendDebugLog(::string(UpdateCheckBufReport("[BUF] Cannot allocate " + std::to_string(szLen + 1) +
                                          " bytes of memory for sMess in UpdChckThread::Receive! ")
                                    .c_str()));
        return false;
    }
    Post([s = std::move(sCopy)](UpdChckReceiver *r) { r->OnUpdateCheckData(s); });
    return true;
}

void UpdChckThread::PostDone() {
    if (bTerminated) return;
    Post([](UpdChckReceiver *r) { r->OnUpdateCheckDone(); });
}

void UpdChckThread::Post(std::function<void(UpdChckReceiver *)> call) {
    // Queued on the application object, so that the receiver may delete this check from inside
    // a delivered call; a call still queued when the check was closed or deleted is dropped.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = QPointer<UpdChckThread>(this), call = std::move(call)] {
            // Tested at delivery, not when queued: the pointer turns null when the check is
            // deleted, and bTerminated may have been set in between.
            if (self != nullptr && !self->bTerminated) call(self->pReceiver);
        },
        Qt::QueuedConnection);
}

void UpdChckThread::End() {
    // Unlike Close and Fail, this leaves bTerminated false: the last text and this done are still
    // in the queue and would otherwise be dropped at delivery.
    PostDone();
    Stop();
    phase = ENDED;
}
