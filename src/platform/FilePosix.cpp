/*
 * Implements the platform file layer on POSIX with raw descriptors. NativeFile keeps one
 * descriptor in m_handle (negative when closed), a writable flag and a list of byte locks, and
 * every open or create method calls close() first, so one object never holds two files. Most
 * methods sort errno into a result enum such as NotFound, Exists or Busy, and call fail() before
 * returning. Row locks are one-byte open file description locks taken through fcntl, while the
 * whole-file mark is a BSD flock. Free functions cover folder flushing, removal, renaming,
 * ownership and process details.
 */
#include "platform/File.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kaorvalis::platform {

namespace {

// Every user may read and write a file we create, as far as the umask lets.
constexpr mode_t kNewFileMode = 0666;

// Turns a path into the bytes the system calls take, using Qt's file name encoding.
QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

int accessFlags(Access access)
{
    switch (access) {
    case Access::Read:
        return O_RDONLY;
    case Access::ReadWrite:
        return O_RDWR;
    // Append also reads, and O_APPEND moves every write() on this descriptor to the end of the
    // file.
    case Access::Append:
        return O_RDWR | O_APPEND;
    }
    // Reached only for a value outside the enum, which then opens read-only.
    return O_RDONLY;
}

// Locks or unlocks exactly one byte at an absolute offset. F_OFD_SETLK never waits: a conflict
// fails at once with errno set, and the function returns false.
bool setByteLock(int fd, short type, std::int64_t offset)
{
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    lock.l_pid = 0; // required by open file description locks
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

SystemError SystemError::last()
{
    return fromErrno(errno);
}

bool NativeFile::isOpen() const
{
    return m_handle >= 0;
}

void NativeFile::close()
{
    // Closing an already closed object only resets the flag and the list, so every open method can
    // begin with close().
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle)); // releases every lock of this open file
        m_handle = -1;
    }
    m_writable = false;
    // The kernel dropped this descriptor's locks with it, so the list must not outlive them.
    m_byteLocks.clear();
}

NativeFile::SharedOpen NativeFile::openShared(const QString& path, bool readOnly)
{
    close();
    const QByteArray native = nativePath(path);
    // With readOnly the read-write attempt is skipped, and m_writable stays true only when that
    // attempt succeeded.
    int fd = readOnly ? -1 : ::open(native.constData(), O_RDWR | O_CLOEXEC);
    m_writable = fd >= 0;
    // Only a refusal to write (permission or a read-only file system) retries read-only; a missing
    // file fails at once.
    if (fd < 0 && (readOnly || errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        fail();
        return SharedOpen::CannotOpen;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        m_writable = false;
        // When errno holds no code, the refusal of a non-regular file is reported as EISDIR.
        m_error = SystemError::fromErrno(error == 0 ? EISDIR : error);
        return SharedOpen::CannotOpen;
    }
    // Stored before the flock so that close() on failure releases the descriptor.
    m_handle = fd;
    // The ERP's engine marks every file of a table it opens with a whole-file flock: shared for a
    // shared open, exclusive for exclusive use (a pack, a reindex, a structure change), and it
    // refuses to open a file another program marks the other way. On a local file system flock
    // and the byte locks are independent: the mark never hides a row lock and a row lock never
    // blocks it.
    while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        // errno is read before fail() and close() can change it. EWOULDBLOCK means another open
        // holds the exclusive mark; any other error becomes CannotShare.
        const bool held = errno == EWOULDBLOCK;
        fail();
        close();
        return held ? SharedOpen::HeldExclusively : SharedOpen::CannotShare;
    }
    return SharedOpen::Opened;
}

NativeFile::Opened NativeFile::open(const QString& path, Access access)
{
    close();
    // O_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd = ::open(nativePath(path).constData(), accessFlags(access) | O_CLOEXEC);
    if (fd < 0) {
        const bool missing = errno == ENOENT;
        fail();
        return missing ? Opened::NotFound : Opened::Failed;
    }
    m_handle = fd;
    m_writable = access != Access::Read;
    return Opened::Yes;
}

NativeFile::Opened NativeFile::openNoFollow(const QString& path)
{
    close();
    const int fd = ::open(nativePath(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW fails with ELOOP when the last name is a symbolic link, which counts as no
        // file at that name.
        const bool missing = errno == ENOENT || errno == ELOOP;
        fail();
        return missing ? Opened::NotFound : Opened::Failed;
    }
    struct stat st
    {
    };
    // Anything opened that is not a regular file is closed and reported as NotFound.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Opened::NotFound;
    }
    m_handle = fd;
    m_writable = true;
    return Opened::Yes;
}

bool NativeFile::create(const QString& path)
{
    close();
    // O_TRUNC empties an existing file; kNewFileMode applies only when the file is made, less the
    // umask.
    const int fd = ::open(nativePath(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
        return fail();
    }
    m_handle = fd;
    m_writable = true;
    return true;
}

NativeFile::Created NativeFile::createNew(const QString& path, Access access)
{
    close();
    // O_EXCL alone refuses a link at the name as well; O_NOFOLLOW says so where it is read.
    const int fd = ::open(nativePath(path).constData(), accessFlags(access) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kNewFileMode);
    if (fd < 0) {
        // EEXIST covers any name already there, a dangling link included.
        const bool exists = errno == EEXIST;
        fail();
        return exists ? Created::Exists : Created::Failed;
    }
    m_handle = fd;
    m_writable = true;
    return Created::Yes;
}

std::optional<std::int64_t> NativeFile::size()
{
    struct stat st
    {
    };
    // fstat reads the open file, so the size stays right even after its name is renamed away.
    if (::fstat(static_cast<int>(m_handle), &st) != 0) {
        fail();
        return std::nullopt;
    }
    return st.st_size;
}

std::int64_t NativeFile::readAt(std::int64_t offset, char* buffer, std::int64_t size)
{
    std::int64_t done = 0;
    // pread may return fewer bytes than asked, so it loops until the request is met or the file
    // ends. For a 100-byte file, readAt(90, buf, 20) returns 10; on error it returns -1.
    while (done < size) {
        const ssize_t n =
            ::pread(static_cast<int>(m_handle), buffer + done, static_cast<std::size_t>(size - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail();
            return -1;
        }
        // Zero bytes means end of file: the shorter count returned tells the caller.
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

bool NativeFile::writeAt(std::int64_t offset, const char* buffer, std::int64_t size)
{
    std::int64_t done = 0;
    // Loops over short writes; pwrite leaves the descriptor's own position untouched.
    while (done < size) {
        const ssize_t n =
            ::pwrite(static_cast<int>(m_handle), buffer + done, static_cast<std::size_t>(size - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail();
        }
        done += n;
    }
    return true;
}

bool NativeFile::append(const char* buffer, std::int64_t size)
{
    std::int64_t done = 0;
    while (done < size) {
        // write() goes to the current position; with Access::Append, O_APPEND places each chunk at
        // the end.
        const ssize_t n = ::write(static_cast<int>(m_handle), buffer + done, static_cast<std::size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail();
        }
        done += n;
    }
    return true;
}

bool NativeFile::truncate(std::int64_t size)
{
    // Shrinks the file or extends it with zero bytes, retrying when a signal interrupts.
    while (::ftruncate(static_cast<int>(m_handle), size) != 0) {
        if (errno != EINTR) {
            return fail();
        }
    }
    return true;
}

bool NativeFile::flush()
{
    // fdatasync flushes the data and the metadata needed to read it back, not timestamps alone.
    while (::fdatasync(static_cast<int>(m_handle)) != 0) {
        if (errno != EINTR) {
            return fail();
        }
    }
    return true;
}

// Open file description locks: owned by the open file, so two of ours on one file exclude each
// other and closing one keeps the other's; classic POSIX record locks of other programs conflict
// with them.
LockResult NativeFile::tryLockByte(std::int64_t offset, LockKind kind)
{
    // Nothing goes into m_byteLocks here: the kernel converts a byte this open file already holds,
    // so shared to exclusive replaces the lock in place. An exclusive lock needs a descriptor open
    // for writing.
    if (setByteLock(static_cast<int>(m_handle), kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK, offset)) {
        return LockResult::Taken;
    }
    // EAGAIN and EACCES both mean another holder conflicts.
    const bool busy = errno == EAGAIN || errno == EACCES;
    fail();
    return busy ? LockResult::Busy : LockResult::Failed;
}

void NativeFile::unlockByte(std::int64_t offset)
{
    // The result is ignored: releasing a byte not held is not an error.
    setByteLock(static_cast<int>(m_handle), F_UNLCK, offset);
}

LockResult NativeFile::tryLockWhole(LockKind kind)
{
    // Locks the descriptor as a whole, the same mark openShared takes shared.
    while (::flock(static_cast<int>(m_handle), (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            fail();
            return LockResult::Busy;
        }
        if (errno != EINTR) {
            fail();
            return LockResult::Failed;
        }
    }
    return LockResult::Taken;
}

bool NativeFile::isNamedBy(const QString& path)
{
    struct stat opened
    {
    };
    struct stat named
    {
    };
    // Same device and inode means the same file; stat follows links, and a failing stat or a
    // replaced name gives false.
    return ::fstat(static_cast<int>(m_handle), &opened) == 0 && ::stat(nativePath(path).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

NativeFile::Given NativeFile::give(const Ownership& ownership)
{
    const int fd = static_cast<int>(m_handle);
    // A uid of -1 leaves the owner as it is. EPERM is passed over, so the mode is still applied.
    if (::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(ownership.group)) != 0 && errno != EPERM) {
        fail();
        return Given::GroupRefused;
    }
    if (::fchmod(fd, static_cast<mode_t>(ownership.mode)) != 0) {
        fail();
        return Given::ModeRefused;
    }
    return Given::Yes;
}

std::optional<Exposure> NativeFile::exposure()
{
    struct stat info = {};
    if (::fstat(static_cast<int>(m_handle), &info) != 0) {
        fail();
        return std::nullopt;
    }
    Exposure exposure;
    exposure.regular = S_ISREG(info.st_mode);
    exposure.size = info.st_size;
    // Whoever owns it may rewrite it.
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        exposure.foreignOwner =
            QStringLiteral("belongs to user id %1, not to root or to the user running the program").arg(info.st_uid);
    }
    // Mode 0644, for instance, sets othersMayRead only, and 0666 sets both messages.
    if ((info.st_mode & S_IWOTH) != 0) {
        exposure.othersMayWrite =
            QStringLiteral("is writable by every user; allow writing to its owner only (chmod 640)");
    }
    if ((info.st_mode & S_IROTH) != 0) {
        exposure.othersMayRead =
            QStringLiteral("is readable by every user; make it readable by its owner and group only (chmod 640)");
    }
    return exposure;
}

SystemError syncFolder(const QString& folder)
{
    // O_DIRECTORY fails unless the path names a folder.
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return SystemError::last();
    }
    int result = 0;
    while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    // errno is saved before close() can overwrite it.
    const int error = errno;
    ::close(fd);
    // Some file systems (network shares among them) keep no folder of their own to flush.
    if (result != 0 && error != EINVAL && error != EROFS) {
        return SystemError::fromErrno(error);
    }
    return {};
}

SystemError removeFile(const QString& path)
{
    // A file already gone counts as removed.
    if (::unlink(nativePath(path).constData()) != 0 && errno != ENOENT) {
        return SystemError::last();
    }
    return {};
}

SystemError replaceFile(const QString& from, const QString& to)
{
    // rename replaces an existing target in one step, but only within one file system.
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0) {
        return SystemError::last();
    }
    return {};
}

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

std::optional<Ownership> ownershipOf(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(nativePath(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    // Only who may read and write: never an execute or set-id bit.
    return Ownership{static_cast<std::uint32_t>(st.st_mode & 0666), static_cast<std::int64_t>(st.st_gid)};
}

void endProcess(int code)
{
    ::_exit(code);
}

std::int64_t processId()
{
    return ::getpid();
}

QStringList commandLine(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // A null entry becomes an empty string, keeping the positions of the rest.
        arguments.append(argv[i] != nullptr ? QString::fromLocal8Bit(argv[i]) : QString());
    }
    return arguments;
}

QString executablePath()
{
    // Resolves the Linux process link to the running executable; canonicalFilePath gives an empty
    // string when that fails.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

void useParentConsole()
{
    // A POSIX program keeps the streams it was started with.
}

} // namespace kaorvalis::platform
