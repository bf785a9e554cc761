/*
 * Runs the preferences dialog. The constructor loads the servers configuration, adds the Network
 * tab, fills every control from the settings and the configuration, and builds the styles array
 * that ties each display style's keys to its buttons and example label. Fallback server,
 * fallback-exclusive mode and added servers are written to the configuration as they change, with
 * comboHandlerEnabled and inserting keeping the dialog's own refills of the combo box from storing
 * anything; everything else is written by saveRegistrySettings() on OK. Colour and font choices go
 * through replaceable picker functions and live in each example label's style sheet until then.
 */
#include "whoispreferencesdialog.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QPainter>
#include <QPixmap>

#include "config/serversmodel.h"
#include "engine/answercache.h"
#include "gui/app/displaystyles.h"
#include "gui/app/resources.h"
#include "gui/app/theme.h"
#include "gui/form/servertextvalidator.h"
#include "gui/prefs/networkpage.h"
#include "gui/update/checkingservlistupdatesdialog.h"

namespace {
const QString DateFormat = QStringLiteral("yyyy-MM-dd HH:mm");

// QColorDialog returns an invalid colour on Cancel; this turns that into the empty optional a
// ColorPicker gives for Cancel.
std::optional<QColor> standardColorPicker(QWidget *parent, const QColor &initial)
{
    const QColor chosen = QColorDialog::getColor(initial, parent);
    if (!chosen.isValid())
        return std::nullopt;
    return chosen;
}

// On Cancel QFontDialog returns the initial font, so only ok tells a cancelled dialog from a
// chosen font equal to the initial one.
std::optional<QFont> standardFontPicker(QWidget *parent, const QFont &initial)
{
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, initial, parent);
    if (!ok)
        return std::nullopt;
    return chosen;
}
} // namespace

whoisPreferencesDialog::whoisPreferencesDialog(QWidget *parent)
    : QDialog(parent)
    , colorPicker(standardColorPicker)
    , fontPicker(standardFontPicker)
{
    // Modal to the window that opened it, not to every window.
    setWindowModality(Qt::WindowModal);
    // Loaded before the form is filled, since the fallback list and the date label below come from
    // it.
    config.load();

    initTallowmereResources();
    ui.setupUi(this);
    // The page is parented to the tab widget, which is how saveRegistrySettings() later finds it
    // with findChild(), a recursive search.
    ui.tabWidget->addTab(new NetworkPage(ui.tabWidget), tr("Network"));
    ui.tabWidget->setCurrentIndex(0);
    showConfigurationDate();

    QStringList servers;
    config.serversList(servers);
    // Adding items to the empty box makes the first one current and emits currentIndexChanged;
    // with the handler off that first item is not written as the fallback before the stored one is
    // selected.
    comboHandlerEnabled = false;
    ui.fallbackComboBox->addItems(servers);
    setComboSelection(config.fallbackHostPort());
    comboHandlerEnabled = true;
    // Typed text that names no server is neither added nor made the
    // fallback; the box's tool tip says why.
    ui.fallbackComboBox->setValidator(new ServerTextValidator({}, ui.fallbackComboBox));
    // Recomputed on every edit and emptied for empty text, so the tip carries the validator's
    // complaint only while there is something typed.
    connect(ui.fallbackComboBox, &QComboBox::editTextChanged, this, [this](const QString &text) {
        ui.fallbackComboBox->setToolTip(text.isEmpty() ? QString() : ServerTextValidator::problem(text));
    });

    // When the update thread finishes, the configuration is reloaded and the date and fallback
    // selection are shown again.
    connect(&updater, &WhoIsConfigUpdateThread::finished, this, &whoisPreferencesDialog::configurationIsUpdated);
    // From here on, rows added to the combo box's model are stored as user servers.
    connectServerInsertion(true);
    connect(&hub, &QGlobalWhoisSignalProvider::serversListChanged, this,
            &whoisPreferencesDialog::serversListChangedHandler);

    // The initial state is set before listening, so it stores nothing.
    ui.fbexCheckBox->setChecked(config.fallbackExclusive());
    // Each change is written to the configuration at once, not on OK.
    connect(ui.fbexCheckBox, &QCheckBox::stateChanged, this, &whoisPreferencesDialog::fallbackCBStateChanged);

    // After the form's accepted() -> accept(): the dialog closes, then saves.
    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &whoisPreferencesDialog::saveRegistrySettings);

    // The setting stores "disabled", so the box shows its negation and saveRegistrySettings()
    // negates it back.
    ui.EnableChkUpdCheckBox->setChecked(!Settings::value(Settings::Keys::chkUpdDisable));
    ui.spinBox->setRange(Settings::Keys::timeout.minimum, Settings::Keys::timeout.maximum);
    ui.spinBox->setValue(Settings::value(Settings::Keys::timeout));
    // Combo rows are in the order of the setting's values.
    ui.protocolComboBox->setCurrentIndex(Settings::value(Settings::Keys::protocol));
    ui.themeComboBox->setCurrentIndex(Settings::value(Settings::Keys::theme));
    ui.tabAfterQueryComboBox->setCurrentIndex(Settings::value(Settings::Keys::tabAfterQuery));
    showHistoryCount();
    ui.cacheCheckBox->setChecked(Settings::value(Settings::Keys::cacheEnabled));
    // The lifetime is stored in seconds and edited in whole minutes with integer division: a
    // stored 5430 s shows as 90 minutes.
    ui.cacheTtlSpinBox->setRange(Settings::Keys::cacheTtl.minimum / 60, Settings::Keys::cacheTtl.maximum / 60);
    ui.cacheTtlSpinBox->setValue(Settings::value(Settings::Keys::cacheTtl) / 60);
    // The spin box follows the cache box from the start and on every toggle, without waiting for
    // OK.
    ui.cacheTtlSpinBox->setEnabled(ui.cacheCheckBox->isChecked());
    connect(ui.cacheCheckBox, &QCheckBox::toggled, ui.cacheTtlSpinBox, &QWidget::setEnabled);
    showCacheSize();
    // Any window changing the history, including this dialog's Clear, refreshes the count here.
    connect(Settings::Notifier::instance(), &Settings::Notifier::changed, this, [this](const QString &key) {
        if (key == QLatin1String(Settings::Keys::queryHistory.name))
            showHistoryCount();
    });

    using namespace Settings::Keys;
    // Fields in order: background key, colour key, font key, background button, colour button,
    // font button, example label; the last three values are filled by loadStyle(). The three log
    // styles have no background, so their background key and button are null.
    styles[ChunkHeader] = {&chunkHeaderBG, &chunkHeaderFG, &chunkHeaderFont, ui.tb_chunkHeaderBG,
                           ui.tb_chunkHeaderFG, ui.chunkHeaderFont, ui.chunkHeaderExample, {}, {}, {}};
    styles[ChunkContent] = {&chunkContentBG, &chunkContentFG, &chunkContentFont, ui.tb_chunkContentBG,
                            ui.tb_chunkContentFG, ui.chunkContentFont, ui.chunkContentExample, {}, {}, {}};
    styles[InfMsg] = {nullptr, &infMsgColor, &infMsgFont, nullptr, ui.tb_infMsgColor, ui.infMsgFont,
                      ui.infMsgExample, {}, {}, {}};
    styles[WrnMsg] = {nullptr, &wrnMsgColor, &wrnMsgFont, nullptr, ui.tb_wrnMsgColor, ui.wrnMsgFont,
                      ui.wrnMsgExample, {}, {}, {}};
    styles[ErrMsg] = {nullptr, &errMsgColor, &errMsgFont, nullptr, ui.tb_errMsgColor, ui.errMsgFont,
                      ui.errMsgExample, {}, {}, {}};
    for (Style &style : styles)
        loadStyle(style);
}

whoisPreferencesDialog::~whoisPreferencesDialog() = default;

void whoisPreferencesDialog::setColorPicker(ColorPicker picker)
{
    colorPicker = std::move(picker);
}

void whoisPreferencesDialog::setFontPicker(FontPicker picker)
{
    fontPicker = std::move(picker);
}

QPixmap whoisPreferencesDialog::colorSwatch(const QColor &color)
{
    // The outline is drawn at width-1 and height-1 so its right and bottom edges fall inside the
    // 24 by 8 pixmap.
    QPixmap pixmap(24, 8);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(QColor(202, 202, 202));
    painter.drawRect(0, 0, pixmap.width() - 1, pixmap.height() - 1);
    return pixmap;
}

void whoisPreferencesDialog::loadStyle(Style &style)
{
    // The example's sheet is built as font, then colour, then background; pickStyleColor() and
    // pickStyleFont() later edit that text in place, so both depend on this order and on the
    // fragments' exact spelling.
    style.font = readStyleFont(*style.fontKey);
    style.color = readStyleColor(*style.colorKey);
    style.colorButton->setIcon(QIcon(colorSwatch(style.color)));
    QString sheet = style.font + QLatin1Char(' ') + colorFragment(style.color);
    if (style.backgroundKey) {
        style.background = readStyleColor(*style.backgroundKey);
        style.backgroundButton->setIcon(QIcon(colorSwatch(style.background)));
        sheet += QLatin1Char(' ') + backgroundFragment(style.background);
    }
    style.example->setStyleSheet(sheet);
    // Applies the sheet now, so font() below already gives the sheet's font for the button's
    // caption.
    style.example->ensurePolished();
    style.fontButton->setText(fontCaption(style.example->font()));
}

void whoisPreferencesDialog::pickStyleColor(Style &style, bool background)
{
    QColor &current = background ? style.background : style.color;
    const std::optional<QColor> chosen = colorPicker(this, current);
    if (!chosen || !chosen->isValid())
        return;
    // rgb() drops the alpha, so a translucent pick compares equal to the opaque colour read back
    // after saving.
    const QColor next = QColor(chosen->rgb()); // opaque, as stored colours read back
    if (next == current)
        return;
    // The replacement acts on the style sheet's text, as the example shows it.
    const QString oldDecl = background ? backgroundFragment(current) : colorFragment(current);
    const QString newDecl = background ? backgroundFragment(next) : colorFragment(next);
    current = next;
    style.example->setStyleSheet(style.example->styleSheet().replace(oldDecl, newDecl));
    (background ? style.backgroundButton : style.colorButton)->setIcon(QIcon(colorSwatch(next)));
}

void whoisPreferencesDialog::pickStyleFont(Style &style)
{
    // Polishing first makes font() reflect the sheet, so the picker opens on the font the example
    // really shows.
    style.example->ensurePolished();
    const QFont current = style.example->font();
    const std::optional<QFont> chosen = fontPicker(this, current);
    if (!chosen || *chosen == current)
        return;
    const QString sheet = style.example->styleSheet();
    // Colour and background follow the font part in the sheet, so everything from the first
    // "color: " on is kept and only the font part before it is replaced; if it is not found, only
    // the new font remains.
    const qsizetype colors = sheet.indexOf(QLatin1String("color: "));
    const QString kept = colors < 0 ? QString() : sheet.mid(colors);
    style.font = fontStyleSheet(*chosen);
    style.example->setStyleSheet(style.font + QLatin1Char(' ') + kept);
    style.fontButton->setText(fontCaption(*chosen));
}

void whoisPreferencesDialog::setComboSelection(const QString &text)
{
    // No fallback record, or its entry is not listed: nothing is selected.
    if (text.isEmpty())
        return;
    // The match is exact and case-sensitive; a fallback that differs only in case selects nothing
    // and the previous selection stays.
    const int index = ui.fallbackComboBox->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        ui.fallbackComboBox->setCurrentIndex(index);
}

void whoisPreferencesDialog::connectServerInsertion(bool on)
{
    // Switched off around the dialog's own refills, so servers it loads are not stored again as
    // user servers.
    if (on)
        connect(ui.fallbackComboBox->model(), &QAbstractItemModel::rowsInserted, this,
                &whoisPreferencesDialog::newServerInserted);
    else
        disconnect(ui.fallbackComboBox->model(), &QAbstractItemModel::rowsInserted, this,
                   &whoisPreferencesDialog::newServerInserted);
}

void whoisPreferencesDialog::showConfigurationDate()
{
    QDateTime date = config.configurationDate();
    // A configuration with no valid date shows the model's date for undated lists instead of an
    // empty label.
    if (!date.isValid())
        date = ServersModel::undatedDate();
    ui.labelDateTime->setText(date.toString(DateFormat));
}

void whoisPreferencesDialog::on_fallbackComboBox_currentIndexChanged(int index)
{
    // Index -1 comes from clear() and an empty box; it, like the dialog's own selections, writes
    // nothing.
    if (!comboHandlerEnabled || index < 0)
        return;
    config.setFallbackServer(ui.fallbackComboBox->itemText(index));
}

void whoisPreferencesDialog::on_pbUpdate_clicked()
{
    auto *progress = new CheckingServListUpdatesDialog(this);
    progress->show();
}

void whoisPreferencesDialog::configurationIsUpdated()
{
    // Selection is restored with the handler off, so reselecting the stored fallback does not
    // write it again.
    config.reload();
    showConfigurationDate();
    comboHandlerEnabled = false;
    setComboSelection(config.fallbackHostPort());
    comboHandlerEnabled = true;
}

void whoisPreferencesDialog::newServerInserted(const QModelIndex &, int start, int end)
{
    // inserting is set while the new rows are stored, so a list change that arrives meanwhile is
    // ignored by serversListChangedHandler() and this handler is not re-entered.
    if (inserting)
        return;
    inserting = true;
    // start and end are inclusive, so a single typed entry gives start equal to end and one call.
    for (int row = start; row <= end; ++row)
        config.addUserServer(ui.fallbackComboBox->itemText(row));
    inserting = false;
}

void whoisPreferencesDialog::serversListChangedHandler()
{
    // Changes caused by this dialog's own insertions are skipped; the box already shows them.
    if (inserting)
        return;
    comboHandlerEnabled = false;
    config.reload();
    QStringList servers;
    config.serversList(servers);
    // Insertion tracking is off while the box is emptied and refilled, and the handler is off
    // until the stored fallback is selected again, so the refill stores nothing.
    connectServerInsertion(false);
    ui.fallbackComboBox->clear();
    ui.fallbackComboBox->addItems(servers);
    connectServerInsertion(true);
    setComboSelection(config.fallbackHostPort());
    comboHandlerEnabled = true;
}

void whoisPreferencesDialog::fallbackCBStateChanged(int state)
{
    // Only a full check counts; a partial state stores false.
    config.setFallbackExclusive(state == Qt::Checked);
}

void whoisPreferencesDialog::showHistoryCount()
{
    const qsizetype n = Settings::value(Settings::Keys::queryHistory).size();
    // Zero takes the plural form ("0 queries") and disables the Clear button.
    ui.historyCountLabel->setText(n == 1 ? tr("1 query") : tr("%1 queries").arg(n));
    ui.pbClearHistory->setEnabled(n > 0);
}

void whoisPreferencesDialog::on_pbClearHistory_clicked()
{
    // At once, as the fallback server: every window's list empties.
    Settings::setValue(Settings::Keys::queryHistory, QStringList());
    showHistoryCount();
}

// The folder is listed once when the dialog opens and after Clear Cache:
// a few thousand small files take a few milliseconds.
void whoisPreferencesDialog::showCacheSize()
{
    const qint64 bytes = AnswerCache().totalBytes();
    // Below 1 MiB the size is rounded up to whole KiB: 1 byte shows 1 KiB, 1025 bytes 2 KiB, 0
    // bytes 0 KiB. From 1 MiB on it shows MiB to one decimal: 1572864 bytes shows 1.5 MiB.
    ui.cacheSizeLabel->setText(bytes < 1024 * 1024 ? tr("%1 KiB in use").arg((bytes + 1023) / 1024)
                                                   : tr("%1 MiB in use").arg(double(bytes) / (1024 * 1024), 0, 'f', 1));
    ui.pbClearCache->setEnabled(bytes > 0);
}

void whoisPreferencesDialog::on_pbClearCache_clicked()
{
    QString error;
    // The error goes to the label's tool tip, and the size below is read again either way, showing
    // what was left.
    if (!AnswerCache().clear(&error))
        ui.cacheSizeLabel->setToolTip(tr("Some entries could not be removed: %1").arg(error));
    showCacheSize();
}

void whoisPreferencesDialog::saveRegistrySettings()
{
    Settings::setValue(Settings::Keys::cacheEnabled, ui.cacheCheckBox->isChecked());
    // Stored only when changed: a value in seconds that is not whole minutes stays.
    if (ui.cacheTtlSpinBox->value() != Settings::value(Settings::Keys::cacheTtl) / 60)
        Settings::setValue(Settings::Keys::cacheTtl, ui.cacheTtlSpinBox->value() * 60);
    Settings::setValue(Settings::Keys::chkUpdDisable, !ui.EnableChkUpdCheckBox->isChecked());
    Settings::setValue(Settings::Keys::timeout, ui.spinBox->value());
    Settings::setValue(Settings::Keys::protocol, ui.protocolComboBox->currentIndex());
    Settings::setValue(Settings::Keys::theme, ui.themeComboBox->currentIndex());
    Settings::setValue(Settings::Keys::tabAfterQuery, ui.tabAfterQueryComboBox->currentIndex());
    // Found by type through the tab widget, since the page is not kept in a member.
    if (const auto *network = findChild<NetworkPage *>())
        network->save();
    // A colour is stored once it is not what the key gives now: a default
    // left alone keeps following the theme.
    auto storeColor = [](const Settings::ColorKey &key, const QColor &color) {
        if (color != readStyleColor(key))
            writeStyleColor(key, color);
    };
    // Fonts are written every time; colours only when they differ from what the key gives now.
    for (const Style &style : styles) {
        if (style.backgroundKey)
            storeColor(*style.backgroundKey, style.background);
        storeColor(*style.colorKey, style.color);
        Settings::setValue(*style.fontKey, style.font);
    }
    // The colour defaults follow the theme chosen before anyone reads them.
    Theme::apply();
    // Always, so every form and request thread reads the styles again.
    hub.emitColorsWasChanged();
}

// Each button slot passes its own entry of styles; the log styles' colour buttons pass false, as
// they have no background.
void whoisPreferencesDialog::on_tb_chunkHeaderBG_clicked() { pickStyleColor(styles[ChunkHeader], true); }
void whoisPreferencesDialog::on_tb_chunkHeaderFG_clicked() { pickStyleColor(styles[ChunkHeader], false); }
void whoisPreferencesDialog::on_chunkHeaderFont_clicked() { pickStyleFont(styles[ChunkHeader]); }
void whoisPreferencesDialog::on_tb_chunkContentBG_clicked() { pickStyleColor(styles[ChunkContent], true); }
void whoisPreferencesDialog::on_tb_chunkContentFG_clicked() { pickStyleColor(styles[ChunkContent], false); }
void whoisPreferencesDialog::on_chunkContentFont_clicked() { pickStyleFont(styles[ChunkContent]); }
void whoisPreferencesDialog::on_tb_infMsgColor_clicked() { pickStyleColor(styles[InfMsg], false); }
void whoisPreferencesDialog::on_infMsgFont_clicked() { pickStyleFont(styles[InfMsg]); }
void whoisPreferencesDialog::on_tb_wrnMsgColor_clicked() { pickStyleColor(styles[WrnMsg], false); }
void whoisPreferencesDialog::on_wrnMsgFont_clicked() { pickStyleFont(styles[WrnMsg]); }
void whoisPreferencesDialog::on_tb_errMsgColor_clicked() { pickStyleColor(styles[ErrMsg], false); }
void whoisPreferencesDialog::on_errMsgFont_clicked() { pickStyleFont(styles[ErrMsg]); }
