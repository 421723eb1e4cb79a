#!/usr/bin/env bash
# The same loop as bench_state_db in the sqlite3 shell: N transactions of
# "BEGIN IMMEDIATE; INSERT one mutations row; COMMIT;" on a fresh store created by our code
# (same schema, SQLite's default journal and synchronous modes). Prints transactions per second.
#   bench/state_db/shell_loop.sh BUILD_DIR [N] [PARENT_FOLDER]   (default /tmp)
set -euo pipefail
build=${1:?build directory}
count=${2:-100000}
parent=${3:-/tmp}
work=$(mktemp -d "$parent/corvane-shell-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/state_db/bench_state_db" --create-store="$work/store"
awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++)
  printf "BEGIN IMMEDIATE;\nINSERT INTO mutations VALUES('\''m%d'\'', '\''ingest'\'', '\''prepared'\'', '\''{}'\'');\nCOMMIT;\n", i }' \
  > "$work/loop.sql"
start=$(date +%s.%N)
sqlite3 "$work/store/state.sqlite3" < "$work/loop.sql"
end=$(date +%s.%N)
rows=$(sqlite3 "$work/store/state.sqlite3" "SELECT count(*) FROM mutations")
awk -v n="$rows" -v s="$start" -v e="$end" \
  'BEGIN { printf "sqlite3 shell: %d transactions in %.2f s = %.0f transactions/s\n", n, e - s, n / (e - s) }'
