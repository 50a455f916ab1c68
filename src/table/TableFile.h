#pragma once

#include "platform/File.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kaorvalis::table {

struct MemoryFile;

/// One open table file: positioned reads and writes that are complete or raise, flushing to the
/// disk, and byte-range locks that belong to this open file (open file description locks), so
/// that two tables on the same file in one process hold their locks apart and closing one never
/// drops the other's. Every failure is a TableError naming the file. Writes and flushes pass the
/// I/O seam of IoFault.h, through which tests break them. A path held in memory (MemoryFiles.h)
/// is opened there instead of on the disk.
class TableFile
{
public:
    TableFile() = default;
    ~TableFile();
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;

    /// Opens for reading and writing, or for reading only when asked or when the file may not be
    /// written, and holds a shared flock on the file until it is closed. Raises FileInUseError
    /// when another program holds the file for its exclusive use.
    void open(const QString& path, bool readOnly = false);
    /// Creates the file empty (or empties it) and opens it for reading and writing.
    void create(const QString& path);
    /// Creates a file that is not there yet and opens it for reading and writing, never through a
    /// symbolic link: false, nothing created or opened, when anything has that name already, a
    /// link included (one to nowhere too).
    bool createNew(const QString& path);
    /// Opens a regular file that is there already for reading and writing, never through a
    /// symbolic link: false, nothing opened, when nothing, a link or anything but a file has that
    /// name.
    bool openExisting(const QString& path);
    /// Whether path still names this open file (it was neither removed nor replaced since).
    bool isAt(const QString& path) const;
    void close();
    bool isOpen() const { return m_file.isOpen() || m_memory != nullptr; }
    bool isWritable() const { return m_writable; }
    const QString& path() const { return m_path; }

    std::int64_t size() const;
    /// Reads exactly size bytes at offset; raises when the file is shorter.
    void readExactly(std::int64_t offset, char* buffer, std::int64_t size) const;
    /// Reads up to size bytes at offset; answers how many were read (fewer at the end of the file).
    std::int64_t readSome(std::int64_t offset, char* buffer, std::int64_t size) const;
    void writeExactly(std::int64_t offset, const char* buffer, std::int64_t size);
    /// Cuts the file to size bytes (a failed write that grew it is taken back).
    void truncate(std::int64_t size);
    /// Returns once the written data is on the disk.
    void flush();

    /// An exclusive lock on one byte, answered at once: false when another open file holds it.
    bool tryLockByte(std::int64_t offset);
    /// A shared lock on one byte, answered at once: false when another open file holds it
    /// exclusively.
    bool tryLockByteShared(std::int64_t offset);
    void unlockByte(std::int64_t offset);

    /// Returns once the name of the file at path (created or removed) is on the disk in its
    /// folder; passes the I/O seam as a wait for the disk of the folder.
    static void syncFolderOf(const QString& path);
    /// Removes the file; nothing when there is none.
    static void remove(const QString& path);
    /// Whether a file is at path (on the disk or in memory).
    static bool exists(const QString& path);

private:
    /// Raises "<what with the path for %1>: <the system's reason>."
    [[noreturn]] void fail(const QString& what, const platform::SystemError& reason) const;
    [[noreturn]] void fail(const QString& what) const { fail(what, m_file.error()); }

    mutable platform::NativeFile m_file;
    std::shared_ptr<MemoryFile> m_memory; ///< set instead of m_file for a file held in memory
    bool m_writable = false;
    QString m_path;
};

} // namespace kaorvalis::table
