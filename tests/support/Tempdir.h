// A fresh hub folder for one test: <tmp>/quivan-test-XXXXXX with cfg/ logs/ scripts/ texts/
// language/, removed (with everything in it) at the end. While it lives, sHubPath, sScriptPath
// and sLuaPath point at it; the old values come back afterwards.
#pragma once

#include <string>

#include "foundation/Qvstring.h"

class TempHubDir {
public:
    TempHubDir();
    ~TempHubDir();
    TempHubDir(const TempHubDir&) = delete;
    TempHubDir& operator=(const TempHubDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path of a file inside the folder ("cfg/Settings.xml" -> "<dir>/cfg/Settings.xml").
    std::string File(const char* rel) const { return path_ + "/" + rel; }
    // Writes a whole file (bytes as given); reads one (empty when missing).
    void Write(const char* rel, const std::string& content) const;
    std::string Read(const char* rel) const;
    bool Exists(const char* rel) const;

private:
    std::string path_;
    string oldHub_, oldScript_, oldLua_;
};
