#!/usr/bin/env bash
# Installs what is missing, builds in Release, starts the stand-in back-office server on loopback
# with the demo data and opens the app pointed at it. Without a display it runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/lirvane-ccache}"
# Paths are hashed relative to the checkout, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR="$PWD"
# Without this every compile that uses the precompiled header is uncacheable.
export CCACHE_SLOPPINESS=pch_defines,time_macros
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j "$(nproc)" --target lirvane lirvane-backoffice

# The server keeps its data (and the generated demo passwords, readable only by you) here.
DATA_DIR="${LIRVANE_DEMO_DIR:-$PWD/.demo}"
mkdir -p "$DATA_DIR"
chmod 700 "$DATA_DIR"
BASE_URL=$(grep -E '^LIRVANE_API_BASE_URL:' build-release/CMakeCache.txt | cut -d= -f2-)
PORT=$(echo "$BASE_URL" | sed -E 's|^[a-z]+://[^:/]+:([0-9]+).*|\1|')

# On the first start the server generates one password per demo user and keeps a copy, readable
# only by its owner, next to its database. Its output goes to a log in the same folder.
SERVER_LOG="$DATA_DIR/server.log"
./build-release/server/lirvane-backoffice --db "$DATA_DIR/backoffice.db" --port "$PORT" --seed demo \
  --strict-permissions > "$SERVER_LOG" 2>&1 &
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
PASSWORDS="$DATA_DIR/backoffice.db.demo-passwords.txt"
echo "Servidor de prueba en $BASE_URL."
if [ -f "$PASSWORDS" ]; then
  echo "Usuarios de demostración (correo y contraseña; copia en $PASSWORDS):"
  sed 's/^/  /' "$PASSWORDS"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1440x900x24" ./build-release/src/lirvane
else
  ./build-release/src/lirvane
fi
