#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace kaorvalis::tef::testing {

/// The folder of the fixture sets, tests/data/fixtures.
QString fixturesDir();

/// A company folder the engine may write, made from a fixture set (erp, erp_fox, ...) inside dir:
/// every table with its structural index, as the ERP keeps them.
QString prepareCompany(const QTemporaryDir& dir, const QString& set);

/// Takes a table's structural index away (the .CDX file and the header's flag), for a table the
/// ERP keeps without one.
void dropStructuralIndex(const QString& tablePath);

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
