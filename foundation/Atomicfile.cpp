#include "foundation/Atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/Logs.h"

namespace {

bool Fail(const string& sPath, const char* sReason, int err) {
    string sMsg("[ERR] Cannot save ");
    sMsg += sPath;
    sMsg += ": ";
    sMsg += sReason;
    if (err != 0) {
        sMsg += " (";
        sMsg += std::strerror(err);
        sMsg += ")";
    }
    AppendDebugLog(sMsg);
    return false;
}

}  // namespace

bool SaveFileAtomically(const string& sPath, const char* sData, size_t szLen, mode_t mode) {
    // One temporary name per file: a save cut short by a crash leaves at most one, which the
    // next save of the same file replaces. All saves run on the main thread.
    string sTmp(sPath, ".tmp");

    int fd = open(sTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return Fail(sPath, "cannot create the temporary file", errno);
    // The mode given to open() is masked by the umask; a private file must stay private.
    if (fchmod(fd, mode) != 0) {
        int err = errno;
        close(fd);
        unlink(sTmp.c_str());
        return Fail(sPath, "cannot set the file mode", err);
    }
    size_t szDone = 0;
    while (szDone < szLen) {
        ssize_t n = write(fd, sData + szDone, szLen - szDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            close(fd);
            unlink(sTmp.c_str());
            return Fail(sPath, "write failed", err);
        }
        szDone += size_t(n);
    }
    if (fsync(fd) != 0) {
        int err = errno;
        close(fd);
        unlink(sTmp.c_str());
        return Fail(sPath, "flush failed", err);
    }
    if (close(fd) != 0) {
        int err = errno;
        unlink(sTmp.c_str());
        return Fail(sPath, "close failed", err);
    }
    if (rename(sTmp.c_str(), sPath.c_str()) != 0) {
        int err = errno;
        unlink(sTmp.c_str());
        return Fail(sPath, "rename failed", err);
    }
    // Make the rename itself durable.
    const char* slash = std::strrchr(sPath.c_str(), '/');
    string sDir = slash ? string(sPath.c_str(), size_t(slash - sPath.c_str())) : string(".");
    int dfd = open(sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}
