#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QModelIndex>
#include <QString>

#include "config/corvishconfig.h"
#include "config/qglobalwhoissignalprovider.h"
#include "config/whoisconfigupdatethread.h"
#include "core/settings.h"
#include "ui_whoispreferencesdialog.h"

class QLabel;
class QPushButton;
class QToolButton;

// The preferences dialog: start-up update check, server time-out, protocol,
// theme and the query history's Clear (General), the five display styles (Appearance), the fallback
// server, fallback-exclusive mode, the servers list date and "Start
// Configuration Update" (WhoIs Servers), the proxy (Network, NetworkPage).
//
// General and style values are written when OK is pressed, then every form
// and request thread is told through colorsWasChanged(). The fallback server
// and fallback exclusive are written the moment they change, and stay
// changed when the dialog is cancelled. Every value goes through the settings
// module. The dialog keeps its fallback list and the list's date current
// while it is open (servers list changes and downloads), and never stores
// anything for them.
class whoisPreferencesDialog : public QDialog
{
    Q_OBJECT

public:
    // The colour and font pickers. The defaults are the standard QColorDialog
    // and QFontDialog; tests put their own here so no real modal dialog
    // opens. An empty optional means the user cancelled.
    using ColorPicker = std::function<std::optional<QColor>(QWidget *parent, const QColor &initial)>;
    using FontPicker = std::function<std::optional<QFont>(QWidget *parent, const QFont &initial)>;

    explicit whoisPreferencesDialog(QWidget *parent = nullptr);
    ~whoisPreferencesDialog() override;

    void setColorPicker(ColorPicker picker);
    void setFontPicker(FontPicker picker);

    // The swatch a colour button shows: 24 by 8, filled, grey outline.
    static QPixmap colorSwatch(const QColor &color);

private Q_SLOTS:
    void on_fallbackComboBox_currentIndexChanged(int index);
    void on_pbUpdate_clicked();
    void configurationIsUpdated();
    void newServerInserted(const QModelIndex &parent, int start, int end);
    void serversListChangedHandler();
    void fallbackCBStateChanged(int state);
    void saveRegistrySettings();
    void on_tb_chunkHeaderBG_clicked();
    void on_tb_chunkHeaderFG_clicked();
    void on_chunkHeaderFont_clicked();
    void on_tb_chunkContentBG_clicked();
    void on_tb_chunkContentFG_clicked();
    void on_chunkContentFont_clicked();
    void on_tb_infMsgColor_clicked();
    void on_infMsgFont_clicked();
    void on_tb_wrnMsgColor_clicked();
    void on_wrnMsgFont_clicked();
    void on_tb_errMsgColor_clicked();
    void on_errMsgFont_clicked();
    void on_pbClearHistory_clicked();
    void on_pbClearCache_clicked();

private:
    // One display style as edited here, with its keys and widgets.
    struct Style
    {
        const Settings::ColorKey *backgroundKey; // null for the log styles
        const Settings::ColorKey *colorKey;
        const Settings::FontKey *fontKey;
        QToolButton *backgroundButton;
        QToolButton *colorButton;
        QPushButton *fontButton;
        QLabel *example;
        QColor background;
        QColor color;
        QString font; // CSS font fragment
    };
    enum StyleIndex { ChunkHeader, ChunkContent, InfMsg, WrnMsg, ErrMsg, StyleCount };

    void loadStyle(Style &style);
    void pickStyleColor(Style &style, bool background);
    void pickStyleFont(Style &style);
    void setComboSelection(const QString &text);
    void connectServerInsertion(bool on);
    void showConfigurationDate();
    void showHistoryCount();
    void showCacheSize();

    Ui::whoisPreferencesDialogClass ui;
    corvishConfig config;
    bool inserting = false;
    bool comboHandlerEnabled = true;
    WhoIsConfigUpdateThread updater;
    QGlobalWhoisSignalProvider hub;
    std::array<Style, StyleCount> styles;
    ColorPicker colorPicker;
    FontPicker fontPicker;
};
