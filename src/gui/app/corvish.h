#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "ui_corvish.h"

class QPrinter;
class QWhoisRequestForm;
class VersionChecker;

// A main window: one request form, menus, toolbar and its own printer.
class corvish : public QMainWindow
{
    Q_OBJECT

public:
    explicit corvish(int cascadeOffset, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~corvish() override;

    QWhoisRequestForm *requestForm() const;
    // The first window constructed in this process, the only one that runs
    // the start-up update check; null once it has been destroyed. Known by
    // its serial number, so no later window (at whatever address) becomes it.
    static corvish *primaryWindow();
    bool isPrimaryWindow() const;
    // Tests: the next window constructed is taken as a new process's first.
    static void resetPrimaryWindowForTesting();

protected:
    void closeEvent(QCloseEvent *event) override;
    void customEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private Q_SLOTS:
    void on_action_New_Window_triggered();
    void on_actionBatch_Lookup_triggered();
    void on_actionE_xit_triggered();
    void on_actionPreferences_triggered();
    void on_actionPage_Setup_triggered();
    void on_action_Print_triggered();
    void on_actionHideViewTbText_triggered();
    void on_actionHelp_triggered();
    void on_actionAbout_triggered();
    void on_actionUpdates_triggered();
    void vercheckedhandler(const QString &verstr, const QString &build);
    void vercheckerrhandler();
    void showQueryInTitle(const QString &query);

private:
    void setUpKeys();
    void saveLayout();
    void restoreLayout(int dx, int dy);
    void setToolbarStyle(Qt::ToolButtonStyle style);
    void fitToolbar();
    QPrinter *windowPrinter();

    Ui::corvishClass ui;
    std::unique_ptr<QPrinter> printer;
    VersionChecker *versionChecker = nullptr; // child of the window
    quint64 serial = 0;
    bool framePlaced = false;
    Qt::ToolButtonStyle chosenToolbarStyle = Qt::ToolButtonTextUnderIcon;
    int toolbarWidthWithText = 0; // what the chosen style needs, once it did not fit
};
