#include <csignal>
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QSplashScreen>
#include <QStyleFactory>
#include <QThread>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/core.h"
#include "core/private_files.h"
#include "jalt/vx_time.h"
#include "ui/station_mainwindow.h"
#include "vexo/application_setup.h"
#include "vexo/single_application.h"

namespace {
const char* const applicationKey = "vesk-station-kiosk-7f3a";

int signalPipe[2] = {-1, -1};
// What a termination request does at this point of the run.
std::function<void()> onTermination;

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// SIGTERM (a system shutdown, a service manager, timeout) and SIGINT (Ctrl+C)
// end the station whatever it shows: the handler only writes a byte, and the
// event loop running then (the window's or a message box's) calls
// onTermination.
void catchTerminationSignals(QObject* owner)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[1], &byte, 1);
        if (onTermination)
            onTermination();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// A start refused before anything was built: the reason goes to the standard
// error (a service manager's journal) and into a box nobody may be there to
// answer, so a termination request closes the box too. Returns status.
int refuseStart(const QString& text, int status, const sigset_t& termination)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Station"), text, QMessageBox::Ok);
    onTermination = [&box] { box.done(QMessageBox::Ok); };
    ::pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
    box.exec();
    onTermination = nullptr;
    return status;
}

QPixmap scaledSplash(const QPixmap& image)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || image.isNull() || screen->size().isNull())
        return image;
    const QSize size = screen->size();
    const double widthRatio = double(image.width()) / double(size.width());
    const double heightRatio = double(image.height()) / double(size.height());
    if (widthRatio >= heightRatio)
        return image.scaledToWidth(size.width() / 2, Qt::SmoothTransformation);
    return image.scaledToHeight(size.height() / 2, Qt::SmoothTransformation);
}
} // namespace

int main(int argc, char* argv[])
{
    // First of all: the lock file, the log folder and every file after them
    // are the station's own.
    StationFiles::keepPrivate();

    // Before any thread: local dates are converted by the thousand at start.
    VXDateTime::pinLocalZone();

    // A termination request while the station starts waits for the window
    // that stops it in order; every thread started from here on inherits
    // the mask, so the request reaches this thread once it unblocks it.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);

    // The guard comes before the hub: a second instance must not open a log
    // file or touch the database and the lock controller.
    QSingleApplication app(argc, argv, QString::fromLatin1(applicationKey));
    catchTerminationSignals(&app);
    if (!app.lockError().isEmpty()) {
        // No other station is known to run: say what keeps this one from
        // starting, in its log as on the screen.
        const QString text =
            QStringLiteral("The station cannot check for another station: %1").arg(app.lockError());
        StationCore::instance()->log(text, StationCore::lcError);
        return refuseStart(text, 1, termination);
    }
    if (!app.isFirst())
        return refuseStart(QStringLiteral("Another station is running!"), 0, termination);

    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/logo.png")));
    QCoreApplication::setApplicationName(QString::fromLocal8Bit("vesk_station"));
    QCoreApplication::setOrganizationName(QString::fromLocal8Bit("ВЕСК"));
    QCoreApplication::setApplicationVersion(QLatin1String(Constants::version));

    QSplashScreen splash(scaledSplash(QPixmap(QStringLiteral(":/icons/splash.png"))));
    splash.show();
    QCoreApplication::processEvents();

    enableHighDPI();
    VEXO::loadTranslations(QString());

    StationCore* core = StationCore::instance();
    core->init();

    // A request now closes the window as a person would, so the services
    // stop in order and the state file is saved.
    StationMainWindow window;
    onTermination = [&window] { window.close(); };
    ::pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
    const int startState = core->config.child(QStringLiteral("interface"))
                               .childValue(QStringLiteral("start_state"), "0")
                               .toInt();
    // Only a window manager acts on the state: under a bare X server the
    // window takes the screen's room itself.
    if (const QScreen* screen = window.screen(); screen && (startState == 1 || startState == 2))
        window.setGeometry(startState == 1 ? screen->availableGeometry() : screen->geometry());
    if (startState == 1)
        window.showMaximized();
    else if (startState == 2)
        window.showFullScreen();
    else
        window.show();

    splash.close();
    const int result = app.exec();
    onTermination = nullptr;

    core->destroy();
    QThread::msleep(50);
    return result;
}
