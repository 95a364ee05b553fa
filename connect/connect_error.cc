#include "connect/connect_error.h"

namespace tessory {

// The formatter counts bytes, not columns, and would split these texts in
// the middle of phrases; they are kept as written.
// clang-format off
const char16_t* ConnectErrorMessage(int code) {
  switch (code) {
    case kDdnsServiceNotResolved:
      return u"DDNS 서버의 IP주소를 찾지 못했습니다.\n네트워크 상태를 확인 후 "
             u"다시 시도하여 주시기 바랍니다.";
    case kNasNameNotResolved:
      return u"Quelta NAS의 IP주소를 찾지 못했습니다.\n네트워크 상태 혹은 "
             u"Dorvex 등록 정보를 확인 후 다시 시도하여 주시기 바랍니다.";
    case kDdnsExchangeFailed:
      return u"DDNS 서버와 통신 실패 하였습니다.\n네트워크 상태를 확인 후 다시 "
             u"시도하시기 바랍니다.";
    case kNotRegistered:
      return u"등록되지 않은 Dorvex 계정입니다.";
    case kFtpPortZero:
      return u"FTP 포트가 0으로 등록되어 있습니다.\nDorvex 계정을 재등록하시기 "
             u"바랍니다.";
    case kHttpPortZero:
      return u"HTTP 포트가 0으로 등록되어 있습니다.\nDorvex 계정을 "
             u"재등록하시기 바랍니다.";
    case kNasExchangeFailed:
      return u"Quelta NAS와 통신 실패 하였습니다.\n네트워크 상태를 확인 후 다시 "
             u"시도하시기 바랍니다.";
    case kCharsetUnknown:
      return u"Quelta NAS의 문자셋(인코딩) 정보 얻기에 실패하였습니다.\n네트워크 "
             u"상태를 확인 후 다시 시도하시기 바랍니다.";
    case kDdnsNoHeadEnd:
      return u"DDNS 서버와 접속되었으나 Dorvex 등록정보를 가져오지 "
             u"못하였습니다.\n네트워크 상태를 왁인 후 다시 시도하시기 바랍니다.";
    case kLoginRejected:
      return u"ID 혹은 비밀번호가 틀립니다.";
    case kInvalidServerName:
      return u"유효하지 않은 서버 경로입니다.";
    case kFtpNameNotResolved:
      return u"URL과 대응하는 IP주소를 해석할 수 없습니다.";
    case kInvalidHostLabel:
      return u"유효하지 않은 Dorvex 호스트 이름입니다.\n영문자, 숫자, 하이픈(-)으로 "
             u"된 63자 이하의 이름을 입력하시기 바랍니다.";
    case kServiceNotConfigured:
      return u"DDNS 서비스가 설정되지 않았습니다.\n설정 파일(~/.config/tessory/tessory.ini)의 "
             u"[ddns] 항목에 서비스 정보를 넣은 뒤 다시 시도하시기 바랍니다.\n"
             u"(docs/configuration.md)";
    case kCertificateNotAccepted:
      return u"처음 보는 NAS 인증서를 승인하지 않아 연결하지 않았습니다.";
    case kCertificateChanged:
      return u"NAS 인증서가 이전에 승인한 것과 달라 연결을 거부하였습니다.";
    case kTlsMissing:
      return u"NAS가 암호화 연결(TLS)을 제공하지 않아 연결을 거부하였습니다.";
    case kTlsFailed:
      return u"NAS와 암호화 연결(TLS)을 맺지 못하였습니다.";
    default:
      return u"서버와 연결할 수 없습니다. 서버의 정상동작 여부 및 PC의 네트워크 "
             u"상태를 확인하시기 바랍니다.";
  }
}
// clang-format on

std::u16string MountFailureMessage(const std::u16string& folder,
                                   const std::string& reason) {
  std::u16string text =
      u"NAS에는 접속하였으나 이 PC에 드라이브를 만들지 못했습니다.\n"
      u"드라이브 폴더: " +
      folder;
  if (!reason.empty()) {
    // The drive host's reasons are ASCII.
    text += u"\n\n(" + std::u16string(reason.begin(), reason.end()) + u")";
  }
  return text;
}

}  // namespace tessory
