#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kaorvalis::table {

/// Table and index files held in memory in place of the disk, for harnesses that open thousands of
/// tables a second (the fuzz targets and their corpus replay). Every TableFile opened on a path
/// held here reads, writes, cuts, flushes and locks the bytes in memory; the I/O seam of IoFault.h
/// still counts and breaks its steps. Other paths go to the disk as always. Only the file contents
/// move: a table is still found by name in its folder (Connection::resolve, the index beside a
/// table), so the harness leaves a file of each name there, empty or not.
/// One thread only, as the engine.
void setMemoryFile(const QString& path, const QByteArray& bytes);
/// The bytes of a memory file now; empty when the path is not held in memory.
QByteArray memoryFile(const QString& path);
/// Forgets every memory file: later opens go to the disk again. Files open on them keep their bytes.
void clearMemoryFiles();

/// One file's bytes and its byte locks. The locks behave as the open file description locks of
/// TableFile: owned by one open TableFile, exclusive against every other owner, shared among them.
struct MemoryFile
{
    struct ByteLock
    {
        const void* exclusive = nullptr;
        std::vector<const void*> shared;
    };

    QByteArray bytes;
    std::map<std::int64_t, ByteLock> locks;

    // As pread, pwrite and ftruncate: -1 or false with errno set on failure.
    std::int64_t read(std::int64_t offset, char* buffer, std::int64_t size) const;
    bool write(std::int64_t offset, const char* buffer, std::int64_t size);
    bool resize(std::int64_t size);

    bool tryLock(const void* owner, std::int64_t offset, bool exclusive);
    void unlock(const void* owner, std::int64_t offset);
    void unlockAll(const void* owner);
};

namespace detail {
extern bool g_memoryFilesInUse;
std::shared_ptr<MemoryFile> findMemoryFile(const QString& path);
bool folderInMemory(const QString& path);
bool removeMemoryFile(const QString& path);
} // namespace detail

/// For TableFile::open: the memory file of a path, or nullptr when it goes to the disk. One test
/// of a flag while no harness has put a file in memory.
inline std::shared_ptr<MemoryFile> memoryFileFor(const QString& path)
{
    return detail::g_memoryFilesInUse ? detail::findMemoryFile(path) : nullptr;
}

/// For TableFile::create, remove and syncFolderOf: whether a file at path belongs in memory. A
/// folder that holds a memory file gets the files the engine creates there (a post's note) in
/// memory too, so that a harness never waits for the disk nor leaves a file behind.
inline bool folderInMemory(const QString& path)
{
    return detail::g_memoryFilesInUse && detail::folderInMemory(path);
}

/// Forgets the memory file at path; false when none is held there.
inline bool removeMemoryFile(const QString& path)
{
    return detail::g_memoryFilesInUse && detail::removeMemoryFile(path);
}

} // namespace kaorvalis::table
