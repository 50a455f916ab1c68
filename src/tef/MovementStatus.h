#pragma once

#include <QString>

#include <optional>

namespace kaorvalis::table {
class Table;
}

namespace kaorvalis::tef {

/// The STATUS letter of a movement, the one word the ERP and this program share about where a
/// payment stands.
enum class MovementStatus {
    Blank,      ///< "": never touched by this program
    Generated,  ///< "G": recorded by the ERP, not sent yet
    Sent,       ///< "E": the platform holds a payment for it, not settled yet
    Paid,       ///< "P": authorised and paid
    Rejected,   ///< "R": cancelled before the card was read
    Cancelled,  ///< "C": cancelled after the acquirer gave an NSU
};

/// The letter the ERP reads for a status.
QString statusLetter(MovementStatus status);

/// The status a STATUS text names; nullopt for any other text. The whole text counts, so "E "
/// or "p" name no status.
std::optional<MovementStatus> statusOf(const QString& letter);

/// True for the statuses of a payment that will not change any more: paid, rejected, cancelled.
bool isSettled(MovementStatus status);

/// The current row's STATUS; nullopt when it holds a text that names no status.
std::optional<MovementStatus> statusOfRow(table::Table& tefmov);

/// Writes the status into the current row, which must be in an edit.
void writeStatus(table::Table& tefmov, MovementStatus status);

} // namespace kaorvalis::tef
