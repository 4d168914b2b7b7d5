#pragma once

#include <functional>

#include <QDeadlineTimer>

#include "storage/database_structs.h"
#include "ui_station_mainwindow.h"
#include "vexo/emainwindow.h"
#include "vexo/indexed_timer.h"

// The kiosk's one window: the status bar over a stack of pages whose index is
// the screen the hub shows. Keeps the start page up to date and, when closed,
// stops the station's services in order.
class StationMainWindow : public EMainWindow, public Ui::StationMainWindow, public IndexedTimer<int>
{
    Q_OBJECT
public:
    explicit StationMainWindow(QWidget* parent = nullptr);
    ~StationMainWindow() override;

    void loginSuccessful(DatabaseStructs::User user, QString password);
    void loginFailed(DatabaseStructs::User user, QString password);
    void gotoStart();
    void updateStartPage();
    void adminRequest();
    void checkWorkable();
    void setIconsSize();

    // Seconds since the last synchronisation with the server (the server's
    // own measure; replaceable so the note can be shown at any age).
    std::function<qint64()> lastSyncElapsedSeconds;
    // Whether the station has synchronised since its start.
    std::function<bool()> hasSynchronised;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private Q_SLOTS:
    void buttonReturnDevice_clicked();
    void buttonGiveDevice_clicked();
    void on_buttonAdminLoginCancel_clicked();
    void on_buttonAdminLogin_clicked();
    void on_stackedMain_currentChanged(int index);
    void on_lineAdminLogin_textChanged(QString s);
    void on_lineAdminPassword_textChanged(QString s);

private:
    void showScreen(int screen);
    // A login typed, or given by a card or code (unknownUser: one that
    // names nobody): judged at once, or after the wait that failures in a
    // row call for.
    void attemptLogin(bool unknownUser);
    // Waits, the dialog saying how long, until a login may be judged; false
    // when the station left the login page meanwhile (the attempt is
    // dropped, the wait is not).
    bool waitBeforeJudging();
    // The checks of the login page for that user (invalid: unknown); login
    // is what was asked for, for the log.
    void judgeLogin(const DatabaseStructs::User& user, const QString& login);
    // Shows a failed login check; Cancel goes back to the start page.
    void showLoginMessage(const QString& text);
    // A card or login code while a refusal shows: it closes the refusal and
    // is checked once the check before has ended.
    void attemptOverRefusal(const DatabaseStructs::User& user, const QString& password);

    // A login check is under way, its wait or message possibly showing: a
    // card, a code or keys arriving meanwhile must not start another one
    // inside it.
    bool loginChecking = false;
    // The check waits before judging; the attempt that waits names nobody.
    bool loginWaiting = false;
    bool waitingUnknownUser = false;
    // The refusal of a check is open, and the card or code that came while
    // it showed (an invalid user: one that names nobody).
    bool refusalOpen = false;
    bool attemptWaiting = false;
    DatabaseStructs::User waitingUser;
    QString waitingPassword;
    // Failed logins since the last successful one; the wait after the first
    // of them, which doubles with each further one; when the current wait
    // runs out.
    int loginFailures = 0;
    qint64 loginDelayMs = 1000;
    QDeadlineTimer loginWait;
};
