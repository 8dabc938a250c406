/*
 * Wraps SQLite's default VFS and interposes three libc calls so that one chosen file operation
 * fails while the rest reach the real implementation. Opens, writes, truncates, syncs and deletes
 * through SQLite share a single counter with link, renameat2 and fsync, so one number addresses a
 * step on either side. install() has to run before a database is opened, and failAt() then arms
 * the counter and restarts it. The state is plain globals without locking, so the counting assumes
 * that one thread does the file work.
 */
#include "tests/faults/faulty_vfs.h"

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

namespace faults {
namespace {

int g_failAt = 0;
// Advances only while a fault is armed, so it stays 0 after failAt(0, ...).
int g_seen = 0;
bool g_failed = false;
Failure g_kind = Failure::IoError;
sqlite3_vfs* g_base = nullptr;

// Decides for each counted operation whether it is the one to fail. After failAt(3, ...), calls
// one and two return false, the third returns true, and the fourth raises the count to 4 and
// returns false again. The fault therefore strikes once, and the cleanup that follows it runs
// against working I/O.
bool nextFails() {
    if (g_failAt == 0)
        return false;
    if (++g_seen != g_failAt)
        return false;
    g_failed = true;
    return true;
}

// A full disk has one SQLite code whatever the operation, while an I/O error keeps the extended
// code the caller passes for its own step.
int sqliteError(int ioerr) {
    return g_kind == Failure::DiskFull ? SQLITE_FULL : ioerr;
}
int posixError() {
    return g_kind == Failure::DiskFull ? ENOSPC : EIO;
}

// SQLite sees only the leading sqlite3_file, so base must stay the first member for the casts
// between the two types to hold.
struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real; // lives right after this struct
};

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<FaultFile*>(f)->real;
}

int xClose(sqlite3_file* f) {
    return real(f)->pMethods->xClose(real(f));
}
// Reads pass through uncounted, as do size queries and locking, so they never use up a number.
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
    return real(f)->pMethods->xRead(real(f), p, n, off);
}
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
    return nextFails() ? sqliteError(SQLITE_IOERR_WRITE) : real(f)->pMethods->xWrite(real(f), p, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return nextFails() ? sqliteError(SQLITE_IOERR_TRUNCATE) : real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file* f, int flags) {
    return nextFails() ? sqliteError(SQLITE_IOERR_FSYNC) : real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int xLock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xLock(real(f), level);
}
int xUnlock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xUnlock(real(f), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

// Version 1: no WAL and no memory mapping, which the store never uses anyway.
const sqlite3_io_methods kMethods = {1,
                                     xClose,
                                     xRead,
                                     xWrite,
                                     xTruncate,
                                     xSync,
                                     xFileSize,
                                     xLock,
                                     xUnlock,
                                     xCheckReservedLock,
                                     xFileControl,
                                     xSectorSize,
                                     xDeviceCharacteristics,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto* ff = reinterpret_cast<FaultFile*>(f);
    // SQLite calls xClose on a file whenever pMethods is set, even after a failed open. Null here
    // means that a refused open is not closed through a real pointer that was never filled in.
    ff->base.pMethods = nullptr;
    if (nextFails())
        return SQLITE_CANTOPEN;
    // The default VFS's file object occupies the bytes behind this struct, which install()
    // reserves through szOsFile.
    ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
    int rc = g_base->xOpen(g_base, name, ff->real, flags, outFlags);
    if (rc == SQLITE_OK)
        ff->base.pMethods = &kMethods;
    else if (ff->real->pMethods != nullptr)
        ff->real->pMethods->xClose(ff->real);
    // On failure SQLite sees null methods and will not close the file, so a real file that did get
    // its methods has been closed just above.
    return rc;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return nextFails() ? sqliteError(SQLITE_IOERR_DELETE) : g_base->xDelete(g_base, name, syncDir);
}
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_base->xAccess(g_base, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_base->xFullPathname(g_base, name, n, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) {
    return g_base->xDlOpen(g_base, name);
}
void vfsDlError(sqlite3_vfs*, int n, char* msg) {
    g_base->xDlError(g_base, n, msg);
}
void (*vfsDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
    return g_base->xDlSym(g_base, h, sym);
}
void vfsDlClose(sqlite3_vfs*, void* h) {
    g_base->xDlClose(g_base, h);
}
int vfsRandomness(sqlite3_vfs*, int n, char* out) {
    return g_base->xRandomness(g_base, n, out);
}
int vfsSleep(sqlite3_vfs*, int us) {
    return g_base->xSleep(g_base, us);
}
int vfsCurrentTime(sqlite3_vfs*, double* t) {
    return g_base->xCurrentTime(g_base, t);
}
int vfsGetLastError(sqlite3_vfs*, int n, char* msg) {
    return g_base->xGetLastError(g_base, n, msg);
}
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
    return g_base->xCurrentTimeInt64(g_base, t);
}

// Version 2 of the structure includes xCurrentTimeInt64 but not the system call hooks, hence the
// null tail. The two zeros, szOsFile and mxPathname, are filled in by install().
sqlite3_vfs g_vfs = {2,
                     0,
                     0,
                     nullptr,
                     "faulty",
                     nullptr,
                     vfsOpen,
                     vfsDelete,
                     vfsAccess,
                     vfsFullPathname,
                     vfsDlOpen,
                     vfsDlError,
                     vfsDlSym,
                     vfsDlClose,
                     vfsRandomness,
                     vfsSleep,
                     vfsCurrentTime,
                     vfsGetLastError,
                     vfsCurrentTimeInt64,
                     nullptr,
                     nullptr,
                     nullptr};

// RTLD_NEXT searches the objects after this one, so the lookup finds the library's function and
// not the interposed one of the same name, which would call itself.
template <typename F> F realFunction(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

void install() {
    // A second run would find the faulty VFS as the default and make it its own base, so that
    // every call recursed without end.
    if (g_base != nullptr)
        return;
    g_base = sqlite3_vfs_find(nullptr);
    // SQLite allocates szOsFile bytes for each file, which must hold the wrapper and the real file
    // object behind it.
    g_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_base->szOsFile;
    g_vfs.mxPathname = g_base->mxPathname;
    // The 1 makes this the default VFS, so databases opened without naming a VFS go through it.
    sqlite3_vfs_register(&g_vfs, 1);
}

// Also clears the count and the failed flag, so failed() must be read before disarming with 0.
void failAt(int n, Failure kind) {
    g_failAt = n;
    g_seen = 0;
    g_failed = false;
    g_kind = kind;
}

int operationsSeen() {
    return g_seen;
}
bool failed() {
    return g_failed;
}

} // namespace faults

// The store's own steps outside SQLite: publishing by link (or rename) and syncing.
extern "C" int link(const char* from, const char* to) {
    // Looked up on the first call and kept for later ones.
    static auto next = faults::realFunction<int (*)(const char*, const char*)>("link");
    if (faults::nextFails()) {
        // Callers of a POSIX function learn the cause from errno, so it is set along with the -1,
        // and the real call is not made: no link appears.
        errno = faults::posixError();
        return -1;
    }
    return next(from, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static auto next =
        faults::realFunction<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (faults::nextFails()) {
        errno = faults::posixError();
        return -1;
    }
    return next(fromDir, from, toDir, to, flags);
}

extern "C" int fsync(int fd) {
    static auto next = faults::realFunction<int (*)(int)>("fsync");
    if (faults::nextFails()) {
        errno = faults::posixError();
        return -1;
    }
    return next(fd);
}
