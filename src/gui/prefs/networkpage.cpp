/*
 * Builds the Network preferences page: a button group whose ids are the stored proxy-mode values,
 * a form for one manual proxy, a line showing the proxy the environment gives right now, and the
 * DNS-behind-proxy check box. The constructor fills every widget from the settings and wires the
 * mode buttons to updateEnabled(), which enables the form for the manual mode alone. save() writes
 * the widgets back; editing the page stores nothing by itself.
 */
#include "networkpage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/settings.h"
#include "net/proxy.h"

// Every child widget is created with this page as parent, so Qt deletes them with the page.
NetworkPage::NetworkPage(QWidget *parent)
    : QWidget(parent)
    , mode(new QButtonGroup(this))
    , kind(new QComboBox(this))
    , host(new QLineEdit(this))
    , port(new QSpinBox(this))
    , user(new QLineEdit(this))
    , password(new QLineEdit(this))
    , synopsisDns(new QCheckBox(tr("Ask DNS for the synopsis directly while a proxy is in use"), this))
    , environment(new QLabel(this))
{
    setObjectName(QStringLiteral("networkPage"));
    auto *layout = new QVBoxLayout(this);
    auto *none = new QRadioButton(tr("No proxy"), this);
    auto *fromEnvironment = new QRadioButton(tr("Proxy from the environment (ALL_PROXY, https_proxy, http_proxy, "
                                                "no_proxy)"),
                                             this);
    auto *manual = new QRadioButton(tr("This proxy:"), this);
    none->setObjectName(QStringLiteral("proxyNone"));
    fromEnvironment->setObjectName(QStringLiteral("proxyEnvironment"));
    manual->setObjectName(QStringLiteral("proxyManual"));
    // The button ids are the stored proxyMode values, so checkedId() and button(id) convert
    // directly between the setting and the checked radio button.
    mode->addButton(none, Settings::ProxyNone);
    mode->addButton(fromEnvironment, Settings::ProxyEnvironment);
    mode->addButton(manual, Settings::ProxyManual);
    layout->addWidget(none);
    layout->addWidget(fromEnvironment);
    environment->setObjectName(QStringLiteral("proxyEnvironmentNow"));
    environment->setWordWrap(true);
    environment->setTextFormat(Qt::PlainText);
    // The 20-pixel indent, like the form's 20-pixel left margin below, lines this text up under
    // its radio button.
    environment->setIndent(20);
    layout->addWidget(environment);
    layout->addWidget(manual);

    auto *form = new QFormLayout;
    form->setContentsMargins(20, 0, 0, 0);
    kind->setObjectName(QStringLiteral("proxyKind"));
    // The constructor restores kind by index and save() stores currentIndex(); neither reads the
    // item data, so the row order alone decides which stored value means which kind.
    kind->addItem(tr("SOCKS5 (names resolved by the proxy)"), Settings::ProxySocks5);
    kind->addItem(tr("HTTP CONNECT"), Settings::ProxyHttp);
    host->setObjectName(QStringLiteral("proxyHost"));
    port->setObjectName(QStringLiteral("proxyPort"));
    // The range comes from the setting's key; QSpinBox clamps a stored port outside it to the
    // nearest bound when the value is set below.
    port->setRange(Settings::Keys::proxyPort.minimum, Settings::Keys::proxyPort.maximum);
    user->setObjectName(QStringLiteral("proxyUser"));
    password->setObjectName(QStringLiteral("proxyPassword"));
    // Password echo only hides the characters on screen; save() stores the text exactly as typed.
    password->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Kind:"), kind);
    form->addRow(tr("Host:"), host);
    form->addRow(tr("Port:"), port);
    form->addRow(tr("User (optional):"), user);
    form->addRow(tr("Password (optional):"), password);
    layout->addLayout(form);
    auto *where = new QLabel(tr("The password is kept in the settings file, which is then readable by you alone."),
                             this);
    where->setWordWrap(true);
    layout->addWidget(where);
    synopsisDns->setObjectName(QStringLiteral("synopsisDnsBehindProxy"));
    synopsisDns->setToolTip(tr("DNS cannot go through a SOCKS or HTTP proxy. Off: no synopsis while a proxy is in "
                               "use, so no look-up leaves this computer directly."));
    layout->addWidget(synopsisDns);
    layout->addStretch(1);

    // The environment is read once, when the page is made, for an https request to a fixed host
    // name; the label does not follow later changes to the environment.
    const QString now = [] {
        const net::Proxy p = net::proxyFromEnvironment(QStringLiteral("https"), QStringLiteral("rdap.example"));
        return p.isSet() ? tr("Now: %1").arg(p.displayUrl()) : tr("Now: none set");
    }();
    environment->setText(now);

    // A stored mode that matches no button id gives null here, so no radio button is checked;
    // checkedId() is then -1, which keeps the manual form disabled and makes save() store
    // ProxyEnvironment.
    if (QAbstractButton *b = mode->button(Settings::value(Settings::Keys::proxyMode)))
        b->setChecked(true);
    kind->setCurrentIndex(Settings::value(Settings::Keys::proxyKind));
    host->setText(Settings::value(Settings::Keys::proxyHost));
    port->setValue(Settings::value(Settings::Keys::proxyPort));
    user->setText(Settings::value(Settings::Keys::proxyUser));
    password->setText(Settings::value(Settings::Keys::proxyPassword));
    synopsisDns->setChecked(Settings::value(Settings::Keys::synopsisDnsBehindProxy));
    // idClicked fires on user clicks, not on the setChecked() above, so updateEnabled() is also
    // called once by hand to set the starting state.
    connect(mode, &QButtonGroup::idClicked, this, &NetworkPage::updateEnabled);
    updateEnabled();
}

void NetworkPage::updateEnabled()
{
    // With no button checked (id -1) the form is disabled, as for None and Environment.
    const bool manual = mode->checkedId() == Settings::ProxyManual;
    for (QWidget *w : {static_cast<QWidget *>(kind), static_cast<QWidget *>(host), static_cast<QWidget *>(port),
                       static_cast<QWidget *>(user), static_cast<QWidget *>(password)})
        w->setEnabled(manual);
}

void NetworkPage::save() const
{
    // An unchecked group (-1) is stored as ProxyEnvironment, never as -1.
    Settings::setValue(Settings::Keys::proxyMode, mode->checkedId() < 0 ? Settings::ProxyEnvironment : mode->checkedId());
    Settings::setValue(Settings::Keys::proxyKind, kind->currentIndex());
    // Only the host is trimmed; user and password keep any spaces.
    Settings::setValue(Settings::Keys::proxyHost, host->text().trimmed());
    Settings::setValue(Settings::Keys::proxyPort, port->value());
    Settings::setValue(Settings::Keys::proxyUser, user->text());
    Settings::setValue(Settings::Keys::proxyPassword, password->text());
    Settings::setValue(Settings::Keys::synopsisDnsBehindProxy, synopsisDns->isChecked());
}
