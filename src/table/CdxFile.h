#pragma once

#include "table/TableFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace kaorvalis::table {

/// One key of a tag: the key bytes (exactly the tag's key length) and the record it points to.
struct IndexEntry
{
    QByteArray key;
    std::uint32_t record = 0;

    bool operator==(const IndexEntry&) const = default;
};

/// Index order: key bytes compared unsigned, equal keys by ascending record number.
int compareEntries(const IndexEntry& a, const IndexEntry& b);

/// What a tag header says about one tag (or, for the tag directory, about the directory).
struct CdxTag
{
    QString name;
    std::uint32_t header = 0; ///< file offset of the tag's 1024-byte header
    std::uint32_t root = 0;
    int keyLength = 0;
    std::uint8_t options = 0;
    bool unique = false;
    bool descending = false;
    bool hasFor = false;
    /// Plain byte order: no collation sequence, no case folding recorded in the header.
    bool binaryCollation = true;
    QString keyExpression;
    QString forExpression;
};

/// One page a commit writes: the bytes the file holds there before it (empty beyond the file's
/// end) and after it.
struct CdxPageChange
{
    std::uint32_t offset = 0;
    QByteArray before;
    QByteArray after;
};

/// A new tag for CdxFile::create.
struct CdxTagDefinition
{
    QString name;
    QString keyExpression;
    QString forExpression;
    int keyLength = 0;
    bool descending = false;
};

/// A compound index file (.cdx) of 512-byte pages: the file header, whose tree is the tag
/// directory, and per tag a 1024-byte header and a B-tree of interior and compressed leaf pages.
/// Every offset read from the file is checked against the file before it is followed, every walk
/// is bounded in depth and in pages, and anything that cannot be right raises a TableError
/// "The index <file> is damaged: ...".
///
/// Changes are made between begin() and commit(): pages are kept in memory and written at commit
/// in one pass, followed by the change counter and a flush. The caller holds the index lock.
class CdxFile
{
public:
    static constexpr int kPageSize = 512;
    static constexpr int kTagHeaderSize = 1024;
    static constexpr std::int64_t kLockOffset = 0x7FFFFFFE;

    void open(const QString& path, bool readOnly);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    const QString& path() const { return m_file.path(); }
    bool isWritable() const { return m_file.isWritable(); }

    /// Reads the file header, the tag directory and every tag header again, in directory order.
    std::vector<CdxTag> readTags();
    /// The one tag a seek needs, as the file says now: the file header, the tag directory and
    /// the first half of that tag's header (root, key length, options; no expressions). Nothing
    /// read before counts, since another program may have written since; the file's size is
    /// asked again only when an offset lies beyond the size known. nullopt without such a tag.
    std::optional<CdxTag> readTagForSeek(const QString& name);
    /// The update counter, file header bytes 8-11.
    std::uint32_t changeCounter();
    /// The number of pages on the free list.
    std::uint32_t freePageCount();

    /// Every entry of a tag in index order, checking the tree on the way (sibling chain, entry
    /// order, interior keys equal to the last key below them, equal depth of leaves).
    std::vector<IndexEntry> entries(const CdxTag& tag, char fill);
    /// Visits the entries from the first one not below `from` on, in index order, while visit
    /// answers true.
    void seek(const CdxTag& tag, char fill, const IndexEntry& from,
              const std::function<bool(const IndexEntry&)>& visit);

    void begin();
    void insert(CdxTag& tag, char fill, const IndexEntry& entry);
    /// False when the entry was not in the tag.
    bool remove(CdxTag& tag, char fill, const IndexEntry& entry);
    /// Frees every page but the file header, the tag directory and the given tags' headers,
    /// without reading the trees or the free list: a crash while a split was being written can
    /// leave a tree that cannot be walked. Every one of the tags then needs rebuild().
    void releaseTrees(const std::vector<CdxTag>& tags);
    /// Gives a tag a new tree built from sorted entries in free pages (after releaseTrees).
    void rebuild(CdxTag& tag, char fill, const std::vector<IndexEntry>& sorted);
    /// The pages commit() will write, in the order it writes them, the update counter in page 0
    /// advanced, with what the file holds at each now; empty when no page changed. Taken once:
    /// commit() then writes exactly these.
    const std::vector<CdxPageChange>& stage();
    /// Writes the changed pages, advances the update counter and waits for the disk; nothing when
    /// no page changed. When a write fails, what the file held before is kept for revert().
    void commit();
    /// Under the lock, for the pages of a commit a crash cut short: true when every one of them
    /// holds its bytes before or after it, update counter included, so that no other program has
    /// changed them since.
    bool holdsBeforeOrAfter(const std::vector<CdxPageChange>& pages);
    /// Writes those pages after the change again, the update counter advanced past the file's so
    /// that every other program drops what it cached, and waits for the disk.
    void redo(const std::vector<CdxPageChange>& pages);
    /// After a commit that raised: writes back the pages it had overwritten and drops the pages
    /// it had added. False when that failed too, and the file is left as the failure left it.
    bool revert();
    void rollback();

    bool tryLock() { return m_file.tryLockByte(kLockOffset); }
    bool tryLockShared() { return m_file.tryLockByteShared(kLockOffset); }
    void unlock() { m_file.unlockByte(kLockOffset); }

    /// The bytes of a new compound index holding the given tags, each with an empty tree.
    static QByteArray create(const std::vector<CdxTagDefinition>& tags);

private:
    struct Path
    {
        std::uint32_t page;
        int index;
    };
    struct Interior
    {
        std::vector<IndexEntry> entries;
        std::vector<std::uint32_t> children;
    };

    [[noreturn]] void damaged(const QString& what) const;
    CdxTag readTagHeader(std::uint32_t offset, const QString& name);
    /// What the first half of a tag header says (no expressions).
    CdxTag readTagSummary(std::uint32_t offset, const QString& name);
    /// The tags the directory names, with their header offsets.
    std::vector<std::pair<QString, std::uint32_t>> directoryEntries(const CdxTag& directory);
    QByteArray& page(std::uint32_t offset);
    void markDirty(std::uint32_t offset) { m_dirty.insert(offset); }
    std::uint32_t allocate();
    void release(std::uint32_t offset);
    /// Raises unless a page (or header) at offset lies inside the file; the size is asked again
    /// before an offset beyond the size known counts as outside.
    void checkOffset(std::uint32_t offset, int size);

    std::vector<IndexEntry> decodeLeaf(std::uint32_t offset, int keyLength, char fill);
    template <typename Visit> bool walkLeaf(std::uint32_t offset, int keyLength, char fill, Visit&& visit);
    std::uint32_t leafFor(const CdxTag& tag, const IndexEntry& target);
    Interior decodeInterior(std::uint32_t offset, int keyLength);
    void writeLeaf(std::uint32_t offset, const std::vector<IndexEntry>& entries, int keyLength, char fill,
                   std::uint16_t attribute, std::uint32_t left, std::uint32_t right);
    void writeInterior(std::uint32_t offset, const Interior& node, int keyLength, std::uint16_t attribute,
                       std::uint32_t left, std::uint32_t right);
    std::uint32_t descend(const CdxTag& tag, const IndexEntry& target, std::vector<Path>& path, int keyLength);
    void setRoot(CdxTag& tag, std::uint32_t root);
    void setChildLast(std::vector<Path>& path, std::size_t level, const IndexEntry& last, int keyLength);
    void addToParent(CdxTag& tag, std::vector<Path>& path, std::size_t level, const IndexEntry& leftLast,
                     const IndexEntry& rightLast, std::uint32_t rightPage);
    void removeFromParent(std::vector<Path>& path, std::size_t level, int keyLength);
    void unlink(std::uint32_t offset);

    TableFile m_file;
    std::int64_t m_size = 0;
    std::map<std::uint32_t, QByteArray> m_pages;
    std::set<std::uint32_t> m_dirty;
    bool m_changing = false; ///< between begin() and commit()/rollback(): every page stays cached
    /// What a commit under way overwrites: the file's size and the former bytes of its pages.
    struct Undo
    {
        std::int64_t size = 0;
        std::map<std::uint32_t, QByteArray> pages;
    };
    std::optional<Undo> m_undo;
    struct Staged
    {
        std::int64_t size = 0; ///< the file's size before the commit
        std::vector<CdxPageChange> pages;
    };
    std::optional<Staged> m_staged;
};

} // namespace kaorvalis::table
