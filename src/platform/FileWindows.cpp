#include "platform/File.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <aclapi.h>

namespace kaorvalis::platform {

namespace {

// Tables are shared with the ERP's engine as it shares them with itself: reading and writing, but
// not deleting or renaming them under the other. Our own files (notes, the journal) may also be
// removed or renamed while open, which the journal's rotation needs.
constexpr DWORD kShareTable = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareOwn = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The byte that stands for the whole file among our programs (the journal's lock): far beyond any
// real file, so that, Windows' locks being mandatory, no read or write of the file meets it.
constexpr std::int64_t kWholeFileLockOffset = std::int64_t{1} << 62;

// FileRenameInfoEx of FILE_INFO_BY_HANDLE_CLASS (Windows 10 1607), which the tool chain's headers
// declare only for newer targets.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// A single ReadFile or WriteFile takes a DWORD count.
constexpr std::int64_t kMaxChunk = 1 << 30;

std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

HANDLE handleOf(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

OVERLAPPED at(std::int64_t offset)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return overlapped;
}

DWORD desiredAccess(Access access)
{
    return access == Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
}

bool isMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool lockRange(HANDLE handle, std::int64_t offset, LockKind kind)
{
    OVERLAPPED overlapped = at(offset);
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(handle, flags, 0, 1, 0, &overlapped) != 0;
}

void unlockRange(HANDLE handle, std::int64_t offset)
{
    OVERLAPPED overlapped = at(offset);
    UnlockFileEx(handle, 0, 1, 0, &overlapped);
}

bool isRegular(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// A well-known group whose members are (nearly) every user of the machine.
struct BroadGroup
{
    WELL_KNOWN_SID_TYPE type;
    const char* name;
};

constexpr BroadGroup kBroadGroups[] = {
    {WinWorldSid, "Everyone"},
    {WinBuiltinUsersSid, "Users"},
    {WinAuthenticatedUserSid, "Authenticated Users"},
};

bool isSid(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(buffer);
    return CreateWellKnownSid(type, nullptr, buffer, &size) != 0 && EqualSid(sid, buffer) != 0;
}

// Rights that change the file, or who may change it.
constexpr ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

} // namespace

SystemError SystemError::last()
{
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = length > 0 ? QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed() : QString();
    LocalFree(buffer);
    // Windows' texts are sentences; the callers add their own period.
    while (text.endsWith(u'.')) {
        text.chop(1);
    }
    return SystemError(text.isEmpty() ? QStringLiteral("Windows error %1").arg(code) : text);
}

bool NativeFile::isOpen() const
{
    return m_handle != -1;
}

void NativeFile::close()
{
    if (m_handle != -1) {
        // Windows releases the locks of a closed handle only when it gets to it: another open of
        // the file in this process could find them still taken.
        for (const auto& lock : m_byteLocks) {
            unlockRange(handleOf(m_handle), lock.first);
        }
        CloseHandle(handleOf(m_handle));
        m_handle = -1;
    }
    m_writable = false;
    m_byteLocks.clear();
}

NativeFile::SharedOpen NativeFile::openShared(const QString& path, bool readOnly)
{
    close();
    const std::wstring native = wide(path);
    // The share mode is the mark: a program that opens the file for its exclusive use (no
    // sharing) cannot while we have it open, and while it has, our open fails with a sharing
    // violation.
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!readOnly) {
        handle = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE, kShareTable, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    m_writable = handle != INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE &&
        (readOnly || GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT)) {
        handle = CreateFileW(native.c_str(), GENERIC_READ, kShareTable, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const bool held = GetLastError() == ERROR_SHARING_VIOLATION;
        fail();
        m_writable = false;
        return held ? SharedOpen::HeldExclusively : SharedOpen::CannotOpen;
    }
    if (!isRegular(handle)) {
        CloseHandle(handle);
        m_writable = false;
        m_error = SystemError::fromErrno(EISDIR);
        return SharedOpen::CannotOpen;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    return SharedOpen::Opened;
}

NativeFile::Opened NativeFile::open(const QString& path, Access access)
{
    close();
    const HANDLE handle = CreateFileW(wide(path).c_str(), desiredAccess(access), kShareOwn, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const bool missing = isMissing(GetLastError());
        fail();
        return missing ? Opened::NotFound : Opened::Failed;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    m_writable = access != Access::Read;
    return Opened::Yes;
}

NativeFile::Opened NativeFile::openNoFollow(const QString& path)
{
    close();
    // The reparse point itself is opened, never its target; it is then refused like any other
    // thing that is not a plain file.
    const HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareOwn, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const bool missing = isMissing(GetLastError());
        fail();
        return missing ? Opened::NotFound : Opened::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(handle);
        return Opened::NotFound;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    m_writable = true;
    return Opened::Yes;
}

bool NativeFile::create(const QString& path)
{
    close();
    const HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareOwn, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail();
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    m_writable = true;
    return true;
}

NativeFile::Created NativeFile::createNew(const QString& path, Access access)
{
    close();
    // CREATE_NEW refuses any name that exists; opening the reparse point itself makes a link at
    // the name (a symbolic link or a junction, one to nowhere too) count as that name, never as
    // the way to its target.
    const HANDLE handle = CreateFileW(wide(path).c_str(), desiredAccess(access) | GENERIC_WRITE, kShareOwn, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        fail();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Created::Exists : Created::Failed;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    m_writable = true;
    return Created::Yes;
}

std::optional<std::int64_t> NativeFile::size()
{
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handleOf(m_handle), &size) == 0) {
        fail();
        return std::nullopt;
    }
    return size.QuadPart;
}

std::int64_t NativeFile::readAt(std::int64_t offset, char* buffer, std::int64_t size)
{
    std::int64_t done = 0;
    while (done < size) {
        OVERLAPPED overlapped = at(offset + done);
        DWORD read = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(size - done, kMaxChunk));
        if (ReadFile(handleOf(m_handle), buffer + done, chunk, &read, &overlapped) == 0) {
            if (GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            fail();
            return -1;
        }
        if (read == 0) {
            break;
        }
        done += read;
    }
    return done;
}

bool NativeFile::writeAt(std::int64_t offset, const char* buffer, std::int64_t size)
{
    std::int64_t done = 0;
    while (done < size) {
        OVERLAPPED overlapped = at(offset + done);
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(size - done, kMaxChunk));
        if (WriteFile(handleOf(m_handle), buffer + done, chunk, &written, &overlapped) == 0) {
            return fail();
        }
        done += written;
    }
    return true;
}

bool NativeFile::append(const char* buffer, std::int64_t size)
{
    std::int64_t done = 0;
    while (done < size) {
        // Both offset halves at 0xFFFFFFFF: the write goes to the end of the file, in one step.
        OVERLAPPED overlapped{};
        overlapped.Offset = 0xFFFFFFFFu;
        overlapped.OffsetHigh = 0xFFFFFFFFu;
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(size - done, kMaxChunk));
        if (WriteFile(handleOf(m_handle), buffer + done, chunk, &written, &overlapped) == 0) {
            return fail();
        }
        done += written;
    }
    return true;
}

bool NativeFile::truncate(std::int64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (SetFileInformationByHandle(handleOf(m_handle), FileEndOfFileInfo, &end, sizeof(end)) == 0) {
        return fail();
    }
    return true;
}

bool NativeFile::flush()
{
    if (FlushFileBuffers(handleOf(m_handle)) == 0) {
        return fail();
    }
    return true;
}

// Windows' byte locks belong to the handle, as open file description locks belong to the open
// file, but they neither convert nor merge: a second lock of the same byte is a second lock. So
// this file keeps what it holds and converts as fcntl does. Taking a shared lock over our own
// exclusive one and dropping the exclusive one lowers it in place (where the system refuses that,
// the exclusive lock goes first); raising a shared lock must let
// it go first, and when the exclusive lock is refused the shared one is taken again (lost only if
// another program took the byte exclusively in between).
LockResult NativeFile::tryLockByte(std::int64_t offset, LockKind kind)
{
    const HANDLE handle = handleOf(m_handle);
    const auto held = std::find_if(m_byteLocks.begin(), m_byteLocks.end(),
                                   [offset](const auto& lock) { return lock.first == offset; });
    if (held != m_byteLocks.end()) {
        if (held->second == kind) {
            return LockResult::Taken;
        }
        if (kind == LockKind::Shared) {
            if (lockRange(handle, offset, LockKind::Shared)) {
                unlockRange(handle, offset); // of the two, the exclusive lock goes first
            } else {
                unlockRange(handle, offset);
                if (!lockRange(handle, offset, LockKind::Shared)) {
                    const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
                    fail();
                    m_byteLocks.erase(held);
                    return busy ? LockResult::Busy : LockResult::Failed;
                }
            }
            held->second = LockKind::Shared;
            return LockResult::Taken;
        }
        unlockRange(handle, offset);
        if (lockRange(handle, offset, LockKind::Exclusive)) {
            held->second = LockKind::Exclusive;
            return LockResult::Taken;
        }
        const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
        fail();
        if (!lockRange(handle, offset, LockKind::Shared)) {
            m_byteLocks.erase(held);
        }
        return busy ? LockResult::Busy : LockResult::Failed;
    }
    if (!lockRange(handle, offset, kind)) {
        const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
        fail();
        return busy ? LockResult::Busy : LockResult::Failed;
    }
    m_byteLocks.emplace_back(offset, kind);
    return LockResult::Taken;
}

void NativeFile::unlockByte(std::int64_t offset)
{
    const auto held = std::find_if(m_byteLocks.begin(), m_byteLocks.end(),
                                   [offset](const auto& lock) { return lock.first == offset; });
    if (held == m_byteLocks.end()) {
        return;
    }
    unlockRange(handleOf(m_handle), offset);
    m_byteLocks.erase(held);
}

LockResult NativeFile::tryLockWhole(LockKind kind)
{
    return tryLockByte(kWholeFileLockOffset, kind);
}

bool NativeFile::isNamedBy(const QString& path)
{
    BY_HANDLE_FILE_INFORMATION opened{};
    if (GetFileInformationByHandle(handleOf(m_handle), &opened) == 0) {
        return false;
    }
    // No access asked: only the file's identity is read.
    const HANDLE named =
        CreateFileW(wide(path).c_str(), 0, kShareOwn, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same = GetFileInformationByHandle(named, &info) != 0 &&
                      info.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
                      info.nFileIndexHigh == opened.nFileIndexHigh && info.nFileIndexLow == opened.nFileIndexLow;
    CloseHandle(named);
    return same;
}

NativeFile::Given NativeFile::give(const Ownership&)
{
    // A file takes its folder's access list when it is created: whoever may write the folder's
    // tables may write the files made beside them.
    return Given::Yes;
}

std::optional<Exposure> NativeFile::exposure()
{
    const HANDLE handle = handleOf(m_handle);
    Exposure exposure;
    exposure.regular = isRegular(handle);
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle, &size) == 0) {
        fail();
        return std::nullopt;
    }
    exposure.size = size.QuadPart;

    // Read from the open handle, so that a rename in between cannot swap the file.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                         nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        fail();
        return std::nullopt;
    }
    QString writers;
    bool everyoneReads = false;
    if (dacl == nullptr) {
        // No access list at all: every user may do anything.
        writers = QStringLiteral("Everyone");
        everyoneReads = true;
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (GetAce(dacl, i, &entry) == 0) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = &allowed->SidStart;
        for (const BroadGroup& group : kBroadGroups) {
            if (!isSid(sid, group.type)) {
                continue;
            }
            const QString name = QString::fromLatin1(group.name);
            if ((allowed->Mask & kWriteRights) != 0 && !writers.split(QStringLiteral(", ")).contains(name)) {
                writers += writers.isEmpty() ? name : QStringLiteral(", ") + name;
            }
            if (group.type == WinWorldSid && (allowed->Mask & kReadRights) != 0) {
                everyoneReads = true;
            }
        }
    }
    LocalFree(descriptor);
    if (!writers.isEmpty()) {
        exposure.othersMayWrite =
            QStringLiteral("is writable by %1; allow writing to its owner and the administrators only").arg(writers);
    }
    if (everyoneReads) {
        exposure.othersMayRead = QStringLiteral("is readable by Everyone; remove Everyone's access to it");
    }
    return exposure;
}

// Nothing to do: Windows has no documented way to flush a folder's names (a folder's handle
// refuses FlushFileBuffers without write access to the folder itself, which an operator's account
// often lacks, and shares ignore it), and NTFS journals every name it creates, renames or removes,
// committing that journal whenever a file of the volume is flushed, as the note and the journal are
// right after they are written. SQLite does the same on Windows.
SystemError syncFolder(const QString&)
{
    return {};
}

SystemError removeFile(const QString& path)
{
    if (DeleteFileW(wide(path).c_str()) == 0 && !isMissing(GetLastError())) {
        return SystemError::last();
    }
    return {};
}

// The journal renames its draft over a file that other launches, and the renaming one itself, have
// open (with FILE_SHARE_DELETE). Windows' classic rename refuses that ("Access is denied"); the
// POSIX rename of Windows 10 (1607 on) replaces the name as Linux does, the open files going on
// without it. Where that is refused too (an older system, a share, wine), the classic rename is
// tried, then ReplaceFileW, which moves the old file aside first: a crash between its two steps
// leaves no file at the name, and the journal's rotation has written the rotated file before, so
// a reader still finds every line.
SystemError replaceFile(const QString& from, const QString& to)
{
    const std::wstring source = wide(from);
    const std::wstring target = wide(QFileInfo(to).absoluteFilePath());
    const HANDLE handle =
        CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, kShareOwn, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return SystemError::last();
    }
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    const DWORD flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    std::memcpy(buffer.data(), &flags, sizeof flags); // Flags shares its place with ReplaceIfExists
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target.data(), nameBytes);
    const bool renamed =
        SetFileInformationByHandle(handle, kFileRenameInfoEx, rename, static_cast<DWORD>(buffer.size())) != 0;
    CloseHandle(handle);
    if (renamed ||
        MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
        ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0) {
        return {};
    }
    return SystemError::last();
}

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

std::optional<Ownership> ownershipOf(const QString&)
{
    return std::nullopt;
}

void endProcess(int code)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code)); // never reached: TerminateProcess does not return to its caller
}

std::int64_t processId()
{
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

QStringList commandLine(int, const char* const*)
{
    QStringList arguments;
    int count = 0;
    LPWSTR* wideArguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wideArguments == nullptr) {
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.append(QString::fromWCharArray(wideArguments[i]));
    }
    LocalFree(wideArguments);
    return arguments;
}

QString executablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return QString::fromStdWString(path);
        }
        path.resize(path.size() * 2);
    }
}

void useParentConsole()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* stream = nullptr;
        freopen_s(&stream, "CONOUT$", "w", stdout);
        freopen_s(&stream, "CONOUT$", "w", stderr);
    }
}

} // namespace kaorvalis::platform
