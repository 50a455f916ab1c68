#include "table/StructuralIndex.h"

#include "table/TableError.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kaorvalis::table {

namespace {

constexpr auto kLockWait = std::chrono::seconds(5);
constexpr auto kLockRetry = std::chrono::milliseconds(2);

bool sortsBefore(const IndexEntry& a, const IndexEntry& b)
{
    return compareEntries(a, b) < 0;
}

// Waits for a lock another program holds for a moment; false after the wait.
bool waitFor(const std::function<bool()>& attempt)
{
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (!attempt()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kLockRetry);
    }
    return true;
}

} // namespace

StructuralIndex::StructuralIndex(const Layout& layout, const QString& path, bool readOnly) : m_layout(layout)
{
    m_file.open(path, readOnly);
    const bool shared = waitFor([this] { return m_file.tryLockShared(); });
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
        tag.fill = keyFillByte(tag.key->type());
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
        if (t.header.name.compare(name, Qt::CaseInsensitive) == 0) {
            return &t;
        }
    }
    return nullptr;
}

void StructuralIndex::checkMaintainable() const
{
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
    if (!waitFor([this] { return m_file.tryLockShared(); })) {
        throw TableError(QStringLiteral("The index %1 is locked by another user.").arg(path()));
    }
    struct Unlock
    {
        CdxFile& file;
        ~Unlock() { file.unlock(); }
    } unlock{m_file};
    for (const CdxTag& t : m_file.readTags()) {
        if (t.name.compare(tagName, Qt::CaseInsensitive) == 0) {
            const Tag* compiled = findTag(tagName);
            return m_file.entries(t, compiled != nullptr ? compiled->fill : ' ');
        }
    }
    throw TableError(QStringLiteral("The index %1 has no tag %2.").arg(path(), tagName));
}

std::optional<QByteArray> StructuralIndex::keyOf(const Tag& tag, const char* record) const
{
    if (tag.condition && !tag.condition->evaluate(record).logical) {
        return std::nullopt;
    }
    return KeyExpression::encodeKey(tag.key->evaluate(record), tag.header.keyLength);
}

std::vector<IndexEntry> StructuralIndex::expectedEntries(
    const Tag& tag,
    const std::function<void(const std::function<void(std::uint32_t, const char*)>&)>& forEachRecord) const
{
    std::vector<IndexEntry> all;
    forEachRecord([&](std::uint32_t n, const char* record) {
        if (auto key = keyOf(tag, record)) {
            all.push_back({std::move(*key), n});
        }
    });
    std::sort(all.begin(), all.end(), sortsBefore);
    return all;
}

const StructuralIndex::Tag* StructuralIndex::seekTagFor(const QString& columnName) const
{
    for (const Tag& t : m_tags) {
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
    const IndexEntry from{KeyExpression::encodeKey(v, tag.header.keyLength), 0};
    if (!waitFor([this] { return m_file.tryLockShared(); })) {
        throw TableError(QStringLiteral("The index %1 is locked by another user.").arg(path()));
    }
    struct Unlock
    {
        CdxFile& file;
        ~Unlock() { file.unlock(); }
    } unlock{m_file};
    for (const CdxTag& t : m_file.readTags()) {
        if (t.name == tag.header.name) {
            m_file.seek(t, tag.fill, from, [&](const IndexEntry& e) { return e.key == from.key && visit(e.record); });
            return;
        }
    }
}

void StructuralIndex::lock()
{
    if (!m_file.isWritable()) {
        throw TableError(QStringLiteral("The index %1 is read-only; nothing was written.").arg(path()));
    }
    if (!waitFor([this] { return m_file.tryLock(); })) {
        throw TableError(QStringLiteral("The index %1 is locked by another user; nothing was written.").arg(path()));
    }
    m_locked = true;
    try {
        // Another program may have split a root or added a tag since the last look.
        m_file.begin();
        loadTags(m_file.readTags());
        checkMaintainable();
    } catch (...) {
        unlock();
        throw;
    }
}

void StructuralIndex::unlock()
{
    if (m_locked) {
        m_file.rollback();
        m_file.unlock();
        m_locked = false;
    }
}

void StructuralIndex::prepare(const QByteArray& before, const QByteArray& after, std::uint32_t record)
{
    for (Tag& t : m_tags) {
        const std::optional<QByteArray> oldKey = before.isEmpty() ? std::nullopt : keyOf(t, before.constData());
        const std::optional<QByteArray> newKey = keyOf(t, after.constData());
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
        for (const Tag& t : m_tags) {
            headers.push_back(t.header);
        }
        m_file.releaseTrees(headers);
        for (Tag& t : m_tags) {
            m_file.rebuild(t.header, t.fill, expectedEntries(t, forEachRecord));
        }
        m_file.commit();
    } catch (...) {
        m_file.revert();
        throw;
    }
    // The next change starts from the file again.
    m_file.begin();
}

void StructuralIndex::redo(const std::vector<CdxPageChange>& pages)
{
    m_file.redo(pages);
    m_file.begin();
    loadTags(m_file.readTags());
}

bool StructuralIndex::matches(const RecordVisitor& forEachRecord)
{
    try {
        for (const CdxTag& header : m_file.readTags()) {
            const Tag* tag = findTag(header.name);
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
