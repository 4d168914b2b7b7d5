// The administrator login through the kiosk's window: the start page's hot
// zone, typed credentials, cards and QR login codes, and the ways back to
// the start page. The password hashes are made here by OpenSSL.

#include <functional>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include "readers/barcodescanner.h"
#include "readers/cryptography.h"
#include "storage/database.h"
#include "support/dialog_answer.h"
#include "ui/dialog.h"
#include "ui/screens_fixture.h"

namespace {
const QByteArray rootPassword = "Sesame-7";

DatabaseStructs::User administrator(int id, const char* login, const char* card, bool blocked)
{
    DatabaseStructs::User user;
    user.id = id;
    user.name = QStringLiteral("Admin %1").arg(id);
    user.login = QLatin1String(login);
    user.personNumber = QLatin1String(card);
    user.passwordHash = passwordHash(rootPassword);
    user.isAdmin = true;
    user.isBlocked = blocked;
    return user;
}

class AdminLogin : public Screens
{
protected:
    // The workflows' users (anna, 4, card 89; bob, blocked) and two
    // administrators with the password "Sesame-7": root (7, card 55) and
    // the blocked locked (8, card 66).
    void openWithAdministrators(const Options& options = Options())
    {
        open(options);
        if (HasFatalFailure())
            return;
        Database* db = Database::instance();
        db->lock();
        db->addUser(administrator(7, "root", "55", false));
        db->addUser(administrator(8, "locked", "66", true));
        db->unlock();
    }

    // Presses the start page's logo where a person would to reach the login:
    // in the upper half of its right fifth.
    void pressHotZone()
    {
        ASSERT_EQ(page(), Constants::asStart);
        const QPoint spot(window->imageView->width() * 9 / 10, window->imageView->height() / 4);
        QWidget* hit = window->childAt(window->imageView->mapTo(window.get(), spot));
        ASSERT_EQ(hit, window->widgetGotoAdmin);
        QTest::mouseClick(hit, Qt::LeftButton);
    }

    void type(const QString& login, const QString& password)
    {
        QTest::keyClicks(window->lineAdminLogin, login);
        QTest::keyClicks(window->lineAdminPassword, password);
    }

    void clickLogin() { QTest::mouseClick(window->buttonAdminLogin, Qt::LeftButton); }

    int adminEntered() const { return window->pageAdministration->adminUser.id; }
};
} // namespace

TEST_F(AdminLogin, HotZoneOpensAnEmptyLoginPage)
{
    openWithAdministrators();
    activate();
    pressHotZone();
    ASSERT_EQ(page(), Constants::asAdminLogin);
    EXPECT_EQ(core->activeScreen(), Constants::asAdminLogin);
    EXPECT_EQ(core->qrMode(), Constants::qmUser);
    EXPECT_EQ(window->focusWidget(), window->lineAdminLogin);
    EXPECT_TRUE(window->lineAdminLogin->hasFocus());
    // Not configured: the screen keyboard stays away from the field.
    EXPECT_FALSE(window->virtualKeyboard->isEnabled());
    EXPECT_FALSE(window->virtualKeyboard->isVisible());
    EXPECT_TRUE(window->lineAdminLogin->text().isEmpty());
    EXPECT_TRUE(window->lineAdminPassword->text().isEmpty());
    EXPECT_EQ(window->lineAdminPassword->echoMode(), QLineEdit::Password);

    // No login, no check: Enter in the password field clicks a disabled
    // button.
    EXPECT_FALSE(window->buttonAdminLogin->isEnabled());
    QTest::keyClicks(window->lineAdminPassword, QString::fromLatin1(rootPassword));
    QTest::keyClick(window->lineAdminPassword, Qt::Key_Return);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(page(), Constants::asAdminLogin);

    // Enter in the login field moves on to the password; Enter there logs in.
    QTest::keyClicks(window->lineAdminLogin, QStringLiteral("root"));
    EXPECT_TRUE(window->buttonAdminLogin->isEnabled());
    QTest::keyClick(window->lineAdminLogin, Qt::Key_Return);
    EXPECT_EQ(window->focusWidget(), window->lineAdminPassword);
    QTest::keyClick(window->lineAdminPassword, Qt::Key_Return);
    EXPECT_EQ(page(), Constants::asAdministration);
    EXPECT_EQ(adminEntered(), 7);
}

struct TypedCase
{
    const char* name;
    QString login;
    QString password;
    const char* message; // nullptr: the administration page opens
};

class AdminLoginTyped : public AdminLogin, public ::testing::WithParamInterface<TypedCase>
{
};

TEST_P(AdminLoginTyped, ChecksLoginAdministratorPasswordAndBlock)
{
    const TypedCase& c = GetParam();
    openWithAdministrators();
    // Latin-1 has no euro sign: as Latin-1 bytes "Pa\u20acs" would be "Pa?s".
    DatabaseStructs::User euro = administrator(9, "euro", "99", false);
    euro.passwordHash = passwordHash("Pa?s");
    Database::instance()->addUser(euro);
    pressHotZone();
    ASSERT_EQ(page(), Constants::asAdminLogin);
    window->lineAdminLogin->setText(c.login);
    window->lineAdminPassword->setText(c.password);

    DialogAnswer ok(core->dialog, DialogAnswer::clickOk());
    clickLogin();
    if (!c.message) {
        EXPECT_FALSE(ok.answered);
        EXPECT_EQ(page(), Constants::asAdministration);
        EXPECT_EQ(adminEntered(), Database::instance()->userByLogin(c.login).id);
        EXPECT_EQ(window->pageDeviceProblem->currentUser.login, c.login);
        EXPECT_EQ(core->qrMode(), Constants::qmNone);
    } else {
        EXPECT_EQ(messages, QStringList{QStringLiteral("Login: ") + QLatin1String(c.message)});
        EXPECT_EQ(page(), Constants::asAdminLogin);
        EXPECT_EQ(adminEntered(), -1);
        EXPECT_EQ(window->lineAdminLogin->text(), c.login);
        EXPECT_EQ(window->lineAdminPassword->text(), c.password);
        QTest::mouseClick(window->buttonAdminLoginCancel, Qt::LeftButton);
        EXPECT_EQ(page(), Constants::asStart);
    }
    // The password goes with the page.
    EXPECT_TRUE(window->lineAdminPassword->text().isEmpty());
    expectNowhere(c.password);
    if (!Database::instance()->userByLogin(c.login).isValid()) {
        // A login that names nobody may be a password typed into the wrong
        // field: the log tells the attempt without it.
        EXPECT_EQ(TestSupport::logLinesAfter(QStringLiteral("[StationMainWindow] Administrator login ")),
                  QStringList{"of an unknown user refused: User not found!"});
        expectNowhere(c.login);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    AdminLoginTyped,
    ::testing::Values(TypedCase{"RightPassword", "root", "Sesame-7", nullptr},
                      TypedCase{"UnknownLogin", "rooth", "Sesame-7", "User not found!"},
                      TypedCase{"NotAnAdministrator", "anna", "Sesame-7", "User is not admin!"},
                      TypedCase{"WrongPassword", "root", "Sesame-8", "Incorrect password!"},
                      TypedCase{"LoginIsCaseSensitive", "Root", "Sesame-7", "User not found!"},
                      TypedCase{"PasswordTypedAsLogin", "Sesame-7", "x7", "User not found!"},
                      TypedCase{"BlockedAdministrator", "locked", "Sesame-7", "User is blocked"},
                      // Decided before the password: the answer tells nothing of it.
                      TypedCase{"BlockedWithWrongPassword", "locked", "Sesame-8", "User is blocked"},
                      TypedCase{"CharacterOutsideLatin1", "euro", QStringLiteral("Pa\u20acs"),
                                "Incorrect password!"},
                      TypedCase{"QuestionMarkItself", "euro", "Pa?s", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
const QString waitPrefix = QStringLiteral("Too many failed logins: the answer comes in ");

// Watches the login page from the person's side while an attempt is made:
// what the wait shows, and when the answer comes (a message, or the
// administration page). Every message other than the wait is answered with
// its Ok, in turn, as a person would.
class LoginWatch : public QObject
{
public:
    LoginWatch(StationDialog* d, StationMainWindow* w, std::function<void()> onWait = nullptr)
        : dialog(d)
        , window(w)
        , duringWait(std::move(onWait))
    {
        clock.start();
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this] { look(); });
        timer.start();
    }

    bool waitShown = false;
    QString waitTitle;
    QStringList waitTexts;
    bool okShownDuringWait = false;
    bool cancelShownDuringWait = false;
    bool pageLeftDuringWait = false;
    QStringList answers; // "title: text" of each message but the wait
    qint64 judgedAfterMs = -1;

    // Looks now, as the timer does.
    void look()
    {
        const int page = window->stackedMain->currentIndex();
        if (judgedAfterMs < 0 && page == Constants::asAdministration)
            judgedAfterMs = clock.elapsed();
        if (dialog->isHidden() || !dialog->parentWidget()) {
            answering = false;
            return;
        }
        const QString text = dialog->labelString->text();
        if (text.startsWith(waitPrefix)) {
            answering = false;
            if (!waitShown) {
                waitShown = true;
                waitTitle = dialog->labelTitle->text();
                okShownDuringWait = !dialog->buttonOk->isHidden();
                cancelShownDuringWait = !dialog->buttonCancel->isHidden();
                // From the event loop, not from inside this look: what it
                // shows is looked at (and answered) meanwhile.
                if (duringWait)
                    QTimer::singleShot(0, this, duringWait);
            }
            if (!waitTexts.contains(text))
                waitTexts.append(text);
            pageLeftDuringWait = pageLeftDuringWait || page != Constants::asAdminLogin;
            return;
        }
        // A person answers only what shows a button to answer it with.
        if (answering || dialog->buttonOk->isHidden())
            return;
        answering = true;
        const QString title = dialog->labelTitle->text();
        answers.append(title + QStringLiteral(": ") + text);
        if (judgedAfterMs < 0 && title == QLatin1String("Login"))
            judgedAfterMs = clock.elapsed();
        QTest::mouseClick(dialog->buttonOk, Qt::LeftButton);
    }

private:
    StationDialog* dialog;
    StationMainWindow* window;
    std::function<void()> duringWait;
    QElapsedTimer clock;
    QTimer timer;
    bool answering = false;
};
} // namespace

// Guessing at the screen: every attempt is in the log with its login (the
// password never), and after a failure each attempt, right or wrong, waits
// longer than the one before; a successful login starts afresh.
TEST_F(AdminLogin, RepeatedFailuresAreLoggedAndJudgedEverSlower)
{
    Options options;
    options.extraCells = QStringLiteral("[timeouts]\nadmin_login_delay = 1 s\n");
    openWithAdministrators(options);
    pressHotZone();
    // How long the login page takes to judge an attempt.
    bool waited = false;
    auto attempt = [this, &waited](const QString& password) {
        window->lineAdminPassword->setText(password);
        LoginWatch watch(core->dialog, window.get());
        clickLogin();
        watch.look();
        waited = watch.waitShown;
        const bool right = password == QLatin1String(rootPassword);
        EXPECT_EQ(watch.answers, right ? QStringList() : QStringList{"Login: Incorrect password!"});
        EXPECT_EQ(page(), right ? Constants::asAdministration : Constants::asAdminLogin);
        return watch.judgedAfterMs;
    };
    window->lineAdminLogin->setText(QStringLiteral("root"));
    attempt(QStringLiteral("guess-1"));
    EXPECT_GE(attempt(QStringLiteral("guess-2")), 1000);
    EXPECT_GE(attempt(QStringLiteral("guess-3")), 2000);
    // The right password waits as long as a wrong one would.
    EXPECT_GE(attempt(QString::fromLatin1(rootPassword)), 4000);
    ASSERT_EQ(page(), Constants::asAdministration);

    core->goToStart();
    pressHotZone();
    window->lineAdminLogin->setText(QStringLiteral("root"));
    // Without the fresh start this would wait a second.
    attempt(QStringLiteral("guess-4"));
    EXPECT_FALSE(waited);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(TestSupport::logLinesAfter(QStringLiteral("[StationMainWindow] Administrator login ")),
              (QStringList{"\"root\" refused: Incorrect password!", "\"root\" refused: Incorrect password!",
                           "\"root\" refused: Incorrect password!", "\"root\" accepted",
                           "\"root\" refused: Incorrect password!"}));
    for (const char* password : {"guess-1", "guess-2", "guess-3", "guess-4", rootPassword.constData()})
        expectNowhere(QLatin1String(password));
}

// After a failure, the next attempt, however it is made, is judged only
// once the wait is over: until then the page shows that it waits and how
// long, and nothing on it tells a right attempt from a wrong one.
struct WaitCase
{
    const char* name;
    std::function<void(StationCore*, StationMainWindow*)> attempt;
    const char* answer; // nullptr: the administration page opens
};

void typeAndLogIn(StationMainWindow* w, const QString& password)
{
    w->lineAdminPassword->setText(password);
    QTest::mouseClick(w->buttonAdminLogin, Qt::LeftButton);
}

class AdminLoginAfterAFailure : public AdminLogin
{
protected:
    static constexpr int delayMs = 400;

    // The login page after one wrong password, answered at once; the next
    // attempt waits waitMs.
    void openAfterAFailure(Options options = Options(), int waitMs = delayMs)
    {
        options.extraCells += QStringLiteral("[timeouts]\nadmin_login_delay = %1 ms\n").arg(waitMs);
        openWithAdministrators(options);
        ASSERT_FALSE(HasFatalFailure());
        pressHotZone();
        type(QStringLiteral("root"), QStringLiteral("wrong"));
        LoginWatch first(core->dialog, window.get());
        clickLogin();
        ASSERT_EQ(first.answers, QStringList{"Login: Incorrect password!"});
        ASSERT_FALSE(first.waitShown);
        ASSERT_EQ(page(), Constants::asAdminLogin);
    }
};

class AdminLoginWait : public AdminLoginAfterAFailure, public ::testing::WithParamInterface<WaitCase>
{
};

TEST_P(AdminLoginWait, AttemptIsJudgedOnlyAfterTheWait)
{
    const WaitCase& c = GetParam();
    openAfterAFailure();
    ASSERT_FALSE(HasFatalFailure());
    LoginWatch watch(core->dialog, window.get());
    c.attempt(core, window.get());
    ASSERT_EVENTUALLY(watch.judgedAfterMs >= 0, 5000);
    EXPECT_GE(watch.judgedAfterMs, delayMs);
    EXPECT_TRUE(watch.waitShown);
    EXPECT_EQ(watch.waitTitle, QStringLiteral("Login"));
    EXPECT_EQ(watch.waitTexts.value(0), waitPrefix + QStringLiteral("1 s"));
    EXPECT_FALSE(watch.okShownDuringWait);
    EXPECT_TRUE(watch.cancelShownDuringWait);
    EXPECT_FALSE(watch.pageLeftDuringWait);
    if (c.answer) {
        EXPECT_EQ(watch.answers, QStringList{QLatin1String(c.answer)});
        EXPECT_EQ(page(), Constants::asAdminLogin);
    } else {
        EXPECT_TRUE(watch.answers.isEmpty()) << watch.answers.join('\n').toStdString();
        EXPECT_EQ(page(), Constants::asAdministration);
        EXPECT_EQ(adminEntered(), 7);
    }
    // The refusal is answered as any message is.
    EXPECT_FALSE(core->dialog->buttonOk->isHidden());
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    AdminLoginWait,
    ::testing::Values(
        WaitCase{
            "TypedRightPassword",
            [](StationCore*, StationMainWindow* w) { typeAndLogIn(w, QString::fromLatin1(rootPassword)); },
            nullptr},
        WaitCase{"TypedWrongPassword",
                 [](StationCore*, StationMainWindow* w) { typeAndLogIn(w, QStringLiteral("wrong-2")); },
                 "Login: Incorrect password!"},
        WaitCase{"RightLoginCode",
                 [](StationCore* c, StationMainWindow*) {
                     c->barCodeReaded(
                         qrLoginEncrypt(QStringLiteral("root"), QString::fromLatin1(rootPassword)));
                 },
                 nullptr},
        WaitCase{"AdministratorsCard",
                 [](StationCore* c, StationMainWindow*) { c->cardReaded(QStringLiteral("55")); },
                 "Login: Incorrect password!"},
        WaitCase{"UnknownCard",
                 [](StationCore* c, StationMainWindow*) { c->cardReaded(QStringLiteral("12345")); },
                 "Login: User not found!"}),
    [](const auto& info) { return std::string(info.param.name); });

// Leaving the page during the wait drops the attempt unanswered, and an
// attempt made on coming back waits for the rest of that wait: the guesser
// who leaves learns nothing sooner.
TEST_F(AdminLoginAfterAFailure, LeavingThePageDoesNotShortenTheWait)
{
    openAfterAFailure();
    ASSERT_FALSE(HasFatalFailure());
    QElapsedTimer sinceAttempt;
    // The right password, left at once through the wait's Cancel.
    DialogAnswer cancel(core->dialog, DialogAnswer::clickCancel());
    sinceAttempt.start();
    typeAndLogIn(window.get(), QString::fromLatin1(rootPassword));
    ASSERT_TRUE(cancel.answered);
    EXPECT_TRUE(cancel.text.startsWith(waitPrefix)) << cancel.text.toStdString();
    EXPECT_EQ(page(), Constants::asStart);
    EXPECT_EQ(adminEntered(), -1);

    pressHotZone();
    LoginWatch watch(core->dialog, window.get());
    type(QStringLiteral("root"), QString::fromLatin1(rootPassword));
    clickLogin();
    ASSERT_EVENTUALLY(watch.judgedAfterMs >= 0, 5000);
    EXPECT_GE(sinceAttempt.elapsed(), delayMs);
    EXPECT_TRUE(watch.waitShown);
    EXPECT_EQ(page(), Constants::asAdministration);
    ASSERT_TRUE(TestSupport::logWritten());
    // The attempt left unjudged is in no log line.
    EXPECT_EQ(TestSupport::logLinesAfter(QStringLiteral("[StationMainWindow] Administrator login ")),
              (QStringList{"\"root\" refused: Incorrect password!", "\"root\" accepted"}));
}

// A wait longer than the page's time-out: the person waiting is not idle,
// and is answered.
TEST_F(AdminLoginAfterAFailure, WaitOutlastsThePageTimeOut)
{
    Options options;
    options.gotoStart = QStringLiteral("500 ms");
    openAfterAFailure(options, 1500);
    ASSERT_FALSE(HasFatalFailure());
    LoginWatch watch(core->dialog, window.get());
    typeAndLogIn(window.get(), QStringLiteral("wrong-2"));
    ASSERT_EVENTUALLY(watch.judgedAfterMs >= 0, 5000);
    EXPECT_FALSE(watch.pageLeftDuringWait);
    EXPECT_EQ(watch.answers, QStringList{"Login: Incorrect password!"});
}

// A card or code given while an attempt waits is an attempt too: it takes
// the waiting one's place, waits out the same wait and is answered under
// the login's title; a code that is none is told so, and the wait goes on.
struct ScanCase
{
    const char* name;
    std::function<void(StationCore*)> scan;
    QStringList answers;
    const char* loginField;
};

class AdminLoginScanDuringWait : public AdminLoginAfterAFailure,
                                 public ::testing::WithParamInterface<ScanCase>
{
};

TEST_P(AdminLoginScanDuringWait, IsAnsweredAfterTheWait)
{
    const ScanCase& c = GetParam();
    Options options;
    // The stray code's message is answered by Ok, not by its lifetime.
    options.messageLifetime = QStringLiteral("5 s");
    openAfterAFailure(options);
    ASSERT_FALSE(HasFatalFailure());
    // Typed first: a login that names nobody.
    window->lineAdminLogin->setText(QStringLiteral("nobody"));
    LoginWatch watch(core->dialog, window.get(), [this, &c] { c.scan(core); });
    typeAndLogIn(window.get(), QStringLiteral("wrong-2"));
    ASSERT_EVENTUALLY(watch.judgedAfterMs >= 0, 5000);
    EXPECT_GE(watch.judgedAfterMs, delayMs);
    EXPECT_EQ(watch.answers, c.answers);
    EXPECT_EQ(page(), c.answers.isEmpty() ? Constants::asAdministration : Constants::asAdminLogin);
    if (!c.answers.isEmpty()) {
        EXPECT_EQ(window->lineAdminLogin->text(), QLatin1String(c.loginField));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    AdminLoginScanDuringWait,
    ::testing::Values(
        ScanCase{"AdministratorsCard", [](StationCore* c) { c->cardReaded(QStringLiteral("55")); },
                 QStringList{"Login: Incorrect password!"}, "root"},
        ScanCase{"RightLoginCode",
                 [](StationCore* c) {
                     c->barCodeReaded(
                         qrLoginEncrypt(QStringLiteral("root"), QString::fromLatin1(rootPassword)));
                 },
                 QStringList(), nullptr},
        ScanCase{"LoginCodeOfNoAdministrator",
                 [](StationCore* c) {
                     c->barCodeReaded(qrLoginEncrypt(QStringLiteral("anna"), QStringLiteral("pw")));
                 },
                 QStringList{"Login: User is not admin!"}, "anna"},
        ScanCase{"UnknownCard", [](StationCore* c) { c->cardReaded(QStringLiteral("12345")); },
                 QStringList{"Login: User not found!"}, "nobody"},
        ScanCase{"CodeThatIsNone", [](StationCore* c) { c->barCodeReaded(QByteArray("no login code\r")); },
                 QStringList{"User scan: Invalid code!", "Login: User not found!"}, "nobody"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdminLogin, CardFillsTheLoginAndThePasswordDecides)
{
    openWithAdministrators();
    // Identification on another screen leaves the login page alone.
    Q_EMIT core->loginSuccessful(Database::instance()->userByID(7), QString::fromLatin1(rootPassword));
    EXPECT_EQ(page(), Constants::asStart);
    EXPECT_TRUE(window->lineAdminLogin->text().isEmpty());

    pressHotZone();
    DialogAnswer ok(core->dialog, DialogAnswer::clickOk());
    core->cardReaded(QStringLiteral("55"));
    EXPECT_EQ(messages, QStringList{"Login: Incorrect password!"});
    EXPECT_EQ(window->lineAdminLogin->text(), QStringLiteral("root"));
    EXPECT_TRUE(window->lineAdminPassword->text().isEmpty());
    EXPECT_EQ(page(), Constants::asAdminLogin);
}

TEST_F(AdminLogin, QrLoginCodeOpensTheAdministrationUnlessBlocked)
{
    openWithAdministrators();
    pressHotZone();
    DialogAnswer ok(core->dialog, DialogAnswer::clickOk());
    core->barCodeReaded(qrLoginEncrypt(QStringLiteral("locked"), QString::fromLatin1(rootPassword)));
    EXPECT_EQ(messages, QStringList{"Login: User is blocked"});
    EXPECT_EQ(page(), Constants::asAdminLogin);

    core->barCodeReaded(qrLoginEncrypt(QStringLiteral("root"), QString::fromLatin1(rootPassword)));
    EXPECT_EQ(page(), Constants::asAdministration);
    EXPECT_EQ(adminEntered(), 7);
    EXPECT_TRUE(window->lineAdminPassword->text().isEmpty());
}

// While a failed check's message is up, the Enter key starts no second
// check inside it. A card or a login code is the person's next attempt: it
// closes the message and is checked once the first check has ended (the
// last one presented, when several came).
TEST_F(AdminLogin, InputDuringTheMessageRunsNoCheckInsideIt)
{
    openWithAdministrators();
    pressHotZone();
    type(QStringLiteral("root"), QStringLiteral("wrong"));
    int pagesDuringTheMessage = -1;
    DialogAnswer ok(core->dialog, [this, &pagesDuringTheMessage](StationDialog*) {
        QTest::keyClick(window->lineAdminPassword, Qt::Key_Return);
        core->cardReaded(QStringLiteral("55"));
        core->barCodeReaded(qrLoginEncrypt(QStringLiteral("root"), QString::fromLatin1(rootPassword)));
        pagesDuringTheMessage = page();
    });
    clickLogin();
    ASSERT_TRUE(ok.answered);
    EXPECT_EQ(pagesDuringTheMessage, Constants::asAdminLogin);
    // The code is an attempt after a failure: it waits before it is judged.
    EXPECT_EQ(messages, (QStringList{"Login: Incorrect password!",
                                     "Login: Too many failed logins: the answer comes in 1 s"}));
    EXPECT_EQ(page(), Constants::asAdministration);
    EXPECT_EQ(adminEntered(), 7);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(TestSupport::logLinesAfter(QStringLiteral("[StationMainWindow] ")),
              (QStringList{"Administrator login \"root\" refused: Incorrect password!",
                           "Card or login code while a refusal shows: it is answered instead",
                           "Card or login code while a refusal shows: it is answered instead",
                           "Administrator login \"root\" accepted"}));
}

// A scan that is no login code, while a failed check's message shows,
// replaces it with its own; Ok on that leaves the administrator on the
// login page, as Ok on the first would.
TEST_F(AdminLogin, StrayCodeDuringTheMessageKeepsTheLoginPage)
{
    // The stray code's message is answered by Ok, not by its lifetime: a
    // loaded machine may take longer than the fixture's 30 ms to click it.
    Options options;
    options.messageLifetime = QStringLiteral("5 s");
    openWithAdministrators(options);
    pressHotZone();
    type(QStringLiteral("root"), QStringLiteral("wrong"));
    QString replacedBy;
    DialogAnswer stray(core->dialog, [this, &replacedBy](StationDialog*) {
        DialogAnswer ok(core->dialog, DialogAnswer::clickOk());
        core->barCodeReaded(QByteArray("no login code\r"));
        EXPECT_TRUE(ok.answered);
        replacedBy = ok.title + QStringLiteral(": ") + ok.text;
    });
    clickLogin();
    ASSERT_TRUE(stray.answered);
    EXPECT_EQ(stray.text, QStringLiteral("Incorrect password!"));
    EXPECT_EQ(replacedBy, QStringLiteral("User scan: Invalid code!"));
    EXPECT_EQ(page(), Constants::asAdminLogin);
    EXPECT_EQ(core->qrMode(), Constants::qmUser);
    EXPECT_EQ(window->lineAdminLogin->text(), QStringLiteral("root"));
    EXPECT_EQ(window->lineAdminPassword->text(), QStringLiteral("wrong"));
    EXPECT_GT(core->remainsGoToStartTimer(), 0);

    window->lineAdminPassword->setText(QString::fromLatin1(rootPassword));
    clickLogin();
    EXPECT_EQ(page(), Constants::asAdministration);
    EXPECT_EQ(adminEntered(), 7);
}

// A card or login code that names nobody is told as a typed unknown login
// is; the fields stay as they were.
struct UnknownCase
{
    const char* name;
    std::function<void(StationCore*)> identify;
};

class AdminLoginUnknown : public AdminLogin, public ::testing::WithParamInterface<UnknownCase>
{
};

TEST_P(AdminLoginUnknown, SaysUserNotFound)
{
    openWithAdministrators();
    pressHotZone();
    type(QStringLiteral("root"), QStringLiteral("half"));
    DialogAnswer ok(core->dialog, DialogAnswer::clickOk());
    GetParam().identify(core);
    ASSERT_TRUE(ok.answered);
    EXPECT_EQ(messages, QStringList{"Login: User not found!"});
    EXPECT_EQ(page(), Constants::asAdminLogin);
    EXPECT_EQ(window->lineAdminLogin->text(), QStringLiteral("root"));
    EXPECT_EQ(window->lineAdminPassword->text(), QStringLiteral("half"));
    EXPECT_EQ(adminEntered(), -1);
    ASSERT_TRUE(TestSupport::logWritten());
    EXPECT_EQ(TestSupport::logLinesAfter(QStringLiteral("[StationMainWindow] Administrator login ")),
              QStringList{"of an unknown user refused: User not found!"});
    expectNowhere(QStringLiteral("nobody"));
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    AdminLoginUnknown,
    ::testing::Values(UnknownCase{"Card", [](StationCore* c) { c->cardReaded(QStringLiteral("12345")); }},
                      UnknownCase{"LoginCode",
                                  [](StationCore* c) {
                                      c->barCodeReaded(
                                          qrLoginEncrypt(QStringLiteral("nobody"), QStringLiteral("pw")));
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdminLogin, CancelGoesBackToTheStartPage)
{
    openWithAdministrators();
    pressHotZone();
    type(QStringLiteral("root"), QStringLiteral("wrong"));
    QTest::mouseClick(window->buttonAdminLoginCancel, Qt::LeftButton);
    EXPECT_EQ(page(), Constants::asStart);
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
    EXPECT_EQ(core->qrMode(), Constants::qmNone);
    EXPECT_TRUE(window->lineAdminPassword->text().isEmpty());

    // Cancel on a message leaves the login page too; the next entry starts
    // with empty fields.
    pressHotZone();
    EXPECT_TRUE(window->lineAdminLogin->text().isEmpty());
    type(QStringLiteral("root"), QStringLiteral("wrong"));
    DialogAnswer cancel(core->dialog, DialogAnswer::clickCancel());
    clickLogin();
    ASSERT_TRUE(cancel.answered);
    EXPECT_EQ(cancel.text, QStringLiteral("Incorrect password!"));
    EXPECT_EQ(page(), Constants::asStart);
    EXPECT_EQ(core->qrMode(), Constants::qmNone);
    EXPECT_TRUE(window->lineAdminPassword->text().isEmpty());
}

TEST_F(AdminLogin, IdleLoginPageReturnsToTheStart)
{
    Options options;
    options.gotoStart = QStringLiteral("300 ms");
    openWithAdministrators(options);
    pressHotZone();
    type(QStringLiteral("root"), QStringLiteral("half"));
    ASSERT_EVENTUALLY(page() == Constants::asStart, 3000);
    EXPECT_EQ(core->activeScreen(), Constants::asStart);
    EXPECT_EQ(core->qrMode(), Constants::qmNone);
    EXPECT_TRUE(window->lineAdminPassword->text().isEmpty());
}

// With unsafe_admin the hot zone leads straight to the administration, for
// the first administrator or, without one, for nobody.
class AdminLoginUnsafe : public AdminLogin, public ::testing::WithParamInterface<bool>
{
};

TEST_P(AdminLoginUnsafe, EntersWithoutPassword)
{
    const bool withAdministrators = GetParam();
    Options options;
    options.extraCells = QStringLiteral("[interface]\nunsafe_admin = true\n");
    if (withAdministrators)
        openWithAdministrators(options);
    else
        open(options);
    pressHotZone();
    EXPECT_EQ(page(), Constants::asAdministration);
    EXPECT_EQ(adminEntered(), withAdministrators ? 7 : -1);
    EXPECT_TRUE(messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, AdminLoginUnsafe, ::testing::Values(true, false), [](const auto& info) {
    return std::string(info.param ? "FirstAdministrator" : "NoAdministrator");
});

// A station with a keyboard-wedge scanner, on the administrator's login.
class AdminLoginWithWedge : public AdminLogin
{
protected:
    // The login page reached through the hot zone, the focus in the login.
    void openLoginPage(bool screenKeyboard)
    {
        Options options = screenKeyboard ? withScreenKeyboard() : Options();
        options.scannerDevice = QStringLiteral("hid");
        openWithAdministrators(options);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(core->barCodeScanners.size(), 1);
        packets = std::make_unique<QSignalSpy>(core->barCodeScanners.first(), &BarCodeScanner::dataReaded);
        activate();
        ASSERT_FALSE(HasFatalFailure());
        pressHotZone();
        ASSERT_EQ(page(), Constants::asAdminLogin);
        ASSERT_EQ(core->qrMode(), Constants::qmUser);
        ASSERT_TRUE(window->lineAdminLogin->hasFocus());
        ASSERT_EQ(window->virtualKeyboard->isVisible(), screenKeyboard);
    }

    std::unique_ptr<QSignalSpy> packets;
};

// The screen keyboard on the login page, with a keyboard-wedge scanner
// beside it: in QR mode 1 the scanner reads while the keyboard is hidden and
// leaves the keys alone while it shows.
class AdminLoginOnScreen : public AdminLoginWithWedge
{
protected:
    void SetUp() override { openLoginPage(true); }
};

TEST_F(AdminLoginOnScreen, LoginAndPasswordAreTypedOnTheKeys)
{
    // A login opens on the Latin letters with a capital first; shift takes
    // it back.
    EXPECT_EQ(keyboardPage(), QStringLiteral("latin"));
    tapKeyOfRole(VirtualKeyboardLayoutPage::rlShift);
    tapKeys({QStringLiteral("r"), QStringLiteral("o"), QStringLiteral("o"), QStringLiteral("t")});
    ASSERT_EVENTUALLY(window->lineAdminLogin->text() == QStringLiteral("root"), 2000);
    EXPECT_TRUE(window->buttonAdminLogin->isEnabled());
    // Return moves on to the password, which opens in small letters.
    tapKeyOfRole(VirtualKeyboardLayoutPage::rlReturn);
    ASSERT_EVENTUALLY(window->lineAdminPassword->hasFocus(), 2000);
    EXPECT_TRUE(window->virtualKeyboard->isVisible());
    EXPECT_EQ(keyboardPage(), QStringLiteral("latin"));
    tapKeyOfRole(VirtualKeyboardLayoutPage::rlShift);
    tapKeys({QStringLiteral("S"), QStringLiteral("e"), QStringLiteral("s"), QStringLiteral("a"),
             QStringLiteral("m"), QStringLiteral("e"), QStringLiteral("123"), QStringLiteral("-"),
             QStringLiteral("7")});
    ASSERT_EVENTUALLY(window->lineAdminPassword->text() == QString::fromLatin1(rootPassword), 2000);
    EXPECT_EQ(window->lineAdminLogin->text(), QStringLiteral("root"));
    // Return on the password logs in.
    tapKeyOfRole(VirtualKeyboardLayoutPage::rlReturn);
    ASSERT_EVENTUALLY(page() == Constants::asAdministration, 2000);
    EXPECT_EQ(adminEntered(), 7);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(packets->count(), 0);
    EXPECT_EVENTUALLY(!window->virtualKeyboard->isVisible(), 2000);
    expectNowhere(QString::fromLatin1(rootPassword));
}

TEST_F(AdminLoginOnScreen, ScannerReadsOnlyWhileTheKeyboardIsHidden)
{
    // Shown: the scanner's keys are typing, into the field.
    QTest::keyClicks(window->lineAdminLogin, QStringLiteral("ab"));
    QTest::keyClick(window->lineAdminLogin, Qt::Key_Return);
    EXPECT_EQ(window->lineAdminLogin->text(), QStringLiteral("ab"));
    EXPECT_TRUE(window->lineAdminPassword->hasFocus());
    window->lineAdminLogin->setFocus();
    ASSERT_TRUE(window->virtualKeyboard->isVisible());

    // Hidden by its own key, the focus still in the field: a scan is a
    // packet, and a login code a login.
    tapKeyOfRole(VirtualKeyboardLayoutPage::rlHide);
    ASSERT_EVENTUALLY(!window->virtualKeyboard->isVisible(), 2000);
    ASSERT_TRUE(window->lineAdminLogin->hasFocus());
    const QString code =
        QString::fromLatin1(qrLoginEncrypt(QStringLiteral("root"), QString::fromLatin1(rootPassword)));
    QTest::keyClicks(window->lineAdminLogin, code);
    QTest::keyClick(window->lineAdminLogin, Qt::Key_Return);
    EXPECT_EQ(window->lineAdminLogin->text(), QStringLiteral("ab"));
    ASSERT_EVENTUALLY(page() == Constants::asAdministration, 3000);
    ASSERT_EQ(packets->count(), 1);
    EXPECT_EQ(packets->at(0).at(0).toByteArray(), code.toLatin1() + "\r");
    EXPECT_EQ(adminEntered(), 7);
    EXPECT_TRUE(messages.isEmpty());
}

// A station with a keyboard of its own beside a keyboard-wedge scanner and
// no screen keyboard: the keys typed by a person reach the login page's
// fields, a code typed at a scanner's pace is read as a code.
class AdminLoginOwnKeyboard : public AdminLoginWithWedge
{
protected:
    void SetUp() override { openLoginPage(false); }

    QWindow* keys() const { return window->windowHandle(); }
};

TEST_F(AdminLoginOwnKeyboard, TypedLoginAndPasswordLogIn)
{
    DialogAnswer ok(core->dialog, DialogAnswer::clickOk());
    KeyboardKeys::typeOn(keys(), QStringLiteral("root"), KeyboardKeys::personGapMs);
    EXPECT_EQ(window->lineAdminLogin->text(), QStringLiteral("root"));
    KeyboardKeys::pressOn(keys(), Qt::Key_Return, KeyboardKeys::personGapMs);
    ASSERT_TRUE(window->lineAdminPassword->hasFocus());
    KeyboardKeys::typeOn(keys(), QString::fromLatin1(rootPassword), KeyboardKeys::personGapMs);
    EXPECT_EQ(window->lineAdminPassword->text(), QString::fromLatin1(rootPassword));
    KeyboardKeys::pressOn(keys(), Qt::Key_Return, KeyboardKeys::personGapMs);
    ASSERT_EVENTUALLY(page() == Constants::asAdministration, 2000);
    EXPECT_EQ(adminEntered(), 7);
    EXPECT_FALSE(ok.answered) << ok.text.toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(packets->count(), 0);
}

TEST_F(AdminLoginOwnKeyboard, CodeAtAScannersPaceLogsIn)
{
    // Half a login typed first stays the person's.
    KeyboardKeys::typeOn(keys(), QStringLiteral("ro"), KeyboardKeys::personGapMs);
    const QString code =
        QString::fromLatin1(qrLoginEncrypt(QStringLiteral("root"), QString::fromLatin1(rootPassword)));
    KeyboardKeys::typeOn(keys(), code, 0);
    KeyboardKeys::pressOn(keys(), Qt::Key_Return, 0);
    ASSERT_EVENTUALLY(page() == Constants::asAdministration, 3000);
    ASSERT_EQ(packets->count(), 1);
    EXPECT_EQ(packets->at(0).at(0).toByteArray(), code.toLatin1() + "\r");
    EXPECT_EQ(adminEntered(), 7);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

namespace {
// Stamps of key events start here in the tests that stamp their own keys.
const unsigned long firstStampMs = 100000;
} // namespace

// A person's last character and a quick Return make a burst, but one far
// shorter than any code the station reads: both are the person's.
TEST_F(AdminLoginOwnKeyboard, LastCharacterAndAQuickReturnAreTyping)
{
    const int personMs = KeyboardKeys::personGapMs;
    unsigned long stamp = KeyboardKeys::typeStampedOn(keys(), QStringLiteral("root"), firstStampMs, personMs);
    KeyboardKeys::pressStampedOn(keys(), Qt::Key_Return, stamp);
    stamp += personMs;
    ASSERT_TRUE(window->lineAdminPassword->hasFocus());
    const QString password = QString::fromLatin1(rootPassword);
    stamp = KeyboardKeys::typeStampedOn(keys(), password.chopped(1), stamp, personMs);
    stamp = KeyboardKeys::typeStampedOn(keys(), password.right(1), stamp, 5);
    KeyboardKeys::pressStampedOn(keys(), Qt::Key_Return, stamp);
    ASSERT_EVENTUALLY(page() == Constants::asAdministration, 2000)
        << ", messages: " << messages.join('\n').toStdString();
    EXPECT_EQ(adminEntered(), 7);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(packets->count(), 0);
}

// A key still held back when the person taps the next field belongs to the
// field it was typed into.
TEST_F(AdminLoginOwnKeyboard, KeyHeldBackGoesToTheFieldItWasTypedInto)
{
    const int personMs = KeyboardKeys::personGapMs;
    const unsigned long stamp =
        KeyboardKeys::typeStampedOn(keys(), QStringLiteral("root"), firstStampMs, personMs);
    QTest::mouseClick(window->lineAdminPassword, Qt::LeftButton);
    ASSERT_TRUE(window->lineAdminPassword->hasFocus());
    KeyboardKeys::typeStampedOn(keys(), QStringLiteral("S"), stamp, personMs);
    ASSERT_EVENTUALLY(!window->lineAdminPassword->text().isEmpty(), 2000);
    EXPECT_EQ(window->lineAdminLogin->text(), QStringLiteral("root"));
    EXPECT_EQ(window->lineAdminPassword->text(), QStringLiteral("S"));
    EXPECT_EQ(packets->count(), 0);
}

// The main thread busy in the middle of a scan (a large grid shown, a
// download applied): the keys the scanner typed meanwhile wait in the queue,
// stamped at its pace, and the timers that fell due meanwhile run first in
// the turn the thread comes back in, as the window system's event
// dispatchers order them. A timer due just after the scanner's own delivers
// the keys that waited.
struct BusyCase
{
    const char* name;
    int busyMs;
};

class AdminLoginBusyScan : public AdminLoginOwnKeyboard, public ::testing::WithParamInterface<BusyCase>
{
};

TEST_P(AdminLoginBusyScan, CodeIsOnePacketThatReachesNoField)
{
    const int scannerMs = 2;
    const QString code =
        QString::fromLatin1(qrLoginEncrypt(QStringLiteral("root"), QString::fromLatin1(rootPassword)));
    const int half = code.size() / 2;
    QStringList loginTexts;
    QObject::connect(window->lineAdminLogin, &QLineEdit::textChanged,
                     [&loginTexts](const QString& text) { loginTexts.append(text); });
    unsigned long stamp = KeyboardKeys::typeStampedOn(keys(), code.left(half), firstStampMs, scannerMs);
    QTimer waited;
    waited.setSingleShot(true);
    waited.setTimerType(Qt::PreciseTimer);
    QObject::connect(&waited, &QTimer::timeout, [&] {
        stamp = KeyboardKeys::typeStampedOn(keys(), code.mid(half), stamp, scannerMs);
        KeyboardKeys::pressStampedOn(keys(), Qt::Key_Return, stamp);
    });
    waited.start(BarCodeScanner::hidKeyGapMs + 10);
    QThread::msleep(static_cast<unsigned long>(GetParam().busyMs));
    ASSERT_EVENTUALLY(page() == Constants::asAdministration, 3000)
        << ", messages: " << messages.join('\n').toStdString()
        << ", login field: " << window->lineAdminLogin->text().toStdString();
    // Only the login that the code named, never a part of the code.
    EXPECT_EQ(loginTexts, QStringList{QStringLiteral("root")});
    ASSERT_EQ(packets->count(), 1);
    EXPECT_EQ(packets->at(0).at(0).toByteArray(), code.toLatin1() + "\r");
    EXPECT_EQ(adminEntered(), 7);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table,
                         AdminLoginBusyScan,
                         ::testing::Values(BusyCase{"Busy50ms", 50}, BusyCase{"Busy500ms", 500}),
                         [](const auto& info) { return std::string(info.param.name); });
