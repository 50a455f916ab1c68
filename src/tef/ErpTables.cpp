/*
 * Describes the ERP's three company tables as TableDefinitions and creates them empty. Each
 * definition lists columns as name, type letter, width and decimals, and tags as name, key
 * expression and an optional filter. appendMovement reads the last row's CODIGO_LAN, asks the
 * caller's fill for the movement under the next code, then appends the row, sets its columns and
 * posts it, cancelling the row on any failure.
 */
#include "tef/ErpTables.h"

#include "table/Table.h"
#include "tef/MovementError.h"
#include "tef/MovementStatus.h"

#include <limits>

namespace kaorvalis::tef {

using table::TableDefinition;

TableDefinition tefmovDefinition()
{
    using namespace tefmov;
    // CODSTAT keys the code at width 10, the column's own width, followed by the status letter.
    // PENDENTE has a filter, so it holds only the rows whose STATUS is "E".
    return {kFileName,
            {{CODIGO_LAN, 'N', 10}, {UNIQUEID, 'N', 10},  {DATA_REG, 'T', 8},   {VALOROP, 'N', 12, 2},
             {STATUS, 'C', 1},      {DOC_NO, 'C', 20},    {TRAN_TIPO, 'C', 1},  {NOPARCELAS, 'C', 2},
             {P_BAND, 'C', 20},     {P_NSU, 'C', 20},     {P_CODAUTH, 'C', 20}, {P_AUT_DT, 'C', 10},
             {P_AUT_HR, 'C', 10},   {P_HOLD, 'C', 40},    {POS_ID, 'C', 10},    {OPERADOR, 'C', 20},
             {P_ID, 'C', 40},       {DOC_SERIE, 'C', 3},  {DESCRICAO, 'C', 60}, {COD_PSP, 'N', 5},
             {DOC_MODELO, 'C', 2},  {USUARIO, 'C', 20},   {ADQ_CNPJ, 'C', 14},  {ADQ_NOME, 'C', 40}},
            {{QStringLiteral("CODIGO"), CODIGO_LAN},
             {QStringLiteral("STATUS"), STATUS},
             {QStringLiteral("UNIQUEID"), UNIQUEID},
             {QStringLiteral("DATAREG"), QStringLiteral("DTOS(DATA_REG)")},
             {QStringLiteral("CODSTAT"), QStringLiteral("STR(CODIGO_LAN,10)+STATUS")},
             {QStringLiteral("DOCNO"), QStringLiteral("UPPER(DOC_NO)")},
             {QStringLiteral("PENDENTE"), CODIGO_LAN, QStringLiteral("STATUS == \"E\"")}}};
}

TableDefinition pixpspDefinition()
{
    using namespace pixpsp;
    return {kFileName,
            {{CODIGO_PSP, 'N', 5}, {TIPO_PSP, 'N', 2}, {CLIENT_ID, 'C', 80}, {CLIENT_IDS, 'C', 20}},
            {{QStringLiteral("CODIGO"), CODIGO_PSP}}};
}

TableDefinition pixconfDefinition()
{
    using namespace pixconf;
    // No tags, so this table gets no index.
    return {kFileName, {{CHAVE, 'C', 20}, {VALOR, 'C', 60}, {ATIVO, 'L', 1}}, {}};
}

void createCompanyTables(const QString& folder)
{
    table::createTable(folder, tefmovDefinition());
    table::createTable(folder, pixpspDefinition());
    table::createTable(folder, pixconfDefinition());
}

std::int32_t appendMovement(table::Table& t, const std::function<NewMovement(std::int32_t code)>& fill)
{
    // The new code follows whatever row last() lands on; a blank CODIGO_LAN there, or an empty
    // table, starts at 1.
    t.last();
    std::int32_t code = 1;
    if (!t.fieldByName(tefmov::CODIGO_LAN).asText().isEmpty()) {
        const std::int32_t last = t.fieldByName(tefmov::CODIGO_LAN).asInteger();
        // Adding 1 to the largest int32 would overflow, so the append is refused instead.
        if (last == std::numeric_limits<std::int32_t>::max()) {
            throw MovementError(QStringLiteral("Não há CODIGO_LAN livre após ") + QString::number(last));
        }
        code = last + 1;
    }
    // fill runs before append, so if it throws there is no new row yet to cancel.
    const NewMovement m = fill(code);
    t.append();
    try {
        t.fieldByName(tefmov::CODIGO_LAN).setInteger(code);
        t.fieldByName(tefmov::COD_PSP).setInteger(m.codPsp);
        t.fieldByName(tefmov::POS_ID).setText(m.posId);
        t.fieldByName(tefmov::VALOROP).setCurrency(m.amount);
        t.fieldByName(tefmov::DATA_REG).setDateTime(m.registered);
        t.fieldByName(tefmov::DESCRICAO).setText(m.description);
        t.fieldByName(tefmov::DOC_NO).setText(m.docNo);
        t.fieldByName(tefmov::TRAN_TIPO).setText(m.tranTipo);
        t.fieldByName(tefmov::NOPARCELAS).setText(m.noParcelas);
        t.fieldByName(tefmov::OPERADOR).setText(m.operador);
        // STATUS "G" and UNIQUEID 0 are written after the caller's fields, so a new movement
        // always starts unsent.
        writeStatus(t, MovementStatus::Generated);
        t.fieldByName(tefmov::UNIQUEID).setInteger(0);
        t.post();
    } catch (...) {
        // A half-filled row must never reach the file, which the table's next move would do.
        t.cancel();
        // A bare rethrow keeps the exception's own type for the caller.
        throw;
    }
    return code;
}

} // namespace kaorvalis::tef
