#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

/// The one place that speaks to the operating system about files and the process. FilePosix.cpp
/// and FileWindows.cpp implement it; the build takes one of them. Nothing here raises: each call
/// answers how it went and keeps why it failed in the system's own words, and its caller words
/// the message.
namespace kaorvalis::platform {

/// Why a system call failed, in the system's words ("Permission denied"), without a final period.
class SystemError
{
public:
    SystemError() = default;
    /// The calling thread's last failure: errno, or GetLastError() on Windows.
    static SystemError last();
    /// A C library error number (one a test's fault plan gives, EFBIG, EAGAIN): the C library's text.
    static SystemError fromErrno(int number);

    bool failed() const { return !m_text.isEmpty(); }
    const QString& text() const { return m_text; }

private:
    explicit SystemError(QString text) : m_text(std::move(text)) {}
    QString m_text;
};

enum class LockKind {
    Shared,
    Exclusive,
};

enum class LockResult {
    Taken,
    Busy, ///< another open file holds it the other way
    Failed,
};

enum class Access {
    Read,
    ReadWrite,
    Append, ///< reading, and writing only at the end (append())
};

/// The mode bits and group a file gives the files made beside it (the movement table's, for the
/// payment journal). Windows keeps no such thing: files take their folder's permissions.
struct Ownership
{
    std::uint32_t mode = 0;
    std::int64_t group = -1;
};

/// What stands against trusting a file that decides where payments go. Each member not empty is
/// the reason in the system's terms, to follow the file's name in a message ("is writable by every
/// user; ...").
struct Exposure
{
    bool regular = false;
    std::int64_t size = 0;
    QString foreignOwner;   ///< someone not trusted owns it, and may change who may write it
    QString othersMayWrite; ///< users beyond the owner's circle may write it
    QString othersMayRead;  ///< every user may read it
};

/// One open file. Closing it (or destroying it) releases every lock it holds. Byte locks belong to
/// the open file, not the process: two NativeFiles on one file in one process exclude each other.
class NativeFile
{
public:
    NativeFile() = default;
    ~NativeFile();
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;
    NativeFile(NativeFile&& other) noexcept;
    NativeFile& operator=(NativeFile&& other) noexcept;

    enum class SharedOpen {
        Opened,
        HeldExclusively, ///< another program uses the file exclusively: nothing is open
        CannotOpen,
        CannotShare, ///< opened, but the shared mark could not be taken: nothing is open
    };
    /// Opens a table's file for shared use, reading and writing (or reading only, when asked or when
    /// the file may not be written), and marks it used by us until it is closed, so that no
    /// program can take it for exclusive use meanwhile. Anything but a regular file is refused.
    SharedOpen openShared(const QString& path, bool readOnly);

    enum class Opened {
        Yes,
        NotFound,
        Failed,
    };
    /// Opens a file that is there, for our own use (no mark, no refusal of other users).
    Opened open(const QString& path, Access access);
    /// Opens a regular file that is there for reading and writing, for our own use, never through
    /// a link: NotFound when nothing, a link, or anything but a regular file has that name.
    Opened openNoFollow(const QString& path);
    /// Creates the file empty, or empties it, for reading and writing.
    bool create(const QString& path);

    enum class Created {
        Yes,
        Exists, ///< something has that name already, a link (one to nowhere too) included
        Failed,
    };
    /// Creates a file not there yet, every user allowed to read and write it as far as the umask
    /// lets; never through a link.
    Created createNew(const QString& path, Access access = Access::ReadWrite);

    void close();
    bool isOpen() const;
    bool isWritable() const { return m_writable; }
    /// Why the last call that failed did.
    const SystemError& error() const { return m_error; }

    std::optional<std::int64_t> size();
    /// Reads up to size bytes at offset: how many were read (fewer only at the end), -1 on failure.
    std::int64_t readAt(std::int64_t offset, char* buffer, std::int64_t size);
    /// Writes every byte at offset, or fails.
    bool writeAt(std::int64_t offset, const char* buffer, std::int64_t size);
    /// Writes every byte at the end of the file, as one write (a file opened with Access::Append).
    bool append(const char* buffer, std::int64_t size);
    bool truncate(std::int64_t size);
    /// Returns once the data written is on the disk.
    bool flush();

    /// A lock on one byte, answered at once. Taking a lock this file holds already converts it.
    LockResult tryLockByte(std::int64_t offset, LockKind kind);
    void unlockByte(std::int64_t offset);
    /// A lock on the file as a whole among the programs that ask for it, answered at once; reads
    /// and writes of the file are not hindered by it.
    LockResult tryLockWhole(LockKind kind);

    /// Whether the name still leads to this open file (a rename over it replaces it).
    bool isNamedBy(const QString& path);
    enum class Given {
        Yes,
        GroupRefused,
        ModeRefused,
    };
    /// Gives the file the mode and group; a group only root or its members may give is kept
    /// as it is when this user may not.
    Given give(const Ownership& ownership);
    /// Who may change or read the file besides the user running us.
    std::optional<Exposure> exposure();

private:
    bool fail();

    std::intptr_t m_handle = -1; ///< a descriptor, or a Windows HANDLE
    bool m_writable = false;
    SystemError m_error;
    /// The byte locks held, for systems whose locks do not convert (Windows).
    std::vector<std::pair<std::int64_t, LockKind>> m_byteLocks;
};

/// Makes the names created in or removed from the folder last. On a file system without a folder
/// of its own to flush (network shares among them), nothing.
SystemError syncFolder(const QString& folder);
/// Removes the file; nothing when there is none.
SystemError removeFile(const QString& path);
/// Renames `from` over `to` in one step: `to` leads either to its old file or to the new one.
SystemError replaceFile(const QString& from, const QString& to);
bool exists(const QString& path);
/// The mode (read and write bits) and group of the file; nothing when it cannot be read, or on a
/// system without them.
std::optional<Ownership> ownershipOf(const QString& path);
/// Ends the process at once with the code: no destructor, handler or buffer runs.
[[noreturn]] void endProcess(int code);
std::int64_t processId();

/// The process's arguments as the system gave them, the program's own path first: on Windows the
/// wide command line split by Windows' quoting rules (argv there has lost what the code page
/// cannot spell), elsewhere argv. Empty arguments are kept.
QStringList commandLine(int argc, const char* const* argv);
/// The path of the running executable as the system knows it; empty when it cannot say.
QString executablePath();
/// Makes stdout and stderr reach the console the program was started from, if any. A Windows
/// program of the window kind has none of its own, so --version and --help would print nowhere.
void useParentConsole();

} // namespace kaorvalis::platform
