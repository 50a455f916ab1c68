#pragma once

#include <QString>

/// The small free functions the main window shares. Lengths and positions count UTF-16 code
/// units, as the ERP's texts do.
namespace kaorvalis {

/// The ASCII digits 0-9 of the text, in order; everything else dropped.
QString SoNumeros(const QString& texto);

/// The last n code units of the text; the whole text when it is not longer than n; empty for n <= 0.
QString Direita(const QString& texto, int n);

/// The file version of our own executable ("1.25.8.1"), empty when it carries no version record.
QString VersaoExe();

/// The file version of any executable, empty when it carries no version record.
QString VersaoArquivo(const QString& caminho);

/// Mode 1 ends the process at once with exit code 0, nothing else runs. Any other mode asks the
/// application to quit in the orderly way once the current event finishes.
void FinalizarAplicacao(int modo);

} // namespace kaorvalis
