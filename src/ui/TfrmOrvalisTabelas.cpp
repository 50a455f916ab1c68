// Opening the ERP's tables in the company folder and resolving the payment provider of a movement.
#include "table/Table.h"
#include "ui/TableModel.h"
#include "tef/MovementWorkflow.h"
#include "ui/TDataSource.h"
#include "ui/TfrmOrvalis.h"

namespace kaorvalis::ui {

bool TfrmOrvalis::AbreTabelas()
{
    return m_workflow->openTables();
}

void TfrmOrvalis::FecharTabelas()
{
    m_workflow->closeTables();
}

bool TfrmOrvalis::CarregarPSP(std::int32_t codigoPSP)
{
    return m_workflow->loadProvider(codigoPSP);
}

void TfrmOrvalis::Button7Click(QObject* /*Sender*/)
{
    const OperationScope scope(*this);
    m_gridSource->setDataSet(m_gridModel);
    if (AbreTabelas() && CarregarPSP(0)) {
        // The newest movements are at the end; the third from the end leaves two in sight below.
        m_movements->last();
        m_movements->prior();
        m_movements->prior();
    }
}

} // namespace kaorvalis::ui
