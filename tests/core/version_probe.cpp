/*
 * Prints the running executable's own version between brackets, for the version tests.
 */
#include "core/eFuncoes2019.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("[%s]\n", qPrintable(kaorvalis::VersaoExe()));
    return 0;
}
