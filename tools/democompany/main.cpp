// kaorvalis-demo-company movement FOLDER CLIENT_KEY POS_ID
//     Creates the company's tables when the folder has none (with the default payment provider of
//     the given platform client and POS), appends one card movement and prints its launch code.
// kaorvalis-demo-company show FOLDER CODE
//     Prints the movement's row as the ERP reads it after a launch.
// kaorvalis-demo-company verify FOLDER
//     Checks that every tag of TEFMOV holds exactly the keys of its rows; prints "ok".
#include "table/Connection.h"
#include "table/Field.h"
#include "table/Table.h"
#include "core/Seams.h"
#include "tef/ErpTables.h"
#include "table/TableError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

using namespace kaorvalis;

namespace {

// The provider code shared by the row addDefaultProvider writes and by every demo movement, so
// each movement refers to that row.
constexpr std::int32_t kDemoProvider = 1;
constexpr std::int64_t kDemoAmount = 105000; // 10.50, in ten-thousandths

// Sets the connection and the table name before calling open().
void openTable(table::Table& t, table::Connection& c, const QString& name)
{
    t.setConnection(&c);
    t.setTableName(name);
    t.open();
}

// Called only for a freshly created folder, so running the movement command again never appends a
// second provider with the same code; the client key and POS id come straight from the command
// line.
void addDefaultProvider(table::Connection& c, const QString& clientKey, const QString& posId)
{
    table::Table pixpsp;
    openTable(pixpsp, c, tef::pixpsp::kFileName);
    pixpsp.append();
    pixpsp.fieldByName(tef::pixpsp::CODIGO_PSP).setInteger(kDemoProvider);
    pixpsp.fieldByName(tef::pixpsp::TIPO_PSP).setText(u"16");
    pixpsp.fieldByName(tef::pixpsp::CLIENT_ID).setText(clientKey);
    pixpsp.fieldByName(tef::pixpsp::CLIENT_IDS).setText(posId);
    pixpsp.post();
}

int addMovement(const QString& folder, const QString& clientKey, const QString& posId)
{
    // The check must come before createCompanyTables, which would make the file exist; a folder
    // that already has TEFMOV keeps its tables and providers untouched.
    const bool fresh = !QFileInfo::exists(folder + QLatin1Char('/') + tef::tefmov::kFileName);
    QDir().mkpath(folder);
    if (fresh) {
        tef::createCompanyTables(folder);
    }
    table::Connection c;
    c.setFolder(folder);
    // The tables are created on disk before the connection opens the folder, and the provider row
    // is then written through that connection.
    c.connect();
    if (fresh) {
        addDefaultProvider(c, clientKey, posId);
    }
    table::Table tefmov;
    openTable(tefmov, c, tef::tefmov::kFileName);
    // appendMovement hands the lambda a code, and main prints the value it returns; the document
    // number is built from that code, e.g. code 42 gives "DEMO-42".
    return tef::appendMovement(tefmov, [](std::int32_t code) {
        tef::NewMovement m;
        m.codPsp = kDemoProvider;
        m.amount = kDemoAmount;
        m.registered = seams::now();
        m.description = QStringLiteral("Venda de demonstração");
        m.docNo = QStringLiteral("DEMO-%1").arg(code);
        m.tranTipo = QStringLiteral("1");
        m.noParcelas = QStringLiteral("1");
        m.operador = QStringLiteral("DEMO");
        return m;
    });
}

void showMovement(const QString& folder, std::int32_t code)
{
    table::Connection c;
    c.setFolder(folder);
    c.connect();
    table::Table tefmov;
    tefmov.setReadOnly(true);
    openTable(tefmov, c, QStringLiteral("TEFMOV.DBF"));
    // An unknown code raises a TableError before anything is printed.
    if (!tefmov.locate(QStringLiteral("CODIGO_LAN"), code)) {
        throw table::TableError(QStringLiteral("No movement %1 in %2").arg(code).arg(folder));
    }
    const char* columns[] = {"CODIGO_LAN", "STATUS",   "UNIQUEID", "USUARIO", "P_BAND",   "P_NSU",   "P_CODAUTH",
                             "P_AUT_DT",   "P_AUT_HR", "P_HOLD",   "P_ID",    "ADQ_CNPJ", "ADQ_NOME"};
    for (const char* name : columns) {
        const QString column = QString::fromLatin1(name);
        // Columns the table lacks are skipped instead of failing; each present one prints its name
        // padded to ten characters, then its text.
        if (table::Field* f = tefmov.findField(column)) {
            std::printf("%-10s %s\n", name, qPrintable(f->asText()));
        }
    }
}

void verifyMovements(const QString& folder)
{
    table::Connection c;
    c.setFolder(folder);
    c.connect();
    table::Table tefmov;
    tefmov.setReadOnly(true);
    openTable(tefmov, c, QStringLiteral("TEFMOV.DBF"));
    // "ok" is printed only when verifyIndex returns without throwing.
    tefmov.verifyIndex();
    std::printf("ok\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        // args[0] is the program name, so each command is recognised by its exact argument count;
        // "movement F K", one argument short, falls through to the usage text.
        if (args.size() == 5 && args[1] == QStringLiteral("movement")) {
            std::printf("%d\n", addMovement(args[2], args[3], args[4]));
            return 0;
        }
        if (args.size() == 3 && args[1] == QStringLiteral("verify")) {
            verifyMovements(args[2]);
            return 0;
        }
        if (args.size() == 4 && args[1] == QStringLiteral("show")) {
            bool ok = false;
            // A CODE that is not a number, such as "abc", skips the command and ends in the usage
            // message with exit status 2.
            const int code = args[3].toInt(&ok);
            if (ok) {
                showMovement(args[2], code);
                return 0;
            }
        }
    } catch (const kaorvalis::Error& e) {
        // Exit status 1 is for kaorvalis::Error raised by a command, 2 for a command line that
        // matches none of them.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(
        stderr, "usage: kaorvalis-demo-company movement FOLDER CLIENT_KEY POS_ID | show FOLDER CODE | verify FOLDER\n");
    return 2;
}
