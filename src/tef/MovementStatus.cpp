/*
 * Translates between MovementStatus values and the one-letter STATUS texts, and reads or writes
 * the current TEFMOV row's STATUS through that translation. Both directions search the same letter
 * table, so a letter written by writeStatus is read back as the same status.
 */
#include "tef/MovementStatus.h"

#include "table/Table.h"
#include "tef/ErpTables.h"

#include <array>
#include <utility>

namespace kaorvalis::tef {

namespace {

// Blank has no entry here: statusLetter gives it an empty text, and statusOf maps an empty text
// back to Blank separately.
constexpr std::array<std::pair<MovementStatus, char16_t>, 5> kLetters{{
    {MovementStatus::Generated, u'G'},
    {MovementStatus::Sent, u'E'},
    {MovementStatus::Paid, u'P'},
    {MovementStatus::Rejected, u'R'},
    {MovementStatus::Cancelled, u'C'},
}};

} // namespace

QString statusLetter(MovementStatus status)
{
    for (const auto& [s, letter] : kLetters) {
        if (s == status) {
            return QString(QChar(letter));
        }
    }
    return {};
}

std::optional<MovementStatus> statusOf(const QString& letter)
{
    if (letter.isEmpty()) {
        return MovementStatus::Blank;
    }
    if (letter.size() == 1) {
        for (const auto& [s, l] : kLetters) {
            // The QChar comparison is exact, so a lowercase letter matches nothing.
            if (letter.front() == QChar(l)) {
                return s;
            }
        }
    }
    return std::nullopt;
}

bool isSettled(MovementStatus status)
{
    return status == MovementStatus::Paid || status == MovementStatus::Rejected ||
           status == MovementStatus::Cancelled;
}

std::optional<MovementStatus> statusOfRow(table::Table& tefmov)
{
    return statusOf(tefmov.fieldByName(tefmov::STATUS).asText());
}

void writeStatus(table::Table& tefmov, MovementStatus status)
{
    // Writing Blank clears the field, since its letter is empty.
    tefmov.fieldByName(tefmov::STATUS).setText(statusLetter(status));
}

} // namespace kaorvalis::tef
