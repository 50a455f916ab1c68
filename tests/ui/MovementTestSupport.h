#pragma once

#include "MovementRows.h"
#include "TefTestSupport.h"
#include "TestServer.h"
#include "UiTestSupport.h"

#include "api/TDTOrvalis.h"
#include "core/Error.h"
#include "core/Seams.h"
#include "table/Connection.h"
#include "table/Table.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <ostream>

/// Failures show the texts, not their bytes.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kaorvalis::ui::uitest {

using tef::testing::PaymentAnswer;

/// The interactive window on a company folder made from an ERP-shaped fixture set, talking to an
/// in-process platform. Records every wait text (and whether the button bar took clicks then),
/// every pause and every message box.
class MovementWindow : public ::testing::Test
{
protected:
    void TearDown() override
    {
        w.reset();
        kaorvalis::seams::setSleepHandler({});
        for (QProcess* p : m_children) {
            p->kill();
            p->waitForFinished(10000);
            delete p;
        }
    }

    /// Makes the company folder; prepare() may change its files before start().
    void prepare(const QString& set) { folder = tef::testing::prepareCompany(dir, set); }

    void start(int launchCode, const QString& option = QStringLiteral("11"))
    {
        launchWith({folder, option, QStringLiteral("SA-000"), QStringLiteral("CAIXA9"), QString::number(launchCode),
                    QStringLiteral("1")});
        w = std::make_unique<TfrmOrvalis>(uitest::launched());
        uitest::child<api::TDTOrvalis>(*w, "DTOrvalis1")->setBaseURL(server.baseUrl());
        QObject::connect(w.get(), &TfrmOrvalis::waitTextShown, w.get(), [this](const QString& text) {
            waitTexts.append(text);
            barTookClicks.push_back(uitest::child<QWidget>(*w, "Panel1")->isEnabled() ||
                                    uitest::child<QTableView>(*w, "DBGrid1")->isEnabled());
            const TfrmeAguarde* dialog = TfrmeAguarde::instance();
            dialogTookKeys.push_back(dialog && dialog->isEnabled());
        });
        kaorvalis::seams::setSleepHandler([this](int ms) { sleeps.push_back(ms); });
    }

    void open(const QString& set, int launchCode, const QString& option = QStringLiteral("11"))
    {
        prepare(set);
        start(launchCode, option);
    }

    void answerCreation(const PaymentAnswer& a) { answer("/api/pagamentos", 200, tef::testing::paymentJson(a)); }
    void answerDetail(const PaymentAnswer& a)
    {
        answer("/api/pagamentos/by-uniqueid/" + std::to_string(a.id), 200, tef::testing::paymentJson(a));
    }
    void answer(const std::string& path, int status, std::string body)
    {
        server.route(path, [status, body](const httplib::Request&, httplib::Response& r) {
            r.status = status;
            r.set_content(body, "application/json");
        });
    }
    void failWith500(const std::string& path) { answer(path, 500, "{}"); }

    QString tefmovPath() const { return folder + QStringLiteral("/TEFMOV.DBF"); }

    /// The row of a launch code as the engine reads it through a handle of its own.
    QMap<QString, QString> engineRow(int launchCode, const QStringList& columns) const
    {
        return engineRowOf(folder, launchCode, columns);
    }

    /// Asserts the row through the engine and through dbfread.
    void expectRow(int launchCode, const QMap<QString, QString>& expected) const
    {
        expectRowOf(folder, launchCode, expected);
    }

    /// Every tag of TEFMOV's structural index agrees with the rows, read by a table of its own.
    void expectIndexTrue() const
    {
        table::Connection connection;
        connection.setFolder(folder);
        table::Table t;
        t.setConnection(&connection);
        t.setTableName(QStringLiteral("TEFMOV.DBF"));
        t.open();
        ASSERT_TRUE(t.hasStructuralIndex());
        try {
            t.verifyIndex();
        } catch (const kaorvalis::Error& e) {
            ADD_FAILURE() << qPrintable(e.message());
        }
    }

    /// True when the window does not hold the row's lock.
    bool rowLockIsFree(int launchCode) const { return movementRowLockIsFree(folder, launchCode); }

    /// Another program holding a record's lock until the test ends.
    void holdRecordInAnotherProcess(int recordNumber)
    {
        auto* p = new QProcess;
        m_children.push_back(p);
        p->start(QStringLiteral(TABLE_CHILD),
                 {QStringLiteral("hold"), folder, QStringLiteral("TEFMOV.DBF"), QString::number(recordNumber)});
        ASSERT_TRUE(p->waitForReadyRead(10000)) << p->readAllStandardError().toStdString();
        ASSERT_EQ(p->readLine().trimmed(), QByteArray("locked"));
    }

    /// Another program marking a file of the company folder with a whole-file flock, exclusive or
    /// shared, as the ERP's engine marks its use of a table, until the test ends.
    void markInAnotherProcess(const QString& file, bool exclusive)
    {
        auto* p = new QProcess;
        m_children.push_back(p);
        p->start(QStringLiteral(TABLE_CHILD),
                 {QStringLiteral("flock"), folder, file, exclusive ? QStringLiteral("ex") : QStringLiteral("sh")});
        ASSERT_TRUE(p->waitForReadyRead(10000)) << p->readAllStandardError().toStdString();
        ASSERT_EQ(p->readLine().trimmed(), QByteArray("flocked"));
    }

    std::vector<std::string> targets() const
    {
        std::vector<std::string> t;
        for (const auto& r : server.requests()) {
            t.push_back(r.method + " " + r.target);
        }
        return t;
    }

    QTemporaryDir dir;
    QString folder;
    Seams seams;
    api::testing::TestServer server;
    std::unique_ptr<TfrmOrvalis> w;
    QStringList waitTexts;
    std::vector<bool> barTookClicks;
    std::vector<bool> dialogTookKeys; ///< false also when there was no wait dialog yet
    std::vector<int> sleeps;

private:
    std::vector<QProcess*> m_children;
};

} // namespace kaorvalis::ui::uitest
