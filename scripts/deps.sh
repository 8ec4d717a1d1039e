# Installs the Debian packages of scripts/packages.txt that are missing (sourced).
install_dependencies() {
  local list=$top/scripts/packages.txt missing=() pkg
  while read -r pkg; do
    [ -z "$pkg" ] || [ "${pkg:0:1}" = "#" ] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done < "$list"
  # Node.js runs the test peers (an HTTP server, a Bayeux server); the machine image may
  # bring its own build, so Debian's is installed only when there is none.
  command -v node > /dev/null || missing+=(nodejs)
  command -v npm > /dev/null || missing+=(npm)
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "=== installing: ${missing[*]}"
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages and not root: apt-get install ${missing[*]}" >&2
    return 1
  fi
  # Installed services must not start on their own; the tests start what they need.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" > /tmp/tavro-apt.log 2>&1 \
    || { tail -40 /tmp/tavro-apt.log; return 1; }
}
