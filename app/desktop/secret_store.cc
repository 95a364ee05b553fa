/*
 * Files the FTP password under one service name, with the user as key, through QtKeychain jobs.
 * Read, Write and Remove each build a job and hand it to Run, which turns the job's outcome or a
 * timeout into one SecretAnswer for the callback.
 */
#include "app/desktop/secret_store.h"

#include <qt6keychain/keychain.h>

#include <QPointer>
#include <QTimer>
#include <memory>

namespace tessory::desktop {
namespace {

// Runs `job` and calls `done` once: with the job's outcome, or with a
// refusal when it has not finished in time (the job is then left to end on
// its own and its outcome is dropped).
void Run(QObject* owner, QKeychain::Job* job, SecretStore::Callback done) {
  // The shared flag lets whichever comes first, the job's finished signal or the timer, answer;
  // the later one is dropped, so done runs at most once.
  auto answered = std::make_shared<bool>(false);
  auto finish = [answered, done](const SecretAnswer& answer) {
    if (*answered) return;
    *answered = true;
    if (done) done(answer);
  };
  // The job deletes itself once finished; both connections use owner as context, so once the
  // SecretStore is destroyed neither the outcome nor the timeout reaches done.
  job->setAutoDelete(true);
  QObject::connect(
      job, &QKeychain::Job::finished, owner,
      [finish](QKeychain::Job* finished) {
        SecretAnswer answer;
        switch (finished->error()) {
          case QKeychain::NoError:
            answer.answered = true;
            answer.found = true;
            break;
          // A missing entry counts as an answer without a password; any other error leaves
          // answered false and carries the job's message.
          case QKeychain::EntryNotFound:
            answer.answered = true;
            break;
          default:
            answer.error = finished->errorString();
            break;
        }
        // Only read jobs carry a password; a successful write or remove leaves found true with an
        // empty password.
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) {
          if (answer.found) answer.password = read->textData();
        }
        finish(answer);
      });
  QTimer::singleShot(kSecretStoreTimeoutMs, owner, [finish] {
    SecretAnswer answer;
    answer.error = QStringLiteral("no answer from the secret store");
    finish(answer);
  });
  job->start();
}

}  // namespace

SecretStore::SecretStore(QObject* parent) : QObject(parent) {}

void SecretStore::Read(const QString& user, Callback done) {
  auto* job =
      new QKeychain::ReadPasswordJob(QString::fromLatin1(kSecretService));
  job->setKey(user);
  Run(this, job, std::move(done));
}

void SecretStore::Write(const QString& user, const QString& password,
                        Callback done) {
  auto* job =
      new QKeychain::WritePasswordJob(QString::fromLatin1(kSecretService));
  job->setKey(user);
  job->setTextData(password);
  Run(this, job, std::move(done));
}

void SecretStore::Remove(const QString& user, Callback done) {
  auto* job =
      new QKeychain::DeletePasswordJob(QString::fromLatin1(kSecretService));
  job->setKey(user);
  Run(this, job, std::move(done));
}

}  // namespace tessory::desktop
