// journal_child FOLDER TAG COUNT CAP_BYTES
//     Appends COUNT events to the payment journal of FOLDER, each with its number and TAG, as
//     another workstation would; prints "done" at the end.
#include "api/Json.h"
#include "tef/PaymentJournal.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace kaorvalis;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: journal_child FOLDER TAG COUNT CAP_BYTES\n");
        return 2;
    }
    const tef::PaymentJournal journal(args[1], args[4].toLongLong());
    const int count = args[3].toInt();
    for (int i = 0; i < count; ++i) {
        api::JsonValue e = api::JsonValue::object();
        e.add(QStringLiteral("event"), api::JsonValue::string(QStringLiteral("test")));
        e.add(QStringLiteral("code"), api::JsonValue::integer(7));
        e.add(QStringLiteral("tag"), api::JsonValue::string(args[2]));
        e.add(QStringLiteral("n"), api::JsonValue::integer(i));
        // Long enough that a torn write would show.
        e.add(QStringLiteral("pad"), api::JsonValue::string(QString(300, QLatin1Char('x'))));
        journal.append(e);
    }
    std::printf("done\n");
    return 0;
}
