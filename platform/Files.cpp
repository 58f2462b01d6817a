/*
 * Lists a folder's files by suffix, creates folders and finds the running program's folder through
 * plain POSIX calls; the functions share no state and report failure through their return values.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace platform {

std::vector<std::string> ListFiles(const std::string& dir, const char* suffix) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    size_t sl = std::strlen(suffix);
    while (dirent* e = readdir(d)) {
        size_t nl = std::strlen(e->d_name);
        if (nl < sl || strcasecmp(e->d_name + nl - sl, suffix) != 0) continue;
        struct stat st {};
        std::string path = dir + "/" + e->d_name;
        // stat() follows symbolic links, so a link to a regular file is listed, while a folder
        // whose name has the suffix is not.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

bool MakeDir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0755) == 0) return true;
    struct stat st {};
    // mkdir() also fails when the path exists: a folder already there counts as success.
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    char* slash = std::strrchr(buf, '/');
    if (!slash) return ".";
    if (slash == buf) return "/";
    *slash = 0;
    return buf;
}

}  // namespace platform
