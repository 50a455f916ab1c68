// Opening the ERP's tables in the company folder and resolving the payment provider of a movement.
#include "table/Connection.h"
#include "table/Table.h"
#include "table/TableModel.h"
#include "tef/ErrorText.h"
#include "tef/Provider.h"
#include "ui/MessageBox.h"
#include "ui/TDataSource.h"
#include "ui/TfrmOrvalis.h"

namespace kaorvalis::ui {

namespace {

const QChar kCarriageReturn(u'\r');

/// Failures of opening and of the provider resolution name the step the ERP's support knows.
void showOpeningError(const std::exception& e)
{
    MessageBox::show(tef::errorText(e) + kCarriageReturn + QStringLiteral("AbreTabelas"));
}

} // namespace

bool TfrmOrvalis::AbreTabelas()
{
    // Disconnecting closes every table, so open tables are opened again on their first row.
    AdsConnection1->disconnect();
    try {
        AdsConnection1->setFolder(m_run.sDiretorioEmpresa);
        AdsConnection1->connect();
        adtTEFMOV->open();
        adtPIXCONF->open();
        adtPIXPSP->open();
        return true;
    } catch (const std::exception& e) {
        showOpeningError(e);
        return false;
    }
}

void TfrmOrvalis::FecharTabelas()
{
    AdsConnection1->disconnect();
}

bool TfrmOrvalis::CarregarPSP(std::int32_t codigoPSP)
{
    m_run.iPSPPix = 0;
    m_run.iPSPPosId.clear();
    m_run.iPSPClient.clear();
    try {
        const tef::ProviderResolution resolved = tef::resolveProvider(*adtPIXPSP, codigoPSP);
        m_run.iPSPPix = resolved.provider.pix;
        m_run.iPSPClient = resolved.provider.client;
        m_run.iPSPPosId = resolved.provider.posId;
        if (resolved.codeNotFound) {
            MessageBox::show(QStringLiteral("PSP não Encontrado:") + kCarriageReturn + QString::number(codigoPSP));
        }
    } catch (const std::exception& e) {
        showOpeningError(e);
        return false;
    }
    return m_run.iPSPPix > 0;
}

bool TfrmOrvalis::openGuard()
{
    return adtTEFMOV->isOpen() || AbreTabelas();
}

bool TfrmOrvalis::reachLaunchMovement()
{
    if (!openGuardWithProvider()) {
        return false;
    }
    const QString codigo = QString::number(m_run.iCodigoLan);
    MostrarAguarde(QStringLiteral("Buscando Registro:") + codigo);
    if (!locateLaunchCode()) {
        return false;
    }
    MostrarAguarde(QStringLiteral("Consultando Registro:") + codigo);
    return true;
}

bool TfrmOrvalis::openGuardWithProvider()
{
    // Only a check that a default provider exists: each operation resolves its movement's own.
    return adtTEFMOV->isOpen() || (AbreTabelas() && CarregarPSP(0));
}

bool TfrmOrvalis::locateLaunchCode()
{
    if (adtTEFMOV->locate(QStringLiteral("CODIGO_LAN"), m_run.iCodigoLan)) {
        return true;
    }
    MessageBox::show(QStringLiteral("Pagamento não encontrado") + kCarriageReturn + QString::number(m_run.iCodigoLan));
    return false;
}

void TfrmOrvalis::cancelMovementEdit()
{
    if (adtTEFMOV->isOpen()) {
        adtTEFMOV->cancel();
    }
}

void TfrmOrvalis::Button7Click(QObject* /*Sender*/)
{
    const OperationScope scope(*this);
    DataSource1->setDataSet(movementGridModel());
    if (AbreTabelas() && CarregarPSP(0)) {
        // The newest movements are at the end; the third from the end leaves two in sight below.
        adtTEFMOV->last();
        adtTEFMOV->prior();
        adtTEFMOV->prior();
    }
}

} // namespace kaorvalis::ui
