#!/usr/bin/env bash
# Builds one file that includes every public header, as a strict host would: with g++ and with
# clang++, as C++17 (Qt 6's floor, all a host needs) and as C++20, with
#   -Wall -Wextra -Wshadow -Wconversion -Wpedantic -Werror
# Any warning from one of our headers fails it. Qt's headers are the host's system headers
# (-isystem, as CMake's imported targets make them): they are not ours to keep clean.
#   scripts/header-check.sh tree INCLUDE_DIR   the headers of the tree; syntax only (the suite)
#   scripts/header-check.sh pkg-config PREFIX  compiled and linked with what velorin-reader.pc
#                                              (and the velorin.pc it requires) hand a host
#   scripts/header-check.sh cmake PREFIX       a project of its own: find_package(Velorin),
#                                              CMAKE_CXX_STANDARD as the host sets it
# Each build also checks that the standard asked for is the one used: an interface that asks
# for more than C++17 would raise a C++17 host's standard behind its back.
set -euo pipefail
mode=${1:?usage: header-check.sh tree INCLUDE_DIR | pkg-config PREFIX | cmake PREFIX}
where=$(cd "${2:?the include folder or the prefix}" && pwd)
case "$mode" in
  tree) include=$where ;;
  pkg-config | cmake) include=$where/include ;;
  *) echo "header-check: unknown mode $mode" >&2; exit 2 ;;
esac
[ -d "$include/velorin" ] || { echo "header-check: no $include/velorin" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
warnings=(-Wall -Wextra -Wshadow -Wconversion -Wpedantic -Werror)
{
  for header in "$include"/velorin/*.h; do echo "#include <velorin/$(basename "$header")>"; done
  cat <<'EOF'
static_assert(__cplusplus == HOST_CPLUSPLUS, "not the standard the host asked for");
int main()
{
    velorin::Reader reader;
    return velorin::CardSwipe() == velorin::CardSwipe() && reader.port() >= 0 ? 0 : 1;
}
EOF
} >"$work/all_headers.cpp"

# The host's dependencies as system headers; our own include folder as given.
as_host() {
  local flag
  for flag in "$@"; do
    case "$flag" in
      -I*)
        if [ "$(realpath -m "${flag#-I}")" = "$include" ]; then
          echo "$flag"
        else
          echo "-isystem"; echo "${flag#-I}"
        fi ;;
      *) echo "$flag" ;;
    esac
  done
}

build() { # COMPILER STANDARD
  local cxx=$1 std=$2 cplusplus out=$work/$1-$2
  cplusplus=$([ "$std" = 17 ] && echo 201703L || echo 202002L)
  mkdir -p "$out"
  case "$mode" in
    tree)
      mapfile -t qt < <(as_host $(pkg-config --cflags Qt6Core))
      "$cxx" -std=c++"$std" -fsyntax-only "${warnings[@]}" -DHOST_CPLUSPLUS="$cplusplus" \
        -I"$include" "${qt[@]}" "$work/all_headers.cpp" ;;
    pkg-config)
      mapfile -t flags < <(as_host $(pkg-config --cflags --libs velorin-reader))
      "$cxx" -std=c++"$std" "${warnings[@]}" -DHOST_CPLUSPLUS="$cplusplus" \
        -o "$out/all_headers" "$work/all_headers.cpp" "${flags[@]}" ;;
    cmake)
      cat >"$out/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(all_headers LANGUAGES CXX)
set(CMAKE_CXX_STANDARD $std)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
find_package(Velorin REQUIRED)
# Our headers as the host's own, so that their warnings show (imported targets are system).
set_property(TARGET Velorin::Velorin Velorin::Reader PROPERTY SYSTEM OFF)
add_executable(all_headers $work/all_headers.cpp)
target_compile_options(all_headers PRIVATE ${warnings[*]} -DHOST_CPLUSPLUS=$cplusplus)
target_link_libraries(all_headers PRIVATE Velorin::Reader)
EOF
      cmake -S "$out" -B "$out/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
            -DCMAKE_PREFIX_PATH="$where" >"$out/configure.log" 2>&1 \
        || { cat "$out/configure.log"; return 1; }
      cmake --build "$out/build" ;;
  esac
}

for cxx in g++ clang++; do
  for std in 17 20; do
    (build "$cxx" "$std" >"$work/$cxx-$std.log" 2>&1 || echo "$cxx C++$std" >"$work/$cxx-$std.failed") &
  done
done
wait
shopt -s nullglob
failed=("$work"/*.failed)
if [ ${#failed[@]} -gt 0 ]; then
  for mark in "${failed[@]}"; do
    echo "== $(cat "$mark")"
    cat "${mark%.failed}.log"
  done
  echo "header-check ($mode): the public headers do not build cleanly under:" \
       "$(cat "${failed[@]}" | paste -sd, | sed 's/,/, /g')" >&2
  exit 1
fi
echo "header-check ($mode): $(ls "$include"/velorin/*.h | wc -l) headers in one file, clean under g++" \
     "and clang++ as C++17 and C++20"
