/*
 * Wraps one open table file, which is either a NativeFile on disk or a shared MemoryFile taken
 * from the in-memory registry. Each operation checks m_memory first and goes to one or the other.
 * The open and create calls all close first and set m_path before anything can fail, because fail
 * puts that path into its message and, on disk, takes the reason from m_file.error(). Size, reads,
 * writes, syncs, creation and removal first ask the IoFault seam, so tests can inject an errno
 * before any real I/O happens.
 */
#include "table/TableFile.h"

#include "table/IoFault.h"
#include "table/MemoryFiles.h"
#include "table/TableError.h"

#include <QFileInfo>

#include <cerrno>

namespace kaorvalis::table {

using platform::LockKind;
using platform::LockResult;
using platform::NativeFile;
using platform::SystemError;

TableFile::~TableFile()
{
    // Releases the file and every lock taken through this object.
    close();
}

void TableFile::fail(const QString& what, const SystemError& reason) const
{
    throw TableError(QStringLiteral("%1: %2.").arg(what.arg(m_path), reason.text()));
}

void TableFile::open(const QString& path, bool readOnly)
{
    close();
    m_path = path;
    m_memory = memoryFileFor(path);
    // A path held in memory takes the in-memory file, and writability then follows readOnly alone.
    if (m_memory) {
        m_writable = !readOnly;
        return;
    }
    // The ERP's engine marks every file of a table it opens for shared or for exclusive use and
    // refuses a file marked the other way. Ours is marked shared like any other user of the
    // table, so it cannot take the table for exclusive use while we are in it, and we stay out of
    // a file it holds exclusively, whose rows it may rewrite from its own copy.
    switch (m_file.openShared(path, readOnly)) {
    case NativeFile::SharedOpen::Opened:
        // On disk, writability is what the opened file allows, which can be read-only even when
        // readOnly was false.
        m_writable = m_file.isWritable();
        return;
    case NativeFile::SharedOpen::HeldExclusively:
        throw FileInUseError(
            QStringLiteral("The file %1 is open for exclusive use by another program; the table was not opened.")
                .arg(m_path));
    case NativeFile::SharedOpen::CannotShare:
        // fail never returns, so CannotShare does not fall through into CannotOpen.
        fail(QStringLiteral("Cannot share the table %1 with other programs"));
    case NativeFile::SharedOpen::CannotOpen:
        break;
    }
    fail(QStringLiteral("Cannot open the table %1"));
}

void TableFile::create(const QString& path)
{
    close();
    m_path = path;
    // In an in-memory folder the path gets empty contents, replacing any file of that name, and
    // this object holds the new entry.
    if (folderInMemory(path)) {
        setMemoryFile(path, {});
        m_memory = memoryFileFor(path);
        m_writable = true;
        return;
    }
    if (!m_file.create(path)) {
        fail(QStringLiteral("Cannot create the file %1"));
    }
    m_writable = true;
}

bool TableFile::createNew(const QString& path)
{
    close();
    m_path = path;
    // The fault seam runs before anything is created, so an injected error leaves no file behind.
    if (const int error = ioFaultBefore(IoStep::Create, path)) {
        fail(QStringLiteral("Cannot create the file %1"), SystemError::fromErrno(error));
    }
    if (folderInMemory(path)) {
        // A name already taken in memory answers false, like an existing file on disk.
        if (memoryFileFor(path)) {
            return false;
        }
        setMemoryFile(path, {});
        m_memory = memoryFileFor(path);
        m_writable = true;
        return true;
    }
    switch (m_file.createNew(path)) {
    case NativeFile::Created::Yes:
        m_writable = true;
        return true;
    case NativeFile::Created::Exists:
        return false;
    case NativeFile::Created::Failed:
        break;
    }
    fail(QStringLiteral("Cannot create the file %1"));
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
    switch (m_file.openNoFollow(path)) {
    case NativeFile::Opened::Yes:
        m_writable = true;
        return true;
    case NativeFile::Opened::NotFound:
        return false;
    case NativeFile::Opened::Failed:
        break;
    }
    fail(QStringLiteral("Cannot open the file %1"));
}

bool TableFile::isAt(const QString& path) const
{
    if (m_memory) {
        // The answer is whether the registry still maps path to this very MemoryFile, so removing
        // or replacing that entry gives false.
        return memoryFileFor(path) == m_memory;
    }
    return m_file.isOpen() && m_file.isNamedBy(path);
}

void TableFile::close()
{
    m_file.close(); // releases every lock of this open file
    if (m_memory) {
        // Memory locks are keyed by this object's address, so only those taken through this
        // TableFile are released.
        m_memory->unlockAll(this);
        m_memory.reset();
    }
    m_writable = false;
}

std::int64_t TableFile::size() const
{
    if (const int error = ioFaultBefore(IoStep::Size, m_path)) {
        fail(QStringLiteral("Cannot read the size of the table %1"), SystemError::fromErrno(error));
    }
    if (m_memory) {
        return m_memory->bytes.size();
    }
    const std::optional<std::int64_t> size = m_file.size();
    if (!size) {
        fail(QStringLiteral("Cannot read the size of the table %1"));
    }
    return *size;
}

std::int64_t TableFile::readSome(std::int64_t offset, char* buffer, std::int64_t size) const
{
    if (const int error = ioFaultBefore(IoStep::Read, m_path)) {
        fail(QStringLiteral("Cannot read the table %1"), SystemError::fromErrno(error));
    }
    if (m_memory) {
        const std::int64_t n = m_memory->read(offset, buffer, size);
        // A negative count from memory carries its reason in errno; on disk, fail takes the reason
        // from the NativeFile.
        if (n < 0) {
            fail(QStringLiteral("Cannot read the table %1"), SystemError::fromErrno(errno));
        }
        return n;
    }
    const std::int64_t n = m_file.readAt(offset, buffer, size);
    if (n < 0) {
        fail(QStringLiteral("Cannot read the table %1"));
    }
    return n;
}

void TableFile::readExactly(std::int64_t offset, char* buffer, std::int64_t size) const
{
    // Errors inside readSome raise first, so only a short read reaches this message. For example,
    // asking for 32 bytes at offset 0 of a 20-byte file returns 20 and raises here.
    if (readSome(offset, buffer, size) != size) {
        throw TableError(QStringLiteral("The table %1 is shorter than its header says (truncated).").arg(m_path));
    }
}

void TableFile::writeExactly(std::int64_t offset, const char* buffer, std::int64_t size)
{
    // The read-only refusal comes before the fault seam, so it is reported even when a write fault
    // is injected.
    if (!m_writable) {
        throw TableError(QStringLiteral("The table %1 is read-only; nothing was written.").arg(m_path));
    }
    if (const int error = ioFaultBefore(IoStep::Write, m_path)) {
        fail(QStringLiteral("Cannot write to the table %1"), SystemError::fromErrno(error));
    }
    if (m_memory) {
        if (!m_memory->write(offset, buffer, size)) {
            fail(QStringLiteral("Cannot write to the table %1"), SystemError::fromErrno(errno));
        }
        return;
    }
    if (!m_file.writeAt(offset, buffer, size)) {
        fail(QStringLiteral("Cannot write to the table %1"));
    }
}

void TableFile::truncate(std::int64_t size)
{
    // Truncation does not pass the fault seam.
    if (m_memory) {
        if (!m_memory->resize(size)) {
            fail(QStringLiteral("Cannot write to the table %1"), SystemError::fromErrno(errno));
        }
        return;
    }
    if (!m_file.truncate(size)) {
        fail(QStringLiteral("Cannot write to the table %1"));
    }
}

void TableFile::flush()
{
    if (const int error = ioFaultBefore(IoStep::Sync, m_path)) {
        fail(QStringLiteral("Cannot write the table %1 to the disk"), SystemError::fromErrno(error));
    }
    // Memory contents have no disk to reach, so after the seam there is nothing left to do.
    if (m_memory) {
        return;
    }
    if (!m_file.flush()) {
        fail(QStringLiteral("Cannot write the table %1 to the disk"));
    }
}

bool TableFile::tryLockByte(std::int64_t offset)
{
    if (m_memory) {
        // The flag true asks the memory file for an exclusive lock; tryLockByteShared passes false
        // for a shared one.
        return m_memory->tryLock(this, offset, true);
    }
    switch (m_file.tryLockByte(offset, LockKind::Exclusive)) {
    case LockResult::Taken:
        return true;
    case LockResult::Busy:
        return false;
    // Busy answers false for a lock held elsewhere; Failed is a system error and raises.
    case LockResult::Failed:
        break;
    }
    fail(QStringLiteral("Cannot lock a row of the table %1"));
}

bool TableFile::tryLockByteShared(std::int64_t offset)
{
    if (m_memory) {
        return m_memory->tryLock(this, offset, false);
    }
    switch (m_file.tryLockByte(offset, LockKind::Shared)) {
    case LockResult::Taken:
        return true;
    case LockResult::Busy:
        return false;
    case LockResult::Failed:
        break;
    }
    fail(QStringLiteral("Cannot lock the file %1"));
}

void TableFile::unlockByte(std::int64_t offset)
{
    if (m_memory) {
        m_memory->unlock(this, offset);
        return;
    }
    // Unlocking reports no failure on either kind of file.
    m_file.unlockByte(offset);
}

void TableFile::syncFolderOf(const QString& path)
{
    // The failure names the file whose name in the folder could not be made lasting.
    const QString folder = QFileInfo(path).absolutePath();
    // Messages name the file rather than its folder.
    const auto refuse = [&](const SystemError& error) {
        throw TableError(QStringLiteral("Cannot write the table %1 to the disk: %2.").arg(path, error.text()));
    };
    // The seam is asked with the folder's path, so tests can break folder syncs apart from the
    // file's own flush.
    if (const int error = ioFaultBefore(IoStep::Sync, folder)) {
        refuse(SystemError::fromErrno(error));
    }
    // A folder held in memory has nothing to sync.
    if (folderInMemory(path)) {
        return;
    }
    if (const SystemError error = platform::syncFolder(folder); error.failed()) {
        refuse(error);
    }
}

void TableFile::remove(const QString& path)
{
    if (const int error = ioFaultBefore(IoStep::Remove, path)) {
        throw TableError(
            QStringLiteral("Cannot remove the file %1: %2.").arg(path, SystemError::fromErrno(error).text()));
    }
    // removeMemoryFile answers true when it held the path, and the disk is then left untouched.
    if (removeMemoryFile(path)) {
        return;
    }
    if (const SystemError error = platform::removeFile(path); error.failed()) {
        throw TableError(QStringLiteral("Cannot remove the file %1: %2.").arg(path, error.text()));
    }
}

bool TableFile::exists(const QString& path)
{
    // Memory is consulted first; the disk is asked only when no in-memory file has that path.
    return memoryFileFor(path) != nullptr || platform::exists(path);
}

} // namespace kaorvalis::table
