// The note of a post of an indexed table, and how a post a crash cut short is finished from it.
//
// A post writes places that no single write covers: the row, for an append the header's count,
// and the index pages of every tag whose key changed. The ERP's engine trusts the index, so a
// crash between them must leave no key missing or stale and no tree half split. Before the first
// of those writes the post writes a note of every range it will write (PostNote.h), with the
// bytes there before and after, and waits for the disk; it marks the note finished after the
// last one. A note found unfinished later is a post that did not end. It is a redo note: a crash
// after it is on the disk ends with the post done, because the post's row is the outcome of a
// payment, which undoing would lose. The file stays while the table is open (PostNoteFile), so a
// post creates and removes nothing.
//
// Who finishes it: the next open of the table by any run of ours, and every post before it takes
// the index lock. A note exists only while its post holds the index lock (and the row's lock, or
// for an append the header lock), so holding those locks ourselves tells that its writer ended;
// they are taken in the order every post takes them (header, row, index) and keep the ERP, which
// takes the same bytes, out until the note is finished. Once the header is held the others are
// only tried, and a try that fails lets every lock go before the wait goes on (lockForPost).
// A post that finishes a note of its own row then builds on the row the note left (commitRow).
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

TableError unfinishedNote(const QString& tablePath)
{
    return TableError(QStringLiteral("The table %1 has a change that another run left unfinished and that could not "
                                     "be finished; nothing was written.")
                          .arg(tablePath));
}

} // namespace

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
    m_note.write(note);
    return true;
}

// A note that cannot be marked finished after its post ended is harmless: every range then holds
// its bytes after the post, and finishing it writes the same bytes again.
void Table::dropNote() noexcept
{
    try {
        m_note.markFinished();
    } catch (const TableError&) {
    }
}

// Only a run holding the index lock may remove the note: the run that would open it next holds
// that lock too.
void Table::releaseNote() noexcept
{
    if (!m_note.isKept()) {
        return;
    }
    bool locked = false;
    try {
        locked = m_index && m_index->tryLock();
    } catch (const TableError&) {
    }
    m_note.release(locked);
    if (locked) {
        m_index->unlock();
    }
}

// What the tries at a note's locks learnt: the row whose lock the note needs, once read, and the
// lock another program held at the last try.
struct Table::NoteTry
{
    enum class Busy { None, Header, Row, Index };
    std::uint32_t row = 0;
    Busy busy = Busy::None;

    TableError refusal(const QString& tablePath, const QString& indexPath, const QString& headerRefusal) const
    {
        switch (busy) {
        case Busy::Header:
            return TableError(headerRefusal.arg(tablePath));
        case Busy::Row:
            return TableError(QStringLiteral("Record %1 of %2 is locked by another user.").arg(row).arg(tablePath));
        case Busy::Index:
            return TableError(
                QStringLiteral("The index %1 is locked by another user; nothing was written.").arg(indexPath));
        case Busy::None:
            break;
        }
        return unfinishedNote(tablePath);
    }
};

// The locks one try took, let go of when it ends unless kept.
struct Table::NoteLocks
{
    TableFile& file;
    bool header = false;
    std::uint32_t row = 0;
    StructuralIndex* index = nullptr;

    explicit NoteLocks(TableFile& onFile) : file(onFile) {}
    NoteLocks(const NoteLocks&) = delete;
    NoteLocks& operator=(const NoteLocks&) = delete;
    void keep()
    {
        header = false;
        row = 0;
        index = nullptr;
    }
    ~NoteLocks()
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
};

// The header lock is never waited for while the index or a row other than the edit's own is held,
// and nothing is waited for while the header is held: the ERP's engine may hold a row and then ask
// for the header to append, so a run that held the header while it waited for that row would
// wait on the ERP while the ERP waits on it. Each try takes every lock at once or lets go of all
// of them; the tries go on through the one lock wait, which keeps the window answering.
void Table::lockForPost(StructuralIndex& index, bool append)
{
    NoteTry state;
    auto headerSeen = std::chrono::steady_clock::now();
    const auto attempt = [&] {
        NoteLocks locks{m_file};
        if (append) {
            if (!tryLockRecord(m_file, 0)) {
                state.busy = NoteTry::Busy::Header;
                return false;
            }
            locks.header = true;
            headerSeen = std::chrono::steady_clock::now();
        }
        // Mostly the note is finished, and one read under the index lock tells it; a note to
        // finish needs the locks in the order every post takes them, so the index goes first.
        for (int round = 0; round < 2; ++round) {
            if (!index.tryLock()) {
                state.busy = NoteTry::Busy::Index;
                return false;
            }
            locks.index = &index;
            if (!m_note.read().unsettled()) {
                locks.keep();
                return true;
            }
            index.unlock();
            locks.index = nullptr;
            if (!tryFinishNotedPost(m_file, append, index, state)) {
                return false;
            }
        }
        state.busy = NoteTry::Busy::None;
        return false;
    };
    // An append gives up on a header another program keeps after the usual wait, as it always did;
    // the patience is for the index and the note's row.
    const auto patience = [&] {
        if (append && std::chrono::steady_clock::now() - headerSeen >= kLockWait) {
            return false;
        }
        return m_lockPatience && m_lockPatience();
    };
    if (!waitForLock(attempt, kLockWait, patience)) {
        throw state.refusal(m_file.path(), index.path(),
                            append ? QStringLiteral("The table %1 is locked by another user; the row was not appended.")
                                   : QStringLiteral("The table %1 is locked by another user; nothing was written."));
    }
}

// Opening never fails for a note it cannot finish now (a lock another program holds long, a disk
// that refuses): the rows still read, the note stays, and every post tries again first and
// raises the reason.
void Table::finishNoteAtOpen()
{
    try {
        if (!m_note.read().unsettled()) {
            return;
        }
        if (m_file.isWritable()) {
            finishNotedPost(m_file);
            return;
        }
        // A table opened for reading only is set right through a handle of its own when this run
        // may write it.
        TableFile writable;
        writable.open(m_file.path());
        if (writable.isWritable()) {
            finishNotedPost(writable);
        }
    } catch (const TableError&) {
    }
}

void Table::finishNotedPost(TableFile& file)
{
    // At open the table has no index of its own yet.
    StructuralIndex index(m_layout, m_indexPath, false, [this](std::uint32_t n) { return readRecord(n); });
    NoteTry state;
    if (!waitForLock([&] { return tryFinishNotedPost(file, false, index, state); }, kLockWait, m_lockPatience)) {
        throw state.refusal(file.path(), index.path(),
                            QStringLiteral("The table %1 is locked by another user; nothing was written."));
    }
}

// One try, never waiting: the header (unless the caller holds it), the note's row (unless it is
// the edit's own), the index, in the order every post takes them. True once no note is left,
// every lock it took let go; false, holding nothing it took, when another program holds one.
bool Table::tryFinishNotedPost(TableFile& file, bool headerHeld, StructuralIndex& index, NoteTry& state)
{
    if (!m_note.read().unsettled()) {
        return true;
    }
    NoteLocks locks{file};
    if (!headerHeld) {
        if (!tryLockRecord(file, 0)) {
            state.busy = NoteTry::Busy::Header;
            return false;
        }
        locks.header = true;
    }
    const bool rowHeld = &file == &m_file && state.row == m_lockedRecord;
    if (state.row != 0 && !rowHeld) {
        if (!tryLockRecord(file, state.row)) {
            state.busy = NoteTry::Busy::Row;
            return false;
        }
        locks.row = state.row;
    }
    if (!index.tryLock()) {
        state.busy = NoteTry::Busy::Index;
        return false;
    }
    locks.index = &index;

    const NoteFile found = m_note.read();
    if (found.note && found.note->kind == PostNote::Kind::Edit && found.note->record != state.row) {
        // Its row's lock comes before the index's: the next try takes it.
        state.row = found.note->record;
        state.busy = NoteTry::Busy::None;
        return false;
    }
    if (found.note) {
        applyNote(*found.note, file, index);
    }
    if (found.unsettled()) {
        m_note.settle();
    }
    return true;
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
