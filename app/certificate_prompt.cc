/*
 * Gives the command line's answer to the new-certificate question and runs forget.
 * CertificatePrompt returns a callable that says yes outright when acceptNew is set. Otherwise it
 * says no unless standard input and standard error are both terminals, and if they are, it asks on
 * standard error under a process-wide mutex. RunForget builds the known-NAS key from host and port
 * and removes that key from the default store.
 */
#include "app/certificate_prompt.h"

#include <unistd.h>

#include <iostream>
#include <mutex>

#include "platform/win32/text.h"
#include "platform/wininet/ftp_security.h"

namespace tessory::cli {

CertificateQuestion CertificatePrompt(bool acceptNew) {
  return [acceptNew](const ftp::Refusal& refusal) {
    if (acceptNew) return true;
    if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1) return false;
    // One question at a time, whatever thread asks.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::cerr << Utf16ToUtf8(CertificateQuestionText(refusal)) << " [y/N] "
              << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    // Only these three spellings mean yes, so an empty line, "n" or "YES" is a refusal, as is end
    // of input above.
    return answer == "y" || answer == "Y" || answer == "yes";
  };
}

std::u16string HowToAcceptOnTheCommandLine() {
  return u"이 지문이 NAS의 것이 맞으면, 터미널에서 다시 연결하여 질문에 "
         u"답하거나 --accept-new-certificate를 붙여 다시 연결하십시오 "
         u"(처음 보는 인증서만 승인하며, 바뀐 인증서는 승인하지 않습니다).";
}

int RunForget(const std::string& host, int port, std::ostream& out,
              std::ostream& errors) {
  const std::string nas = ftp::KnownNasKey(host, static_cast<uint16_t>(port));
  const std::string file = ftp::DefaultKnownNasFile();
  bool found = false;
  // A write failure is checked before found, so a store that cannot be written is reported even
  // when the NAS was absent.
  if (ftp::ForgetKnownNas(file, nas, &found) != 0) {
    errors << "tessory-cli: cannot write " << file << std::endl;
    return 1;
  }
  if (!found) {
    errors << "tessory-cli: " << nas << " is not in " << file << std::endl;
    return 1;
  }
  out << nas << ": 기억한 인증서를 지웠습니다. 다음 연결은 처음 연결처럼 "
      << "인증서를 묻습니다." << std::endl;
  return 0;
}

}  // namespace tessory::cli
