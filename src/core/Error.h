#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace kaorvalis {

/// Base of every failure the program raises. The message is the text the operator reads,
/// exactly as it must be shown; each layer derives its own type so callers and tests can
/// tell where a failure came from.
class Error : public std::exception
{
public:
    explicit Error(QString message);

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

/// A text that should hold a number and does not.
class ConvertError : public Error
{
public:
    using Error::Error;
};

/// The readable name of an exception's dynamic type, for error reports.
QString exceptionTypeName(const std::exception& e);

} // namespace kaorvalis
