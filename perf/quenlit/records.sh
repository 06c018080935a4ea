# Sourced by the Quenlit scripts: builds Quenlit and QuenlitPeers in $build (configuring it
# first if need be), sets quenlit (or keeps $QUENLIT) and peers, moves into
# $build/perf/quenlit and makes input=records.dat there, $records records of
# $record_length bytes (seed 1), unless it is already there at that size.
# Expects: root, build, records, record_length.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset release -S "$root" >/dev/null
fi
cmake --build "$build" --target Quenlit QuenlitPeers >/dev/null
quenlit="${QUENLIT:-$build/bin/Quenlit}"
peers="$build/bin/QuenlitPeers"

out="$build/perf/quenlit"
mkdir -p "$out"
cd "$out"
input=records.dat
input_bytes=$((records * record_length))
if [ ! -f "$input" ] || [ "$(stat -c %s "$input")" != "$input_bytes" ]; then
  echo "making $input ($records records, seed 1)"
  "$peers" make "$input" "$records" 1
fi
