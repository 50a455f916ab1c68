#include "core/eFuncoes2019.h"

#include "core/Seams.h"
#include "core/VersionRecord.h"
#include "platform/File.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace kaorvalis {

QString SoNumeros(const QString& texto)
{
    QString result;
    for (const QChar c : texto) {
        if (c.unicode() >= u'0' && c.unicode() <= u'9') {
            result.append(c);
        }
    }
    return result;
}

QString Direita(const QString& texto, int n)
{
    if (texto.size() <= n) {
        return texto;
    }
    if (n <= 0) {
        return {};
    }
    return texto.right(n);
}

QString VersaoArquivo(const QString& caminho)
{
    const auto info = readVersionRecord(caminho);
    return info ? formatFileVersion(*info) : QString();
}

QString VersaoExe()
{
    // Without an application object Qt cannot name the executable; the system always can.
    const QString path =
        QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : platform::executablePath();
    return VersaoArquivo(path);
}

void FinalizarAplicacao(int modo)
{
    if (modo == 1) {
        seams::hardExit(0);
        return;
    }
    if (auto* app = QCoreApplication::instance()) {
        // Queued, so the current event handler finishes before the loop ends.
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

} // namespace kaorvalis
