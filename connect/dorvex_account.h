// The DDNS account lookup: asks the maker's DDNS service which FTP and HTTP
// ports the NAS registered under its DDNS name, then asks the NAS which
// character set its FTP server uses for file names.
#pragma once

#include <cstdint>
#include <string>

#include "connect/connect_error.h"
#include "connect/service_config.h"

namespace tessory {

// What a successful lookup established.
struct NasEndpoint {
  std::string nasAddress;       // dotted IPv4
  int32_t ftpPort = 0;          // low 16 bits are the port
  int32_t httpPort = 0;         // low 16 bits are the port
  int32_t listingUsesUtf8 = 0;  // 0: EUC-KR file names, 1: UTF-8
};

class CDorvex_Account final {
 public:
  // `config` is checked by the caller (LoadServiceConfig) and copied.
  explicit CDorvex_Account(const DdnsServiceConfig& config);
  virtual ~CDorvex_Account() = default;
  CDorvex_Account(const CDorvex_Account&) = delete;
  CDorvex_Account& operator=(const CDorvex_Account&) = delete;

  // Looks up the DDNS name in Session().ftpServerName (a host label followed
  // by the configured domain suffix). Returns 0, or the ConnectError code of
  // the first failure: kInvalidHostLabel before anything is resolved or
  // sent, then 1 to 9 in the order of the steps. On success it has written
  // Session().ftpPortText, ftpPort and listingUsesUtf8; after a failure,
  // ftpPortText and ftpPort are written only if the service's answer gave
  // both ports, and listingUsesUtf8 is not touched. Blocks on the network, each
  // wait bounded (http_exchange.h). One lookup at a time, on the
  // connection thread, while nothing is mounted.
  int SearchByHost();

  // The dotted IPv4 addresses found by the last lookup, as far as it got
  // (empty before it resolved them).
  const char* serviceAddress() const { return serviceAddress_; }
  const char* nasAddress() const { return nasAddress_; }
  // The last successful lookup's result.
  const NasEndpoint& endpoint() const { return endpoint_; }

 private:
  int AskService();
  int AskNasCharset();

  const DdnsServiceConfig config_;
  char serviceAddress_[20] = {};
  char nasAddress_[20] = {};
  NasEndpoint endpoint_;
};

}  // namespace tessory
