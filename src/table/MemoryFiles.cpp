/*
 * Holds table and index files in memory under cleaned paths, in one process-wide map of shared
 * MemoryFile objects. A flag lets callers skip the lookup until a harness first stores a file.
 * MemoryFile copies pread, pwrite and ftruncate, capped at 0x7FFFFFFF bytes. It also keeps byte
 * locks per offset, whose owner is any pointer the caller picks.
 */
#include "table/MemoryFiles.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace kaorvalis::table {

namespace detail {
// Set by setMemoryFile and cleared only by clearMemoryFiles; removing single files leaves it set.
bool g_memoryFilesInUse = false;
}

namespace {

// The largest file of the FoxPro family; every lock byte lies beyond it.
constexpr std::int64_t kMaxSize = 0x7FFFFFFF;

// A file stays alive while a TableFile has it open, even once the harness puts new bytes under
// its path or forgets it, as a file unlinked while open on the disk.
std::unordered_map<QString, std::shared_ptr<MemoryFile>>& files()
{
    static std::unordered_map<QString, std::shared_ptr<MemoryFile>> map;
    return map;
}

QString key(const QString& path)
{
    // Cleaning the path lets "dir/./t.dbf" and "dir/t.dbf" share one entry.
    return QDir::cleanPath(path);
}

} // namespace

void setMemoryFile(const QString& path, const QByteArray& bytes)
{
    auto& slot = files()[key(path)];
    // When an open file still shares the object, a new object takes the slot, so the open file
    // keeps its old bytes; an object held only by the map is reused.
    if (!slot || slot.use_count() > 1) {
        slot = std::make_shared<MemoryFile>();
    }
    slot->bytes = bytes;
    detail::g_memoryFilesInUse = true;
}

QByteArray memoryFile(const QString& path)
{
    const auto it = files().find(key(path));
    return it == files().end() ? QByteArray() : it->second->bytes;
}

void clearMemoryFiles()
{
    files().clear();
    detail::g_memoryFilesInUse = false;
}

std::shared_ptr<MemoryFile> detail::findMemoryFile(const QString& path)
{
    const auto it = files().find(key(path));
    return it == files().end() ? nullptr : it->second;
}

bool detail::folderInMemory(const QString& path)
{
    // Compares the parent folder of the cleaned path with that of every held file, one by one.
    const QString folder = QFileInfo(key(path)).path();
    return std::any_of(files().begin(), files().end(),
                       [&](const auto& file) { return QFileInfo(file.first).path() == folder; });
}

bool detail::removeMemoryFile(const QString& path)
{
    return files().erase(key(path)) != 0;
}

std::int64_t MemoryFile::read(std::int64_t offset, char* buffer, std::int64_t size) const
{
    if (offset < 0 || size < 0) {
        errno = EINVAL;
        return -1;
    }
    // Reading at or past the end gives 0 bytes, as at end of file.
    if (offset >= bytes.size()) {
        return 0;
    }
    const std::int64_t n = std::min<std::int64_t>(size, bytes.size() - offset);
    std::memmove(buffer, bytes.constData() + offset, static_cast<std::size_t>(n));
    return n;
}

bool MemoryFile::write(std::int64_t offset, const char* buffer, std::int64_t size)
{
    if (offset < 0 || size < 0) {
        errno = EINVAL;
        return false;
    }
    // The same test as offset + size > kMaxSize, written so the sum cannot overflow. For example,
    // offset 0x7FFFFFF0 with size 0x20 fails with EFBIG.
    if (offset > kMaxSize - size) {
        errno = EFBIG;
        return false;
    }
    if (offset + size > bytes.size()) {
        resize(offset + size);
    }
    std::memcpy(bytes.data() + offset, buffer, static_cast<std::size_t>(size));
    return true;
}

bool MemoryFile::resize(std::int64_t size)
{
    if (size < 0) {
        errno = EINVAL;
        return false;
    }
    if (size > kMaxSize) {
        errno = EFBIG;
        return false;
    }
    bytes.resize(size, '\0'); // a gap written past the end reads as zeros, as on the disk
    return true;
}

bool MemoryFile::tryLock(const void* owner, std::int64_t offset, bool exclusive)
{
    ByteLock& lock = locks[offset];
    const bool othersShare =
        std::any_of(lock.shared.begin(), lock.shared.end(), [owner](const void* holder) { return holder != owner; });
    // A lock is refused when another owner holds it exclusively, or when an exclusive lock is
    // asked while another owner shares it. If A shares and B asks for exclusive, B is refused; if
    // A shares alone and asks for exclusive, A's lock is converted.
    if ((lock.exclusive != nullptr && lock.exclusive != owner) || (exclusive && othersShare)) {
        return false;
    }
    // Taking a lock the owner already holds converts it, as fcntl does.
    std::erase(lock.shared, owner);
    lock.exclusive = exclusive ? owner : nullptr;
    if (!exclusive) {
        lock.shared.push_back(owner);
    }
    return true;
}

void MemoryFile::unlock(const void* owner, std::int64_t offset)
{
    const auto it = locks.find(offset);
    if (it == locks.end()) {
        return;
    }
    if (it->second.exclusive == owner) {
        it->second.exclusive = nullptr;
    }
    std::erase(it->second.shared, owner);
    // An offset with no holder left is dropped from the map.
    if (it->second.exclusive == nullptr && it->second.shared.empty()) {
        locks.erase(it);
    }
}

void MemoryFile::unlockAll(const void* owner)
{
    for (auto it = locks.begin(); it != locks.end();) {
        if (it->second.exclusive == owner) {
            it->second.exclusive = nullptr;
        }
        std::erase(it->second.shared, owner);
        // erase returns the next entry, so the walk goes on past a removed one.
        it = it->second.exclusive == nullptr && it->second.shared.empty() ? locks.erase(it) : std::next(it);
    }
}

} // namespace kaorvalis::table
