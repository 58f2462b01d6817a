// TEMPORARY: link stand-ins until the service loop's unit exists. Remove.
#pragma once
#if !__has_include("server/Serviceloop.cpp")
#include "server/Serviceloop.h"
theLoop *srvLoop = nullptr;
theLoop::theLoop() {}
theLoop::~theLoop() {}
void theLoop::AcceptSocket(const int &, const sockaddr_in &, const socklen_t &) {}
void theLoop::Terminate() {}
void theLoop::ForgetSocket(User *) {}
#endif
