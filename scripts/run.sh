#!/usr/bin/env bash
# Installs what is missing, builds in Release, starts the stand-in back-office server on loopback
# with the demo data and opens the app pointed at it. Without a display it runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/lirvane-ccache}"
# Paths are hashed relative to the checkout, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR="$PWD"
# Compiles that use a precompiled header (the stand-in server's) are cached only when the cache
# may ignore the header's own macros and time stamps; without this every such compile misses.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j "$(nproc)" --target lirvane lirvane-backoffice

# The server keeps its data (and the generated demo passwords, readable only by you) here.
DATA_DIR="${LIRVANE_DEMO_DIR:-$PWD/.demo}"
mkdir -p "$DATA_DIR"
chmod 700 "$DATA_DIR"
BASE_URL=$(grep -E '^LIRVANE_API_BASE_URL:' build-release/CMakeCache.txt | cut -d= -f2-)
PORT=$(echo "$BASE_URL" | sed -E 's|^[a-z]+://[^:/]+:([0-9]+).*|\1|')

# On the first start the server generates one password per demo user and keeps a copy, readable
# only by its owner, next to its database. Its output goes to a log in the same folder, without
# the passwords: they are shown once, here, and kept only in that copy.
SERVER_LOG="$DATA_DIR/server.log"
PASSWORDS="$DATA_DIR/backoffice.db.demo-passwords.txt"
FIRST_START=0
[ -f "$PASSWORDS" ] || FIRST_START=1
./build-release/server/lirvane-backoffice --db "$DATA_DIR/backoffice.db" --port "$PORT" --seed demo \
  --strict-permissions > >(sed -u '/^Usuarios de demostración/,/^LISTENING/{/^LISTENING/!d}' > "$SERVER_LOG") 2>&1 &
SERVER_PID=$!
trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT
# Seeding the demo data hashes every password: give it time, and stop if the server gives up.
for _ in $(seq 1 600); do
  grep -q '^LISTENING' "$SERVER_LOG" && break
  if ! kill -0 "$SERVER_PID" 2>/dev/null; then
    cat "$SERVER_LOG"
    exit 1
  fi
  sleep 0.1
done
echo "Servidor de prueba en $BASE_URL."
if [ "$FIRST_START" = 1 ] && [ -f "$PASSWORDS" ]; then
  echo "Usuarios de demostración (correo y contraseña; solo se muestran ahora, copia en $PASSWORDS):"
  sed 's/^/  /' "$PASSWORDS"
elif [ -f "$PASSWORDS" ]; then
  echo "Las contraseñas de los usuarios de demostración están en $PASSWORDS."
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No desktop session: the virtual display comes with a session bus of its own and an unlocked
  # keyring kept in the demo folder, so the sign-in is stored without a password prompt nobody
  # could see, and a restart restores it. The keyring's password is generated on the first start
  # and kept, readable only by you, next to the demo passwords.
  KEYRING_PASSWORD="$DATA_DIR/keyring-password.txt"
  if [ ! -s "$KEYRING_PASSWORD" ]; then
    (umask 077 && head -c 24 /dev/urandom | base64 > "$KEYRING_PASSWORD")
  fi
  chmod 600 "$KEYRING_PASSWORD"
  mkdir -p "$DATA_DIR/keyring"
  chmod 700 "$DATA_DIR/keyring"
  export LIRVANE_KEYRING_PASSWORD_FILE="$KEYRING_PASSWORD" LIRVANE_KEYRING_HOME="$DATA_DIR/keyring"
  xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- bash -c '
    set -e
    # The daemon control folder is private to this run, so no keyring daemon of another session is
    # unlocked (or used) instead of ours.
    runtime=$(mktemp -d)
    trap "rm -rf \"$runtime\"" EXIT
    tr -d "\n" < "$LIRVANE_KEYRING_PASSWORD_FILE" |
      XDG_DATA_HOME="$LIRVANE_KEYRING_HOME" XDG_RUNTIME_DIR="$runtime" \
        gnome-keyring-daemon --daemonize --unlock --components=secrets > /dev/null
    unset LIRVANE_KEYRING_PASSWORD_FILE LIRVANE_KEYRING_HOME
    ./build-release/src/lirvane
  '
else
  ./build-release/src/lirvane
fi
