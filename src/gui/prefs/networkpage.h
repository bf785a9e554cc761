#pragma once

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// The Network tab of the preferences: the proxy every connection goes
// through (none, the environment's, or one SOCKS5 or HTTP CONNECT proxy)
// and whether the synopsis asks DNS directly behind a proxy. Reads the
// settings when made; save() writes them (the dialog's OK).
class NetworkPage : public QWidget
{
    Q_OBJECT

public:
    explicit NetworkPage(QWidget *parent = nullptr);

    void save() const;

private:
    void updateEnabled();

    QButtonGroup *mode;
    QComboBox *kind;
    QLineEdit *host;
    QSpinBox *port;
    QLineEdit *user;
    QLineEdit *password;
    QCheckBox *synopsisDns;
    QLabel *environment;
};
