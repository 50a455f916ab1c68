/*
 * Keeps the tags of a table's compound index in step with its rows. Tags are read from the CdxFile
 * and compiled when the index opens, and read again each time the write lock is taken. prepare()
 * turns one row's before and after bytes into key removals and insertions on pages held in memory.
 * stage(), commit(), revert() or rollback() then settle those pages through the file. Where a key
 * calls UPPER() and the two case mappings give different keys, the mapping is taken from the keys
 * already stored, and the change is refused when those keys do not settle it. Readers take a
 * shared lock and release it through a scope guard.
 */
#include "table/StructuralIndex.h"

#include "table/LockWait.h"
#include "table/TableError.h"

#include <algorithm>

namespace kaorvalis::table {

namespace {

// Strict less-than over compareEntries, as std::sort needs; two equal entries compare false both
// ways.
bool sortsBefore(const IndexEntry& a, const IndexEntry& b)
{
    return compareEntries(a, b) < 0;
}

} // namespace

StructuralIndex::StructuralIndex(const Layout& layout, const QString& path, bool readOnly, RecordReader readRecord)
    : m_layout(layout), m_readRecord(std::move(readRecord))
{
    m_file.open(path, readOnly);
    // The shared lock is tried as long as waitForLock allows; when it is not obtained, the tags
    // are still read, without the lock, and only a lock actually taken is released below.
    const bool shared = waitForLock([this] { return m_file.tryLockShared(); });
    try {
        loadTags(m_file.readTags());
    } catch (...) {
        if (shared) {
            m_file.unlock();
        }
        throw;
    }
    if (shared) {
        m_file.unlock();
    }
}

// Rebuilds m_tags from the headers in file order. A header whose name, key and FOR expression
// match a compiled tag takes that tag's expressions over and only refreshes its header. Any other
// header is compiled and checked, and the first failing check becomes its problem: key, FOR
// clause, collation, unique, then key length. For example, a numeric key of length 10 gives "its
// key length 10 does not suit its key type", while lengths 4 and 8 pass.
void StructuralIndex::loadTags(std::vector<CdxTag> headers)
{
    std::vector<Tag> tags;
    for (CdxTag& header : headers) {
        // Expressions are compiled once per tag; a tag another program rebuilt is compiled again.
        auto known = std::find_if(m_tags.begin(), m_tags.end(), [&](const Tag& t) {
            return t.header.name == header.name && t.header.keyExpression == header.keyExpression &&
                   t.header.forExpression == header.forExpression;
        });
        Tag tag;
        if (known != m_tags.end()) {
            tag = std::move(*known);
            tag.header = header;
            tags.push_back(std::move(tag));
            continue;
        }
        tag.header = std::move(header);
        tag.key = std::make_unique<KeyExpression>(tag.header.keyExpression, m_layout);
        if (tag.header.hasFor) {
            tag.condition = std::make_unique<KeyExpression>(tag.header.forExpression, m_layout);
        }
        // The fill byte follows the key type and is passed to every CdxFile call made for this
        // tag.
        tag.fill = keyFillByte(tag.key->type());
        tag.usesUpper = tag.key->usesUpper() || (tag.condition && tag.condition->usesUpper());
        const CdxTag& h = tag.header;
        if (!tag.key->isEvaluable()) {
            tag.problem = QStringLiteral("its key expression %1 uses %2").arg(h.keyExpression, tag.key->problem());
        } else if (tag.condition && (!tag.condition->isEvaluable() || tag.condition->type() != KeyType::Logical)) {
            tag.problem = QStringLiteral("its FOR expression %1 cannot be evaluated").arg(h.forExpression);
        } else if (!h.binaryCollation) {
            tag.problem = QStringLiteral("it is ordered by a collation sequence, not by plain bytes");
        } else if (h.unique) {
            tag.problem = QStringLiteral("it is a unique tag");
        } else if (tag.key->type() != KeyType::Character && tag.key->type() != KeyType::Logical && h.keyLength != 8 &&
                   h.keyLength != 4) {
            tag.problem = QStringLiteral("its key length %1 does not suit its key type").arg(h.keyLength);
        }
        tags.push_back(std::move(tag));
    }
    m_tags = std::move(tags);
}

const StructuralIndex::Tag* StructuralIndex::findTag(const QString& name) const
{
    for (const Tag& t : m_tags) {
        // Names match without regard to case; the first such tag is returned, or nullptr when
        // there is none.
        if (t.header.name.compare(name, Qt::CaseInsensitive) == 0) {
            return &t;
        }
    }
    return nullptr;
}

void StructuralIndex::checkMaintainable() const
{
    // Stops at the first tag with a problem; tags after it are not reported.
    for (const Tag& t : m_tags) {
        if (!t.problem.isEmpty()) {
            throw TableError(QStringLiteral("The index %1 has a tag %2 that this program cannot keep up to date: %3; "
                                            "nothing was written.")
                                 .arg(path(), t.header.name, t.problem));
        }
    }
}

std::vector<IndexEntry> StructuralIndex::entries(const QString& tagName)
{
    // Unlike the constructor, a lock that cannot be had raises instead of reading unlocked.
    if (!waitForLock([this] { return m_file.tryLockShared(); })) {
        throw TableError(QStringLiteral("The index %1 is locked by another user.").arg(path()));
    }
    // Releases the shared lock on every way out, the throw at the end included.
    struct Unlock
    {
        CdxFile& file;
        ~Unlock() { file.unlock(); }
    } unlock{m_file};
    // The tags are read afresh from the file, not from m_tags, so a tag added by another program
    // is found too; it has no compiled fill, and a blank is used.
    for (const CdxTag& t : m_file.readTags()) {
        if (t.name.compare(tagName, Qt::CaseInsensitive) == 0) {
            const Tag* compiled = findTag(tagName);
            return m_file.entries(t, compiled != nullptr ? compiled->fill : ' ');
        }
    }
    throw TableError(QStringLiteral("The index %1 has no tag %2.").arg(path(), tagName));
}

std::optional<QByteArray> StructuralIndex::keyOf(const Tag& tag, const char* record, CaseMapping upper) const
{
    // A false FOR condition leaves the row out of the tag: nullopt, not an empty key.
    if (tag.condition && !tag.condition->evaluate(record, upper).logical) {
        return std::nullopt;
    }
    // Encoded to the tag's key length, so it compares with stored keys byte for byte.
    return KeyExpression::encodeKey(tag.key->evaluate(record, upper), tag.header.keyLength);
}

std::vector<IndexEntry> StructuralIndex::expectedEntries(
    const Tag& tag, const std::function<void(const std::function<void(std::uint32_t, const char*)>&)>& forEachRecord,
    CaseMapping upper) const
{
    std::vector<IndexEntry> all;
    forEachRecord([&](std::uint32_t n, const char* record) {
        if (auto key = keyOf(tag, record, upper)) {
            all.push_back({std::move(*key), n});
        }
    });
    // Sorted into index order so the result can be compared with a tree or built into one.
    std::sort(all.begin(), all.end(), sortsBefore);
    return all;
}

// A key read from the file counts only when its row is still there and upper-cases differently
// under the two mappings, so that the key matches one of them and not the other; a stale key
// matches neither and tells nothing. A key that holds no byte from 0x80 on cannot hold an
// accented letter, so its row is not read.
StructuralIndex::CaseEvidence StructuralIndex::caseEvidence(const Tag& tag, const std::vector<IndexEntry>& stored) const
{
    bool ascii = false;
    bool codePage = false;
    for (const IndexEntry& e : stored) {
        // A key with only bytes below 0x80 is skipped without reading its row.
        if (std::none_of(e.key.begin(), e.key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            continue;
        }
        const QByteArray record = m_readRecord(e.record);
        // An empty or wrong-sized read means the row is gone, so its key tells nothing.
        if (record.size() != qsizetype{m_layout.recordLength}) {
            continue;
        }
        const std::optional<QByteArray> a = keyOf(tag, record.constData(), CaseMapping::AsciiLetters);
        const std::optional<QByteArray> c = keyOf(tag, record.constData(), CaseMapping::CodePage);
        // Only a row whose two keys differ can tell; a stored key equal to neither is stale and
        // sets no flag.
        if (a != c) {
            ascii = ascii || a == e.key;
            codePage = codePage || c == e.key;
        }
    }
    // For example, one row matching its AsciiLetters key and another matching its CodePage key
    // give Both; no telling row at all gives None.
    if (ascii && codePage) {
        return CaseEvidence::Both;
    }
    return ascii ? CaseEvidence::AsciiLetters : (codePage ? CaseEvidence::CodePage : CaseEvidence::None);
}

// The ERP seeks a key with the mapping of its own engine: a key written with the other one would
// never be found, and one left behind would find the wrong row. So a change whose keys depend on
// the mapping follows what the tag's keys show, and is refused when they show nothing or both.
CaseMapping StructuralIndex::settledMapping(const Tag& tag, const std::vector<IndexEntry>& stored) const
{
    // Only a one-sided answer is usable; Both and None raise, each with its own message.
    switch (caseEvidence(tag, stored)) {
    case CaseEvidence::AsciiLetters:
        return CaseMapping::AsciiLetters;
    case CaseEvidence::CodePage:
        return CaseMapping::CodePage;
    case CaseEvidence::Both:
        throw TableError(QStringLiteral("The index %1 has a tag %2 that this program cannot keep up to date: its keys "
                                        "show UPPER() changing letters beyond a-z in some rows and not in others; "
                                        "nothing was written.")
                             .arg(path(), tag.header.name));
    case CaseEvidence::None:
        break;
    }
    throw TableError(QStringLiteral("The index %1 has a tag %2 that this program cannot keep up to date: its key for "
                                    "this row depends on whether UPPER() changes letters beyond a-z (ã, ç), and none "
                                    "of its keys shows which; nothing was written.")
                         .arg(path(), tag.header.name));
}

CaseMapping StructuralIndex::mappingForChange(const Tag& tag, const QByteArray& before, const QByteArray& after)
{
    // A tag without UPPER() has the same key under either mapping, so the choice makes no
    // difference.
    if (!tag.usesUpper) {
        return CaseMapping::AsciiLetters;
    }
    const auto keys = [&](CaseMapping upper) {
        // An empty before is a new row: there is no old key under either mapping.
        return std::pair{before.isEmpty() ? std::nullopt : keyOf(tag, before.constData(), upper),
                         keyOf(tag, after.constData(), upper)};
    };
    const auto ascii = keys(CaseMapping::AsciiLetters);
    const auto codePage = keys(CaseMapping::CodePage);
    // For example, with key UPPER(name) and only a price changed, each mapping gives equal old and
    // new keys, prepare() skips the tag, and no stored key is read.
    const bool unchangedEitherWay = ascii.first == ascii.second && codePage.first == codePage.second;
    if (ascii == codePage || unchangedEitherWay) {
        return CaseMapping::AsciiLetters;
    }
    // Only here are all of the tag's stored entries walked, which costs a full read of the tag.
    return settledMapping(tag, m_file.entries(tag.header, tag.fill));
}

CaseMapping StructuralIndex::mappingForRebuild(
    const Tag& tag, const std::function<void(const std::function<void(std::uint32_t, const char*)>&)>& forEachRecord)
{
    bool depends = false;
    if (tag.usesUpper) {
        // depends turns true at the first record whose two keys differ; later records are still
        // visited, but || skips evaluating them.
        forEachRecord([&](std::uint32_t, const char* record) {
            depends =
                depends || keyOf(tag, record, CaseMapping::AsciiLetters) != keyOf(tag, record, CaseMapping::CodePage);
        });
    }
    if (!depends) {
        return CaseMapping::AsciiLetters;
    }
    std::vector<IndexEntry> stored;
    // On TableError, stored stays empty, which settles as None and so raises.
    try {
        stored = m_file.entries(tag.header, tag.fill);
    } catch (const TableError&) {
        // A tree a crash left unwalkable shows nothing, and the rebuild is refused like a change.
    }
    return settledMapping(tag, stored);
}

const StructuralIndex::Tag* StructuralIndex::seekTagFor(const QString& columnName) const
{
    for (const Tag& t : m_tags) {
        // The same demands as the problem checks in loadTags, plus no FOR clause and a key that is
        // exactly the column name.
        if (t.header.keyExpression.trimmed().compare(columnName, Qt::CaseInsensitive) == 0 && !t.header.hasFor &&
            t.key->isEvaluable() && t.key->type() == KeyType::Numeric && t.header.binaryCollation && !t.header.unique &&
            (t.header.keyLength == 8 || t.header.keyLength == 4)) {
            return &t;
        }
    }
    return nullptr;
}

void StructuralIndex::seekNumber(const Tag& tag, double value, const std::function<bool(std::uint32_t)>& visit)
{
    KeyValue v;
    v.type = KeyType::Numeric;
    v.number = value;
    // The sought key is paired with record 0 as the start point of the seek.
    const IndexEntry from{KeyExpression::encodeKey(v, tag.header.keyLength), 0};
    if (!waitForLock([this] { return m_file.tryLockShared(); })) {
        // This reader raises IndexLockedError on a lock timeout, where entries() raises
        // TableError.
        throw IndexLockedError(QStringLiteral("The index %1 is locked by another user.").arg(path()));
    }
    struct Unlock
    {
        CdxFile& file;
        ~Unlock() { file.unlock(); }
    } unlock{m_file};
    // The tag is looked up in the file by name again; when it is gone, nothing is visited.
    if (const std::optional<CdxTag> t = m_file.readTagForSeek(tag.header.name)) {
        // The walk goes on only while the key equals the sought one and visit answers true.
        m_file.seek(*t, tag.fill, from, [&](const IndexEntry& e) { return e.key == from.key && visit(e.record); });
    }
}

void StructuralIndex::lock(const std::function<bool()>& patience)
{
    checkWritable();
    // Waits kLockWait first, then goes on only while patience is given and answers true.
    if (!waitForLock([this] { return m_file.tryLock(); }, kLockWait, patience)) {
        throw TableError(QStringLiteral("The index %1 is locked by another user; nothing was written.").arg(path()));
    }
    takeLocked();
}

bool StructuralIndex::tryLock()
{
    checkWritable();
    // No waiting: a lock held elsewhere gives false at once, and nothing is held.
    if (!m_file.tryLock()) {
        return false;
    }
    takeLocked();
    return true;
}

void StructuralIndex::checkWritable() const
{
    if (!m_file.isWritable()) {
        throw TableError(QStringLiteral("The index %1 is read-only; nothing was written.").arg(path()));
    }
}

void StructuralIndex::takeLocked()
{
    // Set before the work below so that the unlock() in the catch really rolls back and releases.
    m_locked = true;
    try {
        // Another program may have split a root or added a tag since the last look.
        m_file.begin();
        loadTags(m_file.readTags());
        // A tag that cannot be maintained makes taking the lock fail, so no write begins.
        checkMaintainable();
    } catch (...) {
        unlock();
        throw;
    }
}

void StructuralIndex::unlock()
{
    // Does nothing when the lock is not held, so calling it twice is harmless; rollback drops page
    // changes that were not committed.
    if (m_locked) {
        m_file.rollback();
        m_file.unlock();
        m_locked = false;
    }
}

void StructuralIndex::prepare(const QByteArray& before, const QByteArray& after, std::uint32_t record)
{
    for (Tag& t : m_tags) {
        // May raise; changes already made for earlier tags exist only in memory and are dropped by
        // rollback() or unlock().
        const CaseMapping upper = mappingForChange(t, before, after);
        const std::optional<QByteArray> oldKey = before.isEmpty() ? std::nullopt : keyOf(t, before.constData(), upper);
        const std::optional<QByteArray> newKey = keyOf(t, after.constData(), upper);
        // Equal keys, both absent included, leave the tag alone. A row leaving a FOR condition is
        // only removed, and a new row is only inserted.
        if (oldKey == newKey) {
            continue;
        }
        if (oldKey) {
            m_file.remove(t.header, t.fill, {*oldKey, record});
        }
        if (newKey) {
            m_file.insert(t.header, t.fill, {*newKey, record});
        }
    }
}

const std::vector<CdxPageChange>& StructuralIndex::stage()
{
    return m_file.stage();
}

void StructuralIndex::commit()
{
    m_file.commit();
}

bool StructuralIndex::revert()
{
    return m_file.revert();
}

void StructuralIndex::rollback()
{
    m_file.rollback();
}

void StructuralIndex::rebuild(const RecordVisitor& forEachRecord)
{
    // The lock is let go on success and on failure alike.
    lock();
    try {
        rebuildLocked(forEachRecord);
    } catch (...) {
        unlock();
        throw;
    }
    unlock();
}

void StructuralIndex::rebuildLocked(const RecordVisitor& forEachRecord)
{
    try {
        std::vector<CdxTag> headers;
        std::vector<CaseMapping> mappings;
        // Every tag's mapping is settled before any tree is released, since settling reads the old
        // trees; one refused tag stops the rebuild before anything changes.
        for (const Tag& t : m_tags) {
            headers.push_back(t.header);
            mappings.push_back(mappingForRebuild(t, forEachRecord));
        }
        m_file.releaseTrees(headers);
        for (std::size_t i = 0; i < m_tags.size(); ++i) {
            Tag& t = m_tags[i];
            m_file.rebuild(t.header, t.fill, expectedEntries(t, forEachRecord, mappings[i]));
        }
        m_file.commit();
    } catch (...) {
        // Any failure, even in commit, puts the file back as it was.
        m_file.revert();
        throw;
    }
    // The next change starts from the file again.
    m_file.begin();
}

void StructuralIndex::redo(const std::vector<CdxPageChange>& pages)
{
    // After replaying the pages, the file starts afresh and the tags are reloaded, since the pages
    // may change the tag headers.
    m_file.redo(pages);
    m_file.begin();
    loadTags(m_file.readTags());
}

bool StructuralIndex::matches(const RecordVisitor& forEachRecord)
{
    try {
        for (const CdxTag& header : m_file.readTags()) {
            const Tag* tag = findTag(header.name);
            // A tag this program did not compile, or cannot evaluate, counts as a mismatch;
            // expected keys use the default AsciiLetters mapping.
            if (tag == nullptr || !tag->key->isEvaluable() || (tag->condition && !tag->condition->isEvaluable()) ||
                m_file.entries(header, tag->fill) != expectedEntries(*tag, forEachRecord)) {
                return false;
            }
        }
    } catch (const TableError&) {
        return false; // a tree the crash left unwalkable
    }
    return true;
}

} // namespace kaorvalis::table
