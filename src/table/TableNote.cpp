// The note of a post of an indexed table, and how a post a crash cut short is finished from it.
//
// A post writes places that no single write covers: the row, for an append the header's count,
// and the index pages of every tag whose key changed. The ERP's engine trusts the index, so a
// crash between them must leave no key missing or stale and no tree half split. Before the first
// of those writes the post writes a note of every range it will write (PostNote.h), with the
// bytes there before and after, and waits for the disk; it removes the note after the last one.
// A note found later is a post that did not end. It is a redo note: a crash after it is on the
// disk ends with the post done, because the post's row is the outcome of a payment, which
// undoing would lose.
//
// Who finishes it: the next open of the table by any run of ours, and every post before it takes
// the index lock. A note exists only while its post holds the index lock (and the row's lock, or
// for an append the header lock), so holding those locks ourselves tells that its writer ended;
// they are taken in the order every post takes them (header, row, index) and keep the ERP, which
// takes the same bytes, out until the note is finished.
//
// How: a note cut short belongs to a post that had written nothing yet, and is dropped. A whole
// note is written again only when every range holds its bytes before or after the post; any
// other bytes mean another program wrote there since the crash, and nothing of the note is
// written. Either way every tag is then compared with the rows and rebuilt when it differs, so
// that afterwards every tag holds exactly the rows' keys.

#include "table/Table.h"

#include "table/LockWait.h"
#include "table/PostNote.h"
#include "table/TableError.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace kaorvalis::table {

namespace {

constexpr int kNoteAttempts = 3;

TableError unfinishedNote(const QString& tablePath)
{
    return TableError(QStringLiteral("The table %1 has a change that another run left unfinished and that could not "
                                     "be finished; nothing was written.")
                          .arg(tablePath));
}

} // namespace

QString Table::notePath() const
{
    return postNotePath(m_file.path());
}

bool Table::notePost(PostNote note, StructuralIndex& index)
{
    const std::vector<CdxPageChange>& pages = index.stage();
    // An edit that moves no key writes its row alone, in one write: a crash leaves it old or new.
    if (note.kind == PostNote::Kind::Edit && pages.empty()) {
        return false;
    }
    for (const CdxPageChange& page : pages) {
        note.writes.push_back({PostNote::Target::Index, page.offset, page.before, page.after});
    }
    try {
        writePostNote(notePath(), note);
    } catch (...) {
        dropNote(); // nothing of the post is written yet
        throw;
    }
    return true;
}

// A note that cannot be removed after its post ended is harmless: every range then holds its
// bytes after the post, and finishing it writes the same bytes again.
void Table::dropNote() noexcept
{
    try {
        removePostNote(notePath());
    } catch (const TableError&) {
    }
}

void Table::lockIndexForPost(StructuralIndex& index, bool headerHeld)
{
    for (int attempt = 1;; ++attempt) {
        finishNotedPost(m_file, headerHeld, &index);
        index.lock(m_lockPatience);
        // A note seen under the index lock is no live post's: its run ended since the look above.
        if (!TableFile::exists(notePath())) {
            return;
        }
        index.unlock();
        if (attempt == kNoteAttempts) {
            throw unfinishedNote(m_file.path());
        }
    }
}

// Opening never fails for a note it cannot finish now (a lock another program holds long, a disk
// that refuses): the rows still read, the note stays, and every post tries again first and
// raises the reason.
void Table::finishNoteAtOpen()
{
    if (!TableFile::exists(notePath())) {
        return;
    }
    try {
        if (m_file.isWritable()) {
            finishNotedPost(m_file, false);
            return;
        }
        // A table opened for reading only is set right through a handle of its own when this run
        // may write it.
        TableFile writable;
        writable.open(m_file.path());
        if (writable.isWritable()) {
            finishNotedPost(writable, false);
        }
    } catch (const TableError&) {
    }
}

void Table::finishNotedPost(TableFile& file, bool headerHeld, StructuralIndex* index)
{
    const QString path = notePath();
    std::optional<StructuralIndex> own;
    std::uint32_t row = 0; // the row whose lock the note needs, once read
    for (int attempt = 1; attempt <= kNoteAttempts; ++attempt) {
        if (!TableFile::exists(path)) {
            return;
        }
        struct Locks
        {
            TableFile& file;
            bool header = false;
            std::uint32_t row = 0;
            StructuralIndex* index = nullptr;
            ~Locks()
            {
                if (index != nullptr) {
                    index->unlock();
                }
                if (row != 0) {
                    unlockRecord(file, row);
                }
                if (header) {
                    unlockRecord(file, 0);
                }
            }
        } locks{file, false, 0, nullptr};
        if (!headerHeld) {
            if (!waitForRecordLock(file, 0, kLockWait, m_lockPatience)) {
                throw TableError(
                    QStringLiteral("The table %1 is locked by another user; nothing was written.").arg(file.path()));
            }
            locks.header = true;
        }
        const bool rowHeld = &file == &m_file && row != 0 && row == m_lockedRecord;
        if (row != 0 && !rowHeld) {
            if (!waitForRecordLock(file, row, kLockWait, m_lockPatience)) {
                throw TableError(
                    QStringLiteral("Record %1 of %2 is locked by another user.").arg(row).arg(file.path()));
            }
            locks.row = row;
        }
        if (index == nullptr) {
            // At open the table has no index of its own yet.
            own.emplace(m_layout, m_indexPath, false, [this](std::uint32_t n) { return readRecord(n); });
            index = &*own;
        }
        index->lock(m_lockPatience);
        locks.index = index;

        const NoteFile found = readPostNote(path);
        if (!found.exists) {
            return;
        }
        if (!found.note) {
            removePostNote(path);
            return;
        }
        if (found.note->kind == PostNote::Kind::Edit && found.note->record != row) {
            row = found.note->record;
            continue;
        }
        applyNote(*found.note, file, *locks.index);
        removePostNote(path);
        return;
    }
    throw unfinishedNote(file.path());
}

void Table::applyNote(const PostNote& note, TableFile& file, StructuralIndex& index)
{
    std::vector<CdxPageChange> pages;
    bool untouched = true;
    for (const PostNote::Write& w : note.writes) {
        if (w.target == PostNote::Target::Index) {
            untouched = untouched && w.offset <= std::numeric_limits<std::uint32_t>::max();
            pages.push_back({static_cast<std::uint32_t>(w.offset), w.before, w.after});
            continue;
        }
        QByteArray now(std::max(w.before.size(), w.after.size()), '\0');
        now.resize(file.readSome(w.offset, now.data(), now.size()));
        untouched = untouched && (now == w.before || now == w.after);
    }
    if (untouched && index.holdsBeforeOrAfter(pages)) {
        // In the post's own order, each on the disk before the next: the header never counts a
        // row that is not there.
        for (const PostNote::Write& w : note.writes) {
            if (w.target == PostNote::Target::Table) {
                file.writeExactly(w.offset, w.after.constData(), w.after.size());
                file.flush();
            }
        }
        index.redo(pages);
    }
    refreshCount();
    const auto rows = [this](const auto& visit) { forEachRecord(visit); };
    if (!index.matches(rows)) {
        index.rebuildLocked(rows);
    }
}

} // namespace kaorvalis::table
