#pragma once

#include "api/Json.h"
#include "core/Error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace kaorvalis::platform {
class NativeFile;
}

namespace kaorvalis::tef {

/// The journal could not be written or read; the message names the file.
class JournalError : public kaorvalis::Error
{
public:
    using Error::Error;
};

/// The payment journal of a company folder: one JSON object a line, appended by every launch on
/// every workstation that shares the folder, so that what happened to a movement's payments can
/// be told afterwards by a person and by the program itself. Each line starts with "time" (local
/// time with its offset, to the millisecond), "pid" and "host", then the event's own members.
///
/// Appends are whole lines under an exclusive lock of the file, so two processes never mix or
/// lose a line; reads hold the same lock shared. When a line would take the file past its cap,
/// the file becomes the rotated one (replacing the older one) and the new file starts with the
/// intents that never got an outcome: the journal keeps between one and two caps of the most
/// recent history, and every payment that may exist unrecorded. Its files take the movement
/// table's mode and group. It never holds the platform's token: callers put no header in it.
class PaymentJournal
{
public:
    static constexpr std::int64_t kDefaultCapBytes = 2 * 1024 * 1024;
    static const QString kFileName;
    static const QString kRotatedFileName;

    explicit PaymentJournal(QString folder, std::int64_t capBytes = kDefaultCapBytes);

    QString path() const;
    QString rotatedPath() const;

    /// Appends one event. `durable`: returns only once the line is on the disk. Raises
    /// JournalError when the line could not be written whole.
    void append(const api::JsonValue& event, bool durable = false) const;

    /// Events on lines that hold any of the needles (bytes as the writer writes them, e.g.
    /// "\"code\":42" or "\"order\":\"NF 12\""), parsed, oldest first, the rotated file's before
    /// the current one's. Lines that are not a JSON object (a torn line of a crash) are skipped;
    /// an intent a rotation carried into the new file is returned once; a journal that does not
    /// exist has no events. Raises JournalError when a file exists but
    /// cannot be read.
    std::vector<api::JsonValue> eventsWith(const std::vector<QByteArray>& needles) const;

    /// The events whose "code" is the launch code, as eventsWith finds them.
    std::vector<api::JsonValue> eventsOf(std::int32_t launchCode) const;

private:
    void rotate(platform::NativeFile& locked) const;

    QString m_folder;
    std::int64_t m_capBytes;
};

} // namespace kaorvalis::tef
