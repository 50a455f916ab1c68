#include "ui/TfrmOrvalis.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TfrmOrvalis w;
    w.show();
    return app.exec();
}
