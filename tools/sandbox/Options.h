#pragma once

#include <QString>
#include <QStringList>

namespace kaorvalis::sandbox {

/// The command line of orvalis-sandbox.
struct Options
{
    int port = 0; // 0: any free port
    QString token;
    QString certFile;
    QString keyFile;
    int authorizeAfter = 3;
    int authorizeSeconds = 0; // 0: consults only
    QString stateFile;
    QString urlFile;
    bool quiet = false;
    bool help = false;
};

/// The arguments after the program's name. Raises SandboxError with the text to print for an
/// unknown option, a missing or bad value, or a certificate without its key.
Options parseOptions(const QStringList& arguments, const QString& defaultToken);

QString helpText();

} // namespace kaorvalis::sandbox
