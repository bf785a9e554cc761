#include "qwhoisrequestform.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>
#include <QPushButton>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBrowser>
#include <QTableWidget>
#include <QTextDocument>

#include "config/serversettings.h"
#include "core/hostport.h"
#include "core/settings.h"
#include "engine/querycheck.h"
#include "gui/app/displaystyles.h"
#include "gui/app/theme.h"
#include "gui/form/findbar.h"
#include "gui/form/rawtextview.h"
#include "gui/form/servertextvalidator.h"
#include "gui/form/summarytab.h"
#include "synopsis/synopsistypes.h"

QString QWhoisRequestForm::smartServerText()
{
    return QStringLiteral("Smart (Automatic)");
}

QString QWhoisRequestForm::goText()
{
    return tr("Go");
}

QString QWhoisRequestForm::stopText()
{
    return tr("Stop");
}

QWhoisRequestForm::QWhoisRequestForm(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    // Before the request thread reads its log colours.
    Theme::apply();
    ui.setupUi(this);
    ui.serverCombo->setItemText(0, smartServerText());
    summaryTab = new SummaryTab(ui.tabWidget);
    ui.tabWidget->insertTab(SummaryTabIndex, summaryTab, tr("Summary"));
    ui.tabWidget->setCurrentIndex(0);
    connect(ui.tabWidget, &QTabWidget::currentChanged, this, [this] {
        if (!settingTab)
            tabChosenByUser = true;
    });
    // An address query's origin AS, from the synopsis' routing answer.
    connect(ui.synopsisGenerator, &TlwSynopsisWidget::originAsFound, summaryTab, &SummaryTab::setRoutingOriginAs);
    connect(summaryTab, &SummaryTab::factsArrived, this, [this] {
        if (Settings::value(Settings::Keys::tabAfterQuery) == Settings::TabAutomatic && !tabChosenByUser)
            setTabByForm(SummaryTabIndex);
    });
    // The query box takes the free width; the server box is as wide as a
    // usual server name, whatever the longest one in the list (it was as
    // wide as that one, leaving the query box a few letters).
    ui.queryCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui.queryCombo->setMinimumContentsLength(8);
    ui.serverCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui.serverCombo->setMinimumContentsLength(13);
    ui.serverCombo->setMaximumWidth(ui.serverCombo->minimumSizeHint().width() * 3 / 2);
    ui.hboxLayout->setStretchFactor(ui.queryCombo, 4);
    ui.hboxLayout->setStretchFactor(ui.serverCombo, 1);
    // Go as wide as its longer word, not the style's 80 px of a dialog
    // button, and as wide as Stop so that the boxes do not move.
    const QFontMetrics goMetrics = ui.pb_Go->fontMetrics();
    const int goWidth = qMax(goMetrics.horizontalAdvance(goText()), goMetrics.horizontalAdvance(stopText()))
                        + 2 * goMetrics.horizontalAdvance(QLatin1Char('M')) + 12;
    ui.pb_Go->setMinimumWidth(goWidth);
    // A default button looks focused in most styles, and here Enter in the
    // boxes starts the request anyway: the outline is left to the focus.
    ui.pb_Go->setDefault(false);
    ui.pb_Go->setMaximumWidth(goWidth);
    // The find bar goes under the tabs, above the log.
    auto *tabsPane = new QWidget;
    auto *tabsLayout = new QVBoxLayout(tabsPane);
    tabsLayout->setContentsMargins(0, 0, 0, 0);
    tabsLayout->setSpacing(0);
    tabsLayout->addWidget(ui.tabWidget);
    finder = new FindBar(tabsPane);
    tabsLayout->addWidget(finder);
    ui.splitter->insertWidget(0, tabsPane);
    // A small log minimum keeps that share in a window on a small screen.
    ui.splitter->setStretchFactor(0, 3);
    ui.splitter->setStretchFactor(1, 1);
    ui.logTextBrowser->setMinimumHeight(3 * fontMetrics().lineSpacing());
    ui.splitter->setSizes({300, 100});
    ui.answerTextBrowser->setOpenExternalLinks(true);
    // Most answers are longer than the pane: a scroll bar that appears with
    // them would narrow the page and make Qt lay the whole answer out again.
    ui.answerTextBrowser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui.rawTextBrowser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui.rawTextBrowser->setWrapChars(RawShownLineChars);
    ui.goReasonLabel->hide();
    refreshButton = new QPushButton(tr("Refresh"), this);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    refreshButton->setToolTip(tr("The answers came from the cache: ask the servers again"));
    refreshButton->setAccessibleName(tr("Refresh: ask the servers again"));
    refreshButton->setMaximumWidth(ui.pb_Go->maximumWidth() * 2);
    ui.hboxLayout->addWidget(refreshButton);
    refreshButton->hide();
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        if (!isBusy() && !lastQuery.isEmpty())
            startRequest(lastHost, lastPort, lastQuery, true);
    });
    renderTimer.setInterval(0);
    connect(&renderTimer, &QTimer::timeout, this, &QWhoisRequestForm::renderStep);

    thread = WorkerOwner<whoisThread>(new whoisThread, this);
    connectRequestThread();
    updateColorConfig();
    applyTheme();

    // The list is the shared history; Go adds to it, not the box itself.
    ui.queryCombo->setInsertPolicy(QComboBox::NoInsert);
    refreshHistory();
    ui.queryCombo->installEventFilter(this);
    connect(Settings::Notifier::instance(), &Settings::Notifier::changed, this, [this](const QString &key) {
        if (key == QLatin1String(Settings::Keys::queryHistory.name))
            refreshHistory();
    });

    const qreal size = fontPointSize(font(), *this);
    applyHeaderFontSize(size);
    applyBrowserFontSize(size);
    headerFontApplied = false;
    browserFontApplied = false;

    ui.serverCombo->addItems(offeredServers(false));
    ui.serverCombo->setValidator(new ServerTextValidator({smartServerText()}, ui.serverCombo));

    // Enter starts a request; it never stops one (Escape and the button do).
    connect(ui.queryCombo->lineEdit(), &QLineEdit::returnPressed, this, &QWhoisRequestForm::startFromBox);
    connect(ui.serverCombo->lineEdit(), &QLineEdit::returnPressed, this, &QWhoisRequestForm::startFromBox);
    connect(ui.serverCombo, &QComboBox::currentTextChanged, this, &QWhoisRequestForm::updateGoState);
    ui.synopsisGenerator->installEventFilter(this);
    setUpKeys();

    connect(ui.synopsisGenerator, &TlwSynopsisWidget::lookupEnded, this, [this] {
        if (!synopsisLookup)
            return;
        synopsisLookup = false;
        const quint64 now = ui.synopsisGenerator->currentGeneration();
        synopsisRunning = now != synopsisGeneration;
        synopsisGeneration = now;
        updateGoState();
    });
    // What the synopsis has to say of the query goes into the log too.
    connect(ui.synopsisGenerator, &TlwSynopsisWidget::lookupMessage, this, [this](const QString &text) {
        whoisMessage(logLineHtml(LogEvent(LogEvent::Note).withDetail(text), logStyles));
    });
    // A servers list that could not be used is named in the log at once.
    thread->announceListNotes();

    connect(qApp, &QApplication::focusChanged, this, &QWhoisRequestForm::internalFocusChangedHandler);

    connectServerInsertion(true);
    connect(&hub, &QGlobalWhoisSignalProvider::serversListChanged, this, &QWhoisRequestForm::serversListChangedHandler);
    connect(&hub, &QGlobalWhoisSignalProvider::fallbackExclusiveChanged, this, &QWhoisRequestForm::fallbackExclusiveChanged);
    connect(&hub, &QGlobalWhoisSignalProvider::fallbackHostChanged, this, &QWhoisRequestForm::fallbackHostChanged);
    connect(&hub, &QGlobalWhoisSignalProvider::colorsWasChanged, this, &QWhoisRequestForm::updateColorConfig);
    connect(&hub, &QGlobalWhoisSignalProvider::colorsWasChanged, this, &QWhoisRequestForm::applyTheme);
    applyFallbackExclusive();
    updateGoState();
}

QStringList QWhoisRequestForm::offeredServers(bool reload)
{
    QStringList list;
    thread->fillServersList(list, reload);
    // The preferred servers are offered also when the servers list is
    // missing or broken, so the box is never left with nothing to choose.
    ServerSettings::putPreferredFirst(list, true);
    return list;
}

void QWhoisRequestForm::connectServerInsertion(bool on)
{
    if (on)
        connect(ui.serverCombo->model(), &QAbstractItemModel::rowsInserted, this, &QWhoisRequestForm::newServerInserted);
    else
        disconnect(ui.serverCombo->model(), &QAbstractItemModel::rowsInserted, this, &QWhoisRequestForm::newServerInserted);
}

void QWhoisRequestForm::ask(const QString &query)
{
    if (requestRunning)
        return;
    if (!thread->isFallbackExclusive())
        selectServer(smartServerText());
    ui.queryCombo->setEditText(query);
    on_pb_Go_clicked();
}

void QWhoisRequestForm::selectServer(const QString &text)
{
    const int index = ui.serverCombo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ui.serverCombo->setCurrentIndex(index);
    // A server the list does not offer (a typed one, an unlisted fallback)
    // stays as text rather than leaving the box blank.
    if (index < 0)
        ui.serverCombo->setEditText(text);
}

// Exclusive mode fixes the box on the fallback server as stored, listed or
// not; without a fallback server the box stays empty and Go says why.
void QWhoisRequestForm::applyFallbackExclusive()
{
    if (thread->isFallbackExclusive()) {
        selectServer(thread->fallbackHostPort());
        ui.serverCombo->setEnabled(false);
    } else {
        ui.serverCombo->setEnabled(true);
    }
    updateGoState();
}

QWhoisRequestForm::~QWhoisRequestForm()
{
    // Focus moves while the base class deletes the children; this object is
    // no longer a form by then.
    disconnect(qApp, &QApplication::focusChanged, this, &QWhoisRequestForm::internalFocusChangedHandler);
}

// Reports of a thread that was let go may still be queued: each connection
// knows its thread's number and drops them.
void QWhoisRequestForm::connectRequestThread()
{
    const quint64 generation = ++threadGeneration;
    whoisThread *t = thread.get();
    connect(t, &whoisThread::requestFinished, this, [this, generation] {
        if (generation == threadGeneration)
            whoisFinished();
    });
    connect(t, &whoisThread::logEvent, this, [this, generation](const LogEvent &e) {
        if (generation == threadGeneration)
            whoisLog(e);
    });
    connect(t, &whoisThread::answer, this, [this, generation](const AnswerEvent &e) {
        if (generation == threadGeneration)
            whoisAnswer(e);
    });
    connect(t, &whoisThread::ended, this, [this, generation](const RequestEnd &e) {
        if (generation == threadGeneration)
            whoisEnded(e);
    });
}

void QWhoisRequestForm::startFromBox()
{
    if (!isBusy() && ui.pb_Go->isEnabled())
        ui.pb_Go->click();
}

// The request thread cannot be stopped and reused: it is let go (stopped,
// disconnected, retired without waiting) and a fresh one takes its place.
// The synopsis worker drops its run and stays.
void QWhoisRequestForm::stopWork()
{
    if (!isBusy())
        return;
    const bool request = requestRunning;
    if (requestRunning) {
        thread.reset(new whoisThread);
        connectRequestThread();
        requestRunning = false;
    }
    if (synopsisRunning) {
        synopsisRunning = false;
        synopsisLookup = false;
        ui.synopsisGenerator->stopSynopsis();
    }
    whoisMessage(logLineHtml(LogEvent(LogEvent::Note).withDetail(tr("Stopped by the user.")), logStyles));
    if (request) {
        RequestEnd end;
        end.outcome = RequestEnd::Stopped;
        whoisEnded(end);
    }
    updateGoState();
}

// The synopsis widget's own events tell when the run this form started has
// ended: its result, or a message in its place.
bool QWhoisRequestForm::watchSynopsis(QEvent *event)
{
    if (!synopsisRunning)
        return false;
    quint64 ofRun = 0;
    if (event->type() == SynopsisReadyEvent::EventType)
        ofRun = static_cast<SynopsisReadyEvent *>(event)->result.generation;
    else if (event->type() == SynopsisMessageEvent::EventType)
        ofRun = static_cast<SynopsisMessageEvent *>(event)->generation;
    else
        return false;
    if (ofRun != synopsisGeneration)
        return false;
    synopsisRunning = false;
    updateGoState();
    return true;
}

void QWhoisRequestForm::setUpKeys()
{
    // Names a screen reader says for each control.
    ui.queryCombo->setAccessibleName(tr("Query: domain, address, AS number or handle"));
    ui.queryCombo->lineEdit()->setAccessibleName(ui.queryCombo->accessibleName());
    ui.serverCombo->setAccessibleName(tr("Server to ask"));
    ui.serverCombo->lineEdit()->setAccessibleName(ui.serverCombo->accessibleName());
    ui.tabWidget->setAccessibleName(tr("Answer tabs"));
    ui.answerTextBrowser->setAccessibleName(tr("WhoIs answer"));
    ui.rawTextBrowser->setAccessibleName(tr("Raw answer"));
    ui.synopsisGenerator->setAccessibleName(tr("Synopsis"));
    for (QWidget *part : ui.synopsisGenerator->findChildren<QWidget *>()) {
        if (part->focusPolicy() != Qt::NoFocus && part->accessibleName().isEmpty())
            part->setAccessibleName(tr("Synopsis"));
    }
    ui.logTextBrowser->setAccessibleName(tr("Log"));
    ui.labelWhoIs->setBuddy(ui.queryCombo);
    ui.label->setBuddy(ui.serverCombo);

    // Escape closes the find bar when it is in use, else stops.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (finder->isVisible() && (finder->isAncestorOf(QApplication::focusWidget()) || !isBusy()))
            finder->close();
        else
            stopWork();
    });
    auto *query = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    query->setContext(Qt::WindowShortcut);
    connect(query, &QShortcut::activated, this, &QWhoisRequestForm::focusQueryBox);
    const QList<QPair<QList<QKeySequence>, int>> tabKeys = {
        {{QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1},
        {{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
          QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
         -1},
    };
    for (const auto &[keys, step] : tabKeys) {
        for (const QKeySequence &key : keys) {
            auto *s = new QShortcut(key, this);
            s->setContext(Qt::WindowShortcut);
            connect(s, &QShortcut::activated, this, [this, step = step] { switchTab(step); });
        }
    }
    connect(ui.tabWidget, &QTabWidget::currentChanged, this, [this] {
        if (finder->isVisible())
            finder->setTarget(findTarget());
    });
}

void QWhoisRequestForm::focusQueryBox()
{
    ui.queryCombo->setFocus(Qt::ShortcutFocusReason);
    ui.queryCombo->lineEdit()->selectAll();
}

void QWhoisRequestForm::switchTab(int step)
{
    const int count = ui.tabWidget->count();
    if (count == 0)
        return;
    ui.tabWidget->setCurrentIndex(((ui.tabWidget->currentIndex() + step) % count + count) % count);
}

// What the current tab shows to search: the answer, the raw text, the
// synopsis once there is one, the summary table.
QWidget *QWhoisRequestForm::findTarget() const
{
    switch (ui.tabWidget->currentIndex()) {
    case WhoisTab:
        return ui.answerTextBrowser;
    case RawTab:
        return ui.rawTextBrowser;
    case SynopsisTab: {
        auto *view = ui.synopsisGenerator->findChild<QTextEdit *>();
        return view && view->isVisibleTo(ui.synopsisGenerator) ? view : nullptr;
    }
    case SummaryTabIndex:
        return summaryTab->table();
    default:
        return nullptr;
    }
}

void QWhoisRequestForm::showFindBar()
{
    finder->setTarget(findTarget());
    finder->open();
}

void QWhoisRequestForm::findNext()
{
    if (!finder->isVisible() || finder->field()->text().isEmpty()) {
        showFindBar();
        return;
    }
    finder->setTarget(findTarget());
    finder->findNext();
}

void QWhoisRequestForm::findPrevious()
{
    if (!finder->isVisible() || finder->field()->text().isEmpty()) {
        showFindBar();
        return;
    }
    finder->setTarget(findTarget());
    finder->findPrevious();
}

void QWhoisRequestForm::on_queryCombo_editTextChanged(const QString &)
{
    updateGoState();
}

void QWhoisRequestForm::updateGoState()
{
    const bool noQuery = ui.queryCombo->currentText().isEmpty();
    const QString serverText = ui.serverCombo->currentText();
    const bool noServer = serverText.isEmpty();
    const QString serverProblem =
        noServer || serverText == smartServerText() ? QString() : ServerTextValidator::problem(serverText);
    // Read as the request will read it: cheap, no network.
    const QueryCheck queryCheck = noQuery ? QueryCheck() : QueryCheck::of(ui.queryCombo->currentText());
    const bool busy = isBusy();
    ui.pb_Go->setText(busy ? stopText() : goText());
    ui.pb_Go->setAccessibleName(busy ? tr("Stop the request") : tr("Go: start the request"));
    ui.pb_Go->setEnabled(busy || (!noQuery && !noServer && serverProblem.isEmpty() && queryCheck.ok()));

    // Why Go cannot be used: as its tool tip always, and beside the boxes
    // when the reason is not plain to see (an empty or fixed server box).
    QString reason;
    QString shownReason;
    if (busy) {
        reason = tr("Stops the request and the synopsis (Escape).");
    } else if (noServer) {
        if (!ui.serverCombo->isEnabled()) {
            reason = tr("Fallback-exclusive mode is on, but no fallback server is set: choose one in Preferences > "
                        "WhoIs Servers, or turn the mode off.");
        } else {
            reason = tr("Choose a server to ask, or %1.").arg(smartServerText());
        }
        shownReason = reason;
    } else if (!serverProblem.isEmpty()) {
        reason = serverProblem;
        shownReason = reason;
    } else if (noQuery) {
        reason = tr("Type a domain, address, AS number or handle to look up.");
    } else if (!queryCheck.ok()) {
        reason = tr("Cannot look this up: %1.").arg(queryCheck.reason);
        shownReason = reason;
    }
    ui.pb_Go->setToolTip(reason);
    ui.goReasonLabel->setText(shownReason);
    ui.goReasonLabel->setVisible(!shownReason.isEmpty());
}

void QWhoisRequestForm::on_pb_Go_clicked()
{
    if (isBusy()) {
        stopWork();
        return;
    }
    const QString server = ui.serverCombo->currentText();
    const bool smart = server == smartServerText();
    // Go is enabled only for text that reads; the box may change in between.
    const HostPort target = smart ? HostPort() : HostPort::read(server);
    if (!target.isValid())
        return;
    const QString query = ui.queryCombo->currentText();
    if (!QueryCheck::of(query).ok())
        return;
    if (smart)
        startRequest(QString(), whoisThread::NoPort, query, false);
    else
        startRequest(target.host, target.port, query, false);
}

void QWhoisRequestForm::startRequest(const QString &host, quint16 port, const QString &query, bool refresh)
{
    resetAnswerTabs();
    requestQuery = query;
    requestTime = QDateTime::currentDateTime();
    summaryTab->start(query);
    showTabAfterQuery();
    rememberQuery(query);
    Q_EMIT queryStarted(query);

    requestRunning = true;
    updateGoState();
    refreshButton->hide();
    lastHost = host;
    lastPort = port;
    lastQuery = query;
    thread->request(host, port, query, refresh);
    const quint64 before = ui.synopsisGenerator->currentGeneration();
    ui.synopsisGenerator->requestSynopsis(query);
    // A query the synopsis has nothing for starts no run.
    synopsisGeneration = ui.synopsisGenerator->currentGeneration();
    // An e-mail or service address first runs its DNS look-ups: the run
    // starts (or a message ends it) when they end.
    synopsisLookup = ui.synopsisGenerator->lookupRunning();
    synopsisRunning = synopsisGeneration != before || synopsisLookup;
    updateGoState();
}

QString QWhoisRequestForm::cacheNote(const AnswerEvent &event)
{
    if (!event.fromCache)
        return QString();
    const qint64 minutes = qMax<qint64>(0, event.storedAt.secsTo(QDateTime::currentDateTimeUtc())) / 60;
    if (minutes == 0)
        return tr(" (from the cache, less than a minute old)");
    return minutes == 1 ? tr(" (from the cache, 1 minute old)") : tr(" (from the cache, %1 minutes old)").arg(minutes);
}

// The tab a query opens on: the setting's, or for the automatic choice
// WhoIs until the record has its first fact, then Summary (unless the user
// picked a tab meanwhile).
void QWhoisRequestForm::showTabAfterQuery()
{
    tabChosenByUser = false;
    switch (Settings::value(Settings::Keys::tabAfterQuery)) {
    case Settings::TabSummary:
        setTabByForm(SummaryTabIndex);
        break;
    case Settings::TabLastUsed:
        break;
    default:
        setTabByForm(WhoisTab);
        break;
    }
}

void QWhoisRequestForm::setTabByForm(int index)
{
    settingTab = true;
    ui.tabWidget->setCurrentIndex(index);
    settingTab = false;
}

QStringList QWhoisRequestForm::queryHistory() const
{
    QStringList list;
    for (int i = 0; i < ui.queryCombo->count(); ++i)
        list << ui.queryCombo->itemText(i);
    return list;
}

void QWhoisRequestForm::rememberQuery(const QString &query)
{
    if (query.trimmed().isEmpty())
        return;
    const bool stored = Settings::update(Settings::Keys::queryHistory, [&](QStringList &list) {
        list.removeAll(query);
        list.prepend(query);
        while (list.size() > Settings::Keys::queryHistory.maxEntries)
            list.removeLast();
        return true;
    });
    if (stored) {
        refreshHistory(); // already done through the notifier, unless it was the same list
        return;
    }
    // The settings could not be changed (their lock): this window keeps it.
    const QSignalBlocker block(ui.queryCombo);
    const int old = ui.queryCombo->findText(query, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (old >= 0)
        ui.queryCombo->removeItem(old);
    ui.queryCombo->insertItem(0, query);
    ui.queryCombo->setEditText(query);
}

// The box's list becomes the stored history, leaving what is typed alone.
void QWhoisRequestForm::refreshHistory()
{
    QStringList history = Settings::value(Settings::Keys::queryHistory);
    history.removeDuplicates(); // a file edited by hand
    if (history == queryHistory())
        return;
    QLineEdit *edit = ui.queryCombo->lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const QSignalBlocker block(ui.queryCombo);
    ui.queryCombo->clear();
    ui.queryCombo->addItems(history);
    ui.queryCombo->setCurrentIndex(history.indexOf(text));
    ui.queryCombo->setEditText(text);
    edit->setCursorPosition(cursor);
}

bool QWhoisRequestForm::eventFilter(QObject *watched, QEvent *event)
{
    // Queries made in another program's window since: seen when the box is used.
    if (watched == ui.queryCombo && (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonPress))
        refreshHistory();
    if (watched == ui.synopsisGenerator)
        watchSynopsis(event);
    return QWidget::eventFilter(watched, event);
}

void QWhoisRequestForm::applyTheme()
{
    const Theme::Colors &set = Theme::current();
    // On the views alone: a sheet on the form would make Qt work out the
    // rules of every widget in it again, a few ms of every start.
    for (QAbstractScrollArea *view : findChildren<QAbstractScrollArea *>()) {
        if (Theme::hasFocusEdge(view))
            Theme::setFocusEdge(view, set);
    }
    for (QWidget *view : {static_cast<QWidget *>(ui.answerTextBrowser), static_cast<QWidget *>(ui.rawTextBrowser),
                          static_cast<QWidget *>(ui.logTextBrowser)})
        Theme::paintView(view, set);
    summaryTab->applyTheme();
    // Links take the application palette's colour when the HTML is read,
    // not the view's: the set's colour comes in through the style sheet.
    for (QTextBrowser *browser : {ui.answerTextBrowser, ui.logTextBrowser})
        browser->document()->setDefaultStyleSheet(Theme::linkStyleSheet(set));
    ui.synopsisGenerator->applyTheme();
}

void QWhoisRequestForm::whoisFinished()
{
    requestRunning = false;
    updateGoState();
    if (rawChars > FormattedCharLimit)
        releaseFreedMemory();
}

void QWhoisRequestForm::internalFocusChangedHandler(QWidget *old, QWidget *now)
{
    // The raw tab is a read-only text view: a browser here too.
    const bool nowBrowser =
        qobject_cast<QTextBrowser *>(now) || qobject_cast<RawTextView *>(now) || (now && now == summaryTab->builtTable());
    const bool oldBrowser =
        qobject_cast<QTextBrowser *>(old) || qobject_cast<RawTextView *>(old) || (old && old == summaryTab->builtTable());
    if (nowBrowser && !oldBrowser)
        Q_EMIT setPasteEnabled(false);
    else if (!nowBrowser && oldBrowser)
        Q_EMIT setPasteEnabled(true);
}

void QWhoisRequestForm::newServerInserted(const QModelIndex &, int start, int end)
{
    if (insertingServers)
        return;
    insertingServers = true;
    for (int row = start; row <= end; ++row)
        thread->addUserServer(ui.serverCombo->itemText(row));
    insertingServers = false;
}

void QWhoisRequestForm::serversListChangedHandler()
{
    if (insertingServers)
        return;
    const QString current = corvishConfig::normalizeServer(ui.serverCombo->currentText());
    QStringList list = offeredServers(true);
    list.prepend(smartServerText());
    connectServerInsertion(false);
    ui.serverCombo->clear();
    ui.serverCombo->addItems(list);
    connectServerInsertion(true);
    selectServer(current);
    if (thread->isFallbackExclusive())
        applyFallbackExclusive();
}

void QWhoisRequestForm::fallbackExclusiveChanged()
{
    applyFallbackExclusive();
}

void QWhoisRequestForm::fallbackHostChanged()
{
    if (thread->isFallbackExclusive())
        applyFallbackExclusive();
}

void QWhoisRequestForm::clearAnswer()
{
    resetAnswerTabs();
    ui.synopsisGenerator->showMessage(tr("A synopsis will be generated when you execute a trace."));
}

void QWhoisRequestForm::clearLog()
{
    ui.logTextBrowser->clear();
    if (browserPointSize > 0)
        ui.logTextBrowser->setFontPointSize(browserPointSize);
}

namespace {
QLineEdit *focusedBoxEdit(const Ui::QWhoisRequestFormClass &ui)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return nullptr;
    for (QComboBox *box : {ui.queryCombo, ui.serverCombo}) {
        if (focus == box || focus == box->lineEdit())
            return box->lineEdit();
    }
    return nullptr;
}
}

void QWhoisRequestForm::cutHandler()
{
    if (QLineEdit *edit = focusedBoxEdit(ui))
        edit->cut();
}

void QWhoisRequestForm::copyHandler()
{
    if (QLineEdit *edit = focusedBoxEdit(ui))
        edit->copy();
    else if (auto *browser = qobject_cast<QTextBrowser *>(QApplication::focusWidget()))
        browser->copy();
    else if (auto *raw = qobject_cast<RawTextView *>(QApplication::focusWidget()))
        raw->copy();
    else if (QApplication::focusWidget() == summaryTab->builtTable())
        summaryTab->copySelection();
}

void QWhoisRequestForm::pasteHandler()
{
    if (QLineEdit *edit = focusedBoxEdit(ui))
        edit->paste();
}

void QWhoisRequestForm::deleteHandler()
{
    if (QLineEdit *edit = focusedBoxEdit(ui))
        edit->del();
}

void QWhoisRequestForm::printCurrentTab(QPrinter *printer)
{
    QPrintDialog dialog(printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    switch (ui.tabWidget->currentIndex()) {
    case 0:
        finishFormattedAnswer();
        ui.answerTextBrowser->print(printer);
        break;
    case 1:
        ui.rawTextBrowser->print(printer);
        break;
    case 2:
        ui.synopsisGenerator->printSynopsis(printer);
        break;
    case SummaryTabIndex: {
        QTextDocument document;
        document.setHtml(summaryHtmlDocument());
        document.print(printer);
        break;
    }
    default:
        break;
    }
}

void QWhoisRequestForm::saveSplitterState()
{
    Settings::setValue(Settings::Keys::splitterSizes, ui.splitter->saveState());
}

void QWhoisRequestForm::restoreSplitterState()
{
    const QByteArray state = Settings::value(Settings::Keys::splitterSizes);
    if (!state.isEmpty())
        ui.splitter->restoreState(state);
}

void QWhoisRequestForm::applyHeaderFontSize(qreal pointSize)
{
    QFont f = ui.labelWhoIs->font();
    f.setPointSizeF(pointSize);
    for (QWidget *w : {static_cast<QWidget *>(ui.label), static_cast<QWidget *>(ui.labelWhoIs),
                       static_cast<QWidget *>(ui.queryCombo), static_cast<QWidget *>(ui.serverCombo),
                       static_cast<QWidget *>(ui.pb_Go)})
        w->setFont(f);
    headerFontApplied = true;
}

void QWhoisRequestForm::applyBrowserFontSize(qreal pointSize)
{
    browserPointSize = pointSize;
    ui.answerTextBrowser->setFontPointSize(pointSize);
    ui.logTextBrowser->setFontPointSize(pointSize);
    browserFontApplied = true;
}

void QWhoisRequestForm::changeEvent(QEvent *event)
{
    // The desktop's palette changed: the "system" theme may be another set.
    if (event->type() == QEvent::PaletteChange && Theme::apply())
        hub.emitColorsWasChanged();
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        refreshHistory();
    if (event->type() == QEvent::FontChange) {
        const qreal size = fontPointSize(font(), *this);
        if (!headerFontApplied)
            applyHeaderFontSize(size);
        if (!browserFontApplied)
            applyBrowserFontSize(size);
    }
    QWidget::changeEvent(event);
}
