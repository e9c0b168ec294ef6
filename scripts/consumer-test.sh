#!/usr/bin/env bash
# Uses Velorin as a developer outside this tree would, from a built tree (default build/):
#   1. installs it into a temporary prefix, then moves that prefix, so nothing may depend on
#      where it was installed;
#   2. checks the installed files: the public headers alone, each compiling on its own;
#   3. runs the installed programs from there, against velorin-sim;
#   4. builds examples/ as a project of its own with find_package(Velorin), and again with
#      pkg-config alone, and runs each build against velorin-sim; the QML kiosk loads the
#      installed QML module;
#   5. builds the Debian packages and checks their names, contents and dependencies, has
#      lintian check them (an error fails, warnings are shown), and runs the packaged programs
#      from the unpacked packages.
# Needs a build of every target (scripts/test.sh does that first).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=$(cd "${1:-build}" && pwd)
cxx=${CXX:-c++}

work=$(mktemp -d)
sim_pid=""
apt_installed=""  # the packages this test installed on the machine, until it purged them
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -n "$apt_installed" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=300 purge $apt_installed >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { printf '\n== %s (at %d s)\n' "$*" "$SECONDS"; }
fail() { printf 'consumer test FAILED: %s\n' "$*" >&2; exit 1; }
# Runs a command quietly; shows what it printed when it fails.
quietly() {
  "$@" >"$work/quiet.log" 2>&1 || { cat "$work/quiet.log"; fail "$*"; }
}
# Starts a window program on a virtual display and waits until its window, by title, shows.
opens_window() {
  local title=$1; shift
  timeout 60 xvfb-run -a sh -c '"$@" & pid=$!
      xdotool search --sync --name "$0" >/dev/null; found=$?; kill $pid; exit $found' \
    "^$title\$" "$@" >"$work/window.log" 2>&1 \
    || { cat "$work/window.log"; fail "$* did not open its window \"$title\""; }
}
# Waits up to 30 s for a condition that a child makes true.
wait_for() {
  local what=$1; shift
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}

# start_sim BIN_DIR: velorin-sim of BIN_DIR as COM4 in the private ports folder; its control
# lines go to descriptor 3.
start_sim() {
  rm -f "$work/sim-input"
  mkfifo "$work/sim-input"
  exec 3<>"$work/sim-input"
  "$1/velorin-sim" --ports-dir "$VELORIN_PORTS_DIR" --com 4 <"$work/sim-input" >"$work/sim.log" &
  sim_pid=$!
  wait_for "$1/velorin-sim did not place COM4" grep -q '^port COM4$' "$work/sim.log"
}
stop_sim() {
  echo quit >&3
  wait "$sim_pid" || fail "velorin-sim ended with an error"
  sim_pid=""
  exec 3>&-
}
# swipe_through PATTERN COMMAND...: the command opens COM4 and ends after one swipe, printing
# a line that matches PATTERN.
swipe_through() {
  local pattern=$1; shift
  timeout 60 "$@" >"$work/example.log" 2>&1 &
  local pid=$! status=0
  wait_for "$* did not open COM4" grep -q '^COM4 open' "$work/example.log"
  echo swipe >&3
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] && grep -q -- "$pattern" "$work/example.log" \
    || { cat "$work/example.log"; fail "$* ended with $status"; }
}
# talk_to_reader BIN_DIR: velorin-shell and velorin of BIN_DIR open COM4, send a command and
# read the reader's answer.
talk_to_reader() {
  printf '%s\n' '{"op":"put","name":"DevicePort","value":4}' '{"op":"put","name":"DeviceOpen","value":true}' \
                '{"id":1,"op":"call","name":"SendDataSync","args":["0003",null]}' |
    "$1/velorin-shell" >"$work/shell.log" 2>&1 || { cat "$work/shell.log"; fail "$1/velorin-shell"; }
  grep -qF '{"id":1,"ok":true,"result":{"Boolean":true},"byref":[{"String":"0003"},{"String":"OK\r"}]}' \
      "$work/shell.log" || { cat "$work/shell.log"; fail "$1/velorin-shell did not read the answer"; }
  quietly "$1/velorin" send COM4 0003
}

# Private settings, registry and ports: the machine's own and the user's stay untouched.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export VELORIN_PORTS_DIR=$work/ports VELORIN_DETECT_PORTS=0
export VELORIN_CLASS_REGISTRY=$work/classes.ini
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
major=${version%%.*}
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
qml=$(cache_value VELORIN_BUILD_QML)
[ -n "$version" ] && [ -n "$libdir" ] || fail "$build is not a configured build folder"

step "install into a temporary prefix, then move it"
quietly cmake --install "$build" --prefix "$work/installed"
mv "$work/installed" "$work/prefix"
prefix=$work/prefix

step "installed files"
for f in "$libdir/libvelorin.so.$major" "$libdir/libvelorin.so" \
         "$libdir/libvelorin-reader.so.$major" "$libdir/libvelorin-reader.so" "$libdir/pkgconfig/velorin-reader.pc" \
         "$libdir/cmake/Velorin/VelorinConfig.cmake" "$libdir/cmake/Velorin/VelorinConfigVersion.cmake" \
         "$libdir/cmake/Velorin/VelorinTargets.cmake" "$libdir/pkgconfig/velorin.pc" \
         bin/velorin bin/velorin-shell bin/velorin-sim bin/Tessaly share/man/man1/velorin.1.gz \
         share/man/man1/velorin-shell.1.gz share/man/man1/velorin-sim.1.gz share/man/man1/Tessaly.1.gz \
         share/velorin/samples/visa.txt share/doc/libvelorin-dev/examples/CMakeLists.txt \
         share/doc/libvelorin$major/copyright share/doc/libvelorin$major/CHANGELOG.md \
         share/doc/libvelorin-dev/copyright share/doc/velorin-tools/copyright share/doc/tessaly/copyright \
         share/doc/tessaly/tessaly.md share/doc/libvelorin-dev/README.md \
         share/velorin/js/velorin.js share/velorin/js/velorin.d.ts share/velorin/js/package.json \
         lib/python3/dist-packages/velorin/__init__.py lib/python3/dist-packages/velorin/aio.py \
         share/bash-completion/completions/velorin share/applications/tessaly.desktop \
         share/icons/hicolor/scalable/apps/tessaly.svg share/metainfo/example.velorin.Tessaly.metainfo.xml; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# Every relative link of the installed pages leads to an installed file (code passed over).
# links.txt: each page (under share/doc) and a target it links, for the packages' check below.
while IFS= read -r -d '' page; do
  awk '/^ *```/ { fenced = !fenced; next }
       !fenced { gsub(/`[^`]*`/, "")
                 while (match($0, /\]\([^) ]+\)/)) {
                   target = substr($0, RSTART + 2, RLENGTH - 3); $0 = substr($0, RSTART + RLENGTH)
                   if (target !~ /^([a-zA-Z][a-zA-Z0-9+.-]*:|#)/) print target } }' "$page" |
    while IFS= read -r target; do
      printf '%s %s\n' "${page#"$prefix"/share/doc/}" "${target%%#*}"
    done
done < <(find "$prefix/share/doc" -name '*.md' -print0) >"$work/links.txt"
while read -r page target; do
  [ -e "$prefix/share/doc/$(dirname "$page")/$target" ] || echo "$page links to $target, which is not installed"
done <"$work/links.txt" >"$work/links.log"
[ ! -s "$work/links.log" ] || { cat "$work/links.log"; fail "installed pages link to files that are not installed"; }
echo "$(find "$prefix/share/doc" -name '*.md' | wc -l) installed pages, every relative link resolves"
# Exactly the headers of include/velorin are installed.
diff <(cd "$source/reader_control/include" && find velorin -name '*.h' | sort) \
     <(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort) \
  || fail "the installed headers differ from reader_control/include/velorin"
for program in bin/velorin bin/velorin-shell bin/Tessaly "$libdir/libvelorin-reader.so"; do
  runpath=$(readelf -d "$prefix/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [[ "$runpath" == '$ORIGIN'* ]] || fail "$program's run path is '$runpath', not relative to \$ORIGIN"
done
if [ "$qml" = ON ]; then
  qmldir=$(find "$prefix" -path '*/Velorin/qmldir')
  [ -n "$qmldir" ] || fail "the QML module Velorin is not installed"
  qml_import_path=$(dirname "$(dirname "$qmldir")")
fi

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion velorin)" = "$version" ] || fail "velorin.pc does not give version $version"
read -r -a pc_flags <<<"$(pkg-config --cflags --libs velorin)"
# Each public header compiles on its own, as C++17, with the flags velorin.pc gives.
find "$prefix/include/velorin" -name '*.h' -printf '%f\n' | sort |
  xargs -P 2 -I{} sh -c 'header=$1; shift; printf "#include <velorin/%s>\n" "$header" |
      "$0" -std=c++17 -fsyntax-only -x c++ - "$@" 2>&1 >/dev/null | sed "s|^|$header: |"' \
      "$cxx" {} "${pc_flags[@]}" >"$work/headers.log"
[ ! -s "$work/headers.log" ] || { cat "$work/headers.log"; fail "an installed header does not compile on its own"; }
echo "$(ls "$prefix/include/velorin" | wc -l) headers, each compiles alone"
# All of them in one file, built as strict hosts build: through pkg-config and through
# find_package, g++ and clang++, C++17 and C++20, warnings as errors.
"$source/scripts/header-check.sh" pkg-config "$prefix" || fail "the installed headers, through pkg-config"
"$source/scripts/header-check.sh" cmake "$prefix" || fail "the installed headers, through find_package"
# The exported interface asks hosts for C++17, Qt 6's floor, and no more.
grep -q 'INTERFACE_COMPILE_FEATURES "cxx_std_17"' "$prefix/$libdir/cmake/Velorin/VelorinTargets.cmake" \
  || fail "Velorin::Velorin does not ask for cxx_std_17 (VelorinTargets.cmake)"

# The service's clients load from where they were installed: velorin.js as the package its
# package.json names, of this version; the Python module with the system's Python.
grep -q "\"version\": \"$version\"" "$prefix/share/velorin/js/package.json" \
  || fail "share/velorin/js/package.json does not give version $version"
if command -v node >/dev/null; then
  node --input-type=module -e "const v = await import('$prefix/share/velorin/js/velorin.js');
      if (typeof v.connect !== 'function' || typeof v.VelorinError !== 'function') process.exit(1);" \
    || fail "the installed velorin.js does not load as an ES module"
  node -e "const v = require('$prefix/share/velorin/js');
      if (typeof v.connect !== 'function' || typeof v.VelorinError !== 'function') process.exit(1);" \
    || fail "the installed velorin.js package does not load with require"
  # As a Node project installs it: npm init -y, npm install of the installed folder (offline).
  if command -v npm >/dev/null; then
    mkdir "$work/node-project"
    (cd "$work/node-project" && quietly npm init -y &&
       quietly npm install --offline --no-audit --no-fund --cache "$work/npm-cache" "$prefix/share/velorin/js" &&
       node -e "const { connect } = require('velorin'); if (typeof connect !== 'function') process.exit(1);" &&
       node --input-type=module -e "import { connect } from 'velorin'; if (typeof connect !== 'function') process.exit(1);") \
      || fail "a project made with npm init -y does not import velorin after npm install of share/velorin/js"
  fi
fi
PYTHONPATH=$prefix/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c \
  'import velorin, velorin.aio; velorin.Client; velorin.aio.connect' || fail "the installed module velorin does not load"
echo "velorin.js (also npm-installed into a new project) and the Python module velorin load from the prefix"

# The completion as bash-completion finds it (in $XDG_DATA_DIRS), then the installed file's
# completions.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  XDG_DATA_DIRS=$prefix/share bash --norc -c 'source /usr/share/bash-completion/bash_completion &&
      __load_completion velorin && [ "$(complete -p velorin)" = "complete -F _velorin velorin" ]' \
    || fail "bash-completion does not load velorin's completion from share/bash-completion/completions"
fi
"$source/tests/packaging/completion_test.sh" "$prefix/share/bash-completion/completions/velorin" \
  "$prefix/bin/velorin" || fail "the installed completion of velorin"

step "installed programs run from the prefix"
for program in velorin velorin-shell velorin-sim; do
  "$prefix/bin/$program" --help >/dev/null || fail "$program --help"
done
for program in velorin velorin-shell Tessaly; do
  found=$(ldd "$prefix/bin/$program" | sed -n "s/^\s*libvelorin\.so\.$major => \(\S*\).*/\1/p")
  [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$prefix/$libdir/libvelorin.so.$major")" ] \
    || fail "$program does not load the installed library (ldd: '$found')"
done
start_sim "$prefix/bin"
talk_to_reader "$prefix/bin"
swipe_through 'chars  card$' "$prefix/bin/velorin" monitor COM4 --count 1
echo "velorin-shell and velorin answered by velorin-sim; velorin monitor showed a swipe"
opens_window "Velorin Demo" "$prefix/bin/Tessaly"
echo "Tessaly opened its window"

step "the examples as a project of their own: find_package(Velorin)"
quietly cmake -S examples -B "$work/examples-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$prefix"
quietly cmake --build "$work/examples-cmake" -j 2
# The package version is SameMajorVersion: any 50.x up to this one, and no other major.
mkdir "$work/version"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(v LANGUAGES CXX)\nfind_package(Velorin ${WANT} REQUIRED)\n' \
  >"$work/version/CMakeLists.txt"
for want in "$major" "$major.0" "$version"; do
  cmake -S "$work/version" -B "$work/version/build" -DWANT="$want" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null \
    || fail "find_package(Velorin $want) is refused"
done
minor=$(cut -d. -f2 <<<"$version")
for want in "$((major + 1))" "$((major - 1))" "$major.$((minor + 1))"; do
  ! cmake -S "$work/version" -B "$work/version/build" -DWANT="$want" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1 \
    || fail "find_package(Velorin $want) is accepted"
done

if [ "$qml" = ON ]; then
  # The kiosk screen imports Velorin: Qt finds the installed module on its import path.
  opens_window "Velorin kiosk" env QML_IMPORT_PATH="$qml_import_path" "$work/examples-cmake/qml/example_kiosk" 4
  echo "the kiosk loaded the installed QML module"
fi

step "the examples with pkg-config alone"
mkdir -p "$work/examples-pc"
for example in examples/*.cpp; do
  name=$(basename "$example" .cpp)
  module=velorin
  [[ "$name" == reader_* ]] && module=velorin-reader
  read -r -a flags <<<"$(pkg-config --cflags --libs "$module")"
  "$cxx" -std=c++20 -o "$work/examples-pc/example_$name" "$example" "${flags[@]}"
done

step "the examples against velorin-sim"
for flavour in cmake pc; do
  bin=$work/examples-$flavour
  # The pkg-config build has no run path of its own.
  env=()
  [ "$flavour" = pc ] && env=(LD_LIBRARY_PATH="$prefix/$libdir")
  env "${env[@]}" "$bin/example_list_ports" >"$work/ports.log" || fail "example_list_ports ($flavour)"
  grep -q 'COM4' "$work/ports.log" || { cat "$work/ports.log"; fail "example_list_ports ($flavour) does not list COM4"; }
  env "${env[@]}" "$bin/example_create_by_class_name" >/dev/null || fail "example_create_by_class_name ($flavour)"
  swipe_through '^swipe: ' env "${env[@]}" "$bin/example_await_swipe" 4 30
  swipe_through '^swipe 1$' env "${env[@]}" "$bin/example_reader_signals" 4 1
  echo "$flavour build: ports listed, control created by class name, a swipe through the control and one through the Reader"
done
stop_sim

step "Debian packages"
(cd "$build" && quietly cpack -G DEB -B "$work/debs")
arch=$(dpkg --print-architecture)
debs=()
packages=("libvelorin$major" libvelorin-dev velorin-tools tessaly)
[ "$qml" = ON ] && packages+=(qml6-module-velorin)
for package in "${packages[@]}"; do
  debs+=("${package}_$version-1_$arch.deb")
done
# The Python module is the same on every architecture.
python_deb=$work/debs/python3-velorin_$version-1_all.deb
diff <(printf '%s\n' "${debs[@]}" "$(basename "$python_deb")" | sort) <(cd "$work/debs" && ls -- *.deb | sort) \
  || fail "the packages built are not exactly ${debs[*]}"
runtime=$work/debs/${debs[0]} dev=$work/debs/${debs[1]} tools=$work/debs/${debs[2]}
tessaly=$work/debs/${debs[3]} qml_module=$work/debs/${debs[4]:-}

field() { dpkg-deb -f "$1" "$2"; }
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
has() { contents "$1" | grep -qxF -- "$2" || fail "$(basename "$1") lacks $2"; }
lacks() { ! contents "$1" | grep -q -- "$2" || fail "$(basename "$1") holds $2"; }
# has_dependency DEB ENTRY: ENTRY is one of the package's dependencies, exactly or with a version.
has_dependency() {
  printf '%s' "$(field "$1" Depends)" | awk -v want="$2" 'BEGIN { RS = ", *" }
      $0 == want || index($0, want " (") == 1 { found = 1 } END { exit !found }'
}
depends() { has_dependency "$@" || fail "$(basename "$1") does not depend on $2 (Depends: $(field "$1" Depends))"; }

for deb in "$work"/debs/*.deb; do
  dpkg-deb -I "$deb" >/dev/null
  echo "$(field "$deb" Package) $(field "$deb" Version): $(field "$deb" Depends)"
  has "$deb" "/usr/share/doc/$(field "$deb" Package)/copyright"
  has "$deb" "/usr/share/doc/$(field "$deb" Package)/changelog.Debian.gz"
done
has "$runtime" "/usr/$libdir/libvelorin.so.$version"
has "$runtime" "/usr/$libdir/libvelorin-reader.so.$version"
lacks "$runtime" '/usr/include/'
lacks "$runtime" 'libvelorin\.so$'
depends "$runtime" libqt6core6
depends "$runtime" libqt6serialport6
depends "$runtime" libc6
# A headless host of the libraries does not pull in Qt Gui.
! has_dependency "$runtime" libqt6gui6 || fail "libvelorin$major depends on libqt6gui6"
dpkg-deb -I "$runtime" shlibs | grep -qx "libvelorin $major libvelorin$major (>= $version-1)" \
  || fail "libvelorin$major has no shlibs entry for libvelorin.so.$major"
has "$dev" "/usr/$libdir/libvelorin.so"
has "$dev" "/usr/$libdir/cmake/Velorin/VelorinConfig.cmake"
has "$dev" "/usr/$libdir/pkgconfig/velorin.pc"
has "$dev" "/usr/$libdir/pkgconfig/velorin-reader.pc"
has "$dev" /usr/include/velorin/ctlVelorin.h
lacks "$dev" '_p\.h$'
depends "$dev" "libvelorin$major (= $version-1)"
depends "$dev" qt6-base-dev
depends "$dev" qt6-serialport-dev
for program in velorin velorin-shell velorin-sim; do
  has "$tools" "/usr/bin/$program"
  has "$tools" "/usr/share/man/man1/$program.1.gz"
done
has "$tools" /usr/share/velorin/samples/visa.txt
has "$tools" /usr/share/man/man1/velorin-serve.1.gz
has "$tools" /usr/lib/systemd/user/velorin.service
has "$tools" /usr/share/bash-completion/completions/velorin
for file in velorin.js velorin.cjs velorin.d.ts velorin.d.cts package.json; do
  has "$tools" "/usr/share/velorin/js/$file"
done
for module in __init__ client aio errors protocol; do
  has "$python_deb" "/usr/lib/python3/dist-packages/velorin/$module.py"
done
has "$python_deb" /usr/lib/python3/dist-packages/velorin/py.typed
lacks "$python_deb" '__pycache__\|\.pyc$'
[ "$(field "$python_deb" Architecture)" = all ] || fail "python3-velorin is not of architecture all"
depends "$python_deb" python3:any
# It needs the service: removing the library removes it too.
depends "$python_deb" "velorin-tools (= $version-1)"
lacks "$tools" Tessaly
depends "$tools" "libvelorin$major (= $version-1)"
# The terminal programs run on a machine without a display: no Qt Gui, no Qt Widgets.
for library in libqt6gui6 libqt6widgets6; do
  ! has_dependency "$tools" $library || fail "velorin-tools depends on $library"
done
has "$tessaly" /usr/bin/Tessaly
has "$tessaly" /usr/share/man/man1/Tessaly.1.gz
has "$tessaly" /usr/share/applications/tessaly.desktop
has "$tessaly" /usr/share/icons/hicolor/scalable/apps/tessaly.svg
has "$tessaly" /usr/share/metainfo/example.velorin.Tessaly.metainfo.xml
depends "$tessaly" "libvelorin$major (= $version-1)"
depends "$tessaly" libqt6widgets6
depends "$tessaly" fonts-liberation
if [ "$qml" = ON ]; then
  # Where Debian's Qt looks for QML modules.
  has "$qml_module" "$(qtpaths6 --query QT_INSTALL_QML)/Velorin/qmldir"
  depends "$qml_module" "libvelorin$major (= $version-1)"
  depends "$qml_module" libqt6qml6
fi
# A page that links into another package's folder comes in a package that depends on or
# suggests that one (all depend on the library's package).
while read -r page target; do
  from=${page%%/*}
  [[ "$target" == ../*/* ]] || continue
  to=$(cut -d/ -f2 <<<"$target")
  deb=$(ls "$work"/debs/"${from}"_*.deb)
  [ "$to" = "libvelorin$major" ] || printf '%s' "$(field "$deb" Depends), $(field "$deb" Suggests)" |
    awk -v want="$to" 'BEGIN { RS = ", *" } $1 == want { found = 1 } END { exit !found }' \
    || fail "$from's $page links into $to, which $from neither depends on nor suggests"
done <"$work/links.txt"

# No file belongs to two packages: apt would refuse to install them together.
dupes=$(for deb in "$work"/debs/*.deb; do contents "$deb" | grep -v '/$'; done | sort | uniq -d)
[ -z "$dupes" ] || fail "files in two packages: $dupes"

# lintian: an error fails, warnings are shown (those kept are overridden, each with its reason,
# in cmake/debian/lintian/).
lintian --fail-on none "$work"/debs/*.deb >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian did not run"; }
grep '^[EW]: ' "$work/lintian.log" || true
! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors"
echo "lintian: no errors, $(grep -c '^W: ' "$work/lintian.log") warnings"

# The packaged programs run from the unpacked packages, stripped, with their library beside.
for deb in "$runtime" "$tools" "$tessaly"; do dpkg-deb -x "$deb" "$work/root"; done
file "$work/root/usr/bin/velorin-shell" | grep -q ', stripped' || fail "velorin-shell is not stripped"
# The user unit as systemd reads it, pointed at the unpacked program (it names /usr/bin/velorin).
unit=$work/root/usr/lib/systemd/user/velorin.service
grep -qx 'ExecStart=/usr/bin/velorin serve' "$unit" || fail "velorin.service does not start /usr/bin/velorin serve"
sed "s|/usr/bin/velorin|$work/root/usr/bin/velorin|" "$unit" >"$work/velorin.service"
systemd-analyze verify --man=no "$work/velorin.service" || fail "systemd-analyze verify velorin.service"
start_sim "$work/root/usr/bin"
talk_to_reader "$work/root/usr/bin"
stop_sim
echo "the packaged velorin-shell and velorin answered by the packaged velorin-sim"
dpkg-deb -x "$python_deb" "$work/root"
PYTHONPATH=$work/root/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c 'import velorin.aio' \
  || fail "the packaged module velorin does not load"
opens_window "Velorin Demo" "$work/root/usr/bin/Tessaly"
echo "the packaged Tessaly opened its window"

step "apt-get install, then apt-get purge"
# As root on a machine without Velorin's packages (a CI runner, a container): the packages
# installed as a user installs them, used, then purged, which must leave nothing of ours
# outside the users' folders. Elsewhere it says why it is skipped.
packages_installed() { dpkg-query -W -f='${Package} ${Status}\n' "libvelorin*" velorin-tools tessaly \
                         qml6-module-velorin python3-velorin 2>/dev/null | grep ' installed$'; }
ours() {
  find /usr /etc /opt /srv /var -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache \
       -o -path /var/log -o -path /var/tmp \) -prune -o \( -iname '*velorin*' -o -iname '*tessaly*' \) -print \
       2>/dev/null | sort
}
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  echo "skipped: apt-get install needs root"
else
  # One consumer test at a time installs and purges.
  exec 4>/tmp/velorin-consumer-apt.lock
  flock 4
  if packages_installed >/dev/null; then
    echo "skipped: Velorin's packages are installed on this machine already:"
    packages_installed
  else
    ours >"$work/before-install.txt"
    apt=(apt-get -q -y -o DPkg::Lock::Timeout=300 --no-install-recommends)
    all_packages=$(for deb in "$work"/debs/*.deb; do field "$deb" Package; done | paste -sd ' ')
    apt_installed=$all_packages
    DEBIAN_FRONTEND=noninteractive quietly "${apt[@]}" install "$work"/debs/*.deb
    # Used as root would: the Python module imported (bytecode written beside it), the
    # completion loaded, the programs run.
    env -u PYTHONDONTWRITEBYTECODE /usr/bin/python3 -c 'import velorin, velorin.aio' \
      || fail "the installed module velorin does not load"
    [ -d /usr/lib/python3/dist-packages/velorin/__pycache__ ] || fail "python3 wrote no bytecode beside velorin"
    bash --norc -c 'source /usr/share/bash-completion/bash_completion && __load_completion velorin' \
      || fail "bash-completion does not load velorin's completion"
    /usr/bin/velorin --version >/dev/null || fail "the installed velorin does not run"
    # Removing the library would remove every package that needs it (apt-get's simulation).
    removed=$("${apt[@]}" -s remove "libvelorin$major" | awk '$1 == "Remv" {print $2}' | sort | paste -sd ' ')
    [ "$removed" = "$(tr ' ' '\n' <<<"$all_packages" | sort | paste -sd ' ')" ] \
      || fail "apt-get remove libvelorin$major would remove only $removed, not all of $all_packages"
    DEBIAN_FRONTEND=noninteractive quietly "${apt[@]}" purge $all_packages
    apt_installed=""
    ours >"$work/after-purge.txt"
    diff "$work/before-install.txt" "$work/after-purge.txt" >"$work/left.txt" \
      || { cat "$work/left.txt"; fail "apt-get purge left files of ours (above, >)"; }
    echo "apt-get install of $(wc -w <<<"$all_packages") packages; removing libvelorin$major removes them all; purge left nothing"
  fi
  exec 4>&-
fi

printf '\nconsumer test passed\n'
