#pragma once

#include <QString>

#include <cstdint>

namespace kaorvalis::tef {

/// What one run keeps from its launch: the ERP's six parameters and what start-up derives from
/// them, and the payment provider of the current movement.
struct RunValues
{
    bool bPrimeira = true;
    QString sDiretorioEmpresa;
    QString diretorioExe;
    QString sCopia = QStringLiteral("SA-000");
    QString sUsuario;
    QString NomeArquivoConfiguracao;
    std::int32_t iCodigoLan = 0;
    std::int32_t iOpcao_atalho = 99;
    std::int32_t iNivelAcesso = 1;
    std::int32_t iPSPPix = 0;
    QString iPSPPosId;
    QString iPSPClient;
};

} // namespace kaorvalis::tef
