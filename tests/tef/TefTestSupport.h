#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace kaorvalis::tef::testing {

/// The folder of the shared fixture sets.
QString fixturesDir();

/// A company folder the engine may write, made from a fixture set (erp, erp_fox, ...) inside dir.
/// The engine still refuses to write a table with a structural index, and index maintenance is
/// on its way: until it lands, TEFMOV.CDX is left out and TEFMOV.DBF's "has structural index"
/// flag (header byte 28) is cleared. This is the one place that changes when it lands.
QString prepareCompany(const QTemporaryDir& dir, const QString& set);

/// Renames a column in a table's field descriptors (same length), to make a table that lacks it.
void renameColumn(const QString& tablePath, const QByteArray& from, const QByteArray& to);

/// Marks every record after the first `count` live ones deleted.
void keepLiveRows(const QString& tablePath, int count);

/// Runs /usr/bin/python3 with a script; answers standard output, fails the test on an error.
QByteArray runPython(const QString& script, const QStringList& arguments = {});

/// The live rows of a table as dbfread reads them, by CODIGO_LAN: column name -> value text
/// (numbers as Python prints them, texts without trailing blanks).
using ReaderRows = QMap<int, QMap<QString, QString>>;
ReaderRows readWithDbfread(const QString& tablePath);

/// A payment answer as the platform sends it.
struct PaymentAnswer
{
    int id = 4711;
    int status = 1;
    std::string message = "Aguardando pagamento";
    std::string createdAt = "2025-08-05 14:29:00";
    int posId = 106;
    std::string amount = "10";
    std::string orderId = "NFC-004501";
    std::string description = "Venda balc\\u00e3o";
    std::string idPayment;
    std::string holder;
    std::string brand;
    std::string nsu;
    std::string authorizationCode;
    std::string authorizationDateTime;
    std::string acquirerBank;
    std::string acquirerCnpj;
};
std::string paymentJson(const PaymentAnswer& answer);

/// An authorised payment with every authorization field filled.
PaymentAnswer authorisedPayment(int id);

} // namespace kaorvalis::tef::testing
