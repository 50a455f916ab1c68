#pragma once

#include <QMainWindow>

class TfrmOrvalis : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfrmOrvalis(QWidget* parent = nullptr);
};
