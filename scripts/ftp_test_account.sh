#!/usr/bin/env bash
# Makes the local account that the test FTP server (vsftpd) logs in, and the
# PAM service it authenticates through. Only the tests and the demo use it.
set -euo pipefail
user=tessoryftp
password=${TESSORY_TEST_FTP_PASSWORD:-tessory-test-pw}
if ! id "$user" >/dev/null 2>&1; then
  useradd --create-home --shell /bin/bash "$user"
fi
echo "$user:$password" | chpasswd
# nodelay: a refused password is answered at once, not after pam_unix's
# usual pause, so the tests of failed logins stay quick.
cat > /etc/pam.d/tessory-test-ftp <<'PAM'
auth    required pam_unix.so nodelay
account required pam_unix.so
session required pam_permit.so
PAM
