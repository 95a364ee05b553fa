/*
 * Runs the desktop program: it parses the command line, sets the look and Qt's Korean texts,
 * claims the single instance, loads the service settings, prepares the engine, then runs the
 * background window in the event loop. SIGTERM and SIGINT reach the GUI thread through a
 * self-pipe, so they end the program through the window's Exit like the tray does.
 */
#include "app/desktop/program.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProxyStyle>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTranslator>

#include "app/desktop/background_window.h"
#include "app/desktop/single_instance.h"
#include "app/desktop/skin.h"
#include "connect/service_config.h"
#include "fs/engine.h"
#include "platform/dokan/dokan.h"

namespace tessory::desktop {
namespace {

class SkinStyle final : public QProxyStyle {
 public:
  SkinStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  int styleHint(StyleHint hint, const QStyleOption* option,
                const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return 0x25CF;  // ●
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// SIGTERM (a log-out) and SIGINT take the tray's exit road, so the drive is
// unmounted and uploads end first: the handler only wakes the event loop.
int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  // write() may be called from a signal handler; the pipe is nonblocking, so when it is full the
  // byte is dropped rather than blocking, and a byte already waiting wakes the loop anyway.
  [[maybe_unused]] ssize_t ignored = write(stopPipe[1], &byte, 1);
}

void ShowFatal(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kMessageCaption),
                  text, QMessageBox::Ok);
  box.exec();
}

}  // namespace

bool ParseProgramArguments(const QStringList& arguments,
                           ProgramArguments* parsed, QString* error) {
  *parsed = ProgramArguments();
  // This pass only looks for the switch, so "xyz/AutoStartabc" sets autoStart too; the second pass
  // then skips that argument because it does not begin with "--".
  for (const QString& argument : arguments) {
    if (argument.contains(QStringLiteral("/AutoStart")))
      parsed->autoStart = true;
  }
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    QString* target = nullptr;
    if (argument == QStringLiteral("--config")) target = &parsed->configPath;
    if (argument == QStringLiteral("--mount-root")) target = &parsed->mountRoot;
    if (target == nullptr) {
      if (argument.startsWith(QStringLiteral("--"))) {
        *error = argument + QStringLiteral(": unknown option");
        return false;
      }
      continue;  // the switch, or what a launcher added
    }
    // "--config" as the last argument fails here; a value is taken as it is, even one that begins
    // with "--".
    if (i + 1 >= arguments.size()) {
      *error = argument + QStringLiteral(" needs a value");
      return false;
    }
    *target = arguments[++i];
  }
  return true;
}

bool LoadQtTranslations() {
  // Once per process: the translator lives as long as the application.
  static QTranslator* translator = nullptr;
  // A repeated call returns true without loading again; after a failed load translator stays null,
  // so a later call tries once more.
  if (translator != nullptr) return true;
  auto* loaded = new QTranslator(qApp);
  if (!loaded->load(QLocale(QLocale::Korean, QLocale::SouthKorea),
                    QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete loaded;
    return false;
  }
  QCoreApplication::installTranslator(loaded);
  translator = loaded;
  return true;
}

void ApplyLook() {
  QApplication::setStyle(new SkinStyle);
  QApplication::setFont(LabelFont());
  QApplication::setWindowIcon(ProgramIcon());
}

int RunProgram() {
  // As in the command-line program: big read buffers go back to the system
  // when freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 4);
  QApplication::setApplicationName(QString::fromLatin1(kProductName));
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setDesktopFileName(QStringLiteral("tessory"));
  ApplyLook();
  LoadQtTranslations();

  ProgramArguments arguments;
  QString error;
  QStringList given = QApplication::arguments();
  // Drops the program's own path, as ParseProgramArguments expects.
  given.removeFirst();
  if (!ParseProgramArguments(given, &arguments, &error)) {
    ShowFatal(error);
    // Exit statuses: 2 for a bad command line, 1 when the settings or the engine fail, 0 when
    // another instance already runs.
    return 2;
  }

  SingleInstance instance;
  if (!instance.Claim()) return 0;  // the first one shows its window

  DdnsServiceConfig config;
  std::string problem;
  const bool named = !arguments.configPath.isEmpty();
  // named tells the loader whether the path came from --config rather than the default.
  const std::string configPath =
      named ? arguments.configPath.toStdString() : DefaultConfigPath();
  if (!LoadServiceConfig(configPath, named, &config, &problem)) {
    ShowFatal(QString::fromStdString(problem));
    return 1;
  }
  if (!PrepareEngine()) {
    ShowFatal(QStringLiteral(
        "Wininet 라이브러리 초기화에 실패하였습니다.\n잠시 후 다시 "
        "실해하여 주시기 바랍니다."));
    return 1;
  }
  if (!arguments.mountRoot.isEmpty()) {
    // Copies the QString's UTF-16 units into a u16string so that c_str() gives a null-terminated
    // buffer.
    const std::u16string root(
        reinterpret_cast<const char16_t*>(arguments.mountRoot.utf16()),
        static_cast<size_t>(arguments.mountRoot.size()));
    DokanSetMountRoot(root.c_str());
  }

  MainDialog::Setup setup;
  setup.config = config;
  setup.settingsPath = configPath;
  setup.autoStart = arguments.autoStart;
  BackgroundWindow window(setup);
  QObject::connect(&instance, &SingleInstance::showRequested, &window,
                   &BackgroundWindow::ShowFromTray);
  std::unique_ptr<QSocketNotifier> stopNotifier;
  // If the pipe cannot be made, no handler is installed and the signals keep their default action,
  // ending the process without the exit road.
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    stopNotifier =
        std::make_unique<QSocketNotifier>(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &window,
                     [&window] {
                       char bytes[16];
                       // The read end is nonblocking, so this drains every waiting byte and stops
                       // instead of blocking; several signals that arrive before the loop wakes
                       // lead to a single Exit.
                       while (read(stopPipe[0], bytes, sizeof bytes) > 0) {
                       }
                       window.Exit();
                     });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls the signal interrupts restart instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  window.Start();
  return QApplication::exec();
}

}  // namespace tessory::desktop
