// Opens a modal box and, while it waits for the operator, takes the hard end.
#include "core/eFuncoes2019.h"
#include "ui/MessageBox.h"
#include "ui/TApplication.h"

#include <QTimer>

int main(int argc, char** argv)
{
    kaorvalis::ui::TApplication app(argc, argv);
    QTimer::singleShot(300, &app, [] { kaorvalis::FinalizarAplicacao(1); });
    kaorvalis::ui::MessageBox::show(QStringLiteral("Não disponivel"));
    return 3; // never reached: the hard end comes first
}
