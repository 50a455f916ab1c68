#include "table/PostNote.h"

#include "table/ByteOrder.h"
#include "table/TableError.h"
#include "table/TableFile.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace kaorvalis::table {

// The note file, numbers little-endian:
//
// | offset | size | meaning                                                                  |
// |--------|------|--------------------------------------------------------------------------|
// | 0      | 8    | "KAORNOTE"; "KAORDONE" once its post ended (the rest then means nothing) |
// | 8      | 4    | length of the whole note, digest included                                |
// | 12     | 2    | format (1)                                                               |
// | 14     | 1    | the post: 1 an edit of a row, 2 an append                                |
// | 15     | 1    | zero                                                                     |
// | 16     | 4    | record number                                                            |
// | 20     | 4    | number of writes                                                         |
// | 24     |      | per write: target (1: 0 the table, 1 its index), 3 zero, offset (8),     |
// |        |      | length before (4), length after (4), the bytes before, the bytes after   |
// | end-32 | 32   | SHA-256 of every byte before it                                          |
//
// A note is written whole and waited for before the post writes anything else, so a note that
// is shorter than its length or whose digest differs was cut by a crash before the post began.
// A note is rewritten in place over the finished one before it, whatever its length: the bytes
// after its length are the older note's and mean nothing. A rewrite the crash cut short leaves
// the older note's "KAORDONE" at the start, or a note whose digest differs: either way nothing to
// finish, since the post had written nothing yet.

namespace {

constexpr char kMagic[] = "KAORNOTE";
constexpr char kFinished[] = "KAORDONE";
constexpr int kMagicSize = 8;
constexpr int kLengthAt = 8;
/// The shared lock of a run that keeps the note open.
constexpr std::int64_t kKeptByte = 0;
constexpr int kHeaderSize = 24;
constexpr int kWriteHeaderSize = 20;
constexpr int kDigestSize = 32;
constexpr std::uint16_t kFormat = 1;
/// A post writes one row, a header and a few pages per tag: anything near this is not a note.
constexpr qsizetype kMaxNoteSize = 64 * 1024 * 1024;

TableError noteInTheWay(const QString& path)
{
    return TableError(QStringLiteral("The note %1 of this change cannot be written: a link or another file has its "
                                     "name; nothing was written.")
                          .arg(path));
}

QByteArray digest(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

QByteArray PostNote::encode() const
{
    QByteArray out(kMagic, kMagicSize);
    appendLe(out, 0, 4); // the length, set below
    appendLe(out, kFormat, 2);
    appendLe(out, static_cast<std::uint8_t>(kind), 1);
    appendLe(out, 0, 1);
    appendLe(out, record, 4);
    appendLe(out, writes.size(), 4);
    for (const Write& w : writes) {
        appendLe(out, static_cast<std::uint8_t>(w.target), 1);
        appendLe(out, 0, 3);
        appendLe(out, static_cast<std::uint64_t>(w.offset), 8);
        appendLe(out, static_cast<std::uint64_t>(w.before.size()), 4);
        appendLe(out, static_cast<std::uint64_t>(w.after.size()), 4);
        out.append(w.before);
        out.append(w.after);
    }
    QByteArray length;
    appendLe(length, static_cast<std::uint64_t>(out.size() + kDigestSize), 4);
    out.replace(kMagicSize, 4, length);
    out.append(digest(out));
    return out;
}

std::optional<PostNote> PostNote::decode(const QByteArray& bytes)
{
    if (bytes.size() < kHeaderSize + kDigestSize || !bytes.startsWith(QByteArrayView(kMagic, kMagicSize)) ||
        le(bytes.constData() + 8, 4) != static_cast<std::uint64_t>(bytes.size()) ||
        le(bytes.constData() + 12, 2) != kFormat) {
        return std::nullopt;
    }
    const qsizetype end = bytes.size() - kDigestSize;
    if (digest(QByteArrayView(bytes).first(end)) != QByteArrayView(bytes).sliced(end)) {
        return std::nullopt;
    }
    const char* p = bytes.constData();
    PostNote note;
    const auto kind = static_cast<std::uint8_t>(p[14]);
    if (kind != static_cast<std::uint8_t>(Kind::Edit) && kind != static_cast<std::uint8_t>(Kind::Append)) {
        return std::nullopt;
    }
    note.kind = static_cast<Kind>(kind);
    note.record = static_cast<std::uint32_t>(le(p + 16, 4));
    const std::uint64_t count = le(p + 20, 4);
    qsizetype at = kHeaderSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (end - at < kWriteHeaderSize) {
            return std::nullopt;
        }
        Write w;
        const auto target = static_cast<std::uint8_t>(p[at]);
        if (target > static_cast<std::uint8_t>(Target::Index)) {
            return std::nullopt;
        }
        w.target = static_cast<Target>(target);
        w.offset = static_cast<std::int64_t>(le(p + at + 4, 8));
        const std::uint64_t before = le(p + at + 12, 4);
        const std::uint64_t after = le(p + at + 16, 4);
        at += kWriteHeaderSize;
        if (w.offset < 0 || before + after > static_cast<std::uint64_t>(end - at)) {
            return std::nullopt;
        }
        w.before = bytes.mid(at, static_cast<qsizetype>(before));
        at += static_cast<qsizetype>(before);
        w.after = bytes.mid(at, static_cast<qsizetype>(after));
        at += static_cast<qsizetype>(after);
        note.writes.push_back(std::move(w));
    }
    if (at != end) {
        return std::nullopt;
    }
    return note;
}

QString postNotePath(const QString& tablePath)
{
    return tablePath + QStringLiteral(".kaorvalis-note");
}

namespace {

// Reads the finished mark alone when it is there, and the whole note only when there is one.
NoteFile readNote(const TableFile& file)
{
    char head[kLengthAt + 4];
    const std::int64_t got = file.readSome(0, head, sizeof head);
    if (got >= kMagicSize && QByteArrayView(head, kMagicSize) == QByteArrayView(kFinished, kMagicSize)) {
        return {true, true, std::nullopt};
    }
    if (got < static_cast<std::int64_t>(sizeof head) ||
        QByteArrayView(head, kMagicSize) != QByteArrayView(kMagic, kMagicSize)) {
        return {true, false, std::nullopt};
    }
    const auto length = static_cast<qsizetype>(le(head + kLengthAt, 4));
    if (length < kHeaderSize + kDigestSize || length > kMaxNoteSize) {
        return {true, false, std::nullopt};
    }
    QByteArray bytes(length, '\0');
    bytes.resize(static_cast<qsizetype>(file.readSome(0, bytes.data(), bytes.size())));
    return {true, false, PostNote::decode(bytes)};
}

} // namespace

void writePostNote(const QString& path, const PostNote& note)
{
    const QByteArray bytes = note.encode();
    TableFile file;
    // Through a link planted at the name the note would overwrite another file, so the name is
    // only ever taken new.
    if (!file.createNew(path)) {
        throw noteInTheWay(path);
    }
    try {
        file.writeExactly(0, bytes.constData(), bytes.size());
        file.flush();
        // A note the power took with the folder's list of names would leave nothing to finish by.
        TableFile::syncFolderOf(path);
    } catch (...) {
        file.close();
        try {
            TableFile::remove(path); // nothing of the post is written yet
        } catch (const TableError&) {
        }
        throw;
    }
}

NoteFile readPostNote(const QString& path)
{
    // A link is not a note any post of ours wrote: it is neither followed nor removed.
    if (QFileInfo(path).isSymLink()) {
        throw noteInTheWay(path);
    }
    if (!TableFile::exists(path)) {
        return {};
    }
    TableFile file;
    try {
        file.open(path, true);
    } catch (const TableError&) {
        if (!TableFile::exists(path)) {
            return {}; // its post ended meanwhile
        }
        throw;
    }
    return readNote(file);
}

void PostNoteFile::setTable(const QString& tablePath)
{
    release(false);
    m_path = postNotePath(tablePath);
}

NoteFile PostNoteFile::read()
{
    // Something else put at the name (a file copied back, one removed by hand) is read from
    // there: the kept file is no longer what the next run finds.
    if (isKept() && m_file.isAt(m_path)) {
        return readNote(m_file);
    }
    return readPostNote(m_path);
}

bool PostNoteFile::keep()
{
    m_file.close();
    bool created = false;
    if (m_file.openExisting(m_path)) {
        // The unsettled notes were dealt with under this index lock: only a finished note of
        // ours is written over, never another file that took the name meanwhile.
        if (!readNote(m_file).finished) {
            m_file.close();
            throw noteInTheWay(m_path);
        }
    } else if (!m_file.createNew(m_path)) {
        throw noteInTheWay(m_path); // a link, or anything but a file
    } else {
        created = true;
    }
    if (!m_file.tryLockByteShared(kKeptByte)) {
        m_file.close();
        throw noteInTheWay(m_path);
    }
    return created;
}

void PostNoteFile::write(const PostNote& note)
{
    const QByteArray bytes = note.encode();
    const bool created = !(isKept() && m_file.isAt(m_path)) && keep();
    try {
        m_file.writeExactly(0, bytes.constData(), bytes.size());
        m_file.flush();
        if (created) {
            // A note the power took with the folder's list of names would leave nothing to finish by.
            TableFile::syncFolderOf(m_path);
        }
    } catch (...) {
        // Nothing of the post is written yet: whatever of the note reached the file must not be
        // carried out later.
        try {
            if (created) {
                m_file.close();
                TableFile::remove(m_path);
            } else {
                markFinished();
            }
        } catch (const TableError&) {
        }
        throw;
    }
}

void PostNoteFile::markFinished()
{
    m_file.writeExactly(0, kFinished, kMagicSize);
}

void PostNoteFile::settle()
{
    if (isKept() && m_file.isAt(m_path)) {
        markFinished();
        return;
    }
    TableFile file;
    if (!file.openExisting(m_path)) {
        if (TableFile::exists(m_path)) {
            throw noteInTheWay(m_path);
        }
        return;
    }
    if (file.tryLockByte(kKeptByte)) {
        file.close();
        TableFile::remove(m_path);
        return;
    }
    file.writeExactly(0, kFinished, kMagicSize);
}

void PostNoteFile::release(bool mayRemove) noexcept
{
    if (!isKept()) {
        return;
    }
    try {
        // Holding the byte alone, this run is the last that keeps the note.
        if (mayRemove && m_file.isAt(m_path) && m_file.tryLockByte(kKeptByte) && readNote(m_file).finished) {
            m_file.close();
            TableFile::remove(m_path);
            return;
        }
        // The mark of the last post is on the disk at the latest when the table closes.
        m_file.flush();
    } catch (const TableError&) {
    }
    m_file.close();
}

} // namespace kaorvalis::table
