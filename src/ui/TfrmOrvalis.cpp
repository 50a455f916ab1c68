#include "ui/TfrmOrvalis.h"

TfrmOrvalis::TfrmOrvalis(QWidget* parent) : QMainWindow(parent) {}
