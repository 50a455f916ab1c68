#include "table/TableFile.h"

#include "table/IoFault.h"
#include "table/MemoryFiles.h"
#include "table/TableError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kaorvalis::table {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool setLock(int fd, short type, std::int64_t offset)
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

TableFile::~TableFile()
{
    close();
}

void TableFile::fail(const QString& what) const
{
    throw TableError(QStringLiteral("%1: %2.").arg(what.arg(m_path), errnoText(errno)));
}

void TableFile::open(const QString& path, bool readOnly)
{
    close();
    m_path = path;
    m_memory = memoryFileFor(path);
    if (m_memory) {
        m_writable = !readOnly;
        return;
    }
    const QByteArray native = QFile::encodeName(path);
    m_fd = readOnly ? -1 : ::open(native.constData(), O_RDWR | O_CLOEXEC);
    m_writable = m_fd >= 0;
    if (m_fd < 0 && (readOnly || errno == EACCES || errno == EROFS || errno == EPERM)) {
        m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (m_fd < 0) {
        fail(QStringLiteral("Cannot open the table %1"));
    }
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        errno = error == 0 ? EISDIR : error;
        fail(QStringLiteral("Cannot open the table %1"));
    }
    shareWithOthers();
}

// The ERP's engine marks every file of a table it opens with a whole-file flock: shared for a
// shared open, exclusive for exclusive use (a pack, a reindex, a structure change), and it
// refuses to open a file another program marks the other way. We mark ours shared like any
// other user of the table, so it cannot take the table for exclusive use while we are in it, and
// we stay out of a file it holds exclusively, whose rows it may rewrite from its own copy. On a
// local file system flock and the byte locks are independent: the mark never hides a row lock
// and a row lock never blocks it.
void TableFile::shareWithOthers()
{
    while (::flock(m_fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        m_writable = false;
        if (error == EWOULDBLOCK) {
            throw FileInUseError(
                QStringLiteral("The file %1 is open for exclusive use by another program; the table was not opened.")
                    .arg(m_path));
        }
        errno = error;
        fail(QStringLiteral("Cannot share the table %1 with other programs"));
    }
}

void TableFile::create(const QString& path)
{
    close();
    m_path = path;
    if (folderInMemory(path)) {
        setMemoryFile(path, {});
        m_memory = memoryFileFor(path);
        m_writable = true;
        return;
    }
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    m_writable = m_fd >= 0;
    if (m_fd < 0) {
        fail(QStringLiteral("Cannot create the file %1"));
    }
}

bool TableFile::createNew(const QString& path)
{
    close();
    m_path = path;
    if (const int error = ioFaultBefore(IoStep::Create, path)) {
        errno = error;
        fail(QStringLiteral("Cannot create the file %1"));
    }
    if (folderInMemory(path)) {
        if (memoryFileFor(path)) {
            return false;
        }
        setMemoryFile(path, {});
        m_memory = memoryFileFor(path);
        m_writable = true;
        return true;
    }
    // O_EXCL alone refuses a link at the name as well; O_NOFOLLOW says so where it is read.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        fail(QStringLiteral("Cannot create the file %1"));
    }
    m_writable = true;
    return true;
}

bool TableFile::openExisting(const QString& path)
{
    close();
    m_path = path;
    m_memory = memoryFileFor(path);
    if (m_memory) {
        m_writable = true;
        return true;
    }
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0) {
        if (errno == ENOENT || errno == ELOOP) {
            return false;
        }
        fail(QStringLiteral("Cannot open the file %1"));
    }
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_writable = true;
    return true;
}

bool TableFile::isAt(const QString& path) const
{
    if (m_memory) {
        return memoryFileFor(path) == m_memory;
    }
    struct stat mine
    {
    };
    struct stat named
    {
    };
    return m_fd >= 0 && ::fstat(m_fd, &mine) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void TableFile::close()
{
    if (m_fd >= 0) {
        ::close(m_fd); // releases every lock of this open file
        m_fd = -1;
    }
    if (m_memory) {
        m_memory->unlockAll(this);
        m_memory.reset();
    }
    m_writable = false;
}

std::int64_t TableFile::size() const
{
    if (const int error = ioFaultBefore(IoStep::Size, m_path)) {
        errno = error;
        fail(QStringLiteral("Cannot read the size of the table %1"));
    }
    if (m_memory) {
        return m_memory->bytes.size();
    }
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0) {
        fail(QStringLiteral("Cannot read the size of the table %1"));
    }
    return st.st_size;
}

std::int64_t TableFile::readSome(std::int64_t offset, char* buffer, std::int64_t size) const
{
    if (const int error = ioFaultBefore(IoStep::Read, m_path)) {
        errno = error;
        fail(QStringLiteral("Cannot read the table %1"));
    }
    if (m_memory) {
        const std::int64_t n = m_memory->read(offset, buffer, size);
        if (n < 0) {
            fail(QStringLiteral("Cannot read the table %1"));
        }
        return n;
    }
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, buffer + done, static_cast<std::size_t>(size - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(QStringLiteral("Cannot read the table %1"));
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

void TableFile::readExactly(std::int64_t offset, char* buffer, std::int64_t size) const
{
    if (readSome(offset, buffer, size) != size) {
        throw TableError(QStringLiteral("The table %1 is shorter than its header says (truncated).").arg(m_path));
    }
}

void TableFile::writeExactly(std::int64_t offset, const char* buffer, std::int64_t size)
{
    if (!m_writable) {
        throw TableError(QStringLiteral("The table %1 is read-only; nothing was written.").arg(m_path));
    }
    if (const int error = ioFaultBefore(IoStep::Write, m_path)) {
        errno = error;
        fail(QStringLiteral("Cannot write to the table %1"));
    }
    if (m_memory) {
        if (!m_memory->write(offset, buffer, size)) {
            fail(QStringLiteral("Cannot write to the table %1"));
        }
        return;
    }
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, buffer + done, static_cast<std::size_t>(size - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(QStringLiteral("Cannot write to the table %1"));
        }
        done += n;
    }
}

void TableFile::truncate(std::int64_t size)
{
    if (m_memory) {
        if (!m_memory->resize(size)) {
            fail(QStringLiteral("Cannot write to the table %1"));
        }
        return;
    }
    while (::ftruncate(m_fd, size) != 0) {
        if (errno != EINTR) {
            fail(QStringLiteral("Cannot write to the table %1"));
        }
    }
}

void TableFile::flush()
{
    if (const int error = ioFaultBefore(IoStep::Sync, m_path)) {
        errno = error;
        fail(QStringLiteral("Cannot write the table %1 to the disk"));
    }
    if (m_memory) {
        return;
    }
    while (::fdatasync(m_fd) != 0) {
        if (errno != EINTR) {
            fail(QStringLiteral("Cannot write the table %1 to the disk"));
        }
    }
}

bool TableFile::tryLockByte(std::int64_t offset)
{
    if (m_memory) {
        return m_memory->tryLock(this, offset, true);
    }
    if (setLock(m_fd, F_WRLCK, offset)) {
        return true;
    }
    if (errno == EAGAIN || errno == EACCES) {
        return false;
    }
    fail(QStringLiteral("Cannot lock a row of the table %1"));
}

bool TableFile::tryLockByteShared(std::int64_t offset)
{
    if (m_memory) {
        return m_memory->tryLock(this, offset, false);
    }
    if (setLock(m_fd, F_RDLCK, offset)) {
        return true;
    }
    if (errno == EAGAIN || errno == EACCES) {
        return false;
    }
    fail(QStringLiteral("Cannot lock the file %1"));
}

void TableFile::unlockByte(std::int64_t offset)
{
    if (m_memory) {
        m_memory->unlock(this, offset);
        return;
    }
    setLock(m_fd, F_UNLCK, offset);
}

void TableFile::syncFolderOf(const QString& path)
{
    // The failure names the file whose name in the folder could not be made lasting.
    const QString folder = QFileInfo(path).absolutePath();
    const auto refuse = [&](int error) {
        throw TableError(QStringLiteral("Cannot write the table %1 to the disk: %2.").arg(path, errnoText(error)));
    };
    if (const int error = ioFaultBefore(IoStep::Sync, folder)) {
        refuse(error);
    }
    if (folderInMemory(path)) {
        return;
    }
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        refuse(errno);
    }
    int result = 0;
    while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    const int error = errno;
    ::close(fd);
    // Some file systems (network shares among them) keep no folder of their own to flush.
    if (result != 0 && error != EINVAL && error != EROFS) {
        refuse(error);
    }
}

void TableFile::remove(const QString& path)
{
    if (const int error = ioFaultBefore(IoStep::Remove, path)) {
        throw TableError(QStringLiteral("Cannot remove the file %1: %2.").arg(path, errnoText(error)));
    }
    if (removeMemoryFile(path)) {
        return;
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        const int error = errno;
        throw TableError(QStringLiteral("Cannot remove the file %1: %2.").arg(path, errnoText(error)));
    }
}

bool TableFile::exists(const QString& path)
{
    return memoryFileFor(path) != nullptr || QFileInfo::exists(path);
}

} // namespace kaorvalis::table
