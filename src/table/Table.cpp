#include "table/Table.h"

#include "core/Seams.h"
#include "table/ByteOrder.h"
#include "table/Connection.h"
#include "table/LockWait.h"
#include "table/PostNote.h"
#include "table/TableError.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <vector>

namespace kaorvalis::table {

// Locks, the byte-range convention of FoxPro-compatible engines on shared tables: one byte per
// lock, far beyond any real file size so that no reader's byte is ever covered, counted down from
// 0x7FFFFFFE: the header (the right to append) at 0x7FFFFFFE itself, record n at 0x7FFFFFFE - n.
// An engine that uses the same convention sees our locks and we see its locks.

namespace {

constexpr std::int64_t kLockBase = 0x7FFFFFFE;
constexpr char kEndOfFile = 0x1A;
constexpr std::int64_t kScanBlock = 1 << 20;
// A row-by-row walk reads this much at a time: rows a walk meets are at most this far behind the
// file, as in the ERP's own engine, while a walk that stops early reads little.
constexpr std::int64_t kReadAheadBlock = 64 * 1024;
constexpr int kHeaderDateAndCount = 7; ///< header bytes 1-7

std::int64_t recordLockOffset(std::uint32_t recordNumber)
{
    return kLockBase - recordNumber;
}

// The ERP's engine and FoxPro keep a structural index in a .cdx of the table's base name; empty
// when there is none.
QString indexFileBeside(const QString& tablePath)
{
    const QFileInfo info(tablePath);
    const QString wanted = info.completeBaseName() + QStringLiteral(".cdx");
    const QStringList entries = info.dir().entryList(QDir::Files);
    for (const QString& entry : entries) {
        if (entry.compare(wanted, Qt::CaseInsensitive) == 0) {
            return info.dir().filePath(entry);
        }
    }
    return {};
}

} // namespace

Table::Table(QObject* parent) : QObject(parent)
{
}

Table::~Table()
{
    close();
    setConnection(nullptr);
}

void Table::setConnection(Connection* connection)
{
    if (m_connection == connection) {
        return;
    }
    if (m_connection != nullptr) {
        m_connection->detach(this);
    }
    m_connection = connection;
    if (m_connection != nullptr) {
        m_connection->attach(this);
    }
}

void Table::open()
{
    if (isOpen()) {
        return;
    }
    if (m_connection == nullptr) {
        throw TableError(QStringLiteral("The table %1 has no connection.").arg(m_tableName));
    }
    m_connection->connect();
    const QString path = m_connection->resolve(m_tableName);
    if (path.isEmpty()) {
        throw TableError(
            QStringLiteral("The table %1 does not exist.").arg(QDir(m_connection->folder()).filePath(m_tableName)));
    }
    m_file.open(path, m_readOnly);
    try {
        QByteArray header(kHeaderPrefixSize, '\0');
        if (m_file.readSome(0, header.data(), header.size()) != header.size()) {
            throw TableError(QStringLiteral("The table %1 is damaged or is not a table: the file is shorter than a "
                                            "table header.")
                                 .arg(path));
        }
        header.resize(std::max<qsizetype>(kHeaderPrefixSize, announcedHeaderLength(header)));
        header.resize(m_file.readSome(0, header.data(), header.size()));
        m_layout = parseLayout(header, path);
        const std::int64_t size = m_file.size();
        const std::int64_t needed =
            std::int64_t{m_layout.headerLength} + std::int64_t{m_layout.recordCount} * m_layout.recordLength;
        if (needed > size) {
            throw TableError(QStringLiteral("The table %1 is damaged: its header counts %2 records, more than the file "
                                            "holds (truncated).")
                                 .arg(path)
                                 .arg(m_layout.recordCount));
        }
    } catch (...) {
        m_file.close();
        throw;
    }
    m_codec = std::make_unique<RecordCodec>(m_layout, path);
    m_fields.clear();
    for (std::size_t i = 0; i < m_layout.columns.size(); ++i) {
        m_fields.push_back(Field(*this, static_cast<int>(i)));
    }
    m_count = m_layout.recordCount;
    m_state = State::Browse;
    m_indexPath = indexFileBeside(path);
    m_hasIndex = m_layout.hasStructuralIndex() || !m_indexPath.isEmpty();
    m_index.reset();
    m_indexError.clear();
    if (m_indexPath.isEmpty() && m_hasIndex) {
        m_indexError = QStringLiteral("The table %1 says it has a structural index, but there is no index file "
                                      "beside it; nothing was written.")
                           .arg(path);
    } else if (m_hasIndex) {
        // A damaged index does not keep the rows from being read; it refuses writes and lookups.
        try {
            m_note.setTable(path);
            finishNoteAtOpen();
            m_index = std::make_unique<StructuralIndex>(m_layout, m_indexPath, m_readOnly || !m_file.isWritable(),
                                                        [this](std::uint32_t n) { return readRecord(n); });
        } catch (const FileInUseError&) {
            // The ERP's engine opens a table's structural index the way it opens the table: an
            // index held exclusively belongs to a table in exclusive use.
            m_file.close();
            throw;
        } catch (const TableError& e) {
            m_indexError = e.message();
        }
    }
    first();
}

void Table::close()
{
    if (!isOpen()) {
        return;
    }
    if (m_state == State::Edit || m_state == State::Insert) {
        cancel();
    }
    releaseNote();
    m_index.reset();
    m_file.close();
    m_state = State::Closed;
    m_fields.clear();
    m_recno = 0;
    m_record.clear();
    m_bof = m_eof = true;
    Q_EMIT currentRecordChanged(0);
}

void Table::checkOpen() const
{
    if (!isOpen()) {
        throw TableError(QStringLiteral("The table %1 is not open.").arg(m_tableName));
    }
}

void Table::checkBrowseMode()
{
    checkOpen();
    if (m_state == State::Edit || m_state == State::Insert) {
        post();
    }
}

std::int64_t Table::recordOffset(std::uint32_t recordNumber) const
{
    return std::int64_t{m_layout.headerLength} + std::int64_t{recordNumber - 1} * m_layout.recordLength;
}

// Rows another program appended since the last look count too. A header that counts more rows
// than the file holds (an append caught half done) counts only the complete ones.
std::uint32_t Table::refreshCount()
{
    char bytes[4];
    m_file.readExactly(4, bytes, 4);
    const std::uint32_t headerCount = le32(bytes);
    const std::int64_t inFile =
        std::max<std::int64_t>(0, m_file.size() - m_layout.headerLength) / m_layout.recordLength;
    m_count = static_cast<std::uint32_t>(std::min<std::int64_t>(headerCount, inFile));
    return m_count;
}

std::uint32_t Table::recordCount()
{
    checkOpen();
    return refreshCount();
}

QByteArray Table::readRecord(std::uint32_t recordNumber) const
{
    checkOpen();
    if (recordNumber == 0 || recordNumber > m_count) {
        return {};
    }
    QByteArray record(static_cast<qsizetype>(m_layout.recordLength), '\0');
    if (m_file.readSome(recordOffset(recordNumber), record.data(), record.size()) != record.size()) {
        return {};
    }
    return record;
}

std::optional<QByteArray> Table::liveRecord(std::uint32_t recordNumber) const
{
    QByteArray record = readRecord(recordNumber);
    if (record.isEmpty() || isDeleted(record.constData())) {
        return std::nullopt;
    }
    return record;
}

void Table::moveTo(std::uint32_t recordNumber, QByteArray record)
{
    m_aheadAt = 0;
    m_recno = recordNumber;
    m_record = std::move(record);
    Q_EMIT currentRecordChanged(m_recno);
}

void Table::setNoRow()
{
    m_aheadAt = 0;
    m_recno = 0;
    m_record.clear();
    m_bof = m_eof = true;
    Q_EMIT currentRecordChanged(0);
}

// The nearest live record from `from` on in direction step (+1 / -1), with its bytes; nullopt
// when there is none.
std::optional<std::pair<std::uint32_t, QByteArray>> Table::findLive(std::int64_t from, int step) const
{
    for (std::int64_t n = from; n >= 1 && n <= m_count; n += step) {
        if (auto record = liveRecord(static_cast<std::uint32_t>(n))) {
            return std::make_pair(static_cast<std::uint32_t>(n), std::move(*record));
        }
    }
    return std::nullopt;
}

void Table::first()
{
    checkBrowseMode();
    refreshCount();
    // Skipping a long run of deleted rows goes block by block.
    const std::uint32_t n = scan(1, m_count, [](std::uint32_t, const char* r) { return !isDeleted(r); });
    auto found = n == 0 ? std::nullopt : findLive(n, 1);
    if (!found) {
        setNoRow();
        return;
    }
    m_bof = true;
    m_eof = false;
    moveTo(found->first, std::move(found->second));
}

void Table::next()
{
    checkBrowseMode();
    if (m_recno == 0) {
        m_eof = true;
        return;
    }
    auto found = nextLive(m_recno + 1);
    if (!found) {
        // The end of the rows counted so far: the ERP may have appended since.
        const std::uint32_t counted = m_count;
        if (refreshCount() > counted) {
            found = nextLive(counted + 1);
        }
    }
    if (!found) {
        m_eof = true;
        return;
    }
    m_bof = m_eof = false;
    moveTo(found->first, std::move(found->second));
    m_aheadAt = m_recno;
}

std::optional<std::pair<std::uint32_t, QByteArray>> Table::nextLive(std::uint32_t from)
{
    const std::int64_t length = m_layout.recordLength;
    if (m_aheadAt == 0 || m_aheadAt + 1 != from) {
        m_ahead = ReadAhead{};
    }
    for (std::uint32_t n = from; n >= 1 && n <= m_count; ++n) {
        if (n < m_ahead.first || n >= m_ahead.first + m_ahead.count) {
            const std::int64_t wanted = std::min<std::int64_t>(std::max<std::int64_t>(1, kReadAheadBlock / length),
                                                               std::int64_t{m_count} - n + 1);
            m_ahead.bytes.resize(static_cast<qsizetype>(wanted * length));
            m_ahead.first = n;
            m_ahead.count = static_cast<std::uint32_t>(
                m_file.readSome(recordOffset(n), m_ahead.bytes.data(), wanted * length) / length);
            if (m_ahead.count == 0) {
                return std::nullopt;
            }
        }
        const char* record = m_ahead.bytes.constData() + (n - m_ahead.first) * length;
        if (!isDeleted(record)) {
            return std::make_pair(n, QByteArray(record, static_cast<qsizetype>(length)));
        }
    }
    return std::nullopt;
}

void Table::last()
{
    checkBrowseMode();
    refreshCount();
    auto found = findLive(m_count, -1);
    if (!found) {
        setNoRow();
        return;
    }
    m_bof = false;
    m_eof = true; // as the toolkit: after Last, Next has nothing more
    moveTo(found->first, std::move(found->second));
}

void Table::prior()
{
    checkBrowseMode();
    if (m_recno == 0) {
        m_bof = true;
        return;
    }
    auto found = findLive(std::int64_t{m_recno} - 1, -1);
    if (!found) {
        m_bof = true;
        return;
    }
    m_bof = m_eof = false;
    moveTo(found->first, std::move(found->second));
}

bool Table::isEmpty()
{
    checkOpen();
    refreshCount();
    return scan(1, m_count, [](std::uint32_t, const char* r) { return !isDeleted(r); }) == 0;
}

bool Table::goToRecord(std::uint32_t recordNumber)
{
    checkBrowseMode();
    refreshCount();
    auto record = liveRecord(recordNumber);
    if (!record) {
        return false;
    }
    m_bof = m_eof = false;
    moveTo(recordNumber, std::move(*record));
    return true;
}

std::uint32_t Table::scan(std::uint32_t first, std::uint32_t last,
                          const std::function<bool(std::uint32_t, const char*)>& visit) const
{
    checkOpen();
    last = std::min(last, m_count);
    if (first == 0 || first > last) {
        return 0;
    }
    const std::int64_t length = m_layout.recordLength;
    // A block never holds more records than the range: a small table is not read into a megabyte.
    const std::int64_t perBlock =
        std::min<std::int64_t>(std::max<std::int64_t>(1, kScanBlock / length), std::int64_t{last} - first + 1);
    std::vector<char> block(static_cast<std::size_t>(perBlock * length));
    for (std::int64_t n = first; n <= last;) {
        const std::int64_t wanted = std::min<std::int64_t>(perBlock, last - n + 1);
        const std::int64_t got =
            m_file.readSome(recordOffset(static_cast<std::uint32_t>(n)), block.data(), wanted * length) / length;
        for (std::int64_t i = 0; i < got; ++i) {
            if (visit(static_cast<std::uint32_t>(n + i), block.data() + i * length)) {
                return static_cast<std::uint32_t>(n + i);
            }
        }
        if (got < wanted) {
            break;
        }
        n += got;
    }
    return 0;
}

int Table::columnIndex(const QString& name) const
{
    for (std::size_t i = 0; i < m_layout.columns.size(); ++i) {
        const Column& c = m_layout.columns[i];
        if (!c.isSystem() && c.name.compare(name, Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QStringList Table::columnNames() const
{
    QStringList names;
    for (const Column& c : m_layout.columns) {
        if (!c.isSystem()) {
            names.append(c.name);
        }
    }
    return names;
}

bool Table::locate(const QString& columnName, std::int32_t value)
{
    checkBrowseMode();
    const int index = columnIndex(columnName);
    if (index < 0) {
        throw TableError(QStringLiteral("Field '%1' not found").arg(columnName));
    }
    const Column& c = column(index);
    if (m_hasIndex) {
        if (const StructuralIndex::Tag* tag = usableIndex().seekTagFor(c.name)) {
            try {
                return locateThrough(*tag, c, value);
            } catch (const IndexLockedError&) {
                // The ERP keeps its index for a whole re-index; the rows themselves can still be
                // read, and a scan finds the same first row.
            }
        }
    }
    refreshCount();
    std::uint32_t from = 1;
    while (true) {
        const std::uint32_t n = scan(from, m_count, [&](std::uint32_t, const char* r) {
            return !isDeleted(r) && m_codec->equalsInteger(r, c, value);
        });
        if (n == 0) {
            return false;
        }
        // The row is read again on its own, so that what becomes current is what the file holds now.
        auto record = liveRecord(n);
        if (record && m_codec->equalsInteger(record->constData(), c, value)) {
            m_bof = m_eof = false;
            moveTo(n, std::move(*record));
            return true;
        }
        from = n + 1;
    }
}

// The first live row in index order among those whose key is the value: equal keys are ordered by
// record number, so it is the row a scan from the first row finds. Each candidate is read and
// tested again, so a key left stale by a crash never makes a wrong row current.
bool Table::locateThrough(const StructuralIndex::Tag& tag, const Column& c, std::int32_t value)
{
    std::optional<std::pair<std::uint32_t, QByteArray>> found;
    m_index->seekNumber(tag, value, [&](std::uint32_t n) {
        if (n > m_count) {
            // A row the ERP appended since we last counted: the header says whether it is whole.
            refreshCount();
        }
        auto record = liveRecord(n);
        if (record && m_codec->equalsInteger(record->constData(), c, value)) {
            found.emplace(n, std::move(*record));
            return false;
        }
        return true;
    });
    if (!found) {
        return false;
    }
    m_bof = m_eof = false;
    moveTo(found->first, std::move(found->second));
    return true;
}

Field* Table::findField(const QString& name)
{
    const int index = isOpen() ? columnIndex(name) : -1;
    return index < 0 ? nullptr : &m_fields[static_cast<std::size_t>(index)];
}

Field& Table::fieldByName(const QString& name)
{
    checkOpen();
    if (Field* field = findField(name)) {
        return *field;
    }
    throw TableError(QStringLiteral("Field '%1' not found").arg(name));
}

QString Table::textOf(QByteArrayView record, int columnIndex) const
{
    if (record.size() != qsizetype{m_layout.recordLength} || columnIndex < 0 ||
        columnIndex >= static_cast<int>(m_layout.columns.size())) {
        return {};
    }
    return m_codec->text(record.data(), column(columnIndex));
}

const char* Table::currentRecord() const
{
    checkOpen();
    return m_record.isEmpty() ? nullptr : m_record.constData();
}

char* Table::recordForWrite()
{
    checkOpen();
    if (m_state != State::Edit && m_state != State::Insert) {
        throw TableError(QStringLiteral("The table %1 is not in edit or append mode.").arg(m_file.path()));
    }
    return m_record.data();
}

void Table::checkWritable() const
{
    checkOpen();
    if (!m_file.isWritable()) {
        throw TableError(QStringLiteral("The table %1 is read-only; nothing was written.").arg(m_file.path()));
    }
    if (m_hasIndex) {
        if (!m_index) {
            throw TableError(m_indexError);
        }
        m_index->checkMaintainable();
    }
}

void Table::edit()
{
    checkOpen();
    if (m_state == State::Edit || m_state == State::Insert) {
        return;
    }
    if (m_recno == 0) {
        throw TableError(QStringLiteral("The table %1 has no current row to edit.").arg(m_file.path()));
    }
    checkWritable();
    if (!m_file.tryLockByte(recordLockOffset(m_recno))) {
        throw TableError(QStringLiteral("Record %1 of %2 is locked by another user.").arg(m_recno).arg(m_file.path()));
    }
    m_lockedRecord = m_recno;
    try {
        auto record = liveRecord(m_recno);
        if (!record) {
            throw TableError(
                QStringLiteral("Record %1 of %2 was deleted by another user.").arg(m_recno).arg(m_file.path()));
        }
        m_record = *record;
    } catch (...) {
        releaseRowLock();
        throw;
    }
    m_before = m_record;
    m_written.assign(m_layout.columns.size(), false);
    m_state = State::Edit;
    Q_EMIT currentRecordChanged(m_recno);
}

void Table::append()
{
    checkBrowseMode();
    checkWritable();
    m_recnoBeforeAppend = m_recno;
    m_before.clear();
    m_record = m_codec->blankRecord();
    m_written.assign(m_layout.columns.size(), false);
    m_state = State::Insert;
}

void Table::releaseRowLock()
{
    if (m_lockedRecord != 0) {
        m_file.unlockByte(recordLockOffset(m_lockedRecord));
        m_lockedRecord = 0;
    }
}

void Table::post()
{
    checkOpen();
    if (m_state == State::Browse) {
        return;
    }
    RowChange change;
    change.recordNumber = m_state == State::Edit ? m_recno : 0;
    change.before = m_before;
    change.after = m_record;
    commitRow(std::move(change));
}

// Every change of a row passes here, knowing the row before and after. With a structural index
// the order is: the row's lock (Edit took it; for an append the header lock), a note another run
// left finished, the index lock, the index pages changed in memory (a tag that fails here leaves
// both files untouched), the note of every range the post will write, before and after, written
// and on the disk, the row written and on the disk, the index pages written and on the disk, the
// note removed, the locks released. A crash anywhere after the note is on the disk is finished
// from it by the next open, so the row and its keys are wholly new; a crash before leaves them
// wholly old.
//
// A post that raises takes back what it wrote, so that the caller's cancel leaves the table as it
// was and a second try writes the row once: the index pages first, then the row (an appended row
// only when no key of it can remain). Its note goes once all is back; when something could not be
// written back, the note stays and the next open finishes the post from it.
void Table::commitRow(RowChange change)
{
    StructuralIndex* index = m_hasIndex ? &usableIndex() : nullptr;
    struct IndexLock
    {
        StructuralIndex* index = nullptr;
        ~IndexLock()
        {
            if (index != nullptr) {
                index->unlock();
            }
        }
    } indexLock;

    if (change.recordNumber != 0) {
        bool noted = false;
        if (index != nullptr) {
            lockForPost(*index, false);
            indexLock.index = index;
            rebaseOntoDisk(change);
            index->prepare(change.before, change.after, change.recordNumber);
            PostNote note{PostNote::Kind::Edit, change.recordNumber, {}};
            note.writes.push_back(
                {PostNote::Target::Table, recordOffset(change.recordNumber), change.before, change.after});
            noted = notePost(std::move(note), *index);
        }
        try {
            writeEdited(change);
            if (index != nullptr) {
                index->commit();
            }
        } catch (...) {
            const bool indexBack = index == nullptr || index->revert();
            if (restoreEdited(change) && indexBack && noted) {
                dropNote();
            }
            throw;
        }
        if (noted) {
            dropNote();
        }
        releaseRowLock();
        m_state = State::Browse;
        m_before.clear();
        Q_EMIT recordWritten(change.recordNumber);
        return;
    }

    // The header lock is held until the index is written too, so that an append that fails can
    // still take its row back: nobody can have appended after it.
    if (index != nullptr) {
        lockForPost(*index, true); // before the place is taken: a noted append may take it
        indexLock.index = index;
    } else {
        lockHeader(QStringLiteral("The table %1 is locked by another user; the row was not appended."), true);
    }
    HeaderLock headerLock{m_file};
    const AppendPlace place = placeAppend();
    const QByteArray header = appendedHeader(place.recordNumber);
    QByteArray row = change.after;
    row.append(kEndOfFile);
    bool noted = false;
    if (index != nullptr) {
        index->prepare({}, change.after, place.recordNumber);
        const std::int64_t offset = recordOffset(place.recordNumber);
        PostNote note{PostNote::Kind::Append, place.recordNumber, {}};
        note.writes.push_back({PostNote::Target::Table, offset, place.tail.left(row.size()), row});
        note.writes.push_back({PostNote::Target::Table, 1, place.header, header});
        noted = notePost(std::move(note), *index);
    }
    try {
        writeAppended(place, row, header);
        if (index != nullptr) {
            index->commit();
        }
    } catch (...) {
        if ((index == nullptr || index->revert()) && undoAppend(place) && noted) {
            dropNote();
        }
        throw;
    }
    if (noted) {
        dropNote();
    }
    const std::uint32_t n = place.recordNumber;
    m_state = State::Browse;
    m_count = std::max(m_count, n);
    m_bof = m_eof = false;
    moveTo(n, change.after);
    Q_EMIT recordWritten(n);
}

// Finishing another run's note (lockForPost) may just have written this very row: a run that
// died in a post of it after its note, before its row, while this table was open, so that edit()
// read the row as it was before that post. That post held the row's lock before this edit took
// it, and its note makes it lasting, so it came first: this edit goes onto the row it left, as if
// edit() had read that row. Sending the buffer as it is would take back the columns of the noted
// post (the outcome of a payment) and leave its keys in the tags, since the keys removed would be
// those of a row no longer on the disk. So the row's old bytes and keys are the disk's, and only
// the columns this edit wrote are ours: a column written back to the value edit() read is ours
// too, its caller meant that value. Under the row's lock nothing else writes the row.
void Table::rebaseOntoDisk(RowChange& change)
{
    const QByteArray onDisk = readRecord(change.recordNumber);
    if (onDisk.size() != change.before.size() || onDisk == change.before) {
        return;
    }
    change.after = editedOnto(onDisk);
    change.before = onDisk;
    m_before = change.before;
    m_record = change.after;
}

QByteArray Table::editedOnto(const QByteArray& onDisk) const
{
    QByteArray row = onDisk;
    for (std::size_t i = 0; i < m_written.size(); ++i) {
        if (m_written[i]) {
            m_codec->copyColumn(row.data(), m_record.constData(), m_layout.columns[i]);
        }
    }
    return row;
}

StructuralIndex& Table::usableIndex()
{
    if (!m_index) {
        throw TableError(m_indexError);
    }
    return *m_index;
}

void Table::writeEdited(const RowChange& change)
{
    m_file.writeExactly(recordOffset(change.recordNumber), change.after.constData(), change.after.size());
    m_file.flush();
}

// Best effort: the error that made the post fail is the one the operator must read.
bool Table::restoreEdited(const RowChange& change) noexcept
{
    try {
        m_file.writeExactly(recordOffset(change.recordNumber), change.before.constData(), change.before.size());
        m_file.flush();
    } catch (const TableError&) {
        return false;
    }
    return true;
}

Table::HeaderLock::~HeaderLock()
{
    file.unlockByte(kLockBase);
}

// The header's lock (record 0) or a row's, on any handle of the table.
bool Table::tryLockRecord(TableFile& file, std::uint32_t recordNumber)
{
    return file.tryLockByte(recordLockOffset(recordNumber));
}

void Table::unlockRecord(TableFile& file, std::uint32_t recordNumber)
{
    file.unlockByte(recordLockOffset(recordNumber));
}

void Table::lockHeader(const QString& refusal, bool wait)
{
    if (!waitForLock([this] { return tryLockRecord(m_file, 0); }, wait ? kLockWait : std::chrono::milliseconds(0))) {
        throw TableError(refusal.arg(m_file.path()));
    }
}

// Under the header lock: the new row goes after the records the file's size holds.
Table::AppendPlace Table::placeAppend() const
{
    AppendPlace place;
    place.size = m_file.size();
    const std::int64_t dataSize = place.size - m_layout.headerLength;
    if (dataSize < 0) {
        throw TableError(QStringLiteral("The table %1 is shorter than its header (truncated).").arg(m_file.path()));
    }
    const std::int64_t count = dataSize / m_layout.recordLength;
    if (count >= 0xFFFFFFFFll) {
        throw TableError(QStringLiteral("The table %1 is full.").arg(m_file.path()));
    }
    place.recordNumber = static_cast<std::uint32_t>(count + 1);
    place.header.resize(kHeaderDateAndCount);
    m_file.readExactly(1, place.header.data(), place.header.size());
    place.tail.resize(place.size - recordOffset(place.recordNumber));
    m_file.readExactly(recordOffset(place.recordNumber), place.tail.data(), place.tail.size());
    return place;
}

// Header bytes 1-3 (date of the last update: year % 100, month, day) and 4-7 (record count).
QByteArray Table::appendedHeader(std::uint32_t n) const
{
    const QDate today = seams::today();
    char header[kHeaderDateAndCount] = {static_cast<char>(today.year() % 100), static_cast<char>(today.month()),
                                        static_cast<char>(today.day())};
    putLe32(header + 3, n);
    return QByteArray(header, sizeof header);
}

// The row with the end-of-file mark after it, then the header rewritten in one write once the row
// is on the disk: a reader never counts a row not yet there.
void Table::writeAppended(const AppendPlace& place, const QByteArray& row, const QByteArray& header)
{
    m_file.writeExactly(recordOffset(place.recordNumber), row.constData(), row.size());
    m_file.flush();
    m_file.writeExactly(1, header.constData(), header.size());
    m_file.flush();
}

// Best effort, as restoreEdited: the count first, so that the row is never counted while the file
// is cut back.
bool Table::undoAppend(const AppendPlace& place) noexcept
{
    try {
        m_file.writeExactly(1, place.header.constData(), place.header.size());
        m_file.writeExactly(recordOffset(place.recordNumber), place.tail.constData(), place.tail.size());
        m_file.truncate(place.size);
        m_file.flush();
    } catch (const TableError&) {
        return false;
    }
    return true;
}

void Table::forEachRecord(const std::function<void(std::uint32_t, const char*)>& visit) const
{
    scan(1, m_count, [&](std::uint32_t n, const char* record) {
        visit(n, record);
        return false;
    });
}

void Table::verifyIndex()
{
    checkBrowseMode();
    StructuralIndex& index = usableIndex();
    refreshCount();
    for (const StructuralIndex::Tag& tag : index.tags()) {
        if (!tag.key->isEvaluable() || (tag.condition && !tag.condition->isEvaluable())) {
            index.entries(tag.header.name); // the tree is still checked
            continue;
        }
        const std::vector<IndexEntry> stored = index.entries(tag.header.name);
        const bool codePageKeys =
            tag.usesUpper && index.caseEvidence(tag, stored) == StructuralIndex::CaseEvidence::CodePage;
        const std::vector<IndexEntry> expected = index.expectedEntries(
            tag, [this](const auto& visit) { forEachRecord(visit); },
            codePageKeys ? CaseMapping::CodePage : CaseMapping::AsciiLetters);
        if (stored != expected) {
            throw TableError(QStringLiteral("The index %1 is out of date: tag %2 holds %3 keys, the rows give %4%5.")
                                 .arg(index.path(), tag.header.name)
                                 .arg(stored.size())
                                 .arg(expected.size())
                                 .arg(stored.size() == expected.size() ? QStringLiteral(", not the same") : QString()));
        }
    }
}

void Table::reindex()
{
    checkBrowseMode();
    checkWritable();
    StructuralIndex& index = usableIndex();
    // The header lock keeps appends out while the tags are built from the rows.
    lockHeader(QStringLiteral("The table %1 is locked by another user."), false);
    HeaderLock headerLock{m_file};
    refreshCount();
    index.rebuild([this](const auto& visit) { forEachRecord(visit); });
}

void Table::cancel()
{
    checkOpen();
    if (m_state == State::Edit) {
        releaseRowLock();
        m_record = m_before;
        m_before.clear();
        m_state = State::Browse;
        Q_EMIT currentRecordChanged(m_recno);
    } else if (m_state == State::Insert) {
        m_state = State::Browse;
        auto record = m_recnoBeforeAppend != 0 ? liveRecord(m_recnoBeforeAppend) : std::nullopt;
        if (record) {
            moveTo(m_recnoBeforeAppend, std::move(*record));
        } else {
            m_record.clear();
            first();
        }
    }
}

} // namespace kaorvalis::table
