/*
 * Keeps the launch arguments in one process-wide list for ParamCount and ParamStr.
 * launchArgumentsFrom builds that list, putting the executable's own path first and dropping empty
 * arguments. setLaunchArguments must run before either reader, which would otherwise see an empty
 * list.
 */
#include "core/CommandLine.h"

#include "platform/File.h"

#include <QFileInfo>

namespace kaorvalis {

namespace {
QStringList& stored()
{
    static QStringList arguments;
    return arguments;
}
} // namespace

QStringList launchArgumentsFrom(int argc, const char* const* argv)
{
    const QStringList given = platform::commandLine(argc, argv);
    // The module's own path, as the system knows it, not argv[0] as the caller spelled it.
    QString self = platform::executablePath();
    if (self.isEmpty() && !given.isEmpty()) {
        self = QFileInfo(given.first()).absoluteFilePath();
    }
    QStringList result{self};
    for (qsizetype i = 1; i < given.size(); ++i) {
        // "DIR", "", "5" becomes "DIR", "5", so the OPTION is read as 5.
        if (!given[i].isEmpty()) {
            result.append(given[i]);
        }
    }
    return result;
}

void setLaunchArguments(const QStringList& arguments)
{
    stored() = arguments;
}

int ParamCount()
{
    // An empty list answers 0, not -1.
    return stored().isEmpty() ? 0 : static_cast<int>(stored().size() - 1);
}

QString ParamStr(int index)
{
    return index >= 0 && index < stored().size() ? stored().at(index) : QString();
}

} // namespace kaorvalis
