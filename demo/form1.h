#pragma once

#include <QWidget>

// The demo window. (placeholder until the window lands)
class Form1 : public QWidget
{
    Q_OBJECT
public:
    explicit Form1(QWidget *parent = nullptr);
};
