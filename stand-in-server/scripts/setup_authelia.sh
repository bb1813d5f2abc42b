#!/usr/bin/env bash
# Sets up the portal's login service on the home server with one admin account.
#
#   bash -s -- <admin user> <admin email> <site address> <admin password>   (script on stdin)
#
# Prints ADMIN_USER=<name> and, when it chose the password itself (empty password argument),
# ADMIN_PASSWORD=<password>. When the server already has a login it changes nothing and
# prints ALREADY_CONFIGURED. The state lives in ~/veskari-private/login, readable by the
# owner only.
#
# The script arrives on standard input, so nothing here may read standard input: bash would
# lose the rest of the script.
set -euo pipefail

fail() {
  printf '%s\n' "$*" >&2
  exit 1
}

[ "$#" -eq 4 ] || fail "setup_authelia.sh needs 4 arguments (admin user, email, site address, password); it got $#."
admin_user=$1
admin_email=$2
site_url=$3
admin_password=$4

[ -n "$admin_user" ] || fail "The admin user name is empty."
[ -n "${HOME:-}" ] || fail "The server account has no home folder."
for value in "$admin_user" "$admin_email" "$site_url" "$admin_password"; do
  case $value in
    *[[:space:]\'\"\\]*) fail "The login values can't contain spaces, quotes or backslashes." ;;
  esac
done

state=$HOME/veskari-private/login
users=$state/users_database.yml
if [ -e "$users" ]; then
  echo "ALREADY_CONFIGURED"
  exit 0
fi

umask 077
mkdir -p -- "$state" || fail "Could not create $state."

generated=0
if [ -z "$admin_password" ]; then
  # 18 random bytes are exactly 24 base64 characters, no padding.
  admin_password=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
  generated=1
fi

salt=$(head -c 12 /dev/urandom | base64 | tr '+/' 'xy')
digest=$(printf '%s%s' "$salt" "$admin_password" | sha256sum | cut -d' ' -f1)
host=${site_url#*://}
host=${host%%/*}
host=${host%%:*}

# Written beside the final files and moved in place: a second run sees either no login or
# a complete one.
tmp=$(mktemp -d "$state/.setup-XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
cat > "$tmp/configuration.yml" <<CONFIG
# Login service for the Veskari portal, written by setup_authelia.sh.
server:
  address: 'tcp://127.0.0.1:9091/auth'
session:
  cookies:
    - domain: '$host'
      authelia_url: '${site_url%/}/auth'
authentication_backend:
  file:
    path: '$users'
access_control:
  default_policy: 'one_factor'
CONFIG
cat > "$tmp/users_database.yml" <<USERS
# Users of the Veskari portal.
users:
  '$admin_user':
    displayname: '$admin_user'
    email: '$admin_email'
    password: 'sha256\$$salt\$$digest'
    groups:
      - 'admins'
USERS
mv -- "$tmp/configuration.yml" "$state/configuration.yml"
mv -- "$tmp/users_database.yml" "$users"

printf 'ADMIN_USER=%s\n' "$admin_user"
if [ "$generated" -eq 1 ]; then
  printf 'ADMIN_PASSWORD=%s\n' "$admin_password"
fi
