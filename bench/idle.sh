#!/usr/bin/env bash
# The island's idle cost against two floor programs (GTK 3 + WebKitGTK, one transparent window,
# a static page; then the same plus a thread per idle rhythm of the island), each on a private
# Xvfb + xcompmgr display with its own session bus: CPU of the process and its web processes,
# what the display server, compositor, bus daemon and sound server spent, wake-ups per thread,
# RSS and PSS, and the ratios of the wholes.
# First the start-up to the island's first pixels against the static floor's (IDLE_STARTS
# starts each, 5 unless told; IDLE_START_TIMEOUT seconds each at most, 180 unless told). The idle
# part runs IDLE_RUNS rounds (3 unless told) of the three programs and gives the median of the
# rounds' ratios. IDLE_WARMUP and IDLE_SECONDS (default 60 and 60) set the warm-up, counted from
# the program's first pixels, and each measurement; IDLE_PART=startup, idle or playing runs only that part;
# IDLE_ANIMATION=0 skips the animated measurements (the floor's bar, and the island playing a
# track against the floor with the same bars); IDLE_PART=playing runs only the latter;
# IDLE_THREADS (default 6) how many of the busiest threads are listed; IDLE_PULSE=0 runs without
# the private sound server that is otherwise started when pulseaudio is installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -G Ninja -Wno-dev >/dev/null
cmake --build "$root/build" --target tavrel tavrel-fake-player -j2 >/dev/null
floor=$root/build/idle_floor
if [[ ! -x $floor || $root/bench/floor/idle_floor.cpp -nt $floor || $root/bench/floor/floor_window.hpp -nt $floor ]]; then
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 -o "$floor" "$root/bench/floor/idle_floor.cpp" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi
rhythm=$root/build/rhythm_floor
if [[ ! -x $rhythm || $root/bench/floor/rhythm_floor.cpp -nt $rhythm || $root/bench/floor/floor_window.hpp -nt $rhythm ]]; then
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 -pthread -o "$rhythm" "$root/bench/floor/rhythm_floor.cpp" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1 x11)
fi
first=$root/build/first_pixels
if [[ ! -x $first || $root/bench/floor/first_pixels.cpp -nt $first ]]; then
  g++ -std=c++20 -O2 -o "$first" "$root/bench/floor/first_pixels.cpp" -lX11
fi
exec node "$root/bench/idle.mjs" "$root/build/tavrel" "$floor" "$rhythm" "$first" "$root/build/tavrel-fake-player" "$root/ui/src/media/media.css"
