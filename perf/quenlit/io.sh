#!/usr/bin/env bash
# Quenlit's reading and writing, the part of a run outside its printed clocks, against cat
# copying the same file, in one run on one generated file of 10,000,000 records (1.3 GB) on
# a warm page cache. Rounds are interleaved; each round runs:
#   - Quenlit FILE, replacing the Quenlit_ResultantFile.txt of the round before: its wall
#     time minus its printed clocks (reading, the record check, the order check, writing the
#     result file, freeing the record buffer, starting and ending the process);
#   - the peer `sh -c 'cat FILE > peer_result.dat'`, peer_result.dat holding the round
#     before's copy: the shell opens it with O_TRUNC (freeing the old copy's page cache as
#     Quenlit's truncation of its result file does), cat copies FILE into it (GNU cat 9 with
#     copy_file_range, older ones with read and write) and the shell's last close of the
#     file starts its writeback, as Quenlit's close does on ext4;
#   - for reference, a plain read of FILE into a small buffer: `dd bs=128K` into /dev/null
#     (not cat, whose copy_file_range into /dev/null reads nothing);
#   - with strace installed, one more run of Quenlit and of the peer under
#     `strace --seccomp-bpf`, which stops only at the few calls it traces, for the split:
#     Quenlit's reading (the open of FILE to the first heap growth of the tree, so with the
#     record check) and writing (the open of the result file to the return of its close),
#     the truncation and the close within the writing; the peer's truncation (its open),
#     copy and close.
# Then the medians and the ratios of Quenlit's times against the peer's.
#
# Usage: perf/quenlit/io.sh [ROUNDS]      (default 5)
# Needs: a release build (made here if missing), coreutils' cat and dd; strace for the split.
# Environment: QUENLIT=path measures another build of Quenlit; SPLIT=no leaves out the
# strace runs; BUILD_DIR as in run.sh.
# Files: $BUILD_DIR/perf/quenlit/ (BUILD_DIR defaults to build/): the 1.3 GB input (shared
# with run.sh), Quenlit's 1.3 GB result file and the peer's 1.3 GB copy.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
rounds="${1:-5}"
records=10000000
record_length=130

# shellcheck source=records.sh
source "$root/perf/quenlit/records.sh"
have_strace=no
[ "${SPLIT:-yes}" = yes ] && command -v strace >/dev/null && have_strace=yes

# median VALUE...: the middle value (the lower middle one for an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# seconds_since START: seconds from EPOCHREALTIME reading START to now.
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'; }

# run_quenlit: one run; prints "OUTSIDE_S WALL_S CLOCKS" and fails unless Quenlit printed
# its one sorted line and wrote the whole result file.
run_quenlit() {
  local start stdout wall clocks
  start=$EPOCHREALTIME
  stdout=$("$quenlit" "$input")
  wall=$(seconds_since "$start")
  clocks=$(sed -n 's/^Quenlit: sorted [0-9]* elements in \([0-9]*\) clocks\.$/\1/p' <<<"$stdout")
  if [ -z "$clocks" ] || [ "$(stat -c %s Quenlit_ResultantFile.txt)" != "$input_bytes" ]; then
    echo "unexpected run of Quenlit: $stdout" >&2
    exit 1
  fi
  awk -v w="$wall" -v c="$clocks" 'BEGIN { printf "%.3f %.3f %d\n", w - c / 1000, w, c }'
}

# run_cat TARGET: seconds of `cat FILE > TARGET` in a shell, the shell's opening included.
run_cat() {
  local start
  start=$EPOCHREALTIME
  sh -c 'cat "$0" > "$1"' "$input" "$1"
  seconds_since "$start"
}

# run_plain_read: seconds of dd reading FILE in 128 KiB blocks into /dev/null.
run_plain_read() {
  local start
  start=$EPOCHREALTIME
  dd if="$input" of=/dev/null bs=128K status=none
  seconds_since "$start"
}

# split_quenlit: one run under strace; prints "READ_S WRITE_S TRUNCATE_S CLOSE_S".
split_quenlit() {
  strace --seccomp-bpf -f -qq -ttt -T -e trace=openat,brk,ftruncate,close -o strace.txt "$quenlit" "$input" >/dev/null
  awk -v input="\"$input\"" '
    function took(line) { sub(/.*</, "", line); sub(/>.*/, "", line); return line }
    $3 ~ /^openat/ && index($0, input) { read_start = $2 }
    $3 ~ /^brk\(0x/ && read_start && !read_end { read_end = $2 }
    $3 ~ /^openat/ && index($0, "Quenlit_ResultantFile.txt") { write_start = $2 }
    $3 ~ /^ftruncate/ && write_start { truncate = took($0) }
    $3 ~ /^close/ && write_start && !write_end { write_end = $2 + took($0); close_s = took($0) }
    END { printf "%.3f %.3f %.3f %.3f\n", read_end - read_start, write_end - write_start, truncate, close_s }
  ' strace.txt
}

# split_peer: one peer run under strace; prints "TRUNCATE_S COPY_S CLOSE_S": the shell's
# open with O_TRUNC, cat's copy (copy_file_range or read and write) and the shell's last
# close of the copy (the dup2 that puts its own output back).
split_peer() {
  strace --seccomp-bpf -f -qq -ttt -T -e trace=openat,read,write,copy_file_range,dup2 -o strace.txt \
    sh -c 'cat "$0" > "$1"' "$input" peer_result.dat
  awk '
    function took(line) { sub(/.*</, "", line); sub(/>.*/, "", line); return line }
    $3 ~ /^openat/ && index($0, "peer_result.dat") { truncate = took($0) }
    $3 ~ /^openat/ && index($0, "records.dat") { copying = 1 }
    copying && ($3 ~ /^(copy_file_range|read|write)\(/) { copy += took($0) }
    copying && /dup2\([0-9]+, 1\)/ { close_s = took($0) }
    END { printf "%.3f %.3f %.3f\n", truncate, copy, close_s }
  ' strace.txt
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(free -g | awk '/^Mem:/ { print $2 }') GiB"
echo "input: $out/$input, $input_bytes bytes; Quenlit: $quenlit; $(cat --version | head -1)"
# One run of each first, so that both result files exist and every input page is cached.
run_quenlit >/dev/null
run_cat peer_result.dat >/dev/null
q_outside=() q_wall=() q_clocks=() peer=() plain=()
q_read=() q_write=() q_truncate=() q_close=() p_truncate=() p_copy=() p_close=()
for ((r = 1; r <= rounds; r++)); do
  quenlit_run=$(run_quenlit)
  read -r outside wall clocks <<<"$quenlit_run"
  cat_s=$(run_cat peer_result.dat)
  read_s=$(run_plain_read)
  line="round=$r quenlit_outside_s=$outside quenlit_wall_s=$wall quenlit_clocks=$clocks cat_s=$cat_s plain_read_s=$read_s"
  q_outside+=("$outside") q_wall+=("$wall") q_clocks+=("$clocks") peer+=("$cat_s") plain+=("$read_s")
  if [ "$have_strace" = yes ]; then
    split=$(split_quenlit)
    read -r a b c d <<<"$split"
    q_read+=("$a") q_write+=("$b") q_truncate+=("$c") q_close+=("$d")
    split=$(split_peer)
    read -r e f g <<<"$split"
    p_truncate+=("$e") p_copy+=("$f") p_close+=("$g")
    line+=" split: quenlit_read_s=$a quenlit_write_s=$b (truncate=$c close=$d) cat_truncate_s=$e cat_copy_s=$f cat_close_s=$g"
  fi
  echo "$line"
done
rm -f strace.txt

echo "== medians of $rounds rounds"
m_outside=$(median "${q_outside[@]}")
m_peer=$(median "${peer[@]}")
echo "median quenlit_outside_s=$m_outside quenlit_wall_s=$(median "${q_wall[@]}") quenlit_clocks=$(median "${q_clocks[@]}") cat_s=$m_peer plain_read_s=$(median "${plain[@]}")"
echo "ratio quenlit_outside/cat=$(awk -v q="$m_outside" -v p="$m_peer" 'BEGIN { printf "%.2f", q / p }')"
if [ "$have_strace" = yes ]; then
  m_read=$(median "${q_read[@]}")
  m_write=$(median "${q_write[@]}")
  m_ptrunc=$(median "${p_truncate[@]}")
  m_pcopy=$(median "${p_copy[@]}")
  m_pclose=$(median "${p_close[@]}")
  echo "median split: quenlit_read_s=$m_read quenlit_write_s=$m_write (truncate=$(median "${q_truncate[@]}") close=$(median "${q_close[@]}")) cat_truncate_s=$m_ptrunc cat_copy_s=$m_pcopy cat_close_s=$m_pclose"
  awk -v r="$m_read" -v w="$m_write" -v t="$m_ptrunc" -v c="$m_pcopy" -v l="$m_pclose" 'BEGIN {
    peer = t + c + l
    printf "ratio quenlit_read_plus_write/cat_split=%.2f (%.3f s against %.3f s)\n", (r + w) / peer, r + w, peer
  }'
fi
