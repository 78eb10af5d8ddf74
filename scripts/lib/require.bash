# Sourced by the workbook checks.
#
# require_command COMMAND PACKAGE: returns when COMMAND is on the PATH;
# otherwise installs the Debian package PACKAGE with apt-get when running as
# root, and fails with the command to run when not.
require_command() {
  local command=$1 package=$2
  command -v "$command" >/dev/null && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "$0: $command is missing; install it with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends $package" >&2
    return 1
  fi
  echo "$0: installing $package" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "$package" >/dev/null
}
