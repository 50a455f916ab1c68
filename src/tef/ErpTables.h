#pragma once

#include "table/TableCreation.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

namespace kaorvalis::table {
class Table;
}

namespace kaorvalis::tef {

// The ERP's own words for its tables: file names and column names, kept in one place so that
// every reader and writer of a movement spells them the same way.

namespace tefmov {
inline const QString kFileName = QStringLiteral("TEFMOV.DBF");
inline const QString CODIGO_LAN = QStringLiteral("CODIGO_LAN");
inline const QString UNIQUEID = QStringLiteral("UNIQUEID");
inline const QString DATA_REG = QStringLiteral("DATA_REG");
inline const QString VALOROP = QStringLiteral("VALOROP");
inline const QString STATUS = QStringLiteral("STATUS");
inline const QString DOC_NO = QStringLiteral("DOC_NO");
inline const QString TRAN_TIPO = QStringLiteral("TRAN_TIPO");
inline const QString NOPARCELAS = QStringLiteral("NOPARCELAS");
inline const QString P_BAND = QStringLiteral("P_BAND");
inline const QString P_NSU = QStringLiteral("P_NSU");
inline const QString P_CODAUTH = QStringLiteral("P_CODAUTH");
inline const QString P_AUT_DT = QStringLiteral("P_AUT_DT");
inline const QString P_AUT_HR = QStringLiteral("P_AUT_HR");
inline const QString P_HOLD = QStringLiteral("P_HOLD");
inline const QString POS_ID = QStringLiteral("POS_ID");
inline const QString OPERADOR = QStringLiteral("OPERADOR");
inline const QString P_ID = QStringLiteral("P_ID");
inline const QString DOC_SERIE = QStringLiteral("DOC_SERIE");
inline const QString DESCRICAO = QStringLiteral("DESCRICAO");
inline const QString COD_PSP = QStringLiteral("COD_PSP");
inline const QString DOC_MODELO = QStringLiteral("DOC_MODELO");
inline const QString USUARIO = QStringLiteral("USUARIO");
/// Newer ERP tables only: the acquirer's company number and name.
inline const QString ADQ_CNPJ = QStringLiteral("ADQ_CNPJ");
inline const QString ADQ_NOME = QStringLiteral("ADQ_NOME");
} // namespace tefmov

namespace pixpsp {
inline const QString kFileName = QStringLiteral("PIXPSP.dbf");
inline const QString CODIGO_PSP = QStringLiteral("CODIGO_PSP");
inline const QString TIPO_PSP = QStringLiteral("TIPO_PSP");
inline const QString CLIENT_ID = QStringLiteral("CLIENT_ID");
inline const QString CLIENT_IDS = QStringLiteral("CLIENT_IDS");
} // namespace pixpsp

namespace pixconf {
inline const QString kFileName = QStringLiteral("PIXCONF.DBF");
inline const QString CHAVE = QStringLiteral("CHAVE");
inline const QString VALOR = QStringLiteral("VALOR");
inline const QString ATIVO = QStringLiteral("ATIVO");
} // namespace pixconf

/// The ERP's tables as a company folder holds them: TEFMOV.DBF with its tags CODIGO, STATUS,
/// UNIQUEID, DATAREG, CODSTAT, DOCNO and PENDENTE; PIXPSP.dbf with CODIGO; PIXCONF.DBF without
/// an index.
table::TableDefinition tefmovDefinition();
table::TableDefinition pixpspDefinition();
table::TableDefinition pixconfDefinition();

/// Creates the three tables, empty, in an existing folder.
void createCompanyTables(const QString& folder);

/// What a new movement holds besides its launch code. A new movement is always unsent: STATUS
/// "G" and UNIQUEID 0.
struct NewMovement
{
    std::int32_t codPsp = 0;
    QString posId;
    std::int64_t amount = 0; ///< VALOROP in ten-thousandths
    QDateTime registered;
    QString description;
    QString docNo;
    QString tranTipo;
    QString noParcelas;
    QString operador;
};

/// Appends a movement after the last row's launch code (1 in an empty table, or when the last
/// row has none) and answers its code. The movement is made by `fill` from that code. Raises
/// MovementError when the last code leaves no room; a filling or writing failure cancels the
/// new row, so a half-filled movement never reaches the file.
std::int32_t appendMovement(table::Table& tefmov, const std::function<NewMovement(std::int32_t code)>& fill);

} // namespace kaorvalis::tef
