#include "core/CommandLine.h"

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
    // The module's own path, as the kernel knows it, not argv[0] as the caller spelled it.
    QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (self.isEmpty() && argc > 0 && argv[0]) {
        self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    }
    QStringList result{self};
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && argv[i][0] != '\0') {
            result.append(QString::fromLocal8Bit(argv[i]));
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
    return stored().isEmpty() ? 0 : static_cast<int>(stored().size() - 1);
}

QString ParamStr(int index)
{
    return index >= 0 && index < stored().size() ? stored().at(index) : QString();
}

} // namespace kaorvalis
