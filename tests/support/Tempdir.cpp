/*
 * Gives a test a throwaway hub folder. The constructor saves the three global paths before
 * pointing them at the new tree; the destructor restores them and then deletes the tree. Nested
 * objects must end in reverse order of creation, or a path to a deleted folder comes back.
 */
#include "tests/support/Tempdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/Logs.h"

TempHubDir::TempHubDir() : oldHub_(sHubPath), oldScript_(sScriptPath), oldLua_(sLuaPath) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quivan-test-XXXXXX";
    // mkdtemp fills in the X's in place, so tmpl holds the real name afterwards. A throw here
    // leaves the globals untouched.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    for (const char* d : {"cfg", "logs", "scripts", "texts", "language"}) mkdir((path_ + "/" + d).c_str(), 0755);
    sHubPath = path_.c_str();
    sScriptPath = (path_ + "/scripts/").c_str();
    sLuaPath = (path_ + "/").c_str();
}

TempHubDir::~TempHubDir() {
    sHubPath = oldHub_;
    sScriptPath = oldScript_;
    sLuaPath = oldLua_;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempHubDir::Write(const char* rel, const std::string& content) const {
    std::ofstream f(File(rel), std::ios::binary | std::ios::trunc);
    f << content;
}

std::string TempHubDir::Read(const char* rel) const {
    std::ifstream f(File(rel), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TempHubDir::Exists(const char* rel) const { return access(File(rel).c_str(), F_OK) == 0; }
