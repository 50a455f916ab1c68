#pragma once

#include "table/Field.h"
#include "table/Layout.h"
#include "table/PostNote.h"
#include "table/RecordCodec.h"
#include "table/StructuralIndex.h"
#include "table/TableFile.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kaorvalis::table {

class Connection;
struct PostNote;

/// A DBF table of a connection's folder, navigated and changed row by row. Rows marked deleted are
/// invisible to every operation. Nothing is cached across positioning: every move reads the row
/// from the file, and the record count is read again from the header.
///
/// Sharing with the ERP: Edit takes the row's lock and re-reads the row under it; Post writes the
/// row in one write, waits for the disk and releases. Append takes the header lock at Post, places
/// the row after the records the file's size holds, writes it with the end-of-file mark, then the
/// header (count and date), waits for the disk and releases once the index is written too.
///
/// With a structural index, Post also keeps every tag true under the index's lock, taken after
/// the row's lock: the changed keys are prepared first, then what the post will write is noted in
/// a file beside the table, then the row is written, then the index (see commitRow). A post a
/// crash cut short is finished from its note when the table is opened again (TableNote.cpp). A
/// Post that raises has written back what it wrote; the edit or append is still pending.
class Table : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Browse, Edit, Insert };

    explicit Table(QObject* parent = nullptr);
    ~Table() override;

    void setConnection(Connection* connection);
    Connection* connection() const { return m_connection; }
    void setTableName(const QString& name) { m_tableName = name; }
    const QString& tableName() const { return m_tableName; }
    /// A read-only table opens its file for reading only; Edit and Append raise. Takes effect at
    /// the next open.
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    /// Asked again and again, about every 100 ms, while another program holds the index lock an
    /// edit's post needs past the usual 5 s: true to go on waiting, false to give up (the post then
    /// fails as it would have). Empty: give up after 5 s.
    void setLockPatience(std::function<bool()> patience) { m_lockPatience = std::move(patience); }
    bool isReadOnly() const { return m_readOnly; }

    /// Connects the connection when needed, opens the file and makes the first row current.
    void open();
    /// Cancels a pending edit and closes the file, releasing its locks.
    void close();
    bool isOpen() const { return m_state != State::Closed; }
    State state() const { return m_state; }
    /// The path of the open file.
    const QString& filePath() const { return m_file.path(); }

    // Navigation over the rows that are not deleted, in record order. While a row is being
    // edited, moving posts it first.
    void first();
    void next();
    void last();
    /// Prior on the first row stays there (and sets bof).
    void prior();
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    bool isEmpty();

    /// Searches from the first row for the row whose column equals value exactly (no rounding)
    /// and makes it current. Answers false and leaves the current row when there is none. When
    /// the structural index has a tag whose key is exactly this column, the search goes through it.
    bool locate(const QString& columnName, std::int32_t value);

    /// Raises TableError "Field '<name>' not found" when the table has no such column.
    Field& fieldByName(const QString& name);
    /// nullptr when the table has no such column. Names compare ignoring case.
    Field* findField(const QString& name);
    bool hasColumn(const QString& name) const { return columnIndex(name) >= 0; }
    QStringList columnNames() const;

    void edit();
    void append();
    void post();
    void cancel();

    /// The current record's number (1-based, physical), 0 when there is no current row.
    std::uint32_t recordNumber() const { return m_recno; }
    /// Makes a record current; false (nothing moves) when it is deleted or beyond the table.
    bool goToRecord(std::uint32_t recordNumber);
    /// The number of records in the file, deleted ones included, read from the header now.
    std::uint32_t recordCount();

    // Reading without moving, for views over the table.
    int columnIndex(const QString& name) const;
    /// The record's bytes; empty beyond the table.
    QByteArray readRecord(std::uint32_t recordNumber) const;
    static bool isDeleted(const char* record) { return record[0] == kDeletedMark; }
    QString textOf(QByteArrayView record, int column) const;
    /// Visits records first..last in order with their bytes, reading the file in large blocks,
    /// until visit answers true; answers that record's number, or 0.
    std::uint32_t scan(std::uint32_t first, std::uint32_t last,
                       const std::function<bool(std::uint32_t, const char*)>& visit) const;

    const Layout& layout() const { return m_layout; }
    /// True when the table has a structural index (header flag or a .cdx beside it).
    bool hasStructuralIndex() const { return m_hasIndex; }
    /// The structural index when it is there and could be read; nullptr otherwise.
    StructuralIndex* structuralIndex() const { return m_index.get(); }
    /// Compares every tag of the structural index with the keys the rows give (deleted rows
    /// included, as the index holds them); raises TableError naming the first tag that differs or
    /// is damaged.
    void verifyIndex();
    /// Rebuilds every tag of the structural index from the rows.
    void reindex();

Q_SIGNALS:
    /// After every change of the current row (0: no current row, the table closed or empty).
    void currentRecordChanged(std::uint32_t recordNumber);
    /// After a row was posted (edited or appended).
    void recordWritten(std::uint32_t recordNumber);

private:
    friend class Field;
    static constexpr char kDeletedMark = '*';

    struct RowChange
    {
        std::uint32_t recordNumber = 0; ///< 0 for a new row
        QByteArray before;              ///< empty for a new row
        QByteArray after;
    };

    void checkOpen() const;
    void checkBrowseMode();
    void checkWritable() const;
    std::uint32_t refreshCount();
    std::optional<QByteArray> liveRecord(std::uint32_t recordNumber) const;
    void moveTo(std::uint32_t recordNumber, QByteArray record);
    void setNoRow();
    std::int64_t recordOffset(std::uint32_t recordNumber) const;
    std::optional<std::pair<std::uint32_t, QByteArray>> findLive(std::int64_t from, int step) const;
    /// The same forward, through the read-ahead block of a row-by-row walk.
    std::optional<std::pair<std::uint32_t, QByteArray>> nextLive(std::uint32_t from);
    /// Where an append goes, and what the file held there before, to put back when it fails.
    struct AppendPlace
    {
        std::uint32_t recordNumber = 0;
        std::int64_t size = 0; ///< the file's size
        QByteArray header;     ///< header bytes 1-7: date and count
        QByteArray tail;       ///< from the new record's offset to the end of the file
    };
    /// The header lock (the right to append), released when it ends.
    struct HeaderLock
    {
        TableFile& file;
        ~HeaderLock();
    };

    void commitRow(RowChange change);
    /// Under the row's and the index's locks: the edit put onto the row as the disk holds it now.
    void rebaseOntoDisk(RowChange& change);
    void writeEdited(const RowChange& change);
    /// False when the row could not be written back.
    bool restoreEdited(const RowChange& change) noexcept;
    /// Takes the header lock, waiting a few seconds for another program when asked; raises the
    /// refusal (%1: the file) when it stays taken.
    void lockHeader(const QString& refusal, bool wait);
    /// The header's lock (record 0) or a row's on a handle of the table, at once or not at all.
    static bool tryLockRecord(TableFile& file, std::uint32_t recordNumber);
    static void unlockRecord(TableFile& file, std::uint32_t recordNumber);
    AppendPlace placeAppend() const;
    /// Header bytes 1-7 once the appended row is counted.
    QByteArray appendedHeader(std::uint32_t recordNumber) const;
    void writeAppended(const AppendPlace& place, const QByteArray& row, const QByteArray& header);
    bool undoAppend(const AppendPlace& place) noexcept;

    // The note of a post (TableNote.cpp).
    struct NoteTry;
    struct NoteLocks;
    /// Takes the index lock for a post (for an append the header lock first) once no note of
    /// another post is left, finishing it first; raises the lock another program kept.
    void lockForPost(StructuralIndex& index, bool append);
    /// Notes what the post will write; false when it writes nothing that needs a note.
    bool notePost(PostNote note, StructuralIndex& index);
    void dropNote() noexcept;
    /// Lets go of the note file at close; removes it when no other run keeps it.
    void releaseNote() noexcept;
    void finishNoteAtOpen();
    /// Finishes the post a run that ended left in the note, under the header, row and index locks
    /// taken on this handle and an index of its own; raises when it cannot, the note kept.
    void finishNotedPost(TableFile& file);
    bool tryFinishNotedPost(TableFile& file, bool headerHeld, StructuralIndex& index, NoteTry& state);
    void applyNote(const PostNote& note, TableFile& file, StructuralIndex& index);
    StructuralIndex& usableIndex();
    bool locateThrough(const StructuralIndex::Tag& tag, const Column& c, std::int32_t value);
    void forEachRecord(const std::function<void(std::uint32_t, const char*)>& visit) const;
    void releaseRowLock();

    const Column& column(int index) const { return m_layout.columns[static_cast<std::size_t>(index)]; }
    const char* currentRecord() const;
    char* recordForWrite();
    void markWritten(int column) { m_written[static_cast<std::size_t>(column)] = true; }
    /// The row on the disk with the columns this edit wrote put on it.
    QByteArray editedOnto(const QByteArray& onDisk) const;

    Connection* m_connection = nullptr;
    QString m_tableName;
    bool m_readOnly = false;
    std::function<bool()> m_lockPatience;
    TableFile m_file;
    Layout m_layout;
    std::unique_ptr<RecordCodec> m_codec;
    std::deque<Field> m_fields;
    bool m_hasIndex = false;
    QString m_indexPath; ///< the .cdx beside the table; empty when there is none
    std::unique_ptr<StructuralIndex> m_index;
    PostNoteFile m_note;  ///< the note of this table's posts, kept open once a post wrote one
    QString m_indexError; ///< why the structural index could not be opened
    State m_state = State::Closed;
    std::uint32_t m_count = 0;
    std::uint32_t m_recno = 0;
    bool m_bof = true;
    bool m_eof = true;
    QByteArray m_record;
    QByteArray m_before;
    std::vector<bool> m_written; ///< per column: written since edit or append began
    std::uint32_t m_lockedRecord = 0;
    std::uint32_t m_recnoBeforeAppend = 0;
    /// Rows read ahead by a walk of next(): records first .. first + count - 1, as one block. It
    /// serves only the next() that follows a next() (m_aheadAt is where that one landed); any
    /// other move starts the next walk from the file again.
    struct ReadAhead
    {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        QByteArray bytes;
    };
    ReadAhead m_ahead;
    std::uint32_t m_aheadAt = 0;
};

} // namespace kaorvalis::table
