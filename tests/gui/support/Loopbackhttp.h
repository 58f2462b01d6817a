// Loopback helpers of the update check tests: a raw HTTP peer and a wait on the window
// thread's events.
//
// RawServer takes one connection on 127.0.0.1 (a free port), reads the request up to its empty
// line (kept for Request()), sends the chunks with `gapMs` between them and then closes the
// connection or holds it until the client goes or the server is destroyed.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace guitest {

// Runs the window thread's events until `done` holds (true) or `ms` passed (false).
bool SpinUntil(const std::function<bool()> &done, int ms);

class RawServer {
public:
    RawServer(std::vector<std::string> chunks, bool closeAfter, int gapMs = 0)
        : chunks_(std::move(chunks)), close_(closeAfter), gapMs_(gapMs) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RawServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    uint16_t Port() const { return port_; }
    std::string Request() {
        std::lock_guard<std::mutex> l(mu_);
        return request_;
    }

private:
    void Serve() {
        pollfd p{fd_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 20) == 0) {
        }
        if (stop_) return;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[4096];
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        {
            std::lock_guard<std::mutex> l(mu_);
            request_ = got;
        }
        for (const std::string &chunk : chunks_) {
            if (stop_) break;
            ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (gapMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs_));
        }
        if (!close_) {
            while (!stop_) {  // holds until the client goes or the test ends
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 20) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) break;
            }
        }
        ::close(c);
    }

    std::vector<std::string> chunks_;
    bool close_;
    int gapMs_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::string request_;
    std::thread thread_;
};

}  // namespace guitest
