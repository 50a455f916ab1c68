#pragma once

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

/// Writes the note under a name nothing has yet, never through a link, and waits until it and its
/// name in the folder are on the disk. Raises TableError: when something has the name already
/// (nothing is touched), or when a step fails (the note it began is removed). Every step passes
/// the I/O seam.
void writePostNote(const QString& path, const PostNote& note);

/// What a note file holds.
struct NoteFile
{
    bool exists = false;
    std::optional<PostNote> note; ///< nullopt when it exists but is not whole
};
/// Raises TableError when a link has the note's name: it is neither followed nor removed.
NoteFile readPostNote(const QString& path);

/// Removes the note; raises TableError when it stays.
void removePostNote(const QString& path);

} // namespace kaorvalis::table
