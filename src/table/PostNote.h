#pragma once

#include "table/TableFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kaorvalis::table {

/// What one post of a row of an indexed table is about to write, kept on the disk in a file of
/// our own beside the table before the table or its index is touched: every range it writes, with
/// the bytes the file holds there before and the bytes it will hold after. A post killed between
/// its writes is finished from the note by the next run that opens the table (a redo log of one
/// post): the row and its keys are then wholly new, and no byte another program wrote since is
/// overwritten, because a range that holds neither its before nor its after bytes stops the redo.
struct PostNote
{
    enum class Kind : std::uint8_t {
        Edit = 1,
        Append = 2,
    };
    enum class Target : std::uint8_t {
        Table = 0,
        Index = 1,
    };
    struct Write
    {
        Target target = Target::Table;
        std::int64_t offset = 0;
        QByteArray before; ///< what the file holds there now; shorter (or empty) where it ends
        QByteArray after;
    };

    Kind kind = Kind::Edit;
    std::uint32_t record = 0;
    /// In the order the post makes them: the table's writes, then the index pages.
    std::vector<Write> writes;

    QByteArray encode() const;
    /// nullopt for bytes that are not one whole note: a write the crash cut short, or not ours.
    static std::optional<PostNote> decode(const QByteArray& bytes);
};

/// The note of the table file at tablePath: its whole name with ".kaorvalis-note" after it, so
/// that it names its table and no xBase engine takes it for a table, an index or a memo file.
QString postNotePath(const QString& tablePath);

/// What a note file holds.
struct NoteFile
{
    bool exists = false;
    bool finished = false;        ///< its post ended: there is nothing to finish
    std::optional<PostNote> note; ///< the post to finish; nullopt when there is none or it is not whole

    /// Whether the next post must deal with it first: a post to finish, or a note cut short.
    bool unsettled() const { return exists && !finished; }
};

/// Writes a new note file under a name nothing has yet, never through a link, and waits until it
/// and its name in the folder are on the disk. Raises TableError when something has the name
/// already (nothing is touched) or when a step fails (the note it began is removed). Every step
/// passes the I/O seam. For tests and tools: a table's posts go through PostNoteFile.
void writePostNote(const QString& path, const PostNote& note);

/// Raises TableError when a link has the note's name: it is neither followed nor removed.
NoteFile readPostNote(const QString& path);

/// The note file of one open table. The first post that needs a note creates it (and waits for
/// its name in the folder); the table then keeps it open, and every later post rewrites it in
/// place and marks it finished, so that a post creates, removes and syncs no folder. A finished
/// note is the same file with "KAORDONE" in place of its first 8 bytes.
///
/// Other runs of ours may keep the same file at once: a shared lock on its first byte, held while
/// it is kept, tells them it is in use, and a note is removed only by a run that holds that byte
/// alone. Every call runs under the index lock, so that no run opens the file while another
/// removes it; only release() may run without it, and then it removes nothing.
class PostNoteFile
{
public:
    PostNoteFile() = default;
    PostNoteFile(const PostNoteFile&) = delete;
    PostNoteFile& operator=(const PostNoteFile&) = delete;

    /// Names the note of the table at tablePath; lets go of any other it kept.
    void setTable(const QString& tablePath);
    const QString& path() const { return m_path; }
    bool isKept() const { return m_file.isOpen(); }

    NoteFile read();
    /// Writes the note of the next post over a finished one, or into a new file, and waits for
    /// the disk. A failure leaves no note that a later run would carry out, and raises.
    void write(const PostNote& note);
    /// Marks the note finished: its post is wholly on the disk, or wholly taken back.
    void markFinished();
    /// A note that needs nothing more (finished from the note, or cut short before its post began)
    /// goes: removed when no run keeps it, else marked finished.
    void settle();
    /// Lets go of the note; removes it too when asked, it is finished and no other run keeps it.
    void release(bool mayRemove) noexcept;

private:
    /// Opens the note that is there, or creates it; true when it was created.
    bool keep();

    QString m_path;
    TableFile m_file;
};

} // namespace kaorvalis::table
