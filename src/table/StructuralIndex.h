#pragma once

#include "table/CdxFile.h"
#include "table/KeyExpression.h"
#include "table/Layout.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kaorvalis::table {

/// The structural compound index of a table: its tags with their compiled expressions, and the
/// upkeep of every tag when a row changes.
///
/// One change of a row goes: lock() (the index lock, after the row's lock), prepare() (keys
/// computed and the pages changed in memory: a failure here writes nothing), stage() (the pages
/// the caller notes before it writes anything), the caller writes the row, commit() (pages
/// written, update counter advanced, flushed), unlock(). A crash between the row and the index is
/// finished from the caller's note (Table).
class StructuralIndex
{
public:
    struct Tag
    {
        CdxTag header;
        std::unique_ptr<KeyExpression> key;
        std::unique_ptr<KeyExpression> condition; ///< nullptr without FOR
        char fill = ' ';
        /// Why this program cannot keep the tag true; empty when it can.
        QString problem;
        /// Its key or FOR expression calls UPPER(): some keys depend on the CaseMapping.
        bool usesUpper = false;
    };

    /// A record's bytes by its number; empty beyond the table.
    using RecordReader = std::function<QByteArray(std::uint32_t)>;

    /// Opens the index file and reads its tags. Raises TableError when it is damaged. The reader
    /// gives the rows behind stored keys, from which the tag's CaseMapping is read.
    StructuralIndex(const Layout& layout, const QString& path, bool readOnly, RecordReader readRecord);

    const QString& path() const { return m_file.path(); }
    const std::vector<Tag>& tags() const { return m_tags; }
    const Tag* findTag(const QString& name) const;

    /// Raises TableError naming the first tag that cannot be maintained; nothing was written.
    void checkMaintainable() const;

    /// Every entry of a tag as the file holds it, the tree checked on the way (under a shared lock).
    std::vector<IndexEntry> entries(const QString& tagName);
    /// The entries a tag must hold for the given records, in index order.
    std::vector<IndexEntry>
    expectedEntries(const Tag& tag,
                    const std::function<void(const std::function<void(std::uint32_t, const char*)>&)>& forEachRecord,
                    CaseMapping upper = CaseMapping::AsciiLetters) const;

    /// What a tag's stored keys show of the engine that wrote them: only keys whose row upper-cases
    /// differently under the two mappings tell, each by matching one of them.
    enum class CaseEvidence { None, AsciiLetters, CodePage, Both };
    CaseEvidence caseEvidence(const Tag& tag, const std::vector<IndexEntry>& stored) const;

    /// A tag whose key is exactly this numeric column, with no FOR clause, that lookups may use.
    const Tag* seekTagFor(const QString& columnName) const;
    /// The records whose key equals the number, in index order, until visit answers false.
    void seekNumber(const Tag& tag, double value, const std::function<bool(std::uint32_t)>& visit);

    /// Takes the index lock, waiting up to 5 s for another program; then, while `patience` is set
    /// and answers true, goes on waiting.
    void lock(const std::function<bool()>& patience = {});
    /// The index lock at once or not at all: false, nothing held, when another program holds it.
    bool tryLock();
    void unlock();
    /// Under the lock: the key changes of one row, applied to the pages in memory.
    void prepare(const QByteArray& before, const QByteArray& after, std::uint32_t record);
    /// Under the lock, after prepare(): the pages commit() will write (see CdxFile::stage).
    const std::vector<CdxPageChange>& stage();
    void commit();
    /// After a commit that raised: the index file as it was before it (false when that failed).
    bool revert();
    void rollback();

    using RecordVisitor = std::function<void(const std::function<void(std::uint32_t, const char*)>&)>;

    /// Rebuilds every tag from the records (under the lock), reading nothing of the old trees.
    void rebuild(const RecordVisitor& forEachRecord);

    // Finishing a post a crash cut short, between lock() and unlock() (see CdxFile).
    bool holdsBeforeOrAfter(const std::vector<CdxPageChange>& pages) { return m_file.holdsBeforeOrAfter(pages); }
    void redo(const std::vector<CdxPageChange>& pages);
    /// True when every tag is a sound tree holding exactly the keys the records give.
    bool matches(const RecordVisitor& forEachRecord);
    /// rebuild() for a caller that holds the lock already.
    void rebuildLocked(const RecordVisitor& forEachRecord);

private:
    void checkWritable() const;
    /// Once the lock is held: the tags as the file holds them now; lets the lock go when that fails.
    void takeLocked();
    void loadTags(std::vector<CdxTag> headers);
    std::optional<QByteArray> keyOf(const Tag& tag, const char* record,
                                    CaseMapping upper = CaseMapping::AsciiLetters) const;
    /// The mapping the keys of this change must follow; raises when they depend on it and the
    /// tag's keys do not settle it.
    CaseMapping mappingForChange(const Tag& tag, const QByteArray& before, const QByteArray& after);
    CaseMapping
    mappingForRebuild(const Tag& tag,
                      const std::function<void(const std::function<void(std::uint32_t, const char*)>&)>& forEachRecord);
    CaseMapping settledMapping(const Tag& tag, const std::vector<IndexEntry>& stored) const;

    const Layout& m_layout;
    RecordReader m_readRecord;
    CdxFile m_file;
    std::vector<Tag> m_tags;
    bool m_locked = false;
};

} // namespace kaorvalis::table
